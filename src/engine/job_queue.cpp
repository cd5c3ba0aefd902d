#include "engine/job_queue.h"

#include "platform/heap.h"
#include "platform/sys_calls.h"
#include "xfer.h"

namespace xfer {

using platform::sys;

namespace {

bool FitsJobText(const char *text) { return text == nullptr || sys.lstrlenA(text) < kJobTextSize; }

void CopyJobText(char *dest, const char *text) {
    if (text == nullptr)
        sys.lstrcpyA(dest, "");
    else
        sys.lstrcpynA(dest, text, kJobTextSize);
}

} // namespace

struct JobQueue::Job {
    Job *next;
    int tag;
    char remoteName[kJobTextSize];
    char localDirectory[kJobTextSize];
};

JobQueue::JobQueue() : handedOut(nullptr), head(nullptr), tail(nullptr), accepting(true) {
    sys.InitializeCriticalSection(&queueLock);
}

JobQueue::~JobQueue() {
    ClearJobs();
    sys.DeleteCriticalSection(&queueLock);
}

int JobQueue::PushJob(const char *remoteName, int tag, const char *localDirectory) {
    if (!FitsJobText(remoteName) || !FitsJobText(localDirectory)) return XFER_E_PATH_TOO_LONG;
    auto *job = static_cast<Job *>(platform::HeapNew(sizeof(Job)));
    if (job == nullptr) return XFER_E_QUEUE_MEMORY;
    // Filled before the lock: the lock covers only the links.
    CopyJobText(job->remoteName, remoteName);
    CopyJobText(job->localDirectory, localDirectory);
    job->next = nullptr;
    job->tag = tag;

    sys.EnterCriticalSection(&queueLock);
    if (!accepting) {
        sys.LeaveCriticalSection(&queueLock);
        platform::HeapDelete(job);
        return XFER_E_NOT_READY;
    }
    if (head.load(std::memory_order_relaxed) != nullptr) {
        tail->next = job;
        tail = job;
    } else {
        tail = job;
        head.store(job, std::memory_order_release);
    }
    sys.LeaveCriticalSection(&queueLock);
    return XFER_OK;
}

int JobQueue::PopJob(const char **remoteName, int *tag, const char **localDirectory) {
    sys.EnterCriticalSection(&queueLock);
    platform::HeapDelete(handedOut);
    Job *job = head.load(std::memory_order_relaxed);
    handedOut = job;
    if (job == nullptr) {
        sys.LeaveCriticalSection(&queueLock);
        return 0;
    }
    head.store(job->next, std::memory_order_release);
    *remoteName = job->remoteName;
    *tag = job->tag;
    *localDirectory = job->localDirectory;
    sys.LeaveCriticalSection(&queueLock);
    return 1;
}

void JobQueue::ClearJobs() {
    sys.EnterCriticalSection(&queueLock);
    FreeAllLocked();
    sys.LeaveCriticalSection(&queueLock);
}

void JobQueue::StopAccepting() {
    sys.EnterCriticalSection(&queueLock);
    accepting = false;
    FreeAllLocked();
    sys.LeaveCriticalSection(&queueLock);
}

void JobQueue::Reopen() {
    sys.EnterCriticalSection(&queueLock);
    FreeAllLocked();
    accepting = true;
    sys.LeaveCriticalSection(&queueLock);
}

void JobQueue::FreeAllLocked() {
    platform::HeapDelete(handedOut);
    handedOut = nullptr;
    Job *job = head.load(std::memory_order_relaxed);
    while (job != nullptr) {
        Job *next = job->next;
        platform::HeapDelete(job);
        job = next;
    }
    head.store(nullptr, std::memory_order_release);
}

} // namespace xfer
