// Deadlines on the 32-bit tick count, right across its wrap every 49.7 days.
#pragma once

#include <windows.h>

namespace xfer {

// The tick `ms` after `now`. 0 stands for "not armed" wherever a deadline is
// kept, so a sum that lands on 0 moves one tick on.
inline DWORD DeadlineAfter(DWORD now, DWORD ms) {
    const DWORD deadline = now + ms;
    return deadline == 0 ? 1 : deadline;
}

// Whether `now` is past `deadline`: the signed distance, not "now > deadline".
inline bool PastDeadline(DWORD now, DWORD deadline) { return static_cast<LONG>(now - deadline) > 0; }

} // namespace xfer
