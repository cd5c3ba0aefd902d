// The one engine of the process: the host's window, the events through which
// the host's thread and the worker meet, the worker, the Internet handles,
// the settings copied at open, the connection options and the state.
// PumpMessages and the host's waits are in engine/host_wait.h.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <wininet.h>

#include <cstdint>

#include "config/connection_options.h"
#include "engine/failure_detail.h"
#include "engine/file_report.h"
#include "engine/shared_state.h"
#include "engine/transfer_worker.h"
#include "platform/buffer_sizes.h"
#include "platform/owned.h"
#include "transfer/disk_space_check.h"
#include "transfer/download_context.h"
#include "xfer.h"

namespace xfer {

class JobQueue;
class SettingsRecord;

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

// Who may touch what, by type:
//   const            set once while the library loads; read by both threads.
//   SessionSettings  set by Open on the host's thread before the worker
//                    starts; the worker reads it through Session().
//   HostState        the host's thread only; private to the engine.
//   WorkerState      the worker only, private to TransferWorker (StopWorker
//                    has it cleaned up once it has stopped the worker by force).
//   RunStatus, TransferHandles, SessionEvents (engine/shared_state.h)
//                    both threads: atomics, handle slots that whichever
//                    thread gets there first closes, once, and the events
//                    closed and signalled under the state lock.
//   the reports, the detail
//                    under their locks.

// The session's settings: set by Open on the host's thread before the
// worker starts; the worker only reads them (TransferEngine::Session).
struct SessionSettings {
    HWND hostWindow = nullptr;
    int syncMode = 0;
    char server[kServerSize] = {};
    char userName[kUserNameSize] = {};
    char password[kPasswordSize] = {};
    // userName:password in Base64 as the second mode's Authorization header
    // sends it: a secret the detail masks, like the password.
    char serverPair[kServerPairSize] = {};
};

class TransferEngine {
public:
    // Reads the connection options from the registry.
    explicit TransferEngine(JobQueue &queue);
    // Uses the caller's options instead, kept by reference: they must outlive
    // the engine, and change only while no session is open.
    TransferEngine(JobQueue &queue, const ConnectionOptions &chosen);
    TransferEngine(JobQueue &queue, ConnectionOptions &&) = delete;
    ~TransferEngine();
    TransferEngine(const TransferEngine &) = delete;
    TransferEngine &operator=(const TransferEngine &) = delete;

    // --- The host's operations behind the exports (host's thread; Cancel
    // also from any other) ------------------------------------------------------
    int Open(HWND window, const char *section, int synchronous, const char *settingsPath);
    int Open(HWND window, const wchar_t *section, int synchronous, const wchar_t *settingsPath);
    int AddFile(const char *remoteName, int tag, const char *localDirectory);
    int AddFile(const wchar_t *remoteName, int tag, const wchar_t *localDirectory);
    int AddFile(const XFER_FILE *file);
    int WaitAll();
    void Cancel();
    void Close();
    int GetState() const { return status_.State(std::memory_order_relaxed); }

    // --- Companions of both threads ---------------------------------------------
    // Closes the local file, the request and every Internet handle; either
    // thread, each handle taken once.
    void CloseTransferHandles();
    // Closes the local file; either thread. On return it is closed, also
    // when the other thread took the handle first.
    void CloseLocalFile();
    // Closes the request under way (and the second mode's connection), which
    // ends a call blocked on it; either thread, each handle taken once.
    void CloseRequestHandles();
    // Stops the worker and closes its thread and events; state 0. A worker
    // still at work after five slices is asked to stop and given `patience`
    // ms more before it is ended by force. Host's thread.
    void StopWorker(DWORD patience = kCloseWaitMs);
    // Asks the worker to stop: the flag its per-block check reads, then the
    // event its waits see. Every path that signals the cancel event goes through it.
    void SignalCancel();
    bool IsCancelled();
    // The first failure of a run wins (RunStatus::RecordFailure).
    bool RecordFailure(int code) { return status_.RecordFailure(code); }
    // Records XFER_E_CANCELLED when a cancel is pending and no failure is.
    void NoteCancel();
    // A host's wait gives up on the file under way: takes its verdict from
    // the worker (which then posts none for it) and records code. False
    // when the worker gave its own first, or no file is under way.
    bool TakeFileVerdict(int code);
    // The host's watchdog over a wait: armed for `period` ms; true once past.
    void ArmWatchdog(DWORD period);
    bool WatchdogCheck();
    // Posts to the host window (none: nothing); returns wParam.
    WPARAM Notify(UINT message, WPARAM wParam, LPARAM lParam);
    void NotifyAndPump(UINT message, WPARAM wParam, LPARAM lParam);

    // --- The detail behind a failure (failure_detail.cpp) ----------------------
    // Open clears it; it outlives Close, so that a host can read it after a
    // failed run. The notes are the worker's, at the call that failed.
    void ClearDetail();
    // The Internet library's last reply on the calling thread, masked.
    void NoteServerReply();
    // A final HTTP status other than 200 and its status line.
    void NoteHttpStatus(HINTERNET request, DWORD status);
    // A reply already read, masked as it is kept.
    void NoteReplyText(const char *text);
    // A platform error with no reply text of its own.
    void NotePlatformError(DWORD error);
    // For the exports; any thread, at any time.
    DWORD DetailError() const;
    int CopyResponse(char *buffer, int size);
    int CopyResponseW(wchar_t *buffer, int size);

    // --- What the host hears of each file (file_report.cpp) --------------------
    // Open forgets the last session's files.
    void ResetFileReports();
    // The worker's reports of the file under way: its start (posts
    // XFER_MSG_FILE_STARTED), each total written (posts progress as the pace
    // allows), the last total before it is done, and its end however it ends.
    void ReportReceiving();
    void ReportFileStarted(int tag, uint64_t expected, bool expectedKnown, uint64_t resumedFrom);
    void ReportReceived(uint64_t total, DWORD now);
    void ReportFinalTotal(uint64_t total);
    void ReportFileEnded();
    // StallTimeout's watch has ended the file under way.
    bool FileStalled() const { return stalled_.load(std::memory_order_relaxed) != 0; }
    // For XferGetFileInfo; any thread, at any time.
    int GetFileInfo(int tag, XFER_FILE_INFO *info);
    // The session's ticker, which posts a total held back by a blocked read,
    // and ends a file whose data stalls for StallTimeout as a cancel would,
    // by closing its request. Started by the worker; stopped by it or, after
    // a forced stop, by StopWorker.
    void StartProgressTicker();
    void StopProgressTicker();

    // --- The connection options read afresh (connection_settings.cpp) ----------
    // Reads the FTP port afresh; before each connection.
    void PrepareFtp();
    // PassiveFtp, read afresh for each FTP request.
    int UsePassiveFtp();
    // The proxy password set in code, into out (size bytes); false when none
    // or an empty one is set.
    bool ProxyPasswordInCode(char *out, DWORD size);

    // --- Connection options --------------------------------------------------------
    // A value set in code (XferSetOption, XferSetOptionText; config/code_options.h),
    // laid over the registry's from the next Open on. Host's thread; refused
    // with XFER_E_NOT_READY while the engine is open.
    int SetOption(const char *name, DWORD value);
    int SetOptionText(const char *name, const char *value);
    // The options in force. Read from the registry as the engine loaded; from
    // each Open on, the registry's values as they were at load with the
    // code's over them. Open alone changes them, on the host's thread before
    // the worker starts, so they hold still while a session runs. An engine
    // given the caller's options keeps those. Only the FTP port and the
    // passive flag are read again (FtpPort, UsePassiveFtp), the code's values
    // still first.
    const ConnectionOptions &options;
    // The port of the FTP connection as PrepareFtp last read it.
    uint16_t FtpPort() const { return ftpPort_; }
    const DWORD waitTimeout = kWaitTimeout;
    const DWORD ftpWaitTimeout = kFtpWaitTimeout;

    // The session's settings, for the worker to read.
    const SessionSettings &Session() const { return session_; }

    // What both threads touch, each behind its own type: the events, the
    // handles and the run's status.
    SessionEvents &Events() { return events_; }
    const SessionEvents &Events() const { return events_; }
    TransferHandles &Handles() { return handles_; }
    const TransferHandles &Handles() const { return handles_; }
    RunStatus &Status() { return status_; }
    const RunStatus &Status() const { return status_; }

    // The queue, under its own lock: the host pushes, the worker pops.
    JobQueue &Jobs() { return jobs_; }

private:
    // White-box tests reach the state of each thread through it.
    friend struct EngineTestAccess;

    // [worker] The worker's run and its state; only its own code reaches
    // the state.
    TransferWorker worker_{*this};

    JobQueue &jobs_;
    SessionEvents events_;
    TransferHandles handles_;
    RunStatus status_;

    // [load] Both connection keys as they were when the engine loaded
    // (empty for an engine given the caller's options).
    HeldLayer userKeyAtLoad_;
    HeldLayer machineKeyAtLoad_;
    // [host] The values set in code; the worker reads them too (FtpPort,
    // PassiveFtp, the proxy password), but they change only while no
    // session is open.
    HeldLayer codeValues_;
    // [open] What `options` refers to unless the caller gave its own; and
    // whether it holds code values, so that an Open with none to lay over
    // it leaves it alone.
    ConnectionOptions inForce_;
    const bool ownOptions_;
    bool codeInForce_ = false;

    // [load] The port of the FTP connection: the options' port, read afresh
    // before each connection (PrepareFtp: by Open, then by the worker).
    uint16_t ftpPort_ = options.ftpPort;

    // [open] Written by Open alone, read by the worker through Session().
    SessionSettings session_;

    // [host] What only the host's thread touches: the sessions.
    struct HostState {
        // The settings file's record of the open session.
        platform::Owned<platform::HeapObjectPolicy<SettingsRecord>> settings;
        // Counts the sessions Open starts, so that a wait notices a window
        // procedure that closed its session and opened a new one; and what
        // the last session that StopWorker ended had come to.
        unsigned sessionNumber = 0;
        unsigned endedSession = 0;
        int endedResult = XFER_OK;
        unsigned workerThreadId = 0;
    };
    HostState host_;

    // [lock] The files of the session, as the host hears of them
    // (file_report.cpp).
    CRITICAL_SECTION reportLock;
    FileReportState report;
    // [both] The ticker thread and its two events.
    platform::SharedSlot<platform::ThreadPolicy> tickerThread;
    platform::SharedSlot<platform::EventPolicy> tickerStop;
    platform::SharedSlot<platform::EventPolicy> tickerFinished;
    // Set by the ticker as it ends a stalled file; read after every block.
    std::atomic<int> stalled_{0};

    // [lock] The server's last reply behind the failure, masked
    // (failure_detail.cpp).
    // NoteReplyText is the one way a text gets in (ClearDetail empties it).
    CRITICAL_SECTION detailLock;
    char lastResponse[kResponseSize] = {};

    void InitializeLocks();
    bool HasDetail() const;
    // Copies both keys (the engine's load) and reads the options from them.
    ConnectionOptions RecordKeysAtLoad();
    // The options from the keys at load under the code's values (Open).
    void ApplyCodeValues();
    bool SettersRefused() const;

    // How a wait of the host's thread for the worker ended.
    enum class WaitEnd {
        Thread,    // the worker thread ended
        Signalled, // the second handle: ready (Open, AddFile) or idle (WaitAll)
        Finished,  // the finished event
        Failed,    // the wait itself failed
        Expired,   // the caller's deadline said stop
        Gone,      // the session was closed (or replaced) by a window procedure
    };
    // Waits for the worker thread, `signal` and the finished event while the host's
    // messages keep flowing (WaitPumping); `expired` is asked after each
    // 55 ms slice without an event and after each wake for messages, and
    // stops the wait when it answers true.
    template <typename Expired>
    WaitEnd WaitForWorker(HANDLE signal, unsigned session, Expired &&expired);
    // Whether the session `mine` has been closed or replaced since a wait began.
    bool SessionGone(unsigned mine) const {
        return host_.sessionNumber != mine || !handles_.HasWorker();
    }
    // What a wait reports once its session is gone: the closed session's result.
    int EndedSessionResult(unsigned mine) const;
    // Open for either export: the settings file (its path null or empty:
    // the default one) and the section as the file's names are encoded
    // (nullptr: none).
    int OpenSession(HWND window, const char *section, int synchronous, const wchar_t *settingsPath);
    // AddFile for either export: push queues the job.
    template <typename Push>
    int QueueFile(int tag, Push &&push);
    // Open's steps: the last session's state cleared, the settings file
    // read (false: no memory for its record), and the events and the worker
    // thread made (false with Open's answer in *answer).
    void BeginSession();
    bool LoadSessionSettings(const char *section, const wchar_t *settingsPath);
    bool StartWorker(int *answer);
    int WaitForWorkerStart(bool *direct, unsigned mine);
    // WaitAll's and AddFile's verdict on a wait that ended other than by the
    // worker's own signal, by the state the engine is in.
    void SettleStalledWait();
    DWORD StuckWorkerPatience() const;
    // Waits up to `ms` for the worker's thread to end or its run to finish
    // (the finished event), whichever comes first.
    enum class WorkerEnd { Ended, Finished, Neither };
    WorkerEnd AwaitWorkerEnd(DWORD ms);

    // Under reportLock: posts the newest file's total when it is new.
    bool PostPendingTotal(DWORD now);
    // Under reportLock, on the ticker: the stall watch's verdict.
    void EndStalledFile(DWORD now);
    static unsigned __stdcall TickerThreadProc(void *engine);
    void RunTicker();

    // The worker thread's entry: worker_.Run().
    static unsigned __stdcall WorkerThreadProc(void *engine);
};

} // namespace xfer
