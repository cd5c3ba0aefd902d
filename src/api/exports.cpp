// The six exported functions. Each forwards to the one engine of the process;
// no C++ exception or type crosses this boundary.
#include "xfer.h"

#include "engine/transfer_engine.h"
#include "engine/job_queue.h"

namespace {

// Built when the DLL is loaded, destroyed when it is unloaded.
xfer::JobQueue g_jobQueue;
xfer::TransferEngine g_engine(g_jobQueue);

// The library's code reports failures as codes and does not throw; should
// anything from the C++ runtime throw all the same, the host sees a code.
template <typename Fn>
int Guarded(Fn &&fn, int onException) noexcept {
    try {
        return fn();
    } catch (...) {
        return onException;
    }
}

} // namespace

extern "C" {

int WINAPI XferOpen(HWND hostWindow, const char *section, int synchronous, const char *settingsPath) {
    return Guarded([&] { return g_engine.Open(hostWindow, section, synchronous, settingsPath); },
                   XFER_E_SETTINGS_MEMORY);
}

int WINAPI XferAddFile(const char *remoteName, int tag, const char *localDirectory) {
    return Guarded([&] { return g_engine.AddFile(remoteName, tag, localDirectory); }, XFER_E_QUEUE_MEMORY);
}

int WINAPI XferWaitAll(void) {
    return Guarded([&] { return g_engine.WaitAll(); }, XFER_E_WORKER_LOST);
}

void WINAPI XferCancel(void) {
    Guarded([&] { g_engine.Cancel(); return 0; }, 0);
}

void WINAPI XferClose(void) {
    Guarded([&] { g_engine.Close(); return 0; }, 0);
}

int WINAPI XferGetState(void) { return g_engine.GetState(); }

} // extern "C"
