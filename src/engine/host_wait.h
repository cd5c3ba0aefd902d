// The one way the host's thread waits for the worker. It wakes for the
// host's own messages as they arrive and dispatches them at once, so that
// its timers, input and painting keep their pace and its window procedures
// (which may cancel, close, or close and open again) run inside the wait;
// without messages it waits in 55 ms slices, as before.
#pragma once

#include "engine/transfer_engine.h"
#include "platform/sys_calls.h"

namespace xfer {

template <typename Expired>
TransferEngine::WaitEnd TransferEngine::WaitForWorker(HANDLE signal, unsigned session, Expired &&expired) {
    // Taken once: a session closed meanwhile has closed these handles, and
    // SessionGone is asked before each of them is waited on again.
    HANDLE handles[3] = {workerThread.load(), signal, finishedEvent};
    constexpr DWORD kMessages = WAIT_OBJECT_0 + 3;
    // A WM_QUIT stays queued for the host's own loop and would end every
    // wait for messages at once: from then on only the slices wake it.
    bool quitQueued = false;
    for (;;) {
        if (SessionGone(session)) return WaitEnd::Gone;
        const DWORD wait = quitQueued ? platform::sys.WaitForMultipleObjects(3, handles, FALSE, kSliceMs)
                                      : platform::sys.MsgWaitForMultipleObjectsEx(3, handles, kSliceMs, QS_ALLINPUT,
                                                                                   MWMO_INPUTAVAILABLE);
        switch (wait) {
        case WAIT_OBJECT_0: return WaitEnd::Thread;
        case WAIT_OBJECT_0 + 1: return WaitEnd::Signalled;
        case WAIT_OBJECT_0 + 2: return WaitEnd::Finished;
        case WAIT_TIMEOUT:
            if (expired()) return WaitEnd::Expired;
            if (PumpMessages()) quitQueued = true;
            break;
        case kMessages:
            if (PumpMessages()) quitQueued = true;
            // Messages that keep coming must not hold off the deadline; a
            // window procedure run just now may have closed the session.
            if (SessionGone(session)) return WaitEnd::Gone;
            if (expired()) return WaitEnd::Expired;
            break;
        default: return WaitEnd::Failed;
        }
    }
}

} // namespace xfer
