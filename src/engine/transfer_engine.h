// The one engine of the process: the host's window, the events through which
// the host's thread and the worker meet, the worker, the Internet handles,
// the settings copied at open, the connection options and the state.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <cstdint>

#include "platform/buffer_sizes.h"
#include "xfer.h"

namespace xfer {

class JobQueue;
class SettingsRecord;

// Milliseconds between two progress messages of one file (ProgressInterval);
// 0 posts one after every block.
constexpr DWORD kDefaultProgressInterval = 50;

constexpr DWORD kOpenTimeoutAsync = 20000;
constexpr DWORD kOpenTimeoutSync = 180000;
constexpr DWORD kOpenGracePeriod = 5000;
constexpr DWORD kWaitTimeout = 180000;
constexpr DWORD kFtpWaitTimeout = 240000;
constexpr DWORD kSliceMs = 55;
constexpr DWORD kCloseWaitMs = 3000;
// How long Close lets the worker answer before it closes the worker's handles.
constexpr DWORD kCloseQuickMs = 250;
constexpr int kPumpLimit = 30;

class TransferEngine {
public:
    explicit TransferEngine(JobQueue &queue);
    ~TransferEngine();
    TransferEngine(const TransferEngine &) = delete;
    TransferEngine &operator=(const TransferEngine &) = delete;

    // Host-side operations behind the exports.
    int Open(HWND window, const char *section, int synchronous, const char *settingsPath);
    int AddFile(const char *remoteName, int tag, const char *localDirectory);
    int WaitAll();
    void Cancel();
    void Close();
    int GetState() const { return state.load(std::memory_order_relaxed); }

    // Companions used by both threads.
    void CloseTransferHandles();
    // Stops the worker and closes its thread and events; state 0. A worker
    // still at work after five slices is asked to stop and given `patience`
    // ms more before it is ended by force.
    void StopWorker(DWORD patience = kCloseWaitMs);
    bool IsCancelled();
    // The first failure of a run wins: stores code only while lastResult is
    // XFER_OK; true when it was stored.
    bool RecordFailure(int code);
    // Records XFER_E_CANCELLED when a cancel is pending and no failure is.
    void NoteCancel();
    bool WatchdogCheck();
    void ArmWatchdog(DWORD period);

    // Asks the worker to stop: the flag its per-block check reads, then the
    // event its waits see. Every path that signals cancelEvent goes through it.
    void SignalCancel();
    // Closes the request under way (and the second mode's connection), which
    // ends a call blocked on it; either thread, each handle taken once.
    void CloseRequestHandles();

    // Notifications to the host window.
    WPARAM Notify(UINT message, WPARAM wParam, LPARAM lParam);
    void NotifyAndPump(UINT message, WPARAM wParam, LPARAM lParam);
    // Dispatches up to kPumpLimit of the calling thread's messages; true when
    // it met WM_QUIT (put back for the host's own loop).
    static bool PumpMessages();

    // How a wait of the host's thread for the worker ended.
    enum class WaitEnd {
        Thread,    // the worker thread ended
        Signalled, // the second handle: ready (Open, AddFile) or idle (WaitAll)
        Finished,  // finishedEvent
        Failed,    // the wait itself failed
        Expired,   // the caller's deadline said stop
        Gone,      // the session was closed (or replaced) by a window procedure
    };
    // Waits for workerThread, `signal` and finishedEvent, waking also for the
    // host's messages and pumping them as they come; `expired` is asked after
    // each 55 ms slice without an event and after each wake for messages, and
    // stops the wait when it answers true.
    template <typename Expired>
    WaitEnd WaitForWorker(HANDLE signal, unsigned session, Expired &&expired);
    // Whether the session `mine` has been closed or replaced since a wait began.
    bool SessionGone(unsigned mine) const { return sessionNumber != mine || workerThread.load() == nullptr; }
    // What a wait reports once its session is gone: the closed session's result.
    int EndedSessionResult(unsigned mine) const;
    // Open's pieces.
    void DestroySettings();
    int WaitForWorkerStart(bool *direct, unsigned mine);
    // WaitAll's and AddFile's verdict on a wait that ended other than by the
    // worker's own signal, by the state the engine is in.
    void SettleStalledWait();
    // Waits up to `ms` for the worker's thread to end or its run to finish
    // (finishedEvent), whichever comes first.
    enum class WorkerEnd { Ended, Finished, Neither };
    WorkerEnd AwaitWorkerEnd(DWORD ms);

    // The worker.
    static unsigned __stdcall WorkerThreadProc(void *engine);
    int ConnectFtp();
    int RunJobs();
    int RunWorker();
    void EndRun();
    int DownloadFile(const char *remoteName, int tag, const char *localDirectory);

    // Connection options (registry).
    void LoadConnectionSettings();
    int ReadCommonOptions();
    int ReadTransferOptions();
    int ReadSecondMode();
    int ReadSecondModeOptions();
    int ReadFtpMode();
    int ReadFtpOptions();
    int ReadAccessOptions();
    int ProxyConfigured();
    int ReadProxyOptions();
    int PrepareFtp();
    int UsePassiveFtp();
    // The proxy password, decrypted on first use (never under the loader
    // lock); nullptr when none is configured or it cannot be decrypted.
    const char *ProxyPassword();

    // --- The host window and the events the two threads meet through --------
    HWND hostWindow = nullptr;
    HANDLE jobsEvent = nullptr;
    HANDLE quitEvent = nullptr;
    HANDLE cancelEvent = nullptr;
    HANDLE idleEvent = nullptr;
    HANDLE readyEvent = nullptr;
    HANDLE finishedEvent = nullptr;
    std::atomic<HANDLE> workerThread{nullptr};
    unsigned workerThreadId = 0;

    // --- Transfer handles: taken by exchange when closed, since both threads
    // may close them at once ---------------------------------------------------
    std::atomic<HINTERNET> internetSession{nullptr};
    std::atomic<HINTERNET> ftpConnection{nullptr};
    std::atomic<HINTERNET> remoteFile{nullptr};
    std::atomic<HANDLE> localFile{INVALID_HANDLE_VALUE};

    // --- Deadlines ---------------------------------------------------------
    std::atomic<DWORD> watchdogDeadline{0};
    DWORD waitTimeout = 0;
    DWORD ftpWaitTimeout = 0;

    // --- Run state, shared by both threads ------------------------------------
    CRITICAL_SECTION stateLock;
    std::atomic<int> cancelRequested{0};
    // Set with every signal of cancelEvent (the host's cancel, or StopWorker
    // asking a worker still at work to stop), so that the worker's check
    // after each block reads memory only; cleared by Open.
    std::atomic<int> cancelSignalled{0};
    std::atomic<DWORD> lastPlatformError{0};
    std::atomic<int> state{XFER_STATE_CLOSED};
    std::atomic<int> lastResult{XFER_OK};
    // Set by Close before it asks the worker to quit: an outcome the worker
    // keeps re-posting to a full queue gives up rather than hold the close.
    std::atomic<int> closing{0};
    // Host's thread only: counts the sessions Open starts, so that a wait
    // notices a window procedure that closed its session and opened a new one;
    // and what the last session that StopWorker ended had come to.
    unsigned sessionNumber = 0;
    unsigned endedSession = 0;
    int endedResult = XFER_OK;

    // --- Settings copied at open ----------------------------------------------
    char server[kServerSize] = {};
    char userName[kUserNameSize] = {};
    char password[kPasswordSize] = {};
    int syncMode = 0;
    SettingsRecord *settings = nullptr;

    // --- Connection options, read once at load ------------------------------------
    int ftpMode = 0;
    int secondMode = 0;
    DWORD accessType = 0;
    char *proxyList = nullptr;
    char *proxyBypass = nullptr;
    char *extraHeader = nullptr;
    const char *proxyUserName = nullptr;
    const char *proxyPassword = nullptr;
    uint16_t ftpPort = 0;
    uint16_t httpPort = 0;
    // Second mode over TLS (INTERNET_FLAG_SECURE).
    int httpTls = 0;
    // ProgressInterval and BlockSize.
    DWORD progressInterval = kDefaultProgressInterval;
    DWORD blockSize = kBlockSize;
    // The protected proxy password as stored (a DPAPI blob), decrypted lazily.
    BYTE *proxyPasswordBlob = nullptr;
    DWORD proxyPasswordBlobSize = 0;
    bool proxyPasswordTried = false;
    char proxyUserNameText[kProxyTextSize] = {};
    char proxyPasswordText[kProxyTextSize] = {};

    // --- What the run's FTP connection has shown of itself (worker only; reset
    // at each connect) ----------------------------------------------------------
    // The transfer type is known to be binary, so a SIZE answer counts the
    // bytes a transfer sends.
    bool ftpTypeBinary = false;
    // The server does not know SIZE: every size comes from a listing.
    bool ftpSizeUnsupported = false;

    // --- The download under way ---------------------------------------------
    JobQueue &jobs;
    // Header block built for each URL request.
    char *requestHeaders = nullptr;
    // The second mode's HTTP connection, closed with the other handles.
    std::atomic<HINTERNET> httpConnection{nullptr};
    // Local path of the file being written, for removal after a forced stop;
    // empty while no file is open for writing.
    char writingPath[kPathSize + 2] = {};
    // The heap block the download under way reads into, for a forced stop to
    // give back (the worker's own way out frees it); nullptr when none.
    void *readBuffer = nullptr;
};

} // namespace xfer
