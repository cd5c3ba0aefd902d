// One scripted server side for the engine's and the download's unit tests:
// the WinINet calls, the host window, the clock, a few file calls and the
// registry's connection key are replaced through the platform table while a
// FakePlatform lives. The engine's worker calls the fakes from its own
// thread; the download tests call them from the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/scrambled_codec.h"
#include "engine/job_queue.h"
#include "engine/transfer_engine.h"
#include "unit/engine_access.h"
#include "platform/sys_calls.h"
#include "support/test_files.h"
#include "support/wide_text.h"

namespace xfer::test {

using platform::SysCalls;
using platform::SysOverride;

#define XFER_FAKE(name, fn) SysOverride<decltype(SysCalls::name)> name##_{&SysCalls::name, &fn}

const HWND kHostWindow = reinterpret_cast<HWND>(0x4321);
const HINTERNET kSession = reinterpret_cast<HINTERNET>(0x2001);
const HINTERNET kConnection = reinterpret_cast<HINTERNET>(0x2002); // the run's FTP connection
const HINTERNET kSearch = reinterpret_cast<HINTERNET>(0x2003);
const HINTERNET kFtpFile = reinterpret_cast<HINTERNET>(0x2004);
const HINTERNET kRequest = reinterpret_cast<HINTERNET>(0x2005);     // a URL or HTTP request
const HINTERNET kHttp = reinterpret_cast<HINTERNET>(0x2006);        // the second mode's connection

struct Posted {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Posted &o) const { return message == o.message && wParam == o.wParam && lParam == o.lParam; }
};
inline std::ostream &operator<<(std::ostream &os, const Posted &p) {
    return os << "{" << p.message - WM_USER << ", " << static_cast<int>(p.wParam) << ", " << p.lParam << "}";
}
inline Posted Msg(UINT message, long long wParam, long long lParam) {
    return {message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)};
}

// A field that the worker and the test's thread both touch while the worker
// runs: atomic, yet copied with the script, so that a test may start one
// afresh (net = Script{}).
template <typename T>
struct Shared : std::atomic<T> {
    Shared(T value = T{}) : std::atomic<T>(value) {}
    Shared(const Shared &other) : std::atomic<T>(other.load()) {}
    Shared &operator=(const Shared &other) {
        this->store(other.load());
        return *this;
    }
    Shared &operator=(T value) {
        this->store(value);
        return *this;
    }
};

// The script of the running test. Its defaults are a server with no data
// on a pinned clock; the engine tests start from EngineScript() below.
struct Script {
    // Session
    DWORD openError = 0; // InternetOpenA fails with it when non-zero
    bool blockOpen = false; // InternetOpenA waits for the gate
    Shared<int> openCalls;
    // Connections (FTP, and the second mode's HTTP)
    DWORD connectError = 0; // InternetConnectA fails with it when non-zero
    DWORD connectDelayMs = 0;
    Shared<int> connectCalls;
    std::string host;
    INTERNET_PORT port = 0;
    DWORD service = 0;
    // FTP listing: listSize (and listSizeHigh) bytes, or a failure with findError
    DWORD findError = 0;
    DWORD listSize = 0, listSizeHigh = 0;
    int listCalls = 0;
    bool ftpOpens = true;
    bool cancelOnOpen = false; // a cancel comes in as the remote file opens
    int ftpOpenCalls = 0;
    DWORD ftpOpenFlags = 0;
    std::vector<std::string> ftpOpenNames; // as the connection was asked for them
    // Commands sent with FtpCommandA. A server without SIZE unless sizeKnown
    // (then SIZE answers from the listing: "213 <size>", or 550 when the
    // listing would not find the file); sizeReply, when set, is the answer.
    std::vector<std::string> commands;
    bool sizeKnown = false;
    std::string sizeReply;
    bool typeRefused = false;
    std::string mdtmReply; // the answer to MDTM; empty: not implemented
    // The answer to "OPTS UTF8 ON" (empty: unknown command); utf8Error, when
    // set, fails it without a reply, as a lost connection does.
    std::string utf8Reply;
    DWORD utf8Error = 0;
    std::string commandReply; // what InternetGetLastResponseInfoA gives next
    bool commandReplyPending = false;
    // URL route
    DWORD urlError = 0; // InternetOpenUrlA fails with it when non-zero
    int urlCalls = 0;
    std::string url, urlHeaders;
    DWORD urlFlags = 0;
    // HTTP route
    DWORD openRequestError = 0, sendError = 0;
    std::string verb, object, sentHeaders;
    DWORD requestFlags = 0;
    // Status, proxy authentication
    std::vector<DWORD> statuses; // one per query; the last repeats; empty: query fails
    size_t statusQueries = 0;
    bool lengthKnown = false;
    DWORD contentLength = 0;
    std::string lengthText;       // Content-Length as sent, when not just contentLength
    std::string transferEncoding; // empty: none
    std::string statusText; // the reason after a status; empty: none
    std::string version = "HTTP/1.1";
    std::string rawHeaders = "HTTP/1.1 200 OK\r\nServer: fake\r\n\r\n";
    std::vector<std::string> locations; // one per redirect answered; empty: no Location
    size_t locationQueries = 0;
    // Each request sent with its headers: "host:port object|headers".
    std::vector<std::string> requests;
    int resends = 0;
    bool resendFails = false;
    std::vector<std::pair<DWORD, std::string>> options;
    std::vector<std::pair<DWORD, DWORD>> timeouts;
    // Data: each remote file opened serves data from its start.
    std::string data;
    size_t offset = 0;
    int reads = 0;
    bool blockRead = false;               // each read waits for the gate, then fails as a closed request does...
    bool ignoreCloseWhileBlocked = false; // ... unless nothing ends it: a close then opens no gate
    int readFailAt = 0; // 1-based read that fails; 0: none
    DWORD readError = ERROR_INTERNET_CONNECTION_ABORTED;
    int cancelAt = 0;   // 1-based read after which a cancel is requested
    bool cancelBySignal = false;      // ... as StopWorker asks, not as the host does
    bool cancelBeforeFailing = false; // the read of readFailAt fails under the host's cancel
    std::vector<DWORD> readSizes;   // the size asked for by each read
    DWORD heldAtOnce = 8192;        // what a query of the data received says it holds, at most
    int dataQueries = 0;
    // The last response of the thread once the transfer is over: an FTP
    // server's final reply. Empty: the query fails.
    std::string finalReply = "226 Transfer complete.";
    int replyQueries = 0;
    bool replyAfterClose = false; // the request was closed when it was asked
    std::string writingPathSeen;
    int stateSeen = -1;
    // Files
    int writes = 0;
    int shortWriteAt = 0, failWriteAt = 0;
    bool createFails = false;
    std::vector<std::string> createdPaths;
    // Host window and handles (under g_scriptLock while a worker runs)
    std::vector<Posted> posted;
    std::vector<HINTERNET> closed;
    Shared<int> terminateCalls;
    // The clock: pinned, it stands still unless a test moves it (by
    // clockStep per query, clockPerRead per read); progress messages then
    // come only with the final total.
    Shared<bool> pinClock{true};
    Shared<DWORD> clock{1000};
    Shared<DWORD> clockStep{0};
    DWORD clockPerRead = 0;
    // Set by the FakePlatform: a manual-reset event that blocked calls wait
    // for, and that a close sets.
    HANDLE gate = nullptr;

    // A listing of size bytes and as many bytes of data.
    void Serve(DWORD size) {
        listSize = size;
        data.assign(size, 'x');
    }
};

// The engine tests' server: one file of 5000 bytes, listed, on a server that
// refuses binary mode (so every size comes from the listing), and the real
// clock.
inline Script EngineScript() {
    Script script;
    script.Serve(5000);
    script.typeRefused = true;
    script.pinClock = false;
    return script;
}

inline Script *g_script = nullptr;
inline std::mutex g_scriptLock;
// The engine whose download the test drives on its own thread; nullptr when
// the engine runs its own worker.
inline TransferEngine *g_engine = nullptr;

inline HINTERNET WINAPI FakeInternetOpen(LPCSTR, DWORD, LPCSTR, LPCSTR, DWORD) {
    ++g_script->openCalls;
    if (g_script->blockOpen) WaitForSingleObject(g_script->gate, INFINITE);
    if (g_script->openError != 0) {
        SetLastError(g_script->openError);
        return nullptr;
    }
    return kSession;
}
inline HINTERNET WINAPI FakeConnect(HINTERNET, LPCSTR host, INTERNET_PORT port, LPCSTR, LPCSTR, DWORD service,
                                    DWORD, DWORD_PTR) {
    ++g_script->connectCalls;
    g_script->host = host;
    g_script->port = port;
    g_script->service = service;
    Sleep(g_script->connectDelayMs);
    if (g_script->connectError != 0) {
        SetLastError(g_script->connectError);
        return nullptr;
    }
    return service == INTERNET_SERVICE_HTTP ? kHttp : kConnection;
}
inline HINTERNET WINAPI FakeFtpFind(HINTERNET, LPCSTR, LPWIN32_FIND_DATAA found, DWORD, DWORD_PTR) {
    ++g_script->listCalls;
    g_script->commandReplyPending = false; // later replies take its place
    if (g_script->findError != 0) {
        SetLastError(g_script->findError);
        return nullptr;
    }
    ZeroMemory(found, sizeof *found);
    found->nFileSizeLow = g_script->listSize;
    found->nFileSizeHigh = g_script->listSizeHigh;
    return kSearch;
}
inline HINTERNET WINAPI FakeFtpOpen(HINTERNET, LPCSTR name, DWORD, DWORD flags, DWORD_PTR) {
    ++g_script->ftpOpenCalls;
    g_script->ftpOpenNames.push_back(name);
    g_script->commandReplyPending = false; // later replies take its place
    g_script->ftpOpenFlags = flags;
    if (!g_script->ftpOpens) {
        SetLastError(ERROR_INTERNET_EXTENDED_ERROR);
        return nullptr;
    }
    g_script->offset = 0;
    if (g_script->cancelOnOpen) g_engine->Status().Cancel().Request();
    return kFtpFile;
}
inline BOOL WINAPI FakeFtpCommand(HINTERNET, BOOL, DWORD, LPCSTR command, DWORD_PTR, HINTERNET *) {
    const std::string text = command;
    g_script->commands.push_back(text);
    std::string reply;
    if (text == "OPTS UTF8 ON" && g_script->utf8Error != 0) {
        SetLastError(g_script->utf8Error);
        return FALSE;
    }
    if (text == "OPTS UTF8 ON" && !g_script->utf8Reply.empty()) {
        reply = g_script->utf8Reply;
    } else if (text == "TYPE I") {
        reply = g_script->typeRefused ? "504 Type not implemented." : "200 Type set to: Binary.";
    } else if (text.rfind("SIZE ", 0) == 0) {
        const unsigned long long listed =
            (static_cast<unsigned long long>(g_script->listSizeHigh) << 32) | g_script->listSize;
        reply = !g_script->sizeReply.empty() ? g_script->sizeReply
                : !g_script->sizeKnown       ? "502 Command not implemented."
                : g_script->findError == 0   ? "213 " + std::to_string(listed)
                                             : "550 No such file or directory.";
    } else if (text.rfind("MDTM ", 0) == 0 && !g_script->mdtmReply.empty()) {
        reply = g_script->mdtmReply;
    } else {
        reply = "500 Unknown command.";
    }
    g_script->commandReply = reply;
    g_script->commandReplyPending = true;
    if (reply[0] >= '4') {
        SetLastError(ERROR_INTERNET_EXTENDED_ERROR);
        return FALSE;
    }
    return TRUE;
}
inline HINTERNET WINAPI FakeOpenUrl(HINTERNET, LPCSTR url, LPCSTR headers, DWORD length, DWORD flags, DWORD_PTR) {
    ++g_script->urlCalls;
    g_script->commandReplyPending = false; // later replies take its place
    g_script->url = url;
    g_script->urlHeaders = headers != nullptr ? std::string(headers, length) : std::string("<none>");
    g_script->urlFlags = flags;
    if (g_script->urlError != 0) {
        SetLastError(g_script->urlError);
        return nullptr;
    }
    g_script->offset = 0;
    return kRequest;
}
inline HINTERNET WINAPI FakeOpenRequest(HINTERNET, LPCSTR verb, LPCSTR object, LPCSTR, LPCSTR, LPCSTR *, DWORD flags,
                                        DWORD_PTR) {
    g_script->verb = verb;
    g_script->object = object;
    g_script->requestFlags = flags;
    if (g_script->openRequestError != 0) {
        SetLastError(g_script->openRequestError);
        return nullptr;
    }
    g_script->offset = 0;
    return kRequest;
}
inline BOOL WINAPI FakeSend(HINTERNET, LPCSTR headers, DWORD length, LPVOID, DWORD) {
    if (headers != nullptr) {
        g_script->sentHeaders = std::string(headers, length);
        g_script->requests.push_back(g_script->host + ":" + std::to_string(g_script->port) + " " + g_script->object +
                                     "|" + g_script->sentHeaders);
        if (g_script->sendError != 0) {
            SetLastError(g_script->sendError);
            return FALSE;
        }
        return TRUE;
    }
    ++g_script->resends;
    if (g_script->resendFails) {
        SetLastError(ERROR_INTERNET_CANNOT_CONNECT);
        return FALSE;
    }
    return TRUE;
}
// A header's text as HttpQueryInfoA gives it; "" for a header not sent.
inline BOOL AnswerText(const std::string &text, LPVOID buffer, LPDWORD size) {
    if (text.empty()) {
        SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
        return FALSE;
    }
    if (text.size() + 1 > *size) {
        *size = static_cast<DWORD>(text.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *size = static_cast<DWORD>(text.size());
    return TRUE;
}
inline BOOL WINAPI FakeQuery(HINTERNET, DWORD level, LPVOID buffer, LPDWORD size, LPDWORD index) {
    if (level == HTTP_QUERY_CONTENT_LENGTH) {
        // One line of it; an index asks for the next one, and moves on.
        const bool first = index == nullptr || *index == 0;
        const std::string text = !g_script->lengthKnown || !first ? std::string()
                                 : !g_script->lengthText.empty()  ? g_script->lengthText
                                                                  : std::to_string(g_script->contentLength);
        const BOOL found = AnswerText(text, buffer, size);
        if (found && index != nullptr) ++*index;
        return found;
    }
    if (level == HTTP_QUERY_TRANSFER_ENCODING) return AnswerText(g_script->transferEncoding, buffer, size);
    // The status line kept behind a failed status.
    if (level == HTTP_QUERY_VERSION) return AnswerText(g_script->version, buffer, size);
    if (level == HTTP_QUERY_RAW_HEADERS_CRLF) return AnswerText(g_script->rawHeaders, buffer, size);
    if (level == HTTP_QUERY_STATUS_TEXT) return AnswerText(g_script->statusText, buffer, size);
    if (level == HTTP_QUERY_LOCATION) {
        const size_t i = g_script->locationQueries++;
        return AnswerText(i < g_script->locations.size() ? g_script->locations[i] : std::string(), buffer, size);
    }
    EXPECT_EQ(level, static_cast<DWORD>(HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER));
    EXPECT_EQ(*size, 4u);
    if (g_script->statuses.empty()) {
        SetLastError(ERROR_HTTP_INVALID_QUERY_REQUEST);
        return FALSE;
    }
    const size_t i = g_script->statusQueries++;
    const std::vector<DWORD> &statuses = g_script->statuses;
    *static_cast<DWORD *>(buffer) = statuses[i < statuses.size() ? i : statuses.size() - 1];
    return TRUE;
}
inline BOOL WINAPI FakeSetOption(HINTERNET, DWORD option, LPVOID value, DWORD length) {
    g_script->options.emplace_back(option, std::string(static_cast<const char *>(value), length));
    return TRUE;
}
inline BOOL WINAPI FakeSetOptionEx(HINTERNET, DWORD option, LPVOID value, DWORD length, DWORD flags) {
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(flags, 0u);
    g_script->timeouts.emplace_back(option, *static_cast<DWORD *>(value));
    return TRUE;
}
inline BOOL WINAPI FakeRead(HINTERNET, LPVOID buffer, DWORD size, LPDWORD got) {
    const int n = ++g_script->reads;
    if (n == 1 && g_engine != nullptr) {
        g_script->writingPathSeen = Narrow(WorkerOf(*g_engine).writingPath);
        g_script->stateSeen = g_engine->Status().State();
    }
    if (g_script->blockRead) {
        WaitForSingleObject(g_script->gate, INFINITE);
        if (!g_script->ignoreCloseWhileBlocked) {
            SetLastError(ERROR_INTERNET_CONNECTION_ABORTED);
            return FALSE;
        }
    }
    if (n == g_script->readFailAt) {
        if (g_script->cancelBeforeFailing) g_engine->Status().Cancel().Request();
        SetLastError(g_script->readError);
        return FALSE;
    }
    g_script->readSizes.push_back(size);
    g_script->clock += g_script->clockPerRead;
    if (g_engine != nullptr) {
        EXPECT_LE(size, g_engine->options.blockSize);
    }
    const size_t left = g_script->data.size() - g_script->offset;
    const DWORD count = static_cast<DWORD>(left < size ? left : size);
    std::memcpy(buffer, g_script->data.data() + g_script->offset, count);
    g_script->offset += count;
    *got = count;
    if (n == g_script->cancelAt) {
        if (g_script->cancelBySignal) {
            g_engine->SignalCancel();
        } else {
            g_engine->Status().Cancel().Request();
        }
    }
    return TRUE;
}
inline BOOL WINAPI FakeQueryData(HINTERNET, LPDWORD held, DWORD, DWORD_PTR) {
    ++g_script->dataQueries;
    const size_t left = g_script->data.size() - g_script->offset;
    *held = static_cast<DWORD>(left < g_script->heldAtOnce ? left : g_script->heldAtOnce);
    return TRUE;
}
inline BOOL WINAPI FakeClose(HINTERNET handle) {
    {
        std::lock_guard<std::mutex> guard(g_scriptLock);
        g_script->closed.push_back(handle);
    }
    // A close ends a call blocked on the connection, as WinINet's does; the
    // listing's search handle, closed before the data, is not one of those.
    if (handle != kSearch && g_script->gate != nullptr && !g_script->ignoreCloseWhileBlocked) {
        SetEvent(g_script->gate);
    }
    return TRUE;
}
// Copies a reply as InternetGetLastResponseInfoA does.
inline BOOL AnswerReply(const std::string &reply, LPSTR buffer, LPDWORD length) {
    if (*length <= reply.size()) {
        *length = static_cast<DWORD>(reply.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, reply.c_str(), reply.size() + 1);
    *length = static_cast<DWORD>(reply.size());
    return TRUE;
}
inline BOOL WINAPI FakeLastResponse(LPDWORD error, LPSTR buffer, LPDWORD length) {
    // The reply to an FtpCommandA comes first; replyQueries counts the
    // queries for a transfer's final reply.
    if (g_script->commandReplyPending) {
        g_script->commandReplyPending = false;
        *error = ERROR_INTERNET_EXTENDED_ERROR;
        return AnswerReply(g_script->commandReply, buffer, length);
    }
    ++g_script->replyQueries;
    g_script->replyAfterClose = false;
    for (HINTERNET h : g_script->closed) g_script->replyAfterClose |= h == kRequest;
    *error = 0;
    if (g_script->finalReply.empty()) {
        SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
        return FALSE;
    }
    return AnswerReply(g_script->finalReply, buffer, length);
}
inline BOOL WINAPI FakePostMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> guard(g_scriptLock);
    g_script->posted.push_back({message, wParam, lParam});
    return TRUE;
}
inline BOOL WINAPI FakeIsWindow(HWND) { return TRUE; }
inline HANDLE WINAPI FakeCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                    DWORD disposition, DWORD attributes, HANDLE templ) {
    g_script->createdPaths.push_back(Narrow(path));
    if (g_script->createFails) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    EXPECT_TRUE(access == GENERIC_WRITE || access == GENERIC_READ || access == (GENERIC_READ | GENERIC_WRITE));
    EXPECT_TRUE(disposition == CREATE_ALWAYS || disposition == OPEN_EXISTING || disposition == CREATE_NEW);
    return CreateFileW(path, access, share, security, disposition, attributes, templ);
}
inline BOOL WINAPI FakeWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    const int n = ++g_script->writes;
    if (n == g_script->failWriteAt) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    if (n == g_script->shortWriteAt) size -= 1;
    return WriteFile(file, data, size, written, overlapped);
}
inline DWORD WINAPI FakeTickCount() {
    if (!g_script->pinClock) return GetTickCount();
    return g_script->clock.fetch_add(g_script->clockStep);
}
inline BOOL WINAPI CountingTerminate(HANDLE thread, DWORD code) {
    ++g_script->terminateCalls;
    return TerminateThread(thread, code);
}
// The machine's registry holds no connection key here: the engine sees the
// defaults, whatever the test prefix stores.
inline LONG WINAPI NoKey(HKEY, LPCSTR, PHKEY key) {
    *key = nullptr;
    return ERROR_FILE_NOT_FOUND;
}
inline LONG WINAPI NoKeyEx(HKEY, LPCSTR, DWORD, REGSAM, PHKEY key) {
    *key = nullptr;
    return ERROR_FILE_NOT_FOUND;
}

// Installs the fakes for one test; an engine under test is built after it.
class FakePlatform {
public:
    explicit FakePlatform(Script start = EngineScript()) : script(std::move(start)) {
        gate_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        script.gate = gate_;
        g_script = &script;
    }
    ~FakePlatform() {
        g_script = nullptr;
        if (gate_ != nullptr) CloseHandle(gate_);
    }
    FakePlatform(const FakePlatform &) = delete;
    FakePlatform &operator=(const FakePlatform &) = delete;

    std::vector<Posted> Messages() {
        std::lock_guard<std::mutex> guard(g_scriptLock);
        return script.posted;
    }
    int Closes(HINTERNET handle) {
        std::lock_guard<std::mutex> guard(g_scriptLock);
        int n = 0;
        for (HINTERNET h : script.closed) n += h == handle ? 1 : 0;
        return n;
    }

    Script script;

private:
    HANDLE gate_ = nullptr;
    XFER_FAKE(InternetOpenA, FakeInternetOpen);
    XFER_FAKE(InternetConnectA, FakeConnect);
    XFER_FAKE(FtpFindFirstFileA, FakeFtpFind);
    XFER_FAKE(FtpOpenFileA, FakeFtpOpen);
    XFER_FAKE(FtpCommandA, FakeFtpCommand);
    XFER_FAKE(InternetOpenUrlA, FakeOpenUrl);
    XFER_FAKE(HttpOpenRequestA, FakeOpenRequest);
    XFER_FAKE(HttpSendRequestA, FakeSend);
    XFER_FAKE(HttpQueryInfoA, FakeQuery);
    XFER_FAKE(InternetSetOptionA, FakeSetOption);
    XFER_FAKE(InternetSetOptionExA, FakeSetOptionEx);
    XFER_FAKE(InternetReadFile, FakeRead);
    XFER_FAKE(InternetQueryDataAvailable, FakeQueryData);
    XFER_FAKE(InternetCloseHandle, FakeClose);
    XFER_FAKE(InternetGetLastResponseInfoA, FakeLastResponse);
    XFER_FAKE(PostMessageA, FakePostMessage);
    XFER_FAKE(IsWindow, FakeIsWindow);
    XFER_FAKE(CreateFileW, FakeCreateFile);
    XFER_FAKE(WriteFile, FakeWrite);
    XFER_FAKE(GetTickCount, FakeTickCount);
    XFER_FAKE(TerminateThread, CountingTerminate);
    XFER_FAKE(RegOpenKeyA, NoKey);
    XFER_FAKE(RegOpenKeyExA, NoKeyEx);
};

// --- An engine that runs its own worker (the engine tests) -----------------

// An engine of its own per test, with chosen connection options (the
// defaults, in FTP or URL mode; a test may change them before it opens).
struct EngineUnderTest {
    explicit EngineUnderTest(int ftpMode = 0) : options(ModeOptions(ftpMode)), engine(queue, options) {}
    ~EngineUnderTest() {
        engine.Close();
        queue.ClearJobs();
    }
    static ConnectionOptions ModeOptions(int ftpMode) {
        ConnectionOptions chosen;
        chosen.mode = ftpMode ? ConnectionMode::Ftp : ConnectionMode::Url;
        return chosen;
    }
    JobQueue queue;
    ConnectionOptions options;
    TransferEngine engine;
};

// Polls until the engine reaches a state (the worker runs on its own).
inline bool WaitForState(TransferEngine &engine, int wanted, DWORD ms = 5000) {
    for (DWORD waited = 0; waited < ms; waited += 5) {
        if (engine.GetState() == wanted) return true;
        Sleep(5);
    }
    return engine.GetState() == wanted;
}

constexpr char kNoSettings[] = "C:\\xfer-unit-no-such-settings.ini";

// A settings file whose section "main" names a server (the scripted network
// answers for it), written once per test program.
inline const char *UnitSettings() {
    static const std::string path = [] {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        std::string file = std::string(temp) + "xfer-unit-" + std::to_string(GetCurrentProcessId()) + ".ini";
        auto encoded = [](const std::string &plain) {
            std::vector<char> out(static_cast<size_t>(EncodedLength(static_cast<int>(plain.size()))) + 1);
            Encode5Bit(out.data(), static_cast<int>(out.size()), plain.data(), static_cast<int>(plain.size()));
            return std::string(out.data());
        };
        WritePrivateProfileStringA(encoded("main").c_str(), encoded("Server").c_str(),
                                   encoded("files.example").c_str(), file.c_str());
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());
        return file;
    }();
    return path.c_str();
}

// --- One download on the test's own thread (the download tests) -----------

// A file on disk, for set-up and checks (FileExists: support/test_files.h).
inline void WriteText(const std::string &path, const std::string &text) { ASSERT_TRUE(WriteBytes(path, text)) << path; }
inline std::string ReadText(const std::string &path) {
    std::string text;
    return ReadBytes(path, text) ? text : "<missing>";
}
// A fresh, empty directory for one test's files, in the tests' shared
// scratch tree (support/test_files.h), named after the test.
inline std::string FreshDirectory(const std::string &name) {
    const std::string dir = WindowsPath(std::string(XFER_BINARY_DIR) + "/test-tmp/unit." + name);
    RemoveTree(dir);
    MakeDirectories(dir);
    return dir;
}
// Bytes that differ from block to block, so a lost or doubled block shows.
inline std::string Pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 2048) % 26);
    return text;
}

// An engine in the state the worker hands it to the download: job taken,
// session (and in FTP mode the connection) open, a host window. The script
// starts empty: no data, a pinned clock.
class DownloadFixture : public ::testing::Test {
protected:
    DownloadFixture() : fake_(Script{}), net(fake_.script), engine(queue, options) {
        g_engine = &engine;
        engine.Handles().InternetSession() = kSession;
        engine.Handles().FtpConnection() = kConnection;
        SessionOf(engine).hostWindow = kHostWindow;
        engine.Status().SetState(XFER_STATE_JOB);
        engine.Status().OverrideResult(XFER_OK);
        engine.Status().Cancel().Clear();
        CancelEventOf(engine) = nullptr;
        WorkerOf(engine).proxyPassword = nullptr;
        WorkerOf(engine).proxyPasswordTried = true;
        std::strcpy(SessionOf(engine).server, "files.example.org");
        std::strcpy(SessionOf(engine).userName, "ann");
        std::strcpy(SessionOf(engine).password, "pw");
    }
    ~DownloadFixture() override {
        // The fake's handles are given up, not closed.
        engine.Handles().InternetSession().release();
        engine.Handles().FtpConnection().release();
        engine.Handles().RemoteFile().release();
        engine.Handles().HttpConnection().release();
        engine.Status().SetState(XFER_STATE_CLOSED);
        g_engine = nullptr;
    }

    void UrlMode() { options.mode = ConnectionMode::Url; }
    void HttpMode(INTERNET_PORT port = 8080) {
        options.mode = ConnectionMode::Second;
        options.httpPort = port;
    }
    std::vector<DWORD> ProgressTotals() const {
        std::vector<DWORD> totals;
        for (const Posted &p : net.posted) {
            if (p.message == XFER_MSG_FILE_PROGRESS) totals.push_back(static_cast<DWORD>(p.lParam));
        }
        return totals;
    }
    bool Closed(HINTERNET handle) const {
        for (HINTERNET h : net.closed) {
            if (h == handle) return true;
        }
        return false;
    }

private:
    FakePlatform fake_;

protected:
    Script &net;
    JobQueue queue;
    // The engine's options, the defaults in FTP mode; a test changes them
    // as it needs.
    ConnectionOptions options;
    TransferEngine engine;
};

} // namespace xfer::test
