// The receive loop's pace under MaxBytesPerSecond: a token bucket on the tick
// clock that says, after each block, how long to wait before the next read,
// and the wait itself, which a cancel ends at once.
#pragma once

#include <windows.h>

#include <cstdint>

namespace xfer {

class CancelToken;
class Watchdog;

// Time earns the right to receive: `bytesPerSecond` bytes a second, kept for
// at most kPaceBurstMs, so that a slow stretch of the link is not made up
// afterwards by a burst at full speed. A block received beyond that right is
// a debt, waited out before the next read; a debt under kPaceMinWaitMs is
// carried to the next block instead of costing a wait of its own.
constexpr DWORD kPaceBurstMs = 100;
constexpr DWORD kPaceMinWaitMs = 10;

class RatePacer {
public:
    // `now`: the tick the data starts at. A cap of 0 is no pacer at all; the
    // loop does not make one.
    RatePacer(DWORD bytesPerSecond, DWORD now);

    // What one read may ask for: `want`, or a tenth of a second's worth when
    // that is less (at least one byte), so that the pace stays smooth and no
    // read is followed by a long wait whatever the block size.
    DWORD ReadLimit(DWORD want) const;

    // After `bytes` arrived at `now`: the milliseconds to wait before the
    // next read (0: read on).
    DWORD DelayAfter(DWORD bytes, DWORD now);

private:
    // In byte-milliseconds: a millisecond earns perSecond_ of them, a byte
    // costs 1000.
    int64_t perSecond_;
    int64_t credit_ = 0;
    DWORD last_;
};

// Called after each slice of a wait with the tick it ended at; the download
// moves the host's watchdog on with it.
using StillReceiving = void (*)(Watchdog &watchdog, DWORD now);

// Waits out the pacer's delay after a block of `bytes`, in slices of at most
// kPaceSliceMs on the cancel event. False when a cancel came: the loop ends
// at once.
constexpr DWORD kPaceSliceMs = 1000;
bool PaceReceive(const CancelToken &cancel, RatePacer &pacer, DWORD bytes, Watchdog &watchdog,
                 StillReceiving stillReceiving);

} // namespace xfer
