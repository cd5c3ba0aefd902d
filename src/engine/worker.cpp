// The worker thread: it opens the Internet session, connects in FTP mode,
// then waits for jobs and fetches them one at a time (each tried again as
// Retries allows) until told to quit or a file fails.
#include "config/server_text.h"
#include "engine/job_queue.h"
#include "engine/retry_policy.h"
#include "engine/transfer_engine.h"
#include "platform/heap.h"
#include "platform/lock.h"
#include "platform/sys_calls.h"
#include "platform/tick_deadline.h"
#include "platform/wide_path.h"

namespace xfer {

using platform::sys;

namespace {

constexpr char kAgent[] = "Xfer/1.0";

} // namespace

int TransferWorker::Run() {
    state_.urlSessionUsed = false;
    state_.localVolumes.Clear();
    // Open has cleared the result; a cancel recorded since is kept.
    if (!OpenSession()) engine_.Status().OverrideResult(XFER_E_INTERNET_OPEN);
    engine_.NoteCancel();
    engine_.Notify(XFER_MSG_OPENED, static_cast<WPARAM>(engine_.Status().LastResult()), 0);

    bool teardown = engine_.Status().LastResult() != XFER_OK;
    if (!teardown) engine_.StartProgressTicker();
    if (!teardown) {
        engine_.Status().SetState(XFER_STATE_ONLINE);
        if (!engine_.Session().syncMode) engine_.Events().SignalReady();
        if (engine_.options.FtpMode() && ConnectFtp() != XFER_OK) {
            engine_.Notify(XFER_MSG_FAILED, static_cast<WPARAM>(engine_.Status().LastResult()), 0);
            teardown = true;
        }
    }

    if (!teardown) {
        engine_.Status().SetState(XFER_STATE_CONNECTED);
        bool announceReady = true;
        for (;;) {
            {
                platform::LockGuard hold(engine_.Events().StateLock());
                engine_.Status().SetState(XFER_STATE_IDLE);
                engine_.Events().SignalIdle();
            }
            // Only once idle: a synchronous host whose call returns may queue
            // its next file at once, which a state below idle would refuse.
            // Not after a cancel: only a real return to idle lets it go on.
            if (announceReady && engine_.Session().syncMode && !engine_.Events().SignalReady()) {
                // A synchronous host waits for this signal without a
                // deadline; one that cannot be given must end the worker,
                // as a failed wait below does, or the host hangs.
                EndRun();
                return XFER_E_WORKER_LOST;
            }
            announceReady = true;

            HANDLE events[3] = {engine_.Events().Jobs(), engine_.Events().Quit(), engine_.Events().Cancel()};
            const DWORD woken = sys.WaitForMultipleObjects(3, events, FALSE, INFINITE);
            if (woken != WAIT_OBJECT_0 && woken != WAIT_OBJECT_0 + 1 && woken != WAIT_OBJECT_0 + 2) {
                // The handles stay open; Close takes care of them.
                EndRun();
                return XFER_E_WORKER_LOST;
            }
            engine_.Status().SetState(XFER_STATE_WOKEN);
            if (woken == WAIT_OBJECT_0 + 1) break;
            if (woken == WAIT_OBJECT_0 + 2) {
                announceReady = false;
                continue;
            }
            if (RunJobs() != XFER_OK) break;
        }
    }

    engine_.CloseTransferHandles();
    EndRun();
    return engine_.Status().LastResult();
}

void TransferWorker::RemoveWhatAForcedStopLeft() {
    // Noted in the system's form already: nothing is asked of the heap here.
    if (state_.writingPath[0] != L'\0') sys.DeleteFileW(state_.writingPath);
    platform::HeapDelete(state_.readBuffer);
}

// Every way out of the worker: no job is left for a later session to fetch,
// none is taken any more, and the host's waits learn that the run is over.
void TransferWorker::EndRun() {
    engine_.StopProgressTicker();
    engine_.Jobs().StopAccepting();
    engine_.Events().SignalFinished();
}

// The FTP connection of the whole run. Returns the run's result.
int TransferWorker::ConnectFtp() {
    if (OpenFtpConnection() != XFER_OK) {
        // A host that closed the engine ended this attempt by closing the
        // session; its cancel is the outcome, not a failed connection.
        engine_.RecordFailure(XFER_E_CONNECT);
        engine_.CloseTransferHandles();
    }
    engine_.NoteCancel();
    return engine_.Status().LastResult();
}

// A new FTP connection in ftpConnection: XFER_OK, or XFER_E_CONNECT with
// its detail noted and nothing else closed.
int TransferWorker::OpenFtpConnection() {
    char host[kServerSize];
    CopyServerHost(engine_.Session().server, host, sizeof host);

    engine_.PrepareFtp();
    // A new connection starts in the server's default type (ASCII), and its
    // server may differ from the last one's.
    state_.ftpState = FtpConnectionState();
    const DWORD passive = engine_.UsePassiveFtp() ? INTERNET_FLAG_PASSIVE : 0;
    const SessionSettings &session = engine_.Session();
    HINTERNET connection = sys.InternetConnectA(engine_.Handles().InternetSession().load(), host, engine_.FtpPort(),
                                                session.userName, session.password,
                                                INTERNET_SERVICE_FTP, passive, 0);
    engine_.Handles().FtpConnection() = connection;
    if (connection != nullptr) return XFER_OK;
    engine_.Status().SetPlatformError(sys.GetLastError());
    engine_.NoteServerReply(); // the login's refusal, "530 ...", say
    return XFER_E_CONNECT;
}

// Takes jobs until the queue is empty (XFER_OK: back to idle) or the run
// must end (non-zero: the run's result, with the waiting jobs discarded).
int TransferWorker::RunJobs() {
    for (;;) {
        if (engine_.Status().LastResult() != XFER_OK) {
            engine_.Jobs().ClearJobs();
            return engine_.Status().LastResult();
        }
        const TransferJob *job = engine_.Jobs().PopJob();
        if (job == nullptr) {
            if (engine_.Status().LastResult() != XFER_OK) {
                engine_.Jobs().ClearJobs();
                return engine_.Status().LastResult();
            }
            return XFER_OK;
        }
        if (++state_.filesTaken == 0) ++state_.filesTaken;
        const unsigned file = state_.filesTaken;
        engine_.Status().AwaitVerdict(file);
        engine_.Status().SetState(XFER_STATE_JOB);
        const int tag = job->tag;
        // Only a host that asked with XferAddFileEx knows the message for a
        // file left as it was; any other hears FILE_DONE, as it always has.
        const bool ownMessage = job->request.extended;
        state_.fileUnchanged = false;
        const int result = FetchFile(*job);
        // Under the lock TakeFileVerdict takes: a wait that finds no verdict
        // left to take then reads this file's result.
        bool verdictIsMine = false;
        {
            platform::LockGuard hold(engine_.Events().StateLock());
            verdictIsMine = engine_.Status().GiveVerdict(file, result);
        }
        if (!verdictIsMine) {
            // The host's wait gave up on this file and reported it: one
            // verdict per file, and the host is ending the run.
            engine_.Jobs().ClearJobs();
            return XFER_E_WORKER_LOST;
        }
        if (result == XFER_OK && state_.fileUnchanged && ownMessage) {
            engine_.Notify(XFER_MSG_FILE_UNCHANGED, 0, static_cast<LPARAM>(tag));
        } else if (result == XFER_OK) {
            engine_.Notify(XFER_MSG_FILE_DONE, 0, static_cast<LPARAM>(tag));
        } else {
            engine_.Notify(XFER_MSG_FILE_FAILED, static_cast<WPARAM>(result), static_cast<LPARAM>(tag));
        }
    }
}

// One file with its retries: the first try, and while it failed in a way
// that may heal and Retries allows, a wait and a new try. Returns the last
// try's code; its detail is the one kept.
int TransferWorker::FetchFile(const TransferJob &job) {
    int result = TryFile(job);
    if (result == XFER_OK || engine_.options.retries == 0) return result;
    RetryJitter jitter = RetryJitter::FromClock();
    for (DWORD retry = 1; retry <= engine_.options.retries; ++retry) {
        if (!IsTransientFailure(result, engine_.Status().PlatformError(), state_.lastHttpStatus)) break;
        // A failed open may leave its request for the teardown; the next
        // try's would take its place in the slot without closing it.
        engine_.CloseRequestHandles();
        engine_.Status().SetState(XFER_STATE_JOB);
        if (!PauseBeforeRetry(RetryDelayFor(engine_.options.retryDelay, retry, jitter.Next()))) {
            // Cancelled or closed during the wait; a wait that failed keeps
            // the try's own failure.
            return engine_.IsCancelled() ? XFER_E_CANCELLED : result;
        }
        if (engine_.options.FtpMode()) {
            // The run's one connection is likely what was lost.
            engine_.Handles().FtpConnection().Close();
            engine_.ClearDetail();
            state_.lastHttpStatus = 0;
            result = OpenFtpConnection();
            if (engine_.IsCancelled()) return XFER_E_CANCELLED;
            // A connection that fails counts as the try: a server still
            // down is waited for again, a refused login is not.
            if (result != XFER_OK) continue;
        }
        result = TryFile(job);
        if (result == XFER_OK) break;
    }
    return result;
}

int TransferWorker::TryFile(const TransferJob &job) {
    // Each try's failure brings its own detail: the host learns the last one's.
    engine_.ClearDetail();
    state_.lastHttpStatus = 0;
    const int renewed = RenewUrlSession();
    if (renewed != XFER_OK) return renewed;
    int result = DownloadFile(job);
    if (state_.platformCopy[0] != L'\0') {
        // The Internet library's copy of the file goes once its request is
        // closed (the copy is written until then).
        engine_.CloseRequestHandles();
        platform::DeleteLocalFile(state_.platformCopy);
        state_.platformCopy[0] = L'\0';
    }
    // The host's cancel closes the request under a blocked call, which
    // then fails on its own terms: the file ended because it was cancelled.
    if (result != XFER_OK && engine_.Status().Cancel().Requested()) result = XFER_E_CANCELLED;
    return result;
}

// URL mode: the Internet library keeps each ftp:// request's control
// connection open until its session is closed, so a batch would hold one
// connection per file and fail at the server's cap. Each file after the
// first gets a session of its own, made as the run's first was, and the
// server sees at most one connection at a time.
int TransferWorker::RenewUrlSession() {
    if (!engine_.options.UrlMode()) return XFER_OK;
    if (!state_.urlSessionUsed) {
        state_.urlSessionUsed = true;
        return XFER_OK;
    }
    engine_.CloseRequestHandles();
    engine_.Handles().InternetSession().Close();
    // A close that tore the run down stays torn down.
    if (engine_.IsCancelled()) return XFER_E_CANCELLED;
    return OpenSession() ? XFER_OK : XFER_E_INTERNET_OPEN;
}

bool TransferWorker::OpenSession() {
    const ConnectionOptions &options = engine_.options;
    HINTERNET session =
        sys.InternetOpenA(kAgent, options.accessType, options.proxyList.get(), options.proxyBypass.get(), 0);
    engine_.Handles().InternetSession() = session;
    if (session == nullptr) {
        engine_.Status().SetPlatformError(sys.GetLastError());
        return false;
    }
    // Set on the session, every connection of it inherits it. Missing, the
    // platform keeps its own; refused, the connection is made all the same.
    DWORD connect = options.connectTimeout;
    if (connect != 0) sys.InternetSetOptionA(session, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
    return true;
}

// Waits `ms` before a retry; false when a cancel or a close came first (or
// the wait could not be made).
bool TransferWorker::PauseBeforeRetry(DWORD ms) {
    if (engine_.IsCancelled()) return false;
    // The host's watchdog would take this quiet wait for a stalled transfer:
    // the next try gets the watchdog's full period once the wait is over.
    Watchdog &watchdog = engine_.Status().Watch();
    const DWORD deadline = watchdog.Deadline();
    if (deadline != 0) {
        const DWORD period = engine_.options.FtpMode() ? engine_.ftpWaitTimeout : engine_.waitTimeout;
        const DWORD moved = DeadlineAfter(sys.GetTickCount(), ms + period);
        if (PastDeadline(moved, deadline)) watchdog.Arm(moved);
    }
    HANDLE events[2] = {engine_.Events().Cancel(), engine_.Events().Quit()};
    return sys.WaitForMultipleObjects(2, events, FALSE, ms) == WAIT_TIMEOUT;
}

} // namespace xfer
