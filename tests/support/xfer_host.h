// A host for the real xfer.dll, as an application would be one: the DLL
// loaded at run time, its exports found by their plain names, a window
// that receives the notifications, the connection options in the registry
// (support/registry.h) and a settings file written with the shipped xfercfg
// tool.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "support/registry.h"
#include "xfer.h"

namespace xfer::test {

// One notification as the host window received it.
struct XferMessage {
    UINT message;
    int wParam;
    int lParam;
    bool operator==(const XferMessage &other) const {
        return message == other.message && wParam == other.wParam && lParam == other.lParam;
    }
};

// "FILE_DONE(0, 7)" and the like, for failure output.
std::string Describe(const XferMessage &message);
std::string Describe(const std::vector<XferMessage> &messages);

// Loads xfer.dll from the program's folder; FreeLibrary at destruction runs
// the library's unload path. The DLL reads its connection options when it is
// loaded, so write them first.
class XferLibrary {
public:
    XferLibrary();
    ~XferLibrary();
    XferLibrary(const XferLibrary &) = delete;
    XferLibrary &operator=(const XferLibrary &) = delete;

    // Loaded, and every export found.
    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }

    int Open(HWND window, const char *section, int synchronous, const char *settingsPath) const {
        return open_(window, section, synchronous, settingsPath);
    }
    int AddFile(const char *remoteName, int tag, const char *localDirectory) const {
        return addFile_(remoteName, tag, localDirectory);
    }
    int OpenW(HWND window, const wchar_t *section, int synchronous, const wchar_t *settingsPath) const {
        return openW_(window, section, synchronous, settingsPath);
    }
    int AddFileW(const wchar_t *remoteName, int tag, const wchar_t *localDirectory) const {
        return addFileW_(remoteName, tag, localDirectory);
    }
    int AddFileEx(const XFER_FILE *file) const { return addFileEx_(file); }
    int GetLastResponseW(wchar_t *buffer, int size) const { return getLastResponseW_(buffer, size); }
    int WaitAll() const { return waitAll_(); }
    void Cancel() const { cancel_(); }
    void Close() const { close_(); }
    int GetState() const { return getState_(); }
    DWORD GetLastError() const { return getLastError_(); }
    int GetLastResponse(char *buffer, int size) const { return getLastResponse_(buffer, size); }
    // The whole response text.
    std::string LastResponse() const {
        std::string text(static_cast<size_t>(getLastResponse_(nullptr, 0)), '\0');
        getLastResponse_(&text[0], static_cast<int>(text.size()) + 1);
        return text;
    }
    const char *ResultText(int code) const { return resultText_(code); }
    DWORD GetVersion() const { return getVersion_(); }
    int GetFileInfo(int tag, XFER_FILE_INFO *info) const { return getFileInfo_(tag, info); }
    int SetOption(const char *name, DWORD value) const { return setOption_(name, value); }
    int SetOptionText(const char *name, const char *value) const { return setOptionText_(name, value); }
    // The file's info with cbSize set; its code in *result.
    XFER_FILE_INFO FileInfo(int tag, int *result = nullptr) const {
        XFER_FILE_INFO info = {};
        info.cbSize = sizeof info;
        const int code = getFileInfo_(tag, &info);
        if (result != nullptr) *result = code;
        return info;
    }

private:
    HMODULE module_ = nullptr;
    bool ok_ = false;
    std::string error_;
    XferOpenFn open_ = nullptr;
    XferAddFileFn addFile_ = nullptr;
    XferWaitAllFn waitAll_ = nullptr;
    XferCancelFn cancel_ = nullptr;
    XferCloseFn close_ = nullptr;
    XferGetStateFn getState_ = nullptr;
    XferGetLastErrorFn getLastError_ = nullptr;
    XferGetLastResponseFn getLastResponse_ = nullptr;
    XferResultTextFn resultText_ = nullptr;
    XferGetVersionFn getVersion_ = nullptr;
    XferGetFileInfoFn getFileInfo_ = nullptr;
    XferOpenWFn openW_ = nullptr;
    XferAddFileWFn addFileW_ = nullptr;
    XferAddFileExFn addFileEx_ = nullptr;
    XferGetLastResponseWFn getLastResponseW_ = nullptr;
    XferSetOptionFn setOption_ = nullptr;
    XferSetOptionTextFn setOptionText_ = nullptr;
};

// A message-only window that records every XFER_MSG_ notification in order.
// `onMessage` runs after the message is recorded, inside the window
// procedure, so it runs inside whichever library call is pumping.
class HostWindow {
public:
    HostWindow();
    ~HostWindow();
    HostWindow(const HostWindow &) = delete;
    HostWindow &operator=(const HostWindow &) = delete;

    HWND hwnd() const { return hwnd_; }
    const std::vector<XferMessage> &messages() const { return messages_; }
    void Clear() { messages_.clear(); }
    size_t Count(UINT message) const;
    // The first message of this number, or null.
    const XferMessage *Find(UINT message) const;

    std::function<void(const XferMessage &)> onMessage;

    // Dispatches this thread's messages for `ms` milliseconds.
    void Pump(DWORD ms);
    // Dispatches until `done` holds or `timeoutMs` has passed; whether it held.
    bool PumpUntil(const std::function<bool()> &done, DWORD timeoutMs);
    // Pumps until `count` messages of this number have arrived, then a little
    // longer so that anything sent after them is seen too.
    bool PumpUntilCount(UINT message, size_t count, DWORD timeoutMs = 10000);

private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    HWND hwnd_ = nullptr;
    std::vector<XferMessage> messages_;
};

// Writes server, user and password into `section` of the settings file with
// xfercfg.exe; false (with the tool's output in `error`) if the tool failed.
bool WriteSettingsFile(const std::string &windowsPath, const std::string &section, const std::string &server,
                       const std::string &user, const std::string &password, std::string *error);

} // namespace xfer::test
