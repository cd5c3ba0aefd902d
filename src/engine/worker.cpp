// The worker thread: it opens the Internet session, connects in FTP mode,
// then waits for jobs and fetches them one at a time until told to quit or a
// file fails.
#include "config/server_text.h"
#include "engine/job_queue.h"
#include "engine/transfer_engine.h"
#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

namespace {

constexpr char kAgent[] = "Xfer/1.0";

} // namespace

int TransferEngine::RunWorker() {
    lastResult = XFER_OK;

    HINTERNET session = sys.InternetOpenA(kAgent, accessType, proxyList, proxyBypass, 0);
    internetSession = session;
    if (session == nullptr) {
        lastResult = XFER_E_INTERNET_OPEN;
        lastPlatformError = sys.GetLastError();
    }
    NoteCancel();
    Notify(XFER_MSG_OPENED, static_cast<WPARAM>(lastResult.load()), 0);

    bool teardown = lastResult.load() != XFER_OK;
    if (!teardown) {
        state = XFER_STATE_ONLINE;
        if (!syncMode) sys.SetEvent(readyEvent);
        if (ftpMode && ConnectFtp() != XFER_OK) {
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
    jobs.StopAccepting();
    if (finishedEvent != nullptr) sys.SetEvent(finishedEvent);
}

// The FTP connection of the whole run. Returns lastResult.
int TransferEngine::ConnectFtp() {
    char host[kServerSize];
    CopyServerHost(server, host, sizeof host);

    PrepareFtp();
    // A new connection starts in the server's default type (ASCII), and its
    // server may differ from the last one's.
    ftpTypeBinary = false;
    ftpSizeUnsupported = false;
    const DWORD passive = UsePassiveFtp() ? INTERNET_FLAG_PASSIVE : 0;
    HINTERNET connection = sys.InternetConnectA(internetSession.load(), host, ftpPort, userName, password,
                                                INTERNET_SERVICE_FTP, passive, 0);
    ftpConnection = connection;
    if (connection == nullptr) {
        // A host that closed the engine ended this attempt by closing the
        // session; its cancel is the outcome, not a failed connection.
        RecordFailure(XFER_E_CONNECT);
        lastPlatformError = sys.GetLastError();
        NoteServerReply(); // the login's refusal, "530 ...", say
        CloseTransferHandles();
    }
    NoteCancel();
    return lastResult.load();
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
        state = XFER_STATE_JOB;
        // Each file's failure brings its own detail.
        ClearDetail();
        int result = DownloadFile(remoteName, tag, localDirectory);
        // The host's cancel closes the request under a blocked call, which
        // then fails on its own terms: the file ended because it was cancelled.
        if (result != XFER_OK && cancelRequested.load()) result = XFER_E_CANCELLED;
        lastResult = result;
        if (result == XFER_OK) {
            Notify(XFER_MSG_FILE_DONE, 0, static_cast<LPARAM>(tag));
        } else {
            Notify(XFER_MSG_FILE_FAILED, static_cast<WPARAM>(result), static_cast<LPARAM>(tag));
        }
    }
}

} // namespace xfer
