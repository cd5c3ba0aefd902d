// What the host's thread and a download tell each other through memory
// alone: the cancel's two flags and the host's watchdog.
#pragma once

#include <windows.h>

#include <atomic>

namespace xfer {

// A cancel as two flags, which a download reads after every block (two
// loads, no call): the host's own request, and the mark that goes with every
// signal of the cancel event (the host's cancel, or a stop asking a worker
// still at work to end). A new session clears both.
class CancelFlags {
public:
    void Request() noexcept { requested_ = 1; }
    void NoteSignal() noexcept { signalled_ = 1; }
    void Clear() noexcept {
        requested_ = 0;
        signalled_ = 0;
    }
    // The host's own cancel, which also closes a request under a blocked call.
    bool Requested() const noexcept { return requested_.load() != 0; }
    // Either flag; relaxed, since the download asks after every block.
    bool Any() const noexcept {
        return requested_.load(std::memory_order_relaxed) != 0 || signalled_.load(std::memory_order_relaxed) != 0;
    }

private:
    std::atomic<int> requested_{0};
    std::atomic<int> signalled_{0};
};

// The host's watchdog over a wait: the tick it gives up at, 0 while it is
// not armed. The host arms it; the download moves it on while data arrives.
class Watchdog {
public:
    // 0 leaves it disarmed (a deadline from DeadlineAfter is never 0).
    void Arm(DWORD deadline) noexcept { deadline_ = deadline; }
    void Disarm() noexcept { deadline_ = 0; }
    DWORD Deadline() const noexcept { return deadline_.load(); }
    bool Armed() const noexcept { return Deadline() != 0; }
    // Moved on to `deadline`, unless nobody armed it.
    void MoveOn(DWORD deadline) noexcept {
        if (deadline_.load() == 0) return;
        deadline_ = deadline;
    }

    // Brought forward to `deadline` when armed for later; a deadline armed,
    // moved on or disarmed meanwhile is left as it is.
    void PullIn(DWORD deadline) noexcept {
        DWORD current = deadline_.load();
        if (current != 0 && static_cast<LONG>(current - deadline) > 0) deadline_.compare_exchange_strong(current, deadline);
    }

private:
    std::atomic<DWORD> deadline_{0};
};

} // namespace xfer
