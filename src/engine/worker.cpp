// The worker thread: it opens the Internet session, connects in FTP mode,
// then waits for jobs and fetches them one at a time (each tried again as
// Retries allows) until told to quit or a file fails.
#include "config/server_text.h"
#include "engine/job_queue.h"
#include "engine/retry_policy.h"
#include "engine/transfer_engine.h"
#include "platform/sys_calls.h"
#include "platform/tick_deadline.h"

namespace xfer {

using platform::sys;

namespace {

constexpr char kAgent[] = "Xfer/1.0";

} // namespace

int TransferEngine::RunWorker() {
    worker_.urlSessionUsed = false;
    worker_.localVolumes.Clear();
    // Open has cleared the result; a cancel recorded since is kept.
    HINTERNET session = sys.InternetOpenA(kAgent, options.accessType, options.proxyList.get(),
                                          options.proxyBypass.get(), 0);
    internetSession = session;
    if (session == nullptr) {
        lastResult = XFER_E_INTERNET_OPEN;
        lastPlatformError = sys.GetLastError();
    }
    NoteCancel();
    Notify(XFER_MSG_OPENED, static_cast<WPARAM>(lastResult.load()), 0);

    bool teardown = lastResult.load() != XFER_OK;
    if (!teardown) StartProgressTicker();
    if (!teardown) {
        state = XFER_STATE_ONLINE;
        if (!syncMode) sys.SetEvent(readyEvent);
        if (options.FtpMode() && ConnectFtp() != XFER_OK) {
            Notify(XFER_MSG_FAILED, static_cast<WPARAM>(lastResult.load()), 0);
            teardown = true;
        }
    }

    if (!teardown) {
        state = XFER_STATE_CONNECTED;
        bool announceReady = true;
        for (;;) {
            sys.EnterCriticalSection(&stateLock);
            state = XFER_STATE_IDLE;
            if (idleEvent != nullptr) sys.SetEvent(idleEvent);
            sys.LeaveCriticalSection(&stateLock);
            // Only once idle: a synchronous host whose call returns may queue
            // its next file at once, which a state below idle would refuse.
            // Not after a cancel: only a real return to idle lets it go on.
            if (announceReady && syncMode && !sys.SetEvent(readyEvent)) {
                // A synchronous host waits for this signal without a
                // deadline; one that cannot be given must end the worker,
                // as a failed wait below does, or the host hangs.
                EndRun();
                return XFER_E_WORKER_LOST;
            }
            announceReady = true;

            HANDLE events[3] = {jobsEvent, quitEvent, cancelEvent};
            const DWORD woken = sys.WaitForMultipleObjects(3, events, FALSE, INFINITE);
            if (woken != WAIT_OBJECT_0 && woken != WAIT_OBJECT_0 + 1 && woken != WAIT_OBJECT_0 + 2) {
                // The handles stay open; Close takes care of them.
                EndRun();
                return XFER_E_WORKER_LOST;
            }
            state = XFER_STATE_WOKEN;
            if (woken == WAIT_OBJECT_0 + 1) break;
            if (woken == WAIT_OBJECT_0 + 2) {
                announceReady = false;
                continue;
            }
            if (RunJobs() != XFER_OK) break;
        }
    }

    CloseTransferHandles();
    EndRun();
    return lastResult.load();
}

// Every way out of the worker: no job is left for a later session to fetch,
// none is taken any more, and the host's waits learn that the run is over.
void TransferEngine::EndRun() {
    StopProgressTicker();
    jobs.StopAccepting();
    if (finishedEvent != nullptr) sys.SetEvent(finishedEvent);
}

// The FTP connection of the whole run. Returns lastResult.
int TransferEngine::ConnectFtp() {
    if (OpenFtpConnection() != XFER_OK) {
        // A host that closed the engine ended this attempt by closing the
        // session; its cancel is the outcome, not a failed connection.
        RecordFailure(XFER_E_CONNECT);
        CloseTransferHandles();
    }
    NoteCancel();
    return lastResult.load();
}

// A new FTP connection in ftpConnection: XFER_OK, or XFER_E_CONNECT with
// its detail noted and nothing else closed.
int TransferEngine::OpenFtpConnection() {
    char host[kServerSize];
    CopyServerHost(server, host, sizeof host);

    PrepareFtp();
    // A new connection starts in the server's default type (ASCII), and its
    // server may differ from the last one's.
    worker_.ftpState = FtpConnectionState();
    const DWORD passive = UsePassiveFtp() ? INTERNET_FLAG_PASSIVE : 0;
    HINTERNET connection = sys.InternetConnectA(internetSession.load(), host, ftpPort, userName, password,
                                                INTERNET_SERVICE_FTP, passive, 0);
    ftpConnection = connection;
    if (connection != nullptr) return XFER_OK;
    lastPlatformError = sys.GetLastError();
    NoteServerReply(); // the login's refusal, "530 ...", say
    return XFER_E_CONNECT;
}

// Takes jobs until the queue is empty (XFER_OK: back to idle) or the run
// must end (non-zero: lastResult, with the waiting jobs discarded).
int TransferEngine::RunJobs() {
    for (;;) {
        if (lastResult.load() != XFER_OK) {
            jobs.ClearJobs();
            return lastResult.load();
        }
        const char *remoteName = nullptr;
        const char *localDirectory = nullptr;
        int tag = 0;
        if (!jobs.PopJob(&remoteName, &tag, &localDirectory)) {
            if (lastResult.load() != XFER_OK) {
                jobs.ClearJobs();
                return lastResult.load();
            }
            return XFER_OK;
        }
        if (++worker_.filesTaken == 0) ++worker_.filesTaken;
        unsigned file = worker_.filesTaken;
        fileAwaitingVerdict = file;
        state = XFER_STATE_JOB;
        const int result = FetchFile(remoteName, tag, localDirectory);
        // Under the lock TakeFileVerdict takes: a wait that finds no verdict
        // left to take then reads this file's result.
        sys.EnterCriticalSection(&stateLock);
        const bool verdictIsMine = fileAwaitingVerdict.compare_exchange_strong(file, 0);
        if (verdictIsMine) lastResult = result;
        sys.LeaveCriticalSection(&stateLock);
        if (!verdictIsMine) {
            // The host's wait gave up on this file and reported it: one
            // verdict per file, and the host is ending the run.
            jobs.ClearJobs();
            return XFER_E_WORKER_LOST;
        }
        if (result == XFER_OK) {
            Notify(XFER_MSG_FILE_DONE, 0, static_cast<LPARAM>(tag));
        } else {
            Notify(XFER_MSG_FILE_FAILED, static_cast<WPARAM>(result), static_cast<LPARAM>(tag));
        }
    }
}

// One file with its retries: the first try, and while it failed in a way
// that may heal and Retries allows, a wait and a new try. Returns the last
// try's code; its detail is the one kept.
int TransferEngine::FetchFile(const char *remoteName, int tag, const char *localDirectory) {
    int result = TryFile(remoteName, tag, localDirectory);
    if (result == XFER_OK || options.retries == 0) return result;
    RetryJitter jitter = RetryJitter::FromClock();
    for (DWORD retry = 1; retry <= options.retries; ++retry) {
        if (!IsTransientFailure(result, lastPlatformError.load(), worker_.lastHttpStatus)) break;
        // A failed open may leave its request for the teardown; the next
        // try's would take its place in the slot without closing it.
        CloseRequestHandles();
        state = XFER_STATE_JOB;
        if (!PauseBeforeRetry(RetryDelayFor(options.retryDelay, retry, jitter.Next()))) {
            // Cancelled or closed during the wait; a wait that failed keeps
            // the try's own failure.
            return IsCancelled() ? XFER_E_CANCELLED : result;
        }
        if (options.FtpMode()) {
            // The run's one connection is likely what was lost.
            ftpConnection.Close();
            ClearDetail();
            worker_.lastHttpStatus = 0;
            result = OpenFtpConnection();
            if (IsCancelled()) return XFER_E_CANCELLED;
            // A connection that fails counts as the try: a server still
            // down is waited for again, a refused login is not.
            if (result != XFER_OK) continue;
        }
        result = TryFile(remoteName, tag, localDirectory);
        if (result == XFER_OK) break;
    }
    return result;
}

int TransferEngine::TryFile(const char *remoteName, int tag, const char *localDirectory) {
    // Each try's failure brings its own detail: the host learns the last one's.
    ClearDetail();
    worker_.lastHttpStatus = 0;
    const int renewed = RenewUrlSession();
    if (renewed != XFER_OK) return renewed;
    int result = DownloadFile(remoteName, tag, localDirectory);
    if (worker_.platformCopy[0] != '\0') {
        // The Internet library's copy of the file goes once its request is
        // closed (the copy is written until then).
        CloseRequestHandles();
        sys.DeleteFileA(worker_.platformCopy);
        worker_.platformCopy[0] = '\0';
    }
    // The host's cancel closes the request under a blocked call, which
    // then fails on its own terms: the file ended because it was cancelled.
    if (result != XFER_OK && cancelRequested.load()) result = XFER_E_CANCELLED;
    return result;
}

// URL mode: the Internet library keeps each ftp:// request's control
// connection open until its session is closed, so a batch would hold one
// connection per file and fail at the server's cap. Each file after the
// first gets a session of its own, made as the run's first was, and the
// server sees at most one connection at a time.
int TransferEngine::RenewUrlSession() {
    if (!options.UrlMode()) return XFER_OK;
    if (!worker_.urlSessionUsed) {
        worker_.urlSessionUsed = true;
        return XFER_OK;
    }
    CloseRequestHandles();
    internetSession.Close();
    // A close that tore the run down stays torn down.
    if (IsCancelled()) return XFER_E_CANCELLED;
    HINTERNET session = sys.InternetOpenA(kAgent, options.accessType, options.proxyList.get(),
                                          options.proxyBypass.get(), 0);
    internetSession = session;
    if (session != nullptr) return XFER_OK;
    lastPlatformError = sys.GetLastError();
    return XFER_E_INTERNET_OPEN;
}

// Waits `ms` before a retry; false when a cancel or a close came first (or
// the wait could not be made).
bool TransferEngine::PauseBeforeRetry(DWORD ms) {
    if (IsCancelled()) return false;
    // The host's watchdog would take this quiet wait for a stalled transfer:
    // the next try gets the watchdog's full period once the wait is over.
    const DWORD deadline = watchdogDeadline.load();
    if (deadline != 0) {
        const DWORD moved = DeadlineAfter(sys.GetTickCount(), ms + (options.FtpMode() ? ftpWaitTimeout : waitTimeout));
        if (PastDeadline(moved, deadline)) watchdogDeadline = moved;
    }
    HANDLE events[2] = {cancelEvent, quitEvent};
    return sys.WaitForMultipleObjects(2, events, FALSE, ms) == WAIT_TIMEOUT;
}

} // namespace xfer
