// The host's controls once the worker runs: queue a file, wait for the queue
// to drain, cancel, close; and the companions both threads use.
#include "engine/host_wait.h"
#include "engine/transfer_engine.h"
#include "platform/heap.h"
#include "platform/sys_calls.h"
#include "platform/tick_deadline.h"
#include "engine/job_queue.h"
#include "platform/lock.h"

namespace xfer {

using platform::sys;

namespace {

bool IsBusyState(int state) {
    return state == XFER_STATE_OPENING || state == XFER_STATE_ONLINE || state == XFER_STATE_CONNECTED ||
           state == XFER_STATE_WOKEN || state == XFER_STATE_JOB || state == XFER_STATE_RECEIVING;
}

} // namespace

int TransferEngine::AddFile(const char *remoteName, int tag, const char *localDirectory) {
    return QueueFile(tag, [&] { return jobs_.PushJob(remoteName, tag, localDirectory); });
}

int TransferEngine::AddFile(const wchar_t *remoteName, int tag, const wchar_t *localDirectory) {
    return QueueFile(tag, [&] { return jobs_.PushJob(remoteName, tag, localDirectory); });
}

// The size of XFER_FILE's first version, padding included (24 bytes in a
// 32-bit host, 48 in a 64-bit one); a later, longer one gets this version's
// fields. Fixed here: a grown header must not move it.
constexpr DWORD kFirstFileSize = sizeof(void *) == 8 ? 48 : 24;
static_assert(sizeof(XFER_FILE) == kFirstFileSize, "XFER_FILE is the first version");
constexpr DWORD kKnownFileFlags = XFER_FILE_IF_NEWER | XFER_FILE_KEEP_SERVER_TIME;

int TransferEngine::AddFile(const XFER_FILE *file) {
    // What the struct says is checked before anything else: a request that
    // cannot be read, or asks for what this version does not know, is the
    // caller's error whatever the engine's state.
    if (file == nullptr || file->cbSize < kFirstFileSize || file->remoteName == nullptr ||
        (file->flags & ~kKnownFileFlags) != 0) {
        return XFER_E_BAD_ARGUMENT;
    }
    FileRequest request;
    request.extended = true;
    request.flags = file->flags;
    if (file->sha256 != nullptr) {
        request.hasDigest = true;
        for (int i = 0; i < 32; ++i) request.sha256[i] = file->sha256[i];
    }
    return QueueFile(file->tag,
                     [&] { return jobs_.PushJob(file->remoteName, file->tag, file->localDirectory, &request); });
}

template <typename Push>
int TransferEngine::QueueFile(int tag, Push &&push) {
    if (status_.Cancel().Requested()) return XFER_E_CANCELLED;

    // A refusal is this call's answer alone: it is never stored where the
    // worker would take it for the outcome of its own run.
    int refusal = XFER_OK;
    if (status_.State() < XFER_STATE_IDLE || events_.Jobs() == nullptr || !handles_.HasWorker()) {
        refusal = XFER_E_NOT_READY;
    } else if (status_.LastResult() != XFER_OK) {
        // The run has ended on a failure (or is ending): the worker takes no
        // more files, and queuing one would leave it for a later session.
        refusal = status_.LastResult();
    } else if (session_.syncMode && jobs_.HasWaitingJob()) {
        refusal = XFER_E_BUSY;
    } else {
        refusal = push();
        // The worker ended its run between the checks and the push.
        if (refusal == XFER_E_NOT_READY && status_.LastResult() != XFER_OK) refusal = status_.LastResult();
    }
    if (refusal != XFER_OK) return static_cast<int>(Notify(XFER_MSG_FILE_FAILED, static_cast<WPARAM>(refusal), tag));

    status_.WakeFromIdle();
    const bool woken = events_.SignalJobs();
    // Queued: the worker may already be storing this job's outcome.
    if (!session_.syncMode) return XFER_OK;

    // A worker that was not woken never answers: that counts as a failed
    // wait rather than hanging the host. Otherwise the wait is bounded by
    // the same watchdog as WaitAll's, which each block received moves on.
    WaitEnd end = WaitEnd::Failed;
    const unsigned mine = host_.sessionNumber;
    if (woken) {
        ArmWatchdog(options.FtpMode() ? ftpWaitTimeout : waitTimeout);
        end = WaitForWorker(events_.Ready(), mine, [this] { return WatchdogCheck(); });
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
        return static_cast<int>(Notify(XFER_MSG_OPENED, static_cast<WPARAM>(status_.LastResult()), 0));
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
        // Idle again, or the run ended: the run's result holds the file's outcome
        // (the worker has sent its own notification).
        break;
    }
    PumpMessages();
    return status_.LastResult();
}

int TransferEngine::WaitAll() {
    if (status_.Cancel().Requested()) return XFER_E_CANCELLED;
    if (!handles_.HasWorker()) return status_.LastResult();

    // A WaitAll that a window procedure calls inside another one's wait
    // waits on the outer one's event, which stays the outer one's to close.
    bool nested = false;
    {
        platform::LockGuard hold(events_.StateLock());
        nested = events_.HasIdleWait();
        const int current = status_.State();
        if (!nested && current != XFER_STATE_IDLE && current != XFER_STATE_CLOSED && !events_.CreateIdle()) {
            status_.OverrideResult(XFER_E_EVENT);
            Notify(XFER_MSG_FAILED, static_cast<WPARAM>(XFER_E_EVENT), 0);
        }
    }
    if (!events_.HasIdleWait()) return status_.LastResult();

    const int busy = status_.State();
    const bool batchUnderway = busy == XFER_STATE_WOKEN || busy == XFER_STATE_JOB || busy == XFER_STATE_RECEIVING;
    ArmWatchdog(options.FtpMode() && batchUnderway ? ftpWaitTimeout : waitTimeout);

    const unsigned mine = host_.sessionNumber;
    const WaitEnd end = WaitForWorker(events_.Idle(), mine, [this] { return WatchdogCheck(); });
    // Closed by a window procedure: its Close has torn everything down, and
    // a session it opened since is not ours to touch.
    if (end == WaitEnd::Gone) return EndedSessionResult(mine);

    if (end == WaitEnd::Thread) handles_.WorkerThread().Close();
    if (end != WaitEnd::Signalled) SettleStalledWait();

    if (status_.LastResult() == XFER_OK && handles_.HasWorker()) {
        platform::LockGuard hold(events_.StateLock());
        // The worker's one signal of idle woke this wait: passed on, it
        // wakes the outer one too.
        if (nested) {
            if (end == WaitEnd::Signalled) events_.SignalIdle();
        } else {
            events_.CloseIdle();
        }
    } else {
        CloseTransferHandles();
        StopWorker(StuckWorkerPatience());
    }
    PumpMessages();
    return status_.LastResult();
}

// A worker that the stall watch could not get back from its read (where the
// platform does not end a read whose request is closed) will not answer a
// stop either: it is not waited for.
DWORD TransferEngine::StuckWorkerPatience() const { return FileStalled() ? 0 : kCloseWaitMs; }

void TransferEngine::SettleStalledWait() {
    const int current = status_.State();
    switch (current) {
    case XFER_STATE_OPENING:
        RecordFailure(XFER_E_INTERNET_OPEN);
        Notify(XFER_MSG_OPENED, static_cast<WPARAM>(status_.LastResult()), 0);
        break;
    case XFER_STATE_ONLINE:
        RecordFailure(XFER_E_CONNECT);
        Notify(XFER_MSG_FAILED, static_cast<WPARAM>(status_.LastResult()), 0);
        break;
    case XFER_STATE_CONNECTED:
    case XFER_STATE_IDLE:
    case XFER_STATE_WOKEN:
        if (!handles_.HasWorker()) {
            RecordFailure(XFER_E_WORKER_LOST);
            Notify(XFER_MSG_FAILED, static_cast<WPARAM>(status_.LastResult()), 0);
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
        if (status_.LastResult() != XFER_OK) {
            Notify(XFER_MSG_FILE_FAILED, static_cast<WPARAM>(status_.LastResult()), 0);
        }
        break;
    default:
        break;
    }
}

void TransferEngine::ArmWatchdog(DWORD period) {
    status_.Watch().Arm(DeadlineAfter(sys.GetTickCount(), period));
}

bool TransferEngine::WatchdogCheck() {
    const DWORD deadline = status_.Watch().Deadline();
    if (deadline == 0) return false;
    return PastDeadline(sys.GetTickCount(), deadline);
}

void TransferEngine::Cancel() {
    const int current = status_.State();
    status_.Cancel().Request();
    if (IsBusyState(current)) {
        RecordFailure(XFER_E_CANCELLED);
    } else if (current != XFER_STATE_IDLE) {
        return;
    }
    if (!handles_.HasWorker()) return;
    SignalCancel();
    // A worker blocked in a read of a slow server, or waiting for a request's
    // answer, would see the cancel only when that call returns: closing the
    // request ends the call, and the worker then reports the cancel.
    if (current == XFER_STATE_JOB || current == XFER_STATE_RECEIVING) CloseRequestHandles();
}

void TransferEngine::SignalCancel() {
    status_.Cancel().NoteSignal();
    // Under the lock that StopWorker closes the events under: a cancel from
    // another thread (a console control handler) never signals a handle that
    // has been closed, or reused since.
    events_.SignalCancel();
}

bool TransferEngine::TakeFileVerdict(int code) {
    platform::LockGuard hold(events_.StateLock());
    return status_.TakeVerdict(code);
}

void TransferEngine::NoteCancel() {
    if (IsCancelled()) RecordFailure(XFER_E_CANCELLED);
}

bool TransferEngine::IsCancelled() {
    // Two loads and no system call: the download asks after every block.
    return status_.Cancel().Any();
}

void TransferEngine::Close() {
    Cancel();
    if (handles_.HasWorker()) {
        status_.MarkClosing();
        events_.SignalQuit();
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
    // The finished event, not only the thread: while the library is being unloaded
    // the loader lock keeps a finished thread from ending, and a wait for the
    // thread alone would always run out.
    HANDLE ends[2] = {handles_.WorkerThread().load(), events_.Finished()};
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
    handles_.CloseConnections();
}

void TransferEngine::CloseLocalFile() {
    // The file is opened without sharing, and the thread that finds the slot
    // already empty goes on to delete or move it: under the lock, it waits
    // until a close that the other thread has begun is done.
    platform::LockGuard hold(events_.StateLock());
    handles_.LocalFile().Close();
}

void TransferEngine::CloseRequestHandles() {
    handles_.CloseRequest();
}

void TransferEngine::StopWorker(DWORD patience) {
    HANDLE thread = handles_.WorkerThread().load();
    if (thread != nullptr) {
        WorkerEnd end = WorkerEnd::Neither;
        for (int i = 0; i < 5 && end == WorkerEnd::Neither; ++i) end = AwaitWorkerEnd(kSliceMs);
        if (end == WorkerEnd::Neither && patience > 0) {
            // Still at work (a wait that failed, or a watchdog that gave up on
            // it): killed inside a network call it would leave the Internet
            // library's locks held, and the next call into it would hang. Ask
            // it to stop, end its network calls, and give it a close's time.
            events_.SignalQuit();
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
        handles_.WorkerThread().Close();
    }
    events_.CloseAll();
    // What this session came to, for a wait that a window procedure's close
    // ended: its failure, or the cancel that the close was.
    if (host_.endedSession != host_.sessionNumber) {
        host_.endedSession = host_.sessionNumber;
        const int result = status_.LastResult();
        host_.endedResult = result != XFER_OK ? result : (status_.Cancel().Requested() ? XFER_E_CANCELLED : XFER_OK);
    }
    status_.SetState(XFER_STATE_CLOSED);
}

bool SessionEvents::CreateAll() {
    EventSlot *autoReset[] = {&jobs_, &quit_, &cancel_, &ready_};
    for (EventSlot *event : autoReset) {
        if ((*event = sys.CreateEventA(nullptr, FALSE, FALSE, nullptr)) == nullptr) return false;
    }
    return (finished_ = sys.CreateEventA(nullptr, TRUE, FALSE, nullptr)) != nullptr;
}

void SessionEvents::CloseAll() {
    EventSlot *events[] = {&jobs_, &quit_, &cancel_, &ready_, &idle_, &finished_};
    platform::LockGuard hold(stateLock_);
    for (EventSlot *event : events) event->Close();
}

bool SessionEvents::CreateIdle() {
    idle_ = sys.CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return idle_ != nullptr;
}

} // namespace xfer
