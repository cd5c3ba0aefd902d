// The process's one first-in, first-out list of files waiting for the worker.
#pragma once

#include <windows.h>

#include <atomic>

namespace xfer {

constexpr int kJobTextSize = 260;

class JobQueue {
public:
    JobQueue();
    ~JobQueue();
    JobQueue(const JobQueue &) = delete;
    JobQueue &operator=(const JobQueue &) = delete;

    // Host's thread. XFER_OK; or, with nothing queued, XFER_E_PATH_TOO_LONG
    // for a text that does not fit its 260-byte buffer (cutting it could name
    // another, existing directory), XFER_E_NOT_READY once the run that the
    // queue served has ended, XFER_E_QUEUE_MEMORY.
    int PushJob(const char *remoteName, int tag, const char *localDirectory);
    // Worker thread. 1 and the job's texts (valid until the next PopJob or
    // ClearJobs), or 0 with the outputs untouched when nothing waits.
    int PopJob(const char **remoteName, int *tag, const char **localDirectory);
    // Worker thread and unload: frees the handed-out job and every waiting one.
    void ClearJobs();
    // The worker's run is over: every job goes, and later pushes are refused
    // rather than left for a later session to fetch.
    void StopAccepting();
    // A new session: an empty queue that takes jobs again.
    void Reopen();

    // Whether a job waits, read without the lock (AddFile's busy test).
    bool HasWaitingJob() const { return head.load(std::memory_order_acquire) != nullptr; }

private:
    // One heap block per queued file; the texts live inside it.
    struct Job;

    // Frees the handed-out job and every waiting one; queueLock is held.
    void FreeAllLocked();

    Job *handedOut;
    std::atomic<Job *> head;
    Job *tail;
    bool accepting;
    CRITICAL_SECTION queueLock;
};

} // namespace xfer
