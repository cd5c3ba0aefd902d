// The process's one first-in, first-out list of files waiting for the worker.
#pragma once

#include <windows.h>

#include <atomic>

namespace xfer {

// The narrow exports' texts, in the code page's bytes with the terminator.
constexpr int kJobTextSize = 260;

// What XferAddFileEx asks of a file beyond its names.
struct FileRequest {
    bool hasDigest = false;
    BYTE sha256[32] = {};
    DWORD flags = 0; // XFER_FILE_...
    // Queued by XferAddFileEx: a file left unchanged gets its own message,
    // which a host of the plain calls would not know to wait for.
    bool extended = false;
};

// One queued file, as the worker reads it; its texts live in the queue's
// heap block for it, after the list's link.
struct TransferJob {
    int tag;
    // The remote name as the route sends it; the local side uses the same
    // name in UTF-16 (localName) and the directory in UTF-16.
    const char *remoteName;
    const wchar_t *localName;
    const wchar_t *localDirectory;
    // The longest local path the job may make, a temporary suffix included,
    // in characters (the directory and the name together: one less), and
    // what its texts count for beyond their characters: the narrow exports
    // bound the path in the code page's bytes, as they always have.
    int pathLimit;
    int boundExtra;
    // False for a wide name that the code page cannot hold: the remote text
    // would name another file than the local name, so the job is refused
    // (but in the second mode, which sends a wide name in UTF-8).
    bool remoteExact;
    // Queued through the wide export.
    bool wideName;
    FileRequest request;
};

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
    // The same for UTF-16 texts, each of up to platform::kWidePathLimit
    // characters (XFER_E_PATH_TOO_LONG beyond).
    int PushJob(const wchar_t *remoteName, int tag, const wchar_t *localDirectory,
                const FileRequest *request = nullptr);
    // Worker thread. The next job (valid until the next PopJob or
    // ClearJobs), or nullptr when nothing waits.
    const TransferJob *PopJob();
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
    // One heap block per queued file: the link, the file and its texts.
    struct Job;

    // Links a filled job in; XFER_OK, or XFER_E_NOT_READY (the job freed).
    int Append(Job *job);
    // Frees the handed-out job and every waiting one; queueLock is held.
    void FreeAllLocked();

    Job *handedOut;
    std::atomic<Job *> head;
    Job *tail;
    bool accepting;
    CRITICAL_SECTION queueLock;
};

} // namespace xfer
