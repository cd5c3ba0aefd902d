// A scripted network and host window for driving the engine without a
// server: WinINet calls, message posting and the clock are replaced through
// the platform table for the life of one FakePlatform.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/scrambled_codec.h"
#include "engine/transfer_engine.h"
#include "platform/sys_calls.h"
#include "engine/job_queue.h"

namespace xfer::testing {

using platform::SysCalls;
using platform::SysOverride;

// Equality covers all three fields, so a test can compare a whole recorded sequence with an
// expected one.
struct Posted {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Posted &o) const {
        return message == o.message && wParam == o.wParam && lParam == o.lParam;
    }
};

// Shows the message as an offset from WM_USER and narrows wParam back to int, so WM_USER + 3 with
// wParam -1 and lParam 0 prints as {3, -1, 0}.
inline std::ostream &operator<<(std::ostream &os, const Posted &p) {
    return os << "{" << p.message - WM_USER << ", " << static_cast<int>(p.wParam) << ", " << p.lParam << "}";
}

inline Posted Msg(UINT message, int wParam, LPARAM lParam) { return {message, static_cast<WPARAM>(wParam), lParam}; }

// The handles are made-up values that the fakes never dereference. They must stay distinct,
// because closes are counted per handle and kSearch is treated differently on close.
const HWND kHostWindow = reinterpret_cast<HWND>(0x4321);
const HINTERNET kSession = reinterpret_cast<HINTERNET>(0x1001);
const HINTERNET kConnection = reinterpret_cast<HINTERNET>(0x1002);
const HINTERNET kSearch = reinterpret_cast<HINTERNET>(0x1003);
const HINTERNET kRemoteFile = reinterpret_cast<HINTERNET>(0x1004);

// The one script of the running test (the fakes are plain functions).
struct Script {
    // Guards posted and closes, which the worker writes while the test reads. The plain settings
    // below have no lock, so set them before a worker can read them.
    std::mutex lock;
    std::vector<Posted> posted;
    std::map<HINTERNET, int> closes;
    DWORD openError = 0;        // InternetOpenA fails with this when non-zero
    DWORD connectError = 0;     // InternetConnectA likewise
    DWORD connectDelayMs = 0;
    DWORD findError = 0;        // FtpFindFirstFileA likewise
    HANDLE gate = nullptr;      // when set, InternetOpenA / the reads wait for it
    bool blockOpen = false;
    bool blockRead = false;
    // Closing a handle then no longer opens the gate, and a blocked read delivers data once the
    // gate opens instead of failing.
    bool ignoreCloseWhileBlocked = false;
    HANDLE closedSignal = nullptr; // set by InternetCloseHandle
    DWORD fileSize = 5000;
    std::atomic<DWORD> bytesLeft{0};
    std::atomic<int> openCalls{0};
    std::atomic<int> connectCalls{0};
    std::atomic<int> terminateCalls{0};
    // Used only with pinClock. Each call returns the old value and then adds clockStep, so a step
    // of 250 gives 1000, 1250, 1500.
    std::atomic<DWORD> clock{1000};
    std::atomic<DWORD> clockStep{0};
    bool pinClock = false;
};

// The fakes use this without a null check, so it must be set whenever one of them can be called.
inline Script *g_script = nullptr;

inline BOOL WINAPI FakePostMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> guard(g_script->lock);
    g_script->posted.push_back({message, wParam, lParam});
    return TRUE;
}
inline BOOL WINAPI FakeIsWindow(HWND) { return TRUE; }

inline HINTERNET WINAPI FakeInternetOpen(LPCSTR, DWORD, LPCSTR, LPCSTR, DWORD) {
    // Counted before the wait, so a test can see that the worker has arrived while it is still
    // blocked.
    ++g_script->openCalls;
    if (g_script->blockOpen) WaitForSingleObject(g_script->gate, INFINITE);
    if (g_script->openError != 0) {
        SetLastError(g_script->openError);
        return nullptr;
    }
    return kSession;
}

inline HINTERNET WINAPI FakeInternetConnect(HINTERNET, LPCSTR, INTERNET_PORT, LPCSTR, LPCSTR, DWORD, DWORD,
                                            DWORD_PTR) {
    ++g_script->connectCalls;
    Sleep(g_script->connectDelayMs);
    if (g_script->connectError != 0) {
        SetLastError(g_script->connectError);
        return nullptr;
    }
    return kConnection;
}

inline HINTERNET WINAPI FakeFtpFindFirstFile(HINTERNET, LPCSTR, LPWIN32_FIND_DATAA data, DWORD, DWORD_PTR) {
    if (g_script->findError != 0) {
        SetLastError(g_script->findError);
        return nullptr;
    }
    // Zeroing also clears nFileSizeHigh, so the listed size is fileSize alone.
    ZeroMemory(data, sizeof *data);
    data->nFileSizeLow = g_script->fileSize;
    return kSearch;
}

// A server without SIZE, or one that refuses binary mode: every size comes
// from the listing above.
inline BOOL WINAPI FakeFtpCommand(HINTERNET, BOOL, DWORD, LPCSTR, DWORD_PTR, HINTERNET *) {
    SetLastError(ERROR_INTERNET_EXTENDED_ERROR);
    return FALSE;
}

inline HINTERNET WINAPI FakeFtpOpenFile(HINTERNET, LPCSTR, DWORD, DWORD, DWORD_PTR) {
    // Every open refills the count, so a second transfer gets the full fileSize again.
    g_script->bytesLeft = g_script->fileSize;
    return kRemoteFile;
}

inline BOOL WINAPI FakeReadFile(HINTERNET, LPVOID buffer, DWORD size, LPDWORD read) {
    if (g_script->blockRead) {
        WaitForSingleObject(g_script->gate, INFINITE);
        if (!g_script->ignoreCloseWhileBlocked) {
            SetLastError(ERROR_INTERNET_CONNECTION_ABORTED);
            return FALSE;
        }
    }
    // With 5000 bytes left and a 4096-byte buffer, reads give 4096, then 904, then 0 with TRUE,
    // which is how WinINet reports end of file. The load and the subtraction are separate steps,
    // so this expects one reader at a time.
    const DWORD n = g_script->bytesLeft < size ? g_script->bytesLeft.load() : size;
    FillMemory(buffer, n, 'x');
    g_script->bytesLeft -= n;
    *read = n;
    return TRUE;
}

inline BOOL WINAPI FakeSetOptionEx(HINTERNET, DWORD, LPVOID, DWORD, DWORD) { return TRUE; }
inline BOOL WINAPI FakeSetOption(HINTERNET, DWORD, LPVOID, DWORD) { return TRUE; }

inline BOOL WINAPI FakeInternetClose(HINTERNET handle) {
    {
        // The inner block releases the lock before the events are set, so a thread they wake does
        // not find it still held here.
        std::lock_guard<std::mutex> guard(g_script->lock);
        ++g_script->closes[handle];
    }
    if (g_script->closedSignal != nullptr) SetEvent(g_script->closedSignal);
    // A close ends a call blocked on the connection, as WinINet's does; the
    // listing's search handle, closed before the data, is not one of those.
    if (handle != kSearch && g_script->gate != nullptr && !g_script->ignoreCloseWhileBlocked) SetEvent(g_script->gate);
    return TRUE;
}

inline DWORD WINAPI FakeTickCount() {
    // The override replaces the table entry, not the system function, so this direct call does not
    // come back here.
    if (!g_script->pinClock) return GetTickCount();
    return g_script->clock.fetch_add(g_script->clockStep);
}

// The thread really is ended, without unwinding. The fakes wait on the gate without holding the
// script's lock, so a worker killed there does not leave it locked.
inline BOOL WINAPI CountingTerminate(HANDLE thread, DWORD code) {
    ++g_script->terminateCalls;
    return TerminateThread(thread, code);
}

// Installs the fakes for one test; the engine under test is built after it.
class FakePlatform {
public:
    // The overrides are members and so are installed before this body sets g_script; no engine may
    // be running yet. The gate is manual-reset and starts closed, so one SetEvent frees current
    // waiters and lets later ones through. Only one FakePlatform can live at a time, since they
    // share g_script.
    FakePlatform() {
        g_script = &script;
        script.gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    // This body runs before the overrides are destroyed, so the fakes are still installed when
    // g_script becomes null. Declare the engine after the FakePlatform, so that it is destroyed
    // first.
    ~FakePlatform() {
        if (script.gate) CloseHandle(script.gate);
        g_script = nullptr;
    }

    // Returns a copy, so the worker can go on posting while the test compares.
    std::vector<Posted> Messages() {
        std::lock_guard<std::mutex> guard(script.lock);
        return script.posted;
    }
    int Closes(HINTERNET handle) {
        std::lock_guard<std::mutex> guard(script.lock);
        // Indexing inserts a zero for a handle that was never closed, so even this query writes to
        // the map and needs the lock.
        return script.closes[handle];
    }

    Script script;

private:
    SysOverride<decltype(SysCalls::PostMessageA)> post_{&SysCalls::PostMessageA, &FakePostMessage};
    SysOverride<decltype(SysCalls::IsWindow)> isWindow_{&SysCalls::IsWindow, &FakeIsWindow};
    SysOverride<decltype(SysCalls::InternetOpenA)> open_{&SysCalls::InternetOpenA, &FakeInternetOpen};
    SysOverride<decltype(SysCalls::InternetConnectA)> connect_{&SysCalls::InternetConnectA, &FakeInternetConnect};
    SysOverride<decltype(SysCalls::FtpFindFirstFileA)> find_{&SysCalls::FtpFindFirstFileA, &FakeFtpFindFirstFile};
    SysOverride<decltype(SysCalls::FtpOpenFileA)> openFile_{&SysCalls::FtpOpenFileA, &FakeFtpOpenFile};
    SysOverride<decltype(SysCalls::FtpCommandA)> command_{&SysCalls::FtpCommandA, &FakeFtpCommand};
    SysOverride<decltype(SysCalls::InternetReadFile)> read_{&SysCalls::InternetReadFile, &FakeReadFile};
    SysOverride<decltype(SysCalls::InternetSetOptionExA)> optEx_{&SysCalls::InternetSetOptionExA, &FakeSetOptionEx};
    SysOverride<decltype(SysCalls::InternetSetOptionA)> opt_{&SysCalls::InternetSetOptionA, &FakeSetOption};
    SysOverride<decltype(SysCalls::InternetCloseHandle)> close_{&SysCalls::InternetCloseHandle, &FakeInternetClose};
    SysOverride<decltype(SysCalls::GetTickCount)> tick_{&SysCalls::GetTickCount, &FakeTickCount};
    SysOverride<decltype(SysCalls::TerminateThread)> terminate_{&SysCalls::TerminateThread, &CountingTerminate};
};

// An engine of its own per test, with chosen connection options.
struct EngineUnderTest {
    explicit EngineUnderTest(int ftpMode = 0) : engine(queue) {
        engine.ftpMode = ftpMode;
        engine.secondMode = 0;
        engine.progressInterval = kDefaultProgressInterval;
        engine.blockSize = kBlockSize;
    }
    ~EngineUnderTest() {
        // The engine was built on the queue, so it is closed before the jobs are cleared.
        engine.Close();
        queue.ClearJobs();
    }
    // Declared before the engine, which takes it in its constructor, so it is built first and
    // destroyed last.
    JobQueue queue;
    TransferEngine engine;
};

// Polls until the engine reaches a state (the worker runs on its own).
inline bool WaitForState(TransferEngine &engine, int wanted, DWORD ms = 5000) {
    // Counts nominal 5 ms sleeps, not measured time, so the default is at most 1000 polls and may
    // take longer than 5000 ms. A pinned clock has no effect here.
    for (DWORD waited = 0; waited < ms; waited += 5) {
        if (engine.GetState() == wanted) return true;
        Sleep(5);
    }
    // Catches a state reached during the last sleep, and makes a wait of 0 ms a single check.
    return engine.GetState() == wanted;
}

constexpr char kNoSettings[] = "C:\\xfer-unit-no-such-settings.ini";

// A settings file whose section "main" names a server (the scripted network
// answers for it), written once per test program.
inline const char *UnitSettings() {
    // The static is initialised once, and its string lives until the program exits, so the
    // returned pointer stays valid. The process id keeps test programs running side by side from
    // sharing a file.
    static const std::string path = [] {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        std::string file = std::string(temp) + "xfer-unit-" + std::to_string(GetCurrentProcessId()) + ".ini";
        auto encoded = [](const std::string &plain) {
            // One extra byte leaves room for the terminator, since the result is read back as a C
            // string.
            std::vector<char> out(static_cast<size_t>(EncodedLength(static_cast<int>(plain.size()))) + 1);
            Encode5Bit(out.data(), static_cast<int>(out.size()), plain.data(), static_cast<int>(plain.size()));
            return std::string(out.data());
        };
        // Section name, key and value are all written encoded, not just the value.
        WritePrivateProfileStringA(encoded("main").c_str(), encoded("Server").c_str(),
                                   encoded("files.example").c_str(), file.c_str());
        // With the first three arguments null, this call flushes the profile cache rather than
        // writing an entry.
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());
        return file;
    }();
    return path.c_str();
}

} // namespace xfer::testing
