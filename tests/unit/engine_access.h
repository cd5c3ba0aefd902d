// The unit tests' way to the state that only one of the engine's threads
// touches.
#pragma once

#include "engine/transfer_engine.h"

namespace xfer {

struct EngineTestAccess {
    static WorkerState &Worker(TransferEngine &engine) { return engine.worker_; }
};

namespace test {

inline WorkerState &WorkerOf(TransferEngine &engine) { return EngineTestAccess::Worker(engine); }

} // namespace test
} // namespace xfer
