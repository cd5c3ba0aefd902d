// The engine's life: construction at load, destruction at unload, and Open,
// which loads the settings, creates the events, starts the worker and waits
// for it while the host's messages keep flowing.
#include "engine/transfer_engine.h"

#include "config/install_path.h"
#include "config/settings_record.h"
#include "engine/host_wait.h"
#include "engine/job_queue.h"
#include "platform/heap.h"
#include "platform/lock.h"
#include "platform/sys_calls.h"
#include "platform/tick_deadline.h"
#include "platform/wide_path.h"

namespace xfer {

using platform::sys;

TransferEngine::TransferEngine(JobQueue &queue)
    : options(inForce_), jobs_(queue), inForce_(RecordKeysAtLoad()), ownOptions_(true) {
    InitializeLocks();
}

TransferEngine::TransferEngine(JobQueue &queue, const ConnectionOptions &chosen)
    : options(chosen), jobs_(queue), ownOptions_(false) {
    InitializeLocks();
}

void TransferEngine::InitializeLocks() {
    sys.InitializeCriticalSection(&detailLock);
    sys.InitializeCriticalSection(&reportLock);
}

TransferEngine::~TransferEngine() {
    if (status_.State() != XFER_STATE_CLOSED) Close();
    sys.DeleteCriticalSection(&detailLock);
    sys.DeleteCriticalSection(&reportLock);
    host_.settings.reset();
    SecureZeroMemory(session_.password, sizeof session_.password);
    SecureZeroMemory(session_.serverPair, sizeof session_.serverPair);
}

namespace {

// Copies a record's text, which may be missing, into a bounded engine buffer.
void CopySetting(char *out, const char *value, int size) {
    sys.lstrcpynA(out, value != nullptr ? value : "", size);
}

} // namespace

int TransferEngine::Open(HWND window, const char *section, int synchronous, const char *settingsPath) {
    // The whole path, however long: a path cut short could name another,
    // existing file.
    platform::WideText path;
    if (settingsPath != nullptr && settingsPath[0] != '\0') {
        const int chars = sys.MultiByteToWideChar(CP_ACP, 0, settingsPath, -1, nullptr, 0);
        if (chars <= 0 || !path.Reserve(static_cast<size_t>(chars))) return XFER_E_SETTINGS_MEMORY;
        if (sys.MultiByteToWideChar(CP_ACP, 0, settingsPath, -1, path.data(), chars) != chars) {
            return XFER_E_SETTINGS_MEMORY;
        }
    }
    return OpenSession(window, section, synchronous, path.get());
}

int TransferEngine::Open(HWND window, const wchar_t *section, int synchronous, const wchar_t *settingsPath) {
    // The file's section names are the code page's bytes, encoded: a name
    // the code page cannot hold (or too long to be looked up) is in none.
    char narrow[kMaxNameLength + 2];
    bool exact = true;
    const char *found = nullptr;
    if (section != nullptr && platform::ToCodePage(section, narrow, sizeof narrow, &exact) != 0 && exact) {
        found = narrow;
    }
    return OpenSession(window, found, synchronous, settingsPath);
}

int TransferEngine::OpenSession(HWND window, const char *section, int synchronous, const wchar_t *settingsPath) {
    // Already open (or left half-open): report what the last open gave.
    if (status_.State() != XFER_STATE_CLOSED) {
        const int result = status_.LastResult();
        Notify(XFER_MSG_OPENED, static_cast<WPARAM>(result), 0);
        if (result != XFER_OK) Notify(XFER_MSG_FAILED, static_cast<WPARAM>(result), 0);
        return result;
    }
    if (handles_.HasWorker()) return XFER_E_ALREADY_OPEN;
    BeginSession();
    ApplyCodeValues();
    if (!LoadSessionSettings(section, settingsPath)) return XFER_E_SETTINGS_MEMORY;
    if (options.FtpMode()) PrepareFtp();

    session_.hostWindow = window;
    session_.syncMode = synchronous;

    // A missing file, section or value reads as the empty text; handed to
    // the platform, an empty server means "this machine", and an anonymous
    // login there is not what the host configured.
    if (session_.server[0] == '\0') {
        status_.SetState(XFER_STATE_CLOSED);
        RecordFailure(XFER_E_NO_SERVER);
        return static_cast<int>(Notify(XFER_MSG_OPENED, static_cast<WPARAM>(status_.LastResult()), 0));
    }
    // Cancelled during the set-up: no worker is started for it.
    if (IsCancelled()) {
        status_.SetState(XFER_STATE_CLOSED);
        RecordFailure(XFER_E_CANCELLED);
        return static_cast<int>(Notify(XFER_MSG_OPENED, static_cast<WPARAM>(status_.LastResult()), 0));
    }

    const unsigned mine = ++host_.sessionNumber;
    status_.ClearClosing();
    // Nothing of an earlier session is fetched by this one.
    jobs_.Reopen();
    int notStarted = 0;
    if (!StartWorker(&notStarted)) return notStarted;

    bool direct = false;
    const int direct76 = WaitForWorkerStart(&direct, mine);
    if (direct) return direct76;

    // A window procedure closed this session while we pumped, and maybe
    // opened another: report the closed one's end, and leave a new one alone.
    if (host_.sessionNumber != mine) return EndedSessionResult(mine);
    // A cancel that came once the worker had looked for one is still this
    // open's outcome.
    NoteCancel();
    const int result = status_.LastResult();
    if (result != XFER_OK) Notify(XFER_MSG_OPENED, static_cast<WPARAM>(result), 0);
    PumpMessages();
    return status_.LastResult();
}

void TransferEngine::BeginSession() {
    // A new session starts clean: the last one's result, the detail behind
    // it and a cancel left pending (by its close, say) end with it. Cleared
    // first, before any set-up: a cancel from another thread (a console
    // handler) that comes while the open is under way is this session's and
    // is kept.
    {
        platform::LockGuard hold(events_.StateLock());
        status_.StartOver();
    }
    // The last session's files are gone with it too.
    ClearDetail();
    ResetFileReports();
}

bool TransferEngine::LoadSessionSettings(const char *section, const wchar_t *settingsPath) {
    platform::WideText defaultPath;
    const wchar_t *path = settingsPath;
    if (path == nullptr || path[0] == L'\0') {
        // No file when the install directory cannot be read (or the heap
        // has no room for it): "no server".
        if (!MakeInstallPath(defaultPath, kDefaultSettingsFileW)) defaultPath.data()[0] = L'\0';
        path = defaultPath.get();
    }

    host_.settings.reset();
    host_.settings = platform::MakeOnHeap<SettingsRecord>(path, section);
    if (host_.settings == nullptr) return false;

    CopySetting(session_.server, host_.settings->server, kServerSize);
    CopySetting(session_.userName, host_.settings->userName, kUserNameSize);
    CopySetting(session_.password, host_.settings->password, kPasswordSize);
    // Once per session, not for each reply; the last session's is wiped first.
    SecureZeroMemory(session_.serverPair, sizeof session_.serverPair);
    EncodeCredentialPair(session_.userName, session_.password, session_.serverPair, kServerPairSize);
    return true;
}

bool TransferEngine::StartWorker(int *answer) {
    // Left to StopWorker (Close) when one cannot be made.
    if (!events_.CreateAll()) {
        *answer = static_cast<int>(Notify(XFER_MSG_FAILED, static_cast<WPARAM>(XFER_E_EVENT), 0));
        return false;
    }

    // Started suspended: a worker that ends at once (say, no Internet
    // session) must not make its own failure look like a failed start.
    HANDLE thread = reinterpret_cast<HANDLE>(sys.beginthreadex(nullptr, 0, &TransferEngine::WorkerThreadProc, this,
                                                               CREATE_SUSPENDED, &host_.workerThreadId));
    handles_.WorkerThread() = thread;
    DWORD exitCode = 0;
    if (thread == nullptr || !sys.GetExitCodeThread(thread, &exitCode) || exitCode != STILL_ACTIVE ||
        sys.ResumeThread(thread) == static_cast<DWORD>(-1)) {
        // Never resumed (or never there): nothing to wait for.
        StopWorker(0);
        *answer = static_cast<int>(Notify(XFER_MSG_OPENED, static_cast<WPARAM>(XFER_E_THREAD), 0));
        return false;
    }
    return true;
}

// Waits in slices until the worker is ready, has ended or misses its
// deadline; then settles the run's result. Sets *direct when Open must return the
// value at once (the second deadline).
int TransferEngine::WaitForWorkerStart(bool *direct, unsigned mine) {
    HANDLE thread = handles_.WorkerThread().load();
    DWORD deadline = DeadlineAfter(sys.GetTickCount(), session_.syncMode ? kOpenTimeoutSync : kOpenTimeoutAsync);
    bool graceUsed = false;
    int secondDeadline = XFER_OK;

    const WaitEnd end = WaitForWorker(events_.Ready(), mine, [&] {
        if (!PastDeadline(sys.GetTickCount(), deadline)) return false;
        if (graceUsed) {
            secondDeadline = static_cast<int>(Notify(XFER_MSG_OPENED, static_cast<WPARAM>(XFER_E_CONNECT), 0));
            return true;
        }
        Cancel();
        deadline = DeadlineAfter(sys.GetTickCount(), kOpenGracePeriod);
        graceUsed = true;
        status_.OverrideResult(XFER_E_WORKER_LOST);
        return false;
    });

    switch (end) {
    case WaitEnd::Expired:
        *direct = true;
        return secondDeadline;
    case WaitEnd::Gone:
    case WaitEnd::Signalled: // ready; the worker runs on
        return 0;
    case WaitEnd::Thread:
    case WaitEnd::Finished: {
        DWORD exitCode = 0;
        if (!sys.GetExitCodeThread(thread, &exitCode) || exitCode == STILL_ACTIVE) exitCode = 0;
        StopWorker();
        RecordFailure(exitCode != 0 ? static_cast<int>(exitCode) : XFER_E_CONNECT);
        return 0;
    }
    case WaitEnd::Failed:
        break;
    }
    // Settled first: the worker, asked to stop, must not store its own.
    RecordFailure(XFER_E_WORKER_LOST);
    StopWorker();
    return 0;
}

int TransferEngine::EndedSessionResult(unsigned mine) const {
    // A later session ended since as well: this one's own end is not kept.
    if (host_.endedSession != mine) return XFER_E_CANCELLED;
    return host_.endedResult;
}

unsigned __stdcall TransferEngine::WorkerThreadProc(void *engine) {
    const unsigned code = static_cast<unsigned>(static_cast<TransferEngine *>(engine)->worker_.Run());
    sys.endthreadex(code);
    return code;
}

} // namespace xfer
