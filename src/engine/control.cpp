// The host's controls once the worker runs: queue a file, wait for the queue
// to drain, cancel, close; and the companions both threads use.
#include "engine/transfer_engine.h"
#include "platform/sys_calls.h"
#include "transfer/job_queue.h"

namespace xfer {

using platform::sys;

namespace {

bool IsBusyState(int state) {
    return state == XFER_STATE_OPENING || state == XFER_STATE_ONLINE || state == XFER_STATE_CONNECTED ||
           state == XFER_STATE_WOKEN || state == XFER_STATE_JOB || state == XFER_STATE_RECEIVING;
}

// Stores code in result only when no failure is recorded yet.
void SetIfClear(std::atomic<int> &result, int code) {
    int expected = XFER_OK;
    result.compare_exchange_strong(expected, code);
}

} // namespace

int TransferEngine::AddFile(const char *remoteName, int tag, const char *localDirectory) {
    if (cancelRequested.load()) return XFER_E_CANCELLED;

    int result = XFER_OK;
    if (state.load() < XFER_STATE_IDLE || jobsEvent == nullptr || workerThread.load() == nullptr) {
        result = XFER_E_NOT_READY;
    } else if (syncMode && jobs.HasWaitingJob()) {
        result = XFER_E_BUSY;
    } else {
        result = jobs.PushJob(remoteName, tag, localDirectory);
    }
    if (result != XFER_OK) {
        lastResult = result;
        return static_cast<int>(Notify(XFER_MSG_FILE_FAILED, static_cast<WPARAM>(result), tag));
    }
    // Queued: that clears only an earlier refusal on the host's side. A file
    // the worker has failed meanwhile (it may fail at once, say on a bad local
    // directory) must still end the run and reach XferWaitAll, not be
    // overwritten by this success.
    int previous = lastResult.load();
    if (previous == XFER_E_NOT_READY || previous == XFER_E_BUSY || previous == XFER_E_QUEUE_MEMORY ||
        previous == XFER_E_EVENT) {
        lastResult.compare_exchange_strong(previous, XFER_OK);
    }

    int idle = XFER_STATE_IDLE;
    state.compare_exchange_strong(idle, XFER_STATE_WOKEN);
    const bool woken = sys.SetEvent(jobsEvent) != FALSE;
    // Queued: the worker may already be storing this job's outcome.
    if (!syncMode) return XFER_OK;

    // A worker that was not woken never answers, and this wait has no
    // deadline: that counts as a failed wait rather than hanging the host.
    HANDLE handles[3] = {workerThread.load(), readyEvent, finishedEvent};
    DWORD wait = woken ? WAIT_TIMEOUT : WAIT_FAILED;
    while (woken) {
        // A window procedure may have closed the engine while we pumped; its
        // handles are gone and must not be waited on.
        if (workerThread.load() == nullptr) break;
        wait = sys.WaitForMultipleObjects(3, handles, FALSE, kSliceMs);
        if (wait != WAIT_TIMEOUT) break;
        PumpMessages();
    }
    if (wait == WAIT_FAILED) {
        CloseTransferHandles();
        StopWorker();
        SetIfClear(lastResult, XFER_E_THREAD);
        return static_cast<int>(Notify(XFER_MSG_OPENED, static_cast<WPARAM>(lastResult.load()), 0));
    }
    PumpMessages();
    return lastResult.load();
}

int TransferEngine::WaitAll() {
    if (cancelRequested.load()) return XFER_E_CANCELLED;
    if (workerThread.load() == nullptr) return lastResult.load();

    sys.EnterCriticalSection(&stateLock);
    const int current = state.load();
    if (current != XFER_STATE_IDLE && current != XFER_STATE_CLOSED) {
        idleEvent = sys.CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (idleEvent == nullptr) {
            lastResult = XFER_E_EVENT;
            Notify(XFER_MSG_FAILED, static_cast<WPARAM>(XFER_E_EVENT), 0);
        }
    }
    sys.LeaveCriticalSection(&stateLock);
    if (idleEvent == nullptr) return lastResult.load();

    HANDLE handles[3] = {workerThread.load(), idleEvent, finishedEvent};
    const int busy = state.load();
    const bool batchUnderway = busy == XFER_STATE_WOKEN || busy == XFER_STATE_JOB || busy == XFER_STATE_RECEIVING;
    ArmWatchdog(ftpMode && batchUnderway ? ftpWaitTimeout : waitTimeout);

    DWORD wait = WAIT_TIMEOUT;
    bool closedMeanwhile = false;
    for (;;) {
        if (workerThread.load() == nullptr) {
            closedMeanwhile = true;
            break;
        }
        wait = sys.WaitForMultipleObjects(3, handles, FALSE, kSliceMs);
        if (wait != WAIT_TIMEOUT) break;
        if (WatchdogCheck()) break;
        PumpMessages();
    }

    if (!closedMeanwhile && wait == WAIT_OBJECT_0) {
        HANDLE thread = workerThread.exchange(nullptr);
        if (thread != nullptr) sys.CloseHandle(thread);
    }

    if (closedMeanwhile || wait != WAIT_OBJECT_0 + 1) {
        switch (state.load()) {
        case XFER_STATE_OPENING:
            SetIfClear(lastResult, XFER_E_INTERNET_OPEN);
            Notify(XFER_MSG_OPENED, static_cast<WPARAM>(lastResult.load()), 0);
            break;
        case XFER_STATE_ONLINE:
            SetIfClear(lastResult, XFER_E_CONNECT);
            Notify(XFER_MSG_FAILED, static_cast<WPARAM>(lastResult.load()), 0);
            break;
        case XFER_STATE_CONNECTED:
        case XFER_STATE_IDLE:
        case XFER_STATE_WOKEN:
            if (workerThread.load() == nullptr) {
                SetIfClear(lastResult, XFER_E_WORKER_LOST);
                Notify(XFER_MSG_FAILED, static_cast<WPARAM>(lastResult.load()), 0);
            }
            break;
        case XFER_STATE_JOB:
            SetIfClear(lastResult, XFER_E_NO_CONNECTION);
            Notify(XFER_MSG_FILE_FAILED, static_cast<WPARAM>(lastResult.load()), 0);
            break;
        case XFER_STATE_RECEIVING:
            SetIfClear(lastResult, XFER_E_READ);
            Notify(XFER_MSG_FILE_FAILED, static_cast<WPARAM>(lastResult.load()), 0);
            break;
        default:
            break;
        }
    }

    if (lastResult.load() == XFER_OK && workerThread.load() != nullptr) {
        sys.EnterCriticalSection(&stateLock);
        if (idleEvent != nullptr) sys.CloseHandle(idleEvent);
        idleEvent = nullptr;
        sys.LeaveCriticalSection(&stateLock);
    } else {
        CloseTransferHandles();
        StopWorker();
    }
    PumpMessages();
    return lastResult.load();
}

void TransferEngine::ArmWatchdog(DWORD period) {
    // 0 means "not armed", so a deadline that lands on 0 moves by one tick.
    DWORD deadline = sys.GetTickCount() + period;
    if (deadline == 0) deadline = 1;
    watchdogDeadline = deadline;
}

bool TransferEngine::WatchdogCheck() {
    const DWORD deadline = watchdogDeadline.load();
    if (deadline == 0) return false;
    // Signed distance past the deadline: right across the tick count's wrap.
    return static_cast<LONG>(sys.GetTickCount() - deadline) > 0;
}

void TransferEngine::Cancel() {
    const int current = state.load();
    cancelRequested = 1;
    if (IsBusyState(current)) {
        SetIfClear(lastResult, XFER_E_CANCELLED);
    } else if (current != XFER_STATE_IDLE) {
        return;
    }
    if (cancelEvent != nullptr && workerThread.load() != nullptr) sys.SetEvent(cancelEvent);
}

bool TransferEngine::IsCancelled() {
    if (cancelRequested.load()) return true;
    return cancelEvent != nullptr && sys.WaitForSingleObject(cancelEvent, 0) == WAIT_OBJECT_0;
}

void TransferEngine::Close() {
    Cancel();
    HANDLE thread = workerThread.load();
    if (thread != nullptr) {
        if (quitEvent != nullptr) sys.SetEvent(quitEvent);
        // A worker blocked in a network call does not see the quit event;
        // closing its handles ends the call, so it need not be killed in a
        // state that leaves the Internet library's locks held.
        if (sys.WaitForSingleObject(thread, kCloseWaitMs) != WAIT_OBJECT_0) CloseTransferHandles();
    }
    StopWorker();
    CloseTransferHandles();
}

void TransferEngine::CloseTransferHandles() {
    // Both threads may get here at once; each handle is taken exactly once.
    HANDLE file = localFile.exchange(INVALID_HANDLE_VALUE);
    if (file != INVALID_HANDLE_VALUE) sys.CloseHandle(file);
    std::atomic<HINTERNET> *internetHandles[] = {&remoteFile, &httpConnection, &ftpConnection, &internetSession};
    for (std::atomic<HINTERNET> *slot : internetHandles) {
        HINTERNET handle = slot->exchange(nullptr);
        if (handle != nullptr) sys.InternetCloseHandle(handle);
    }
}

void TransferEngine::StopWorker() {
    HANDLE thread = workerThread.load();
    if (thread != nullptr) {
        for (int i = 0; i < 5; ++i) {
            if (sys.WaitForSingleObject(thread, kSliceMs) == WAIT_OBJECT_0) break;
        }
        DWORD exitCode = 0;
        if (sys.GetExitCodeThread(thread, &exitCode) && exitCode == STILL_ACTIVE) {
            sys.TerminateThread(thread, 0);
            sys.WaitForSingleObject(thread, kCloseWaitMs);
            // A file cut off mid-write must not stay behind under its final
            // name; its handle has to be closed before it can go.
            CloseTransferHandles();
            if (writingPath[0] != '\0') sys.DeleteFileA(writingPath);
        }
        writingPath[0] = '\0';
        sys.CloseHandle(thread);
        workerThread = nullptr;
    }
    HANDLE *events[] = {&jobsEvent, &quitEvent, &cancelEvent, &readyEvent, &idleEvent, &finishedEvent};
    for (HANDLE *event : events) {
        if (*event != nullptr) sys.CloseHandle(*event);
        *event = nullptr;
    }
    state = XFER_STATE_CLOSED;
}

} // namespace xfer
