#include "transfer/rate_limit.h"

#include "platform/sys_calls.h"
#include "transfer/download_context.h"

namespace xfer {

using platform::sys;

namespace {

// Beyond this a gap between two blocks earns nothing more (the credit is
// capped far below it); it keeps the product in range.
constexpr DWORD kLongestGapMs = 3600000;
// Without a cancel event to wait on (it could not be waited for), the wait
// sleeps in short pieces and looks at the cancel flag between them.
constexpr DWORD kSleepSliceMs = 50;

} // namespace

RatePacer::RatePacer(DWORD bytesPerSecond, DWORD now) : perSecond_(bytesPerSecond), last_(now) {}

DWORD RatePacer::ReadLimit(DWORD want) const {
    const int64_t tenth = perSecond_ / 10;
    const DWORD limit = tenth < 1 ? 1 : static_cast<DWORD>(tenth);
    return want < limit ? want : limit;
}

DWORD RatePacer::DelayAfter(DWORD bytes, DWORD now) {
    if (perSecond_ <= 0) return 0;
    // The difference of ticks holds across the counter's wrap.
    DWORD gap = now - last_;
    last_ = now;
    if (gap > kLongestGapMs) gap = kLongestGapMs;
    credit_ += static_cast<int64_t>(gap) * perSecond_;
    const int64_t burst = static_cast<int64_t>(kPaceBurstMs) * perSecond_;
    if (credit_ > burst) credit_ = burst;
    credit_ -= static_cast<int64_t>(bytes) * 1000;
    if (credit_ >= 0) return 0;
    const int64_t debtMs = (-credit_ + perSecond_ - 1) / perSecond_;
    if (debtMs < kPaceMinWaitMs) return 0;
    return debtMs > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(debtMs);
}

bool PaceReceive(const CancelToken &cancel, RatePacer &pacer, DWORD bytes, Watchdog &watchdog,
                 StillReceiving stillReceiving) {
    DWORD delay = pacer.DelayAfter(bytes, sys.GetTickCount());
    while (delay != 0) {
        DWORD slice = delay < kPaceSliceMs ? delay : kPaceSliceMs;
        HANDLE event = cancel.Event();
        const DWORD woken = event != nullptr ? sys.WaitForSingleObject(event, slice) : WAIT_FAILED;
        // Only a cancel signals the event, and the run ends with it.
        if (woken == WAIT_OBJECT_0) return false;
        if (woken != WAIT_TIMEOUT) {
            // A wait that failed returned at once: sleeping instead keeps the
            // pace without spinning.
            if (slice > kSleepSliceMs) slice = kSleepSliceMs;
            sys.Sleep(slice);
        }
        delay -= slice;
        if (cancel.IsCancelled()) return false;
        stillReceiving(watchdog, sys.GetTickCount());
    }
    return true;
}

} // namespace xfer
