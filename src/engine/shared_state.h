// What the host's thread and the worker both touch, each kind behind its own
// type: the session's events and the lock they meet under, the worker's
// thread and the transfer handles, and the run's status.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <wininet.h>

#include <atomic>

#include "platform/lock.h"
#include "platform/owned.h"
#include "transfer/run_signals.h"
#include "xfer.h"

namespace xfer {

using EventSlot = platform::SharedSlot<platform::EventPolicy>;

// The events the two threads meet through: made by the host's thread,
// closed by StopWorker under the state lock. The cancel and idle events are
// signalled only under it too, since another thread (a console handler's
// Cancel, the worker going idle) may signal them while they are closed.
class SessionEvents {
public:
    SessionEvents() = default;
    SessionEvents(const SessionEvents &) = delete;
    SessionEvents &operator=(const SessionEvents &) = delete;

    // Guards the closing of the events and of the local file, and the
    // hand-over of a file's verdict.
    platform::Lock &StateLock() { return stateLock_; }

    // The session's events, in order: jobs, quit, cancel, ready (each reset
    // as it is waited for), then finished (stays signalled). False at the
    // first that cannot be made; what was made is left to CloseAll.
    bool CreateAll();
    // Every event, under the state lock.
    void CloseAll();

    // The host queued a job; false when the worker could not be woken.
    bool SignalJobs() { return platform::sys.SetEvent(jobs_) != FALSE; }
    // Asks the worker to quit (no event: nothing).
    void SignalQuit() {
        if (quit_ != nullptr) platform::sys.SetEvent(quit_);
    }
    // Under the state lock: another thread may be closing the events.
    void SignalCancel() {
        platform::LockGuard hold(stateLock_);
        if (cancel_ != nullptr) platform::sys.SetEvent(cancel_);
    }
    // The worker is ready for the host; false when the signal failed.
    bool SignalReady() { return platform::sys.SetEvent(ready_) != FALSE; }
    // The worker's run is over (no event: nothing).
    void SignalFinished() {
        if (finished_ != nullptr) platform::sys.SetEvent(finished_);
    }

    // The idle event exists only while a WaitAll waits for it; it is made,
    // signalled and closed under the state lock, which the caller holds.
    bool HasIdleWait() const { return idle_ != nullptr; }
    // An event for WaitAll to wait on; false when none could be made.
    bool CreateIdle();
    void SignalIdle() {
        if (idle_ != nullptr) platform::sys.SetEvent(idle_);
    }
    void CloseIdle() { idle_.Close(); }

    // The handles as the waits take them; nullptr when there is none.
    HANDLE Jobs() const { return jobs_; }
    HANDLE Quit() const { return quit_; }
    HANDLE Cancel() const { return cancel_; }
    HANDLE Idle() const { return idle_; }
    HANDLE Ready() const { return ready_; }
    HANDLE Finished() const { return finished_; }
    // For a download's cancel, which reads it afresh for each wait.
    const EventSlot &CancelSlot() const { return cancel_; }

private:
    friend struct EngineTestAccess;

    platform::Lock stateLock_;
    EventSlot jobs_;
    EventSlot quit_;
    EventSlot cancel_;
    // Created by WaitAll for its wait, signalled by the worker once idle.
    EventSlot idle_;
    EventSlot ready_;
    EventSlot finished_;
};

// The worker thread and the transfer handles, which either thread may
// close: each slot is taken by exchange when it is closed, so whichever
// thread gets there first closes it, once.
class TransferHandles {
public:
    TransferHandles() = default;
    TransferHandles(const TransferHandles &) = delete;
    TransferHandles &operator=(const TransferHandles &) = delete;

    using ThreadSlot = platform::SharedSlot<platform::ThreadPolicy>;
    using InternetSlot = platform::SharedSlot<platform::InternetPolicy>;
    using FileSlot = platform::SharedSlot<platform::FilePolicy>;

    ThreadSlot &WorkerThread() { return workerThread_; }
    const ThreadSlot &WorkerThread() const { return workerThread_; }
    bool HasWorker() const { return workerThread_.load() != nullptr; }

    InternetSlot &InternetSession() { return internetSession_; }
    const InternetSlot &InternetSession() const { return internetSession_; }
    InternetSlot &FtpConnection() { return ftpConnection_; }
    const InternetSlot &FtpConnection() const { return ftpConnection_; }
    InternetSlot &RemoteFile() { return remoteFile_; }
    const InternetSlot &RemoteFile() const { return remoteFile_; }
    // The second mode's HTTP connection, closed with the request.
    InternetSlot &HttpConnection() { return httpConnection_; }
    const InternetSlot &HttpConnection() const { return httpConnection_; }
    FileSlot &LocalFile() { return localFile_; }
    const FileSlot &LocalFile() const { return localFile_; }

    // The request under way and the second mode's connection: closing them
    // ends a call blocked on the request.
    void CloseRequest() {
        remoteFile_.Close();
        httpConnection_.Close();
    }
    // The run's FTP connection and the Internet session.
    void CloseConnections() {
        ftpConnection_.Close();
        internetSession_.Close();
    }

private:
    ThreadSlot workerThread_;
    InternetSlot internetSession_;
    InternetSlot ftpConnection_;
    InternetSlot remoteFile_;
    InternetSlot httpConnection_;
    FileSlot localFile_;
};

// The run's status, which both threads read and write: atomic.
class RunStatus {
public:
    RunStatus() = default;
    RunStatus(const RunStatus &) = delete;
    RunStatus &operator=(const RunStatus &) = delete;

    int State(std::memory_order order = std::memory_order_seq_cst) const { return state_.load(order); }
    void SetState(int state) { state_ = state; }
    // AddFile's wake of an idle worker, which must not undo a state the
    // worker has moved on to meanwhile.
    void WakeFromIdle() {
        int idle = XFER_STATE_IDLE;
        state_.compare_exchange_strong(idle, XFER_STATE_WOKEN);
    }

    int LastResult() const { return lastResult_.load(); }
    // The first failure of a run wins: stores code only while the result is
    // XFER_OK; true when it was stored.
    bool RecordFailure(int code) {
        int expected = XFER_OK;
        return lastResult_.compare_exchange_strong(expected, code);
    }
    // Stores code whatever the result was: a failure that must replace what
    // came before it.
    void OverrideResult(int code) { lastResult_ = code; }

    // The platform error or HTTP status behind the result (the exports show
    // it only while the result is a failure).
    DWORD PlatformError() const { return lastPlatformError_.load(); }
    void SetPlatformError(DWORD error) { lastPlatformError_ = error; }

    CancelFlags &Cancel() { return cancel_; }
    const CancelFlags &Cancel() const { return cancel_; }

    // Set by Close before it asks the worker to quit: an outcome the worker
    // keeps re-posting to a full queue gives up rather than hold the close.
    // Cleared by Open.
    void MarkClosing() { closing_ = 1; }
    void ClearClosing() { closing_ = 0; }
    bool IsClosing() const { return closing_.load() != 0; }

    // The host's watchdog (ArmWatchdog); each block received moves it on.
    Watchdog &Watch() { return watchdog_; }
    const Watchdog &Watch() const { return watchdog_; }

    // The verdict (FILE_DONE or FILE_FAILED) on the file numbered `file`,
    // which the worker has taken, is still to be given. It is given once,
    // under the state lock: by the worker as the file ends (GiveVerdict), or
    // by a host's wait that gives up on the file (TakeVerdict).
    void AwaitVerdict(unsigned file) { fileAwaitingVerdict_ = file; }
    // The worker's: the file's result stored, unless the host took the
    // verdict first (false).
    bool GiveVerdict(unsigned file, int result) {
        const bool mine = fileAwaitingVerdict_.compare_exchange_strong(file, 0);
        if (mine) lastResult_ = result;
        return mine;
    }
    // The host's: records code; false when the worker gave its own first,
    // or no file is under way.
    bool TakeVerdict(int code) {
        const bool taken = fileAwaitingVerdict_.exchange(0) != 0;
        if (taken) RecordFailure(code);
        return taken;
    }

    // A new session (under the state lock): no cancel, no verdict owed, no
    // result, and the state says it is opening.
    void StartOver() {
        cancel_.Clear();
        fileAwaitingVerdict_ = 0;
        lastResult_ = XFER_OK;
        state_ = XFER_STATE_OPENING;
    }

private:
    std::atomic<int> state_{XFER_STATE_CLOSED};
    std::atomic<int> lastResult_{XFER_OK};
    std::atomic<DWORD> lastPlatformError_{0};
    CancelFlags cancel_;
    std::atomic<int> closing_{0};
    Watchdog watchdog_;
    // The number of the file awaiting its verdict; 0 when none is.
    std::atomic<unsigned> fileAwaitingVerdict_{0};
};

} // namespace xfer
