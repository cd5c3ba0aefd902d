#include "engine/job_queue.h"

#include <cstring>

#include "platform/buffer_sizes.h"
#include "platform/heap.h"
#include "platform/sys_calls.h"
#include "platform/wide_path.h"
#include "xfer.h"

namespace xfer {

using platform::sys;

namespace {

// The length leaves out the terminator, so 259 characters fit and 260 do not; null passes and is
// stored as an empty text.
bool FitsJobText(const char *text) { return text == nullptr || sys.lstrlenA(text) < kJobTextSize; }

// The code page's text in UTF-16 (out null: the characters it takes, with
// the terminator); 0 when it cannot be converted.
int Widen(const char *text, wchar_t *out, int chars) {
    return sys.MultiByteToWideChar(CP_ACP, 0, text, -1, out, chars);
}

} // namespace

struct JobQueue::Job {
    Job *next;
    TransferJob file;

    // Where a new job's texts go: inside its block, after the header, the
    // wide ones first.
    struct Room {
        Job *job;
        wchar_t *localName;
        wchar_t *localDirectory;
        char *remoteName;
    };
    // Counts include the terminators. job is nullptr when the heap refuses.
    static Room New(size_t nameChars, size_t directoryChars, size_t remoteBytes);
};

JobQueue::Job::Room JobQueue::Job::New(size_t nameChars, size_t directoryChars, size_t remoteBytes) {
    const size_t size = sizeof(Job) + (nameChars + directoryChars) * sizeof(wchar_t) + remoteBytes;
    auto *job = static_cast<Job *>(platform::HeapNew(size));
    if (job == nullptr) return Room{};
    auto *wide = reinterpret_cast<wchar_t *>(job + 1);
    Room room{job, wide, wide + nameChars, reinterpret_cast<char *>(wide + nameChars + directoryChars)};
    job->file.localName = room.localName;
    job->file.localDirectory = room.localDirectory;
    job->file.remoteName = room.remoteName;
    return room;
}

JobQueue::JobQueue() : handedOut(nullptr), head(nullptr), tail(nullptr), accepting(true) {
    sys.InitializeCriticalSection(&queueLock);
}

JobQueue::~JobQueue() {
    ClearJobs();
    sys.DeleteCriticalSection(&queueLock);
}

int JobQueue::PushJob(const char *remoteName, int tag, const char *localDirectory) {
    if (!FitsJobText(remoteName) || !FitsJobText(localDirectory)) return XFER_E_PATH_TOO_LONG;
    const char *remote = remoteName != nullptr ? remoteName : "";
    const char *directory = localDirectory != nullptr ? localDirectory : "";
    const int nameChars = Widen(remote, nullptr, 0);
    const int directoryChars = Widen(directory, nullptr, 0);
    const int remoteBytes = sys.lstrlenA(remote) + 1;
    if (nameChars <= 0 || directoryChars <= 0) return XFER_E_QUEUE_MEMORY;
    // Filled before the lock: the lock covers only the links.
    const Job::Room room = Job::New(nameChars, directoryChars, remoteBytes);
    if (room.job == nullptr) return XFER_E_QUEUE_MEMORY;
    Widen(remote, room.localName, nameChars);
    Widen(directory, room.localDirectory, directoryChars);
    sys.lstrcpyA(room.remoteName, remote);
    room.job->file.tag = tag;
    room.job->file.pathLimit = kPathSize + 1;
    room.job->file.boundExtra = remoteBytes + sys.lstrlenA(directory) + 1 - nameChars - directoryChars;
    room.job->file.remoteExact = true;
    room.job->file.wideName = false;
    room.job->file.request = FileRequest();
    return Append(room.job);
}

int JobQueue::PushJob(const wchar_t *remoteName, int tag, const wchar_t *localDirectory,
                      const FileRequest *request) {
    const wchar_t *remote = remoteName != nullptr ? remoteName : L"";
    const wchar_t *directory = localDirectory != nullptr ? localDirectory : L"";
    const size_t nameLength = platform::WideLength(remote);
    const size_t directoryLength = platform::WideLength(directory);
    if (nameLength > platform::kWidePathLimit || directoryLength > platform::kWidePathLimit) {
        return XFER_E_PATH_TOO_LONG;
    }
    bool exact = true;
    const int remoteBytes = platform::ToCodePage(remote, nullptr, 0, &exact);
    if (remoteBytes <= 0) return XFER_E_QUEUE_MEMORY;
    const Job::Room room = Job::New(nameLength + 1, directoryLength + 1, static_cast<size_t>(remoteBytes));
    if (room.job == nullptr) return XFER_E_QUEUE_MEMORY;
    std::memcpy(room.localName, remote, (nameLength + 1) * sizeof(wchar_t));
    std::memcpy(room.localDirectory, directory, (directoryLength + 1) * sizeof(wchar_t));
    platform::ToCodePage(remote, room.remoteName, remoteBytes, &exact);
    room.job->file.tag = tag;
    room.job->file.pathLimit = platform::kWidePathLimit;
    room.job->file.boundExtra = 0;
    room.job->file.remoteExact = exact;
    room.job->file.wideName = true;
    room.job->file.request = request != nullptr ? *request : FileRequest();
    return Append(room.job);
}

int JobQueue::Append(Job *job) {
    job->next = nullptr;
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

const TransferJob *JobQueue::PopJob() {
    sys.EnterCriticalSection(&queueLock);
    platform::HeapDelete(handedOut);
    Job *job = head.load(std::memory_order_relaxed);
    handedOut = job;
    if (job != nullptr) head.store(job->next, std::memory_order_release);
    sys.LeaveCriticalSection(&queueLock);
    return job != nullptr ? &job->file : nullptr;
}

void JobQueue::ClearJobs() {
    sys.EnterCriticalSection(&queueLock);
    FreeAllLocked();
    sys.LeaveCriticalSection(&queueLock);
}

void JobQueue::StopAccepting() {
    sys.EnterCriticalSection(&queueLock);
    // Under one lock with the freeing: a push either linked earlier and is freed here, or comes
    // later and is refused.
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
