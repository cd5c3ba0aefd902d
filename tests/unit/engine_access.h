// The unit tests' way to the state of each of the engine's threads, which
// only that thread's own code reaches.
#pragma once

#include "engine/transfer_engine.h"

namespace xfer {

struct EngineTestAccess {
    static TransferWorker &Worker(TransferEngine &engine) { return engine.worker_; }
    static WorkerState &State(TransferEngine &engine) { return engine.worker_.state_; }
    static const TransferEngine::HostState &Host(const TransferEngine &engine) { return engine.host_; }
    static SessionSettings &Session(TransferEngine &engine) { return engine.session_; }
    static uint16_t &FtpPort(TransferEngine &engine) { return engine.ftpPort_; }
    static EventSlot &CancelEvent(TransferEngine &engine) { return engine.events_.cancel_; }
    static const char *LastResponse(const TransferEngine &engine) { return engine.lastResponse; }
    static int DownloadFile(TransferEngine &engine, const char *remoteName, int tag, const char *localDirectory) {
        return engine.worker_.DownloadFile(remoteName, tag, localDirectory);
    }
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
inline int DownloadOn(TransferEngine &engine, const char *remoteName, int tag, const char *localDirectory) {
    return EngineTestAccess::DownloadFile(engine, remoteName, tag, localDirectory);
}

} // namespace test
} // namespace xfer
