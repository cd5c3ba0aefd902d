// A counting and failing layer over the whole platform table.
//
// Every entry of `sys` is replaced by a wrapper generated from the same
// X-macro list. The wrapper counts the call, keeps the books on what the
// library opens and closes (kernel handles, find handles, Internet handles,
// registry keys, heap blocks, memory the crypto calls hand out, threads) and,
// when armed, makes the k-th call that can fail return that call's own
// failure value with a fitting last error, without doing the call. Release
// calls (CloseHandle, HeapFree, ...) still release before they report
// failure, so that a failed close is tested without leaking on purpose.
#pragma once

#include "platform/sys_calls.h"

#include <string>
#include <vector>

namespace xfer::test {

enum class Call : int {
#define XFER_TORTURE_CALL_ID(name) name,
    XFER_SYSCALLS(XFER_TORTURE_CALL_ID)
#undef XFER_TORTURE_CALL_ID
    beginthreadex,
    endthreadex,
    kCount
};

const char *CallName(Call call);
bool CanFail(Call call);

// Replaces every entry of platform::sys; Uninstall puts the real ones back.
void InstallLayer();
void UninstallLayer();
// The real functions, for code that must not be counted.
const platform::SysCalls &Real();

// Starts a run: counts and books cleared; the failAt-th call that can fail
// will fail (0: none).
void BeginRun(long failAt);
// No further call fails in this run; counting and books go on.
void StopFailing();
// Calls that can fail, made so far in this run, and all calls.
long FailableCalls();
long AllCalls();

struct FailedCall {
    bool happened = false;
    Call call = Call::kCount;
    long index = 0;
    std::string argument; // the path, for file calls
    bool onHostThread = false;
};
FailedCall Failure();

// Misuse seen so far (a close of a handle the library does not own, a free
// of a block it did not allocate), and what is still open: one line each.
std::vector<std::string> Misuse();
std::vector<std::string> StillOpen();
// Threads the library started that have not ended, after waiting up to
// waitMs for them.
std::vector<std::string> ThreadsAlive(unsigned long waitMs);
// Counts for soak tests.
struct Outstanding {
    long handles = 0; // kernel, find, Internet, registry
    long blocks = 0;  // heap and crypto memory
    long threads = 0;
};
Outstanding Count();
// Time-outs that the library sets on a request (receive and send), cut to
// ms when not 0: a stalled server is given up on in a test's time.
void SetTransferTimeout(unsigned long ms);
// The library's clock: real time until patienceMs into the run, then running
// `factor` times faster, so that deadlines of minutes pass in a second.
// factor <= 1: real time.
void SetClockWarp(unsigned long patienceMs, unsigned long factor);
// The patience starts again from now; the clock never goes back.
void RestartClock();

} // namespace xfer::test
