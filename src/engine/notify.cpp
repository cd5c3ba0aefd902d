// Reporting to the host window, and keeping the calling thread's messages moving.
#include "engine/host_wait.h"
#include "engine/transfer_engine.h"
#include "platform/sys_calls.h"
#include "platform/tick_deadline.h"

namespace xfer {

using platform::sys;

namespace {

// A thread's posted-message queue is bounded (10,000 on Windows). A message
// that carries an outcome should not be lost to a full queue, so the worker
// retries its post for a while, as long as the window exists and no close is
// under way; progress may be dropped, since the next progress message carries
// the running total anyway. The window's own thread never retries: its queue
// drains only once it returns to its pump, so waiting there could only fail,
// and every outcome it posts is also the return value of the call it makes.
constexpr DWORD kRepostLimitMs = 30000;
constexpr DWORD kRepostPauseMs = 10;

bool MayDrop(UINT message) { return message == XFER_MSG_FILE_PROGRESS; }

} // namespace

WPARAM TransferEngine::Notify(UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = session_.hostWindow;
    if (window == nullptr) return wParam;
    // Posted, never sent: a sent message would hold the worker to the host's
    // pumping pace.
    if (sys.PostMessageA(window, message, wParam, lParam) || MayDrop(message)) return wParam;
    if (sys.GetLastError() != ERROR_NOT_ENOUGH_QUOTA) return wParam;
    if (sys.GetWindowThreadProcessId(window, nullptr) == sys.GetCurrentThreadId()) return wParam;
    const DWORD deadline = DeadlineAfter(sys.GetTickCount(), kRepostLimitMs);
    while (sys.IsWindow(window) && !status_.IsClosing() && !PastDeadline(sys.GetTickCount(), deadline)) {
        sys.Sleep(kRepostPauseMs);
        if (sys.PostMessageA(window, message, wParam, lParam)) break;
        if (sys.GetLastError() != ERROR_NOT_ENOUGH_QUOTA) break;
    }
    return wParam;
}

void TransferEngine::NotifyAndPump(UINT message, WPARAM wParam, LPARAM lParam) {
    Notify(message, wParam, lParam);
    PumpMessages();
}

bool PumpMessages() {
    sys.Sleep(0);
    MSG msg;
    for (int i = 0; i < kPumpLimit; ++i) {
        if (!sys.PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) break;
        if (msg.message == WM_QUIT) {
            // The host's own loop must still see its quit request: put it
            // back and leave the rest for later.
            sys.PostQuitMessage(static_cast<int>(msg.wParam));
            return true;
        }
        sys.TranslateMessage(&msg);
        sys.DispatchMessageA(&msg);
    }
    return false;
}

} // namespace xfer
