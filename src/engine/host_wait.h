// The one way the host's thread waits for the worker: in 55 ms slices, with
// the host's messages pumped after each slice, so that its window procedures
// (which may cancel, close, or close and open again) run inside the wait.
#pragma once

#include "engine/transfer_engine.h"
#include "platform/sys_calls.h"

namespace xfer {

template <typename Expired>
TransferEngine::WaitEnd TransferEngine::WaitForWorker(HANDLE signal, unsigned session, Expired &&expired) {
    // Taken once: a session closed meanwhile has closed these handles, and
    // SessionGone is asked before each of them is waited on again.
    HANDLE handles[3] = {workerThread.load(), signal, finishedEvent};
    for (;;) {
        if (SessionGone(session)) return WaitEnd::Gone;
        const DWORD wait = platform::sys.WaitForMultipleObjects(3, handles, FALSE, kSliceMs);
        switch (wait) {
        case WAIT_OBJECT_0: return WaitEnd::Thread;
        case WAIT_OBJECT_0 + 1: return WaitEnd::Signalled;
        case WAIT_OBJECT_0 + 2: return WaitEnd::Finished;
        case WAIT_TIMEOUT: break;
        default: return WaitEnd::Failed;
        }
        if (expired()) return WaitEnd::Expired;
        PumpMessages();
    }
}

} // namespace xfer
