// How the host's thread waits inside the library. It wakes for the host's
// own messages as they arrive and dispatches them at once, so that its
// timers, input and painting keep their pace and its window procedures
// (which may cancel, close, or close and open again) run inside the wait;
// without messages it waits in 55 ms slices.
#pragma once

#include "engine/transfer_engine.h"
#include "platform/sys_calls.h"

namespace xfer {

// Dispatches up to kPumpLimit of the calling thread's messages; true when it
// met WM_QUIT (put back for the host's own loop).
bool PumpMessages();

// How WaitPumping ended.
enum class PumpWait {
    Signalled, // handles[*which] was signalled
    Failed,    // the wait itself failed
    Expired,   // `expired` said stop
    Gone,      // `gone` said stop
};

// Waits for any of `count` handles while the calling thread's messages keep
// flowing. `gone` is asked before each wait and after each wake for
// messages; `expired` after each slice without an event and after each wake
// for messages. The handles are taken as given: `gone` is how a caller learns
// that a window procedure run inside the wait has closed them.
template <typename Gone, typename Expired>
PumpWait WaitPumping(const HANDLE *handles, DWORD count, DWORD *which, Gone &&gone, Expired &&expired) {
    const DWORD messages = WAIT_OBJECT_0 + count;
    // A WM_QUIT stays queued for the host's own loop and would end every
    // wait for messages at once: from then on only the slices wake it.
    bool quitQueued = false;
    for (;;) {
        if (gone()) return PumpWait::Gone;
        const DWORD wait =
            quitQueued ? platform::sys.WaitForMultipleObjects(count, handles, FALSE, kSliceMs)
                       : platform::sys.MsgWaitForMultipleObjectsEx(count, handles, kSliceMs, QS_ALLINPUT,
                                                                    MWMO_INPUTAVAILABLE);
        if (wait < messages) {
            *which = wait - WAIT_OBJECT_0;
            return PumpWait::Signalled;
        }
        if (wait == WAIT_TIMEOUT) {
            if (expired()) return PumpWait::Expired;
            if (PumpMessages()) quitQueued = true;
        } else if (wait == messages) {
            if (PumpMessages()) quitQueued = true;
            // Messages that keep coming must not hold off the deadline; a
            // window procedure run just now may have closed the session.
            if (gone()) return PumpWait::Gone;
            if (expired()) return PumpWait::Expired;
        } else {
            return PumpWait::Failed;
        }
    }
}

template <typename Expired>
TransferEngine::WaitEnd TransferEngine::WaitForWorker(HANDLE signal, unsigned session, Expired &&expired) {
    // Taken once: a session closed meanwhile has closed these handles, and
    // SessionGone is asked before each of them is waited on again.
    const HANDLE handles[3] = {handles_.WorkerThread().load(), signal, events_.Finished()};
    DWORD which = 0;
    switch (WaitPumping(handles, 3, &which, [&] { return SessionGone(session); }, expired)) {
    case PumpWait::Signalled: return which == 0 ? WaitEnd::Thread : which == 1 ? WaitEnd::Signalled : WaitEnd::Finished;
    case PumpWait::Expired: return WaitEnd::Expired;
    case PumpWait::Gone: return WaitEnd::Gone;
    case PumpWait::Failed: break;
    }
    return WaitEnd::Failed;
}

} // namespace xfer
