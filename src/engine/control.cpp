// The host's controls once the worker runs: queue a file, wait for the queue
// to drain, cancel, close; and the companions both threads use.
#include "engine/host_wait.h"
#include "engine/transfer_engine.h"
#include "platform/heap.h"
#include "platform/sys_calls.h"
#include "platform/tick_deadline.h"
#include "engine/job_queue.h"

namespace xfer {

using platform::sys;

namespace {

bool IsBusyState(int state) {
    return state == XFER_STATE_OPENING || state == XFER_STATE_ONLINE || state == XFER_STATE_CONNECTED ||
           state == XFER_STATE_WOKEN || state == XFER_STATE_JOB || state == XFER_STATE_RECEIVING;
}

} // namespace

int TransferEngine::AddFile(const char *remoteName, int tag, const char *localDirectory) {
    if (status_.cancelRequested.load()) return XFER_E_CANCELLED;

    // A refusal is this call's answer alone: it is never stored where the
    // worker would take it for the outcome of its own run.
    int refusal = XFER_OK;
    if (status_.state.load() < XFER_STATE_IDLE || events_.jobsEvent == nullptr ||
        handles_.workerThread.load() == nullptr) {
        refusal = XFER_E_NOT_READY;
    } else if (status_.lastResult.load() != XFER_OK) {
        // The run has ended on a failure (or is ending): the worker takes no
        // more files, and queuing one would leave it for a later session.
        refusal = status_.lastResult.load();
    } else if (session_.syncMode && jobs_.HasWaitingJob()) {
        refusal = XFER_E_BUSY;
    } else {
        refusal = jobs_.PushJob(remoteName, tag, localDirectory);
        // The worker ended its run between the checks and the push.
        if (refusal == XFER_E_NOT_READY && status_.lastResult.load() != XFER_OK) refusal = status_.lastResult.load();
    }
    if (refusal != XFER_OK) return static_cast<int>(Notify(XFER_MSG_FILE_FAILED, static_cast<WPARAM>(refusal), tag));

    int idle = XFER_STATE_IDLE;
    status_.state.compare_exchange_strong(idle, XFER_STATE_WOKEN);
    const bool woken = sys.SetEvent(events_.jobsEvent) != FALSE;
    // Queued: the worker may already be storing this job's outcome.
    if (!session_.syncMode) return XFER_OK;

    // A worker that was not woken never answers: that counts as a failed
    // wait rather than hanging the host. Otherwise the wait is bounded by
    // the same watchdog as WaitAll's, which each block received moves on.
    WaitEnd end = WaitEnd::Failed;
    const unsigned mine = host_.sessionNumber;
    if (woken) {
        ArmWatchdog(options.FtpMode() ? ftpWaitTimeout : waitTimeout);
        end = WaitForWorker(events_.readyEvent, mine, [this] { return WatchdogCheck(); });
    }
    switch (end) {
    case WaitEnd::Gone:
        return EndedSessionResult(mine);
    case WaitEnd::Failed:
        // Settled first: the worker, asked to stop, must not store its own
        // (nor post a verdict for a file this wait gave up on).
        if (!TakeFileVerdict(XFER_E_THREAD)) RecordFailure(XFER_E_THREAD);
        CloseTransferHandles();
        StopWorker();
        return static_cast<int>(Notify(XFER_MSG_OPENED, static_cast<WPARAM>(status_.lastResult.load()), 0));
    case WaitEnd::Expired:
        // The worker is stuck with this file: the same verdict as WaitAll's
        // watchdog, and the engine is closed.
        SettleStalledWait();
        CloseTransferHandles();
        StopWorker(StuckWorkerPatience());
        break;
    case WaitEnd::Signalled:
    case WaitEnd::Thread:
    case WaitEnd::Finished:
        // Idle again, or the run ended: lastResult holds the file's outcome
        // (the worker has sent its own notification).
        break;
    }
    PumpMessages();
    return status_.lastResult.load();
}

int TransferEngine::WaitAll() {
    if (status_.cancelRequested.load()) return XFER_E_CANCELLED;
    if (handles_.workerThread.load() == nullptr) return status_.lastResult.load();

    sys.EnterCriticalSection(&events_.stateLock);
    // A WaitAll that a window procedure calls inside another one's wait
    // waits on the outer one's event, which stays the outer one's to close.
    const bool nested = events_.idleEvent != nullptr;
    const int current = status_.state.load();
    if (!nested && current != XFER_STATE_IDLE && current != XFER_STATE_CLOSED) {
        events_.idleEvent = sys.CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (events_.idleEvent == nullptr) {
            status_.lastResult = XFER_E_EVENT;
            Notify(XFER_MSG_FAILED, static_cast<WPARAM>(XFER_E_EVENT), 0);
        }
    }
    sys.LeaveCriticalSection(&events_.stateLock);
    if (events_.idleEvent == nullptr) return status_.lastResult.load();

    const int busy = status_.state.load();
    const bool batchUnderway = busy == XFER_STATE_WOKEN || busy == XFER_STATE_JOB || busy == XFER_STATE_RECEIVING;
    ArmWatchdog(options.FtpMode() && batchUnderway ? ftpWaitTimeout : waitTimeout);

    const unsigned mine = host_.sessionNumber;
    const WaitEnd end = WaitForWorker(events_.idleEvent, mine, [this] { return WatchdogCheck(); });
    // Closed by a window procedure: its Close has torn everything down, and
    // a session it opened since is not ours to touch.
    if (end == WaitEnd::Gone) return EndedSessionResult(mine);

    if (end == WaitEnd::Thread) handles_.workerThread.Close();
    if (end != WaitEnd::Signalled) SettleStalledWait();

    if (status_.lastResult.load() == XFER_OK && handles_.workerThread.load() != nullptr) {
        sys.EnterCriticalSection(&events_.stateLock);
        // The worker's one signal of idle woke this wait: passed on, it
        // wakes the outer one too.
        if (nested) {
            if (end == WaitEnd::Signalled && events_.idleEvent != nullptr) sys.SetEvent(events_.idleEvent);
        } else {
            events_.idleEvent.Close();
        }
        sys.LeaveCriticalSection(&events_.stateLock);
    } else {
        CloseTransferHandles();
        StopWorker(StuckWorkerPatience());
    }
    PumpMessages();
    return status_.lastResult.load();
}

// A worker that the stall watch could not get back from its read (where the
// platform does not end a read whose request is closed) will not answer a
// stop either: it is not waited for.
DWORD TransferEngine::StuckWorkerPatience() const { return FileStalled() ? 0 : kCloseWaitMs; }

void TransferEngine::SettleStalledWait() {
    const int current = status_.state.load();
    switch (current) {
    case XFER_STATE_OPENING:
        RecordFailure(XFER_E_INTERNET_OPEN);
        Notify(XFER_MSG_OPENED, static_cast<WPARAM>(status_.lastResult.load()), 0);
        break;
    case XFER_STATE_ONLINE:
        RecordFailure(XFER_E_CONNECT);
        Notify(XFER_MSG_FAILED, static_cast<WPARAM>(status_.lastResult.load()), 0);
        break;
    case XFER_STATE_CONNECTED:
    case XFER_STATE_IDLE:
    case XFER_STATE_WOKEN:
        if (handles_.workerThread.load() == nullptr) {
            RecordFailure(XFER_E_WORKER_LOST);
            Notify(XFER_MSG_FAILED, static_cast<WPARAM>(status_.lastResult.load()), 0);
        }
        break;
    case XFER_STATE_JOB:
    case XFER_STATE_RECEIVING:
        // A file whose verdict the worker has given keeps it, and the run
        // its result: a failure is reported once more, a success stands.
        // The stall watch's verdict is a time-out, with no reply behind it.
        if (TakeFileVerdict(current == XFER_STATE_JOB ? XFER_E_NO_CONNECTION : XFER_E_READ) && FileStalled()) {
            NotePlatformError(ERROR_INTERNET_TIMEOUT);
        }
        if (status_.lastResult.load() != XFER_OK) {
            Notify(XFER_MSG_FILE_FAILED, static_cast<WPARAM>(status_.lastResult.load()), 0);
        }
        break;
    default:
        break;
    }
}

void TransferEngine::ArmWatchdog(DWORD period) {
    status_.watchdogDeadline = DeadlineAfter(sys.GetTickCount(), period);
}

bool TransferEngine::WatchdogCheck() {
    const DWORD deadline = status_.watchdogDeadline.load();
    if (deadline == 0) return false;
    return PastDeadline(sys.GetTickCount(), deadline);
}

void TransferEngine::Cancel() {
    const int current = status_.state.load();
    status_.cancelRequested = 1;
    if (IsBusyState(current)) {
        RecordFailure(XFER_E_CANCELLED);
    } else if (current != XFER_STATE_IDLE) {
        return;
    }
    if (handles_.workerThread.load() == nullptr) return;
    SignalCancel();
    // A worker blocked in a read of a slow server, or waiting for a request's
    // answer, would see the cancel only when that call returns: closing the
    // request ends the call, and the worker then reports the cancel.
    if (current == XFER_STATE_JOB || current == XFER_STATE_RECEIVING) CloseRequestHandles();
}

void TransferEngine::SignalCancel() {
    status_.cancelSignalled = 1;
    // Under the lock that StopWorker closes the events under: a cancel from
    // another thread (a console control handler) never signals a handle that
    // has been closed, or reused since.
    sys.EnterCriticalSection(&events_.stateLock);
    if (events_.cancelEvent != nullptr) sys.SetEvent(events_.cancelEvent);
    sys.LeaveCriticalSection(&events_.stateLock);
}

bool TransferEngine::RecordFailure(int code) {
    int expected = XFER_OK;
    return status_.lastResult.compare_exchange_strong(expected, code);
}

bool TransferEngine::TakeFileVerdict(int code) {
    sys.EnterCriticalSection(&events_.stateLock);
    const bool taken = status_.fileAwaitingVerdict.exchange(0) != 0;
    if (taken) RecordFailure(code);
    sys.LeaveCriticalSection(&events_.stateLock);
    return taken;
}

void TransferEngine::NoteCancel() {
    if (IsCancelled()) RecordFailure(XFER_E_CANCELLED);
}

bool TransferEngine::IsCancelled() {
    // Two loads and no system call: the download asks after every block.
    return status_.cancelRequested.load(std::memory_order_relaxed) != 0 ||
           status_.cancelSignalled.load(std::memory_order_relaxed) != 0;
}

void TransferEngine::Close() {
    Cancel();
    if (handles_.workerThread.load() != nullptr) {
        status_.closing = 1;
        if (events_.quitEvent != nullptr) sys.SetEvent(events_.quitEvent);
        // A worker blocked in a network call does not see the quit event;
        // closing its handles ends the call, so it need not be killed in a
        // state that leaves the Internet library's locks held. An idle or
        // receiving worker answers the quit or the cancel within moments.
        if (AwaitWorkerEnd(kCloseQuickMs) == WorkerEnd::Neither) {
            CloseTransferHandles();
            AwaitWorkerEnd(kCloseWaitMs - kCloseQuickMs);
        }
    }
    // Close has given the worker its time already.
    StopWorker(0);
    CloseTransferHandles();
}

TransferEngine::WorkerEnd TransferEngine::AwaitWorkerEnd(DWORD ms) {
    // finishedEvent, not only the thread: while the library is being unloaded
    // the loader lock keeps a finished thread from ending, and a wait for the
    // thread alone would always run out.
    HANDLE ends[2] = {handles_.workerThread.load(), events_.finishedEvent};
    const DWORD count = ends[1] != nullptr ? 2 : 1;
    const DWORD wait = sys.WaitForMultipleObjects(count, ends, FALSE, ms);
    if (wait == WAIT_OBJECT_0) return WorkerEnd::Ended;
    if (count == 2 && wait == WAIT_OBJECT_0 + 1) return WorkerEnd::Finished;
    return WorkerEnd::Neither;
}

void TransferEngine::CloseTransferHandles() {
    // Both threads may get here at once; each slot closes its handle once.
    CloseLocalFile();
    CloseRequestHandles();
    handles_.ftpConnection.Close();
    handles_.internetSession.Close();
}

void TransferEngine::CloseLocalFile() {
    // The file is opened without sharing, and the thread that finds the slot
    // already empty goes on to delete or move it: under the lock, it waits
    // until a close that the other thread has begun is done.
    sys.EnterCriticalSection(&events_.stateLock);
    handles_.localFile.Close();
    sys.LeaveCriticalSection(&events_.stateLock);
}

void TransferEngine::CloseRequestHandles() {
    handles_.remoteFile.Close();
    handles_.httpConnection.Close();
}

void TransferEngine::StopWorker(DWORD patience) {
    HANDLE thread = handles_.workerThread.load();
    if (thread != nullptr) {
        WorkerEnd end = WorkerEnd::Neither;
        for (int i = 0; i < 5 && end == WorkerEnd::Neither; ++i) end = AwaitWorkerEnd(kSliceMs);
        if (end == WorkerEnd::Neither && patience > 0) {
            // Still at work (a wait that failed, or a watchdog that gave up on
            // it): killed inside a network call it would leave the Internet
            // library's locks held, and the next call into it would hang. Ask
            // it to stop, end its network calls, and give it a close's time.
            if (events_.quitEvent != nullptr) sys.SetEvent(events_.quitEvent);
            SignalCancel();
            CloseTransferHandles();
            end = AwaitWorkerEnd(patience);
        }
        if (end == WorkerEnd::Finished) {
            // The worker has left the library's work and is only ending its
            // thread: one slice more lets it leave the library's code, and
            // it is not killed (under the loader lock it cannot end).
            sys.WaitForSingleObject(thread, kSliceMs);
        } else if (end == WorkerEnd::Neither) {
            DWORD exitCode = 0;
            if (sys.GetExitCodeThread(thread, &exitCode) && exitCode == STILL_ACTIVE) {
                sys.TerminateThread(thread, 0);
                sys.WaitForSingleObject(thread, kCloseWaitMs);
                StopProgressTicker();
                // A file cut off mid-write must not stay behind under its
                // final name; its handle has to be closed before it can go.
                CloseTransferHandles();
                worker_.RemoveWhatAForcedStopLeft();
            }
        }
        worker_.ForgetDownload();
        handles_.workerThread.Close();
    }
    SessionEvents &e = events_;
    platform::SharedSlot<platform::EventPolicy> *events[] = {&e.jobsEvent,  &e.quitEvent, &e.cancelEvent,
                                                             &e.readyEvent, &e.idleEvent, &e.finishedEvent};
    sys.EnterCriticalSection(&events_.stateLock);
    for (auto *event : events) event->Close();
    sys.LeaveCriticalSection(&events_.stateLock);
    // What this session came to, for a wait that a window procedure's close
    // ended: its failure, or the cancel that the close was.
    if (host_.endedSession != host_.sessionNumber) {
        host_.endedSession = host_.sessionNumber;
        const int result = status_.lastResult.load();
        host_.endedResult = result != XFER_OK ? result : (status_.cancelRequested.load() ? XFER_E_CANCELLED : XFER_OK);
    }
    status_.state = XFER_STATE_CLOSED;
}

} // namespace xfer
