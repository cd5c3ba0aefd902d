// The exported functions. Each forwards to the one engine of the process;
// no C++ exception or type crosses this boundary.
#include "xfer.h"

#include "api/result_text.h"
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

int WINAPI XferOpenW(HWND hostWindow, const wchar_t *section, int synchronous, const wchar_t *settingsPath) {
    return Guarded([&] { return g_engine.Open(hostWindow, section, synchronous, settingsPath); },
                   XFER_E_SETTINGS_MEMORY);
}

int WINAPI XferAddFileW(const wchar_t *remoteName, int tag, const wchar_t *localDirectory) {
    return Guarded([&] { return g_engine.AddFile(remoteName, tag, localDirectory); }, XFER_E_QUEUE_MEMORY);
}

int WINAPI XferAddFileEx(const XFER_FILE *file) {
    return Guarded([&] { return g_engine.AddFile(file); }, XFER_E_QUEUE_MEMORY);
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

// The four below read only what the engine keeps behind its failure, so any
// thread may call them at any time, before the first open and after a close.
DWORD WINAPI XferGetLastError(void) { return g_engine.DetailError(); }

int WINAPI XferGetLastResponse(char *buffer, int size) { return g_engine.CopyResponse(buffer, size); }

int WINAPI XferGetLastResponseW(wchar_t *buffer, int size) { return g_engine.CopyResponseW(buffer, size); }

const char *WINAPI XferResultText(int code) { return xfer::ResultText(code); }

DWORD WINAPI XferGetVersion(void) { return XFER_VERSION; }

// No hidden padding: the same 40 bytes for a 32-bit and a 64-bit host.
static_assert(sizeof(XFER_FILE_INFO) == 40, "XFER_FILE_INFO has no padding");

int WINAPI XferGetFileInfo(int tag, XFER_FILE_INFO *info) {
    return Guarded([&] { return g_engine.GetFileInfo(tag, info); }, XFER_E_WORKER_LOST);
}

// The host's thread only, like XferOpen: the engine refuses while open.
int WINAPI XferSetOption(const char *name, DWORD value) {
    return Guarded([&] { return g_engine.SetOption(name, value); }, XFER_E_SETTINGS_MEMORY);
}

int WINAPI XferSetOptionText(const char *name, const char *value) {
    return Guarded([&] { return g_engine.SetOptionText(name, value); }, XFER_E_SETTINGS_MEMORY);
}

} // extern "C"
