#include "support/xfer_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <type_traits>

#include "support/test_files.h"
#include "support/test_server.h"

namespace xfer::test {

namespace {

constexpr const char *kWindowClass = "XferTestHostWindow";

const char *MessageName(UINT message) {
    switch (message) {
    case XFER_MSG_OPENED: return "OPENED";
    case XFER_MSG_FAILED: return "FAILED";
    case XFER_MSG_FILE_STARTED: return "FILE_STARTED";
    case XFER_MSG_FILE_PROGRESS: return "FILE_PROGRESS";
    case XFER_MSG_FILE_DONE: return "FILE_DONE";
    case XFER_MSG_FILE_FAILED: return "FILE_FAILED";
    case XFER_MSG_FILE_UNCHANGED: return "FILE_UNCHANGED";
    default: return nullptr;
    }
}

bool IsXferMessage(UINT message) {
    return message >= XFER_MSG_OPENED && message <= XFER_MSG_FILE_UNCHANGED;
}

} // namespace

std::string Describe(const XferMessage &message) {
    const char *name = MessageName(message.message);
    char text[96];
    // The temporary from std::to_string lives until the end of this full expression, so its
    // c_str() is still valid while snprintf reads it.
    std::snprintf(text, sizeof text, "%s(%d, %d)", name ? name : std::to_string(message.message).c_str(),
                  message.wParam, message.lParam);
    return text;
}

std::string Describe(const std::vector<XferMessage> &messages) {
    std::string out;
    // Runs of progress messages are folded, or a big file drowns the rest.
    for (size_t i = 0; i < messages.size(); ++i) {
        // `run` ends as the index of the last progress message in a row. Five of them at 2 to 6
        // give run = 6 and print as the first, "...3 more..." and the last. Two in a row are
        // printed in full, as folding would save nothing.
        size_t run = i;
        while (run + 1 < messages.size() && messages[i].message == XFER_MSG_FILE_PROGRESS &&
               messages[run + 1].message == XFER_MSG_FILE_PROGRESS)
            ++run;
        if (!out.empty()) out += " ";
        if (run > i + 1) {
            out += Describe(messages[i]) + " ..." + std::to_string(run - i - 1) + " more... " + Describe(messages[run]);
            i = run;
        } else {
            out += Describe(messages[i]);
        }
    }
    return out.empty() ? "(none)" : out;
}

XferLibrary::XferLibrary() {
    std::string path = ProgramDir() + "\\xfer.dll";
    // The library reads its options at load: a copy still loaded from an
    // earlier test would not see this test's.
    if (GetModuleHandleA("xfer.dll") != nullptr) {
        error_ = "xfer.dll is still loaded from before";
        return;
    }
    module_ = LoadLibraryA(path.c_str());
    if (module_ == nullptr) {
        error_ = "LoadLibraryA(" + path + ") failed with " + std::to_string(GetLastError());
        return;
    }
    auto find = [this](auto &slot, const char *name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
            reinterpret_cast<void *>(GetProcAddress(module_, name)));
        if (slot == nullptr) error_ += std::string(error_.empty() ? "" : ", ") + "no export " + name;
    };
    find(open_, "XferOpen");
    find(addFile_, "XferAddFile");
    find(waitAll_, "XferWaitAll");
    find(cancel_, "XferCancel");
    find(close_, "XferClose");
    find(getState_, "XferGetState");
    find(getLastError_, "XferGetLastError");
    find(getLastResponse_, "XferGetLastResponse");
    find(resultText_, "XferResultText");
    find(getVersion_, "XferGetVersion");
    find(getFileInfo_, "XferGetFileInfo");
    find(openW_, "XferOpenW");
    find(addFileW_, "XferAddFileW");
    find(addFileEx_, "XferAddFileEx");
    find(getLastResponseW_, "XferGetLastResponseW");
    find(setOption_, "XferSetOption");
    find(setOptionText_, "XferSetOptionText");
    ok_ = error_.empty();
}

XferLibrary::~XferLibrary() {
    if (module_ != nullptr) FreeLibrary(module_);
}

HostWindow::HostWindow() {
    // A window class can be registered only once per process under one name, so a function-local
    // static does it for the first HostWindow and later ones reuse it.
    static ATOM windowClass = [] {
        WNDCLASSA description = {};
        description.lpfnWndProc = &HostWindow::Procedure;
        description.hInstance = GetModuleHandleA(nullptr);
        description.lpszClassName = kWindowClass;
        return RegisterClassA(&description);
    }();
    (void)windowClass;
    hwnd_ = CreateWindowExA(0, kWindowClass, "xfer test host", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
    // Messages sent during CreateWindowExA arrive before this pointer is set; Procedure sees null
    // and passes them to DefWindowProcA.
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

HostWindow::~HostWindow() {
    if (hwnd_ != nullptr) {
        SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
    // Drop what was posted to the window and is still queued.
    MSG message;
    while (PeekMessageA(&message, nullptr, XFER_MSG_OPENED, XFER_MSG_FILE_UNCHANGED, PM_REMOVE)) {
    }
}

LRESULT CALLBACK HostWindow::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto *self = reinterpret_cast<HostWindow *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self != nullptr && IsXferMessage(message)) {
        XferMessage recorded{message, static_cast<int>(wParam), static_cast<int>(lParam)};
        self->messages_.push_back(recorded);
        // The callback gets the local copy, so it may call Clear() or pump more messages without
        // its argument going stale.
        if (self->onMessage) self->onMessage(recorded);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

size_t HostWindow::Count(UINT message) const {
    size_t count = 0;
    for (const XferMessage &m : messages_) count += m.message == message;
    return count;
}

// The pointer leads into messages_, so the next recorded message or Clear() can invalidate it.
const XferMessage *HostWindow::Find(UINT message) const {
    for (const XferMessage &m : messages_) {
        if (m.message == message) return &m;
    }
    return nullptr;
}

void HostWindow::Pump(DWORD ms) {
    PumpUntil([] { return false; }, ms);
}

// Drains the queue, then tests `done`, then the clock, so `done` is tested at least once even with
// a timeout of 0. The unsigned subtraction stays right when GetTickCount wraps: from 0xFFFFFFF0 to
// 0x10 is 32 ms.
bool HostWindow::PumpUntil(const std::function<bool()> &done, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (done()) return true;
        if (GetTickCount() - start >= timeoutMs) return false;
        // Wakes on a message or after 5 ms, so a condition that changes without any message is
        // still noticed.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

bool HostWindow::PumpUntilCount(UINT message, size_t count, DWORD timeoutMs) {
    bool arrived = PumpUntil([&] { return Count(message) >= count; }, timeoutMs);
    // Runs after a timeout as well. If one FILE_DONE was awaited and two were sent close together,
    // Count then gives 2 and the test can tell.
    Pump(150);
    return arrived;
}

// Stops at the first key that fails, so the keys before it may already be in the file.
bool WriteSettingsFile(const std::string &windowsPath, const std::string &section, const std::string &server,
                       const std::string &user, const std::string &password, std::string *error) {
    const std::string tool = ProgramDir() + "\\xfercfg.exe";
    const std::pair<const char *, const std::string *> keys[] = {
        {"server", &server}, {"user", &user}, {"password", &password}};
    for (const auto &[key, value] : keys) {
        std::string output;
        std::string command = QuoteArgument(tool) + " set " + QuoteArgument(windowsPath) + " " +
                              QuoteArgument(section) + " " + key + " " + QuoteArgument(*value);
        int code = RunWindowsProgram(command, 30000, &output);
        // xfercfg always says why it fails; a silent failure is Wine not
        // having run it (seen once in a CI run), so it gets one more try,
        // and the log keeps what happened the first time.
        if (code != 0 && (code == -1 || output.empty())) {
            std::fprintf(stderr, "note: xfercfg set %s ended with %d %s; trying once more\n", key, code,
                         output.c_str());
            code = RunWindowsProgram(command, 30000, &output);
        }
        if (code != 0) {
            if (error != nullptr)
                *error = "xfercfg set " + std::string(key) + " exited with " + std::to_string(code) + ": " + output;
            return false;
        }
    }
    return true;
}

} // namespace xfer::test
