// The unit tests' way to the state of each of the engine's threads, which
// only that thread's own code reaches.
#pragma once

#include "engine/job_queue.h"
#include "engine/transfer_engine.h"
#include "support/wide_text.h"

namespace xfer {

struct EngineTestAccess {
    static TransferWorker &Worker(TransferEngine &engine) { return engine.worker_; }
    static WorkerState &State(TransferEngine &engine) { return engine.worker_.state_; }
    static const TransferEngine::HostState &Host(const TransferEngine &engine) { return engine.host_; }
    static SessionSettings &Session(TransferEngine &engine) { return engine.session_; }
    static uint16_t &FtpPort(TransferEngine &engine) { return engine.ftpPort_; }
    static EventSlot &CancelEvent(TransferEngine &engine) { return engine.events_.cancel_; }
    static const char *LastResponse(const TransferEngine &engine) { return engine.lastResponse; }
    static int DownloadFile(TransferEngine &engine, const TransferJob &job) { return engine.worker_.DownloadFile(job); }
};

namespace test {

inline WorkerState &WorkerOf(TransferEngine &engine) { return EngineTestAccess::State(engine); }
inline const auto &HostOf(const TransferEngine &engine) { return EngineTestAccess::Host(engine); }
// The session's settings, as a test sets them up without an Open.
inline SessionSettings &SessionOf(TransferEngine &engine) { return EngineTestAccess::Session(engine); }
// The cancel event's slot, for a test to put its own event in (and take it
// out again with release()).
inline EventSlot &CancelEventOf(TransferEngine &engine) { return EngineTestAccess::CancelEvent(engine); }
// The worker's proxy password, decrypted on first use as a proxy asks for it.
inline const char *ProxyPasswordOf(TransferEngine &engine) { return EngineTestAccess::Worker(engine).ProxyPassword(); }
// One file through the worker's download, on the calling thread.
// The job is made as the export's queue makes it: narrow texts as
// XferAddFile's, wide ones as XferAddFileW's.
template <typename Text>
int DownloadJobOn(TransferEngine &engine, const Text *remoteName, int tag, const Text *localDirectory) {
    JobQueue queue;
    const int pushed = queue.PushJob(remoteName, tag, localDirectory);
    if (pushed != XFER_OK) return pushed;
    return EngineTestAccess::DownloadFile(engine, *queue.PopJob());
}
// A narrow job as XferAddFile's queue makes it, without the queue's bound
// on each text: the download keeps a bound of its own.
inline int DownloadOn(TransferEngine &engine, const char *remoteName, int tag, const char *localDirectory) {
    const std::string name = remoteName != nullptr ? remoteName : "";
    const std::string directory = localDirectory != nullptr ? localDirectory : "";
    const std::wstring localName = Wide(name);
    const std::wstring wideDirectory = Wide(directory);
    TransferJob job{};
    job.tag = tag;
    job.remoteName = name.c_str();
    job.localName = localName.c_str();
    job.localDirectory = wideDirectory.c_str();
    job.pathLimit = kPathSize + 1;
    job.boundExtra = static_cast<int>(name.size() + directory.size() - localName.size() - wideDirectory.size());
    job.remoteExact = true;
    job.wideName = false;
    return EngineTestAccess::DownloadFile(engine, job);
}
inline int DownloadOn(TransferEngine &engine, const wchar_t *remoteName, int tag, const wchar_t *localDirectory) {
    return DownloadJobOn(engine, remoteName, tag, localDirectory);
}

} // namespace test
} // namespace xfer
