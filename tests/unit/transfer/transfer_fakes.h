// A scripted server side for one download: the WinINet calls, the host
// window and a few file calls are replaced through the platform table while
// a DownloadFixture lives. Downloads run on the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/transfer_engine.h"
#include "platform/sys_calls.h"
#include "engine/job_queue.h"

namespace xfer::testing {

using platform::SysCalls;
using platform::SysOverride;

// Makes a member named after the call with an underscore added: XFER_FAKE(WriteFile, FakeWrite)
// declares WriteFile_. The type comes from the table entry through decltype, so it is not spelled
// out a second time. The braces are needed because a default member initializer cannot use
// parentheses.
#define XFER_FAKE(name, fn) SysOverride<decltype(SysCalls::name)> name##_{&SysCalls::name, &fn}

// Made-up values that the fakes only hand out and compare, never dereference. They differ from
// each other so that the list of closed handles tells which one was closed. Both the URL route and
// the HTTP route give out kRequest.
const HWND kHost = reinterpret_cast<HWND>(0x4321);
const HINTERNET kSession = reinterpret_cast<HINTERNET>(0x2001);
const HINTERNET kFtp = reinterpret_cast<HINTERNET>(0x2002);
const HINTERNET kSearch = reinterpret_cast<HINTERNET>(0x2003);
const HINTERNET kFtpFile = reinterpret_cast<HINTERNET>(0x2004);
const HINTERNET kRequest = reinterpret_cast<HINTERNET>(0x2005);
const HINTERNET kHttp = reinterpret_cast<HINTERNET>(0x2006);

struct Posted {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Posted &o) const { return message == o.message && wParam == o.wParam && lParam == o.lParam; }
};
// Used by the test library when a comparison fails. The message prints as its distance from
// WM_USER, and wParam as a signed int so that a negative code reads as one.
inline std::ostream &operator<<(std::ostream &os, const Posted &p) {
    return os << "{" << p.message - WM_USER << ", " << static_cast<int>(p.wParam) << ", " << p.lParam << "}";
}
// Takes signed 64-bit values so that a test can write -1 directly; the casts are needed because
// the braces would refuse a narrowing conversion.
inline Posted Msg(UINT message, long long wParam, long long lParam) {
    return {message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)};
}

// Script and record in one: a test sets the answers before the download and reads the counters and
// lists afterwards. The fields have no lock, which holds only as long as the fakes run on the
// thread of the test.
struct Net {
    // FTP
    bool listFound = true;
    // The two halves of one 64-bit size, as the find data has them: low 0 with high 1 means
    // 4294967296 bytes.
    DWORD listSize = 0, listSizeHigh = 0;
    DWORD listError = 0;
    int listCalls = 0;
    bool ftpOpens = true;
    bool cancelOnOpen = false; // a cancel comes in as the remote file opens
    int ftpOpenCalls = 0;
    DWORD ftpOpenFlags = 0;
    // Commands sent with FtpCommandA. A server without SIZE unless sizeKnown
    // (then SIZE answers from the listing: "213 <size>", or 550 when the
    // listing would not find the file); sizeReply, when set, is the answer.
    std::vector<std::string> commands;
    bool sizeKnown = false;
    std::string sizeReply;
    bool typeRefused = false;
    std::string commandReply; // what InternetGetLastResponseInfoA gives next
    // Chooses the source for FakeLastResponse: the command's reply while this is set, finalReply
    // otherwise. A later find, file open or URL open clears it.
    bool commandReplyPending = false;
    // URL route
    DWORD urlError = 0; // InternetOpenUrlA fails with it when non-zero
    int urlCalls = 0;
    std::string url, urlHeaders;
    DWORD urlFlags = 0;
    // HTTP route
    DWORD connectError = 0, openRequestError = 0, sendError = 0;
    // Counts calls to FakeConnect, the refused ones included. Each error above fails its own step
    // when it is not zero.
    int connectCalls = 0;
    std::string host, verb, object, sentHeaders;
    INTERNET_PORT port = 0;
    DWORD service = 0, requestFlags = 0;
    // Status, proxy authentication
    std::vector<DWORD> statuses; // one per query; the last repeats; empty: query fails
    // Doubles as the index into statuses. With {407, 200} the first query gives 407, and the
    // second and all later ones give 200.
    size_t statusQueries = 0;
    bool lengthKnown = false;
    DWORD contentLength = 0;
    // Counts only when lengthKnown is set; it allows a text that no DWORD could produce.
    std::string lengthText;       // Content-Length as sent, when not just contentLength
    std::string transferEncoding; // empty: none
    std::vector<std::string> locations; // one per redirect answered; empty: no Location
    size_t locationQueries = 0;
    // Each request sent with its headers: "host:port object|headers".
    std::vector<std::string> requests;
    // Sends without headers, which FakeSend takes as a repeat of the request already open.
    int resends = 0;
    bool resendFails = false;
    std::vector<std::pair<DWORD, std::string>> options;
    std::vector<std::pair<DWORD, DWORD>> timeouts;
    // Data
    std::string data;
    size_t offset = 0;
    int reads = 0;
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
    // Stays -1 when no read took place, since FakeRead fills it and writingPathSeen at the first
    // one.
    int stateSeen = -1;
    // Files
    int writes = 0;
    // Both are 1-based write numbers. Zero never matches, because FakeWrite counts up before it
    // compares.
    int shortWriteAt = 0, failWriteAt = 0;
    bool createFails = false;
    std::vector<std::string> createdPaths;
    // Host window and handles
    std::vector<Posted> posted;
    // In closing order and with repeats kept, so a handle closed twice appears twice.
    std::vector<HINTERNET> closed;
    // The clock stands still unless a test moves it: progress messages then
    // come only with the final total.
    bool pinClock = true;
    DWORD clock = 1000;
    DWORD clockPerRead = 0; // added to the pinned clock by each read
};

// The API signatures leave no room for a pointer to the test, so the fakes reach it through these
// two. The fixture sets them in its constructor and clears them in its destructor. Only one
// fixture may live at a time, and a fake called outside that life would dereference null.
inline Net *g_net = nullptr;
inline TransferEngine *g_engine = nullptr;

inline HINTERNET WINAPI FakeFtpFind(HINTERNET, LPCSTR, LPWIN32_FIND_DATAA found, DWORD, DWORD_PTR) {
    ++g_net->listCalls;
    g_net->commandReplyPending = false; // later replies take its place
    if (!g_net->listFound) {
        SetLastError(g_net->listError);
        return nullptr;
    }
    // Everything but the size reads as zero or empty, the file name and attributes included, so a
    // test cannot lean on those fields.
    ZeroMemory(found, sizeof *found);
    found->nFileSizeLow = g_net->listSize;
    found->nFileSizeHigh = g_net->listSizeHigh;
    return kSearch;
}
inline HINTERNET WINAPI FakeFtpOpen(HINTERNET, LPCSTR, DWORD, DWORD flags, DWORD_PTR) {
    ++g_net->ftpOpenCalls;
    g_net->commandReplyPending = false; // later replies take its place
    g_net->ftpOpenFlags = flags;
    if (!g_net->ftpOpens) {
        // The code by which WinINet says that the server's own text can be fetched with
        // InternetGetLastResponseInfoA. The pending command reply was dropped above, so that query
        // now yields finalReply.
        SetLastError(ERROR_INTERNET_EXTENDED_ERROR);
        return nullptr;
    }
    // The open still succeeds, so the engine holds a remote file that it has to close although the
    // cancel is already in.
    if (g_net->cancelOnOpen) g_engine->cancelRequested = 1;
    return kFtpFile;
}
inline BOOL WINAPI FakeFtpCommand(HINTERNET, BOOL, DWORD, LPCSTR command, DWORD_PTR, HINTERNET *) {
    const std::string text = command;
    g_net->commands.push_back(text);
    std::string reply;
    if (text == "TYPE I") {
        reply = g_net->typeRefused ? "504 Type not implemented." : "200 Type set to: Binary.";
    } else if (text.rfind("SIZE ", 0) == 0) {
        // Widened before the shift, because shifting a 32-bit DWORD by 32 is undefined.
        const unsigned long long listed = (static_cast<unsigned long long>(g_net->listSizeHigh) << 32) | g_net->listSize;
        // The first match wins: a scripted sizeReply beats sizeKnown, and only a server that knows
        // SIZE looks at the listing. With sizeKnown set, a found file of 5000 bytes answers "213
        // 5000".
        reply = !g_net->sizeReply.empty() ? g_net->sizeReply
                : !g_net->sizeKnown      ? "502 Command not implemented."
                : g_net->listFound       ? "213 " + std::to_string(listed)
                                         : "550 No such file or directory.";
    } else {
        reply = "500 Unknown command.";
    }
    // Kept for successes as well as failures, since a successful SIZE carries its number only in
    // this text.
    g_net->commandReply = reply;
    g_net->commandReplyPending = true;
    // FTP replies that begin with 4 or 5 are failures: "213 5000" returns TRUE, "550 ..." returns
    // FALSE. The reply is never empty here, as each branch above sets a text.
    if (reply[0] >= '4') {
        SetLastError(ERROR_INTERNET_EXTENDED_ERROR);
        return FALSE;
    }
    return TRUE;
}
inline HINTERNET WINAPI FakeOpenUrl(HINTERNET, LPCSTR url, LPCSTR headers, DWORD length, DWORD flags, DWORD_PTR) {
    ++g_net->urlCalls;
    g_net->commandReplyPending = false; // later replies take its place
    g_net->url = url;
    // The marker tells a null header pointer from an empty block. The length is used as given, so
    // the caller must pass the real character count.
    g_net->urlHeaders = headers != nullptr ? std::string(headers, length) : std::string("<none>");
    g_net->urlFlags = flags;
    if (g_net->urlError != 0) {
        SetLastError(g_net->urlError);
        return nullptr;
    }
    return kRequest;
}
inline HINTERNET WINAPI FakeConnect(HINTERNET, LPCSTR host, INTERNET_PORT port, LPCSTR, LPCSTR, DWORD service,
                                    DWORD, DWORD_PTR) {
    ++g_net->connectCalls;
    // FakeSend labels each request with this host and port, so they always name the server
    // connected to last. They are recorded before a scripted error, so a refused connect leaves
    // them too.
    g_net->host = host;
    g_net->port = port;
    g_net->service = service;
    if (g_net->connectError != 0) {
        SetLastError(g_net->connectError);
        return nullptr;
    }
    return kHttp;
}
inline HINTERNET WINAPI FakeOpenRequest(HINTERNET, LPCSTR verb, LPCSTR object, LPCSTR, LPCSTR, LPCSTR *, DWORD flags,
                                        DWORD_PTR) {
    g_net->verb = verb;
    g_net->object = object;
    g_net->requestFlags = flags;
    if (g_net->openRequestError != 0) {
        SetLastError(g_net->openRequestError);
        return nullptr;
    }
    return kRequest;
}
inline BOOL WINAPI FakeSend(HINTERNET, LPCSTR headers, DWORD length, LPVOID, DWORD) {
    // Headers mark a new request, and a null pointer marks a resend. The two fail separately:
    // sendError touches only the first kind, resendFails only the second.
    if (headers != nullptr) {
        g_net->sentHeaders = std::string(headers, length);
        g_net->requests.push_back(g_net->host + ":" + std::to_string(g_net->port) + " " + g_net->object + "|" +
                                  g_net->sentHeaders);
        if (g_net->sendError != 0) {
            SetLastError(g_net->sendError);
            return FALSE;
        }
        return TRUE;
    }
    ++g_net->resends;
    if (g_net->resendFails) {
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
    // The size works in two ways, as in WinINet: on a short buffer it returns the room needed with
    // the terminator, on success the length without it. For "1234" a size of 4 fails and comes
    // back as 5, while a size of 5 succeeds and comes back as 4.
    if (text.size() + 1 > *size) {
        *size = static_cast<DWORD>(text.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *size = static_cast<DWORD>(text.size());
    return TRUE;
}
inline BOOL WINAPI FakeQuery(HINTERNET, DWORD level, LPVOID buffer, LPDWORD size, LPDWORD) {
    if (level == HTTP_QUERY_CONTENT_LENGTH) {
        // Without lengthKnown the text is empty, which AnswerText turns into a header that was not
        // sent. A length of 0 is different: it is sent as "0".
        const std::string text = !g_net->lengthKnown           ? std::string()
                                 : !g_net->lengthText.empty() ? g_net->lengthText
                                                              : std::to_string(g_net->contentLength);
        return AnswerText(text, buffer, size);
    }
    if (level == HTTP_QUERY_TRANSFER_ENCODING) return AnswerText(g_net->transferEncoding, buffer, size);
    if (level == HTTP_QUERY_LOCATION) {
        // Each query uses up one entry, even one that fails on a short buffer. Past the end the
        // header counts as not sent.
        const size_t i = g_net->locationQueries++;
        return AnswerText(i < g_net->locations.size() ? g_net->locations[i] : std::string(), buffer, size);
    }
    // Any other query ends up here and fails the test, but is still answered as a status. The 4
    // bytes are the DWORD that the number flag asks for.
    EXPECT_EQ(level, static_cast<DWORD>(HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER));
    EXPECT_EQ(*size, 4u);
    if (g_net->statuses.empty()) {
        SetLastError(ERROR_HTTP_INVALID_QUERY_REQUEST);
        return FALSE;
    }
    const size_t i = g_net->statusQueries++;
    *static_cast<DWORD *>(buffer) = g_net->statuses[i < g_net->statuses.size() ? i : g_net->statuses.size() - 1];
    return TRUE;
}
inline BOOL WINAPI FakeSetOption(HINTERNET, DWORD option, LPVOID value, DWORD length) {
    // Copied as raw bytes of the stated length, so the record outlives the caller's buffer and
    // shows whether a terminator was counted in.
    g_net->options.emplace_back(option, std::string(static_cast<const char *>(value), length));
    return TRUE;
}
inline BOOL WINAPI FakeSetOptionEx(HINTERNET, DWORD option, LPVOID value, DWORD length, DWORD flags) {
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(flags, 0u);
    g_net->timeouts.emplace_back(option, *static_cast<DWORD *>(value));
    return TRUE;
}
inline BOOL WINAPI FakeRead(HINTERNET, LPVOID buffer, DWORD size, LPDWORD got) {
    const int n = ++g_net->reads;
    // Taken in the middle of the transfer, because the test's thread is inside the download and
    // cannot look for itself.
    if (n == 1) {
        g_net->writingPathSeen = g_engine->writingPath;
        g_net->stateSeen = g_engine->state.load();
    }
    // A failed read is counted but leaves no entry in readSizes, moves neither the data nor the
    // clock, and does not set the byte count. Only this one read fails; a later one would go on
    // from the same offset.
    if (n == g_net->readFailAt) {
        if (g_net->cancelBeforeFailing) g_engine->cancelRequested = 1;
        SetLastError(g_net->readError);
        return FALSE;
    }
    g_net->readSizes.push_back(size);
    g_net->clock += g_net->clockPerRead;
    EXPECT_LE(size, g_engine->blockSize);
    // Hands out the data in pieces of the size asked for. With 5000 bytes and reads of 2048 the
    // counts are 2048, 2048, 904 and then 0; success with a count of 0 is how InternetReadFile
    // marks the end.
    const size_t left = g_net->data.size() - g_net->offset;
    const DWORD count = static_cast<DWORD>(left < size ? left : size);
    std::memcpy(buffer, g_net->data.data() + g_net->offset, count);
    g_net->offset += count;
    *got = count;
    // The cancel comes after the bytes are delivered, so the caller gets a full, successful read
    // and a cancel together.
    if (n == g_net->cancelAt) {
        if (g_net->cancelBySignal) {
            g_engine->SignalCancel();
        } else {
            g_engine->cancelRequested = 1;
        }
    }
    return TRUE;
}
inline BOOL WINAPI FakeQueryData(HINTERNET, LPDWORD held, DWORD, DWORD_PTR) {
    ++g_net->dataQueries;
    // Only looks ahead: the offset stays, so asking twice gives the same answer. With 10000 bytes
    // left and the default limit it reports 8192, and at the end of the data 0.
    const size_t left = g_net->data.size() - g_net->offset;
    *held = static_cast<DWORD>(left < g_net->heldAtOnce ? left : g_net->heldAtOnce);
    return TRUE;
}
inline BOOL WINAPI FakeClose(HINTERNET handle) {
    g_net->closed.push_back(handle);
    return TRUE;
}
inline BOOL WINAPI FakeLastResponse(LPDWORD error, LPSTR buffer, LPDWORD length) {
    // The reply to an FtpCommandA comes first; replyQueries counts the
    // queries for a transfer's final reply.
    if (g_net->commandReplyPending) {
        g_net->commandReplyPending = false;
        const std::string &reply = g_net->commandReply;
        *error = ERROR_INTERNET_EXTENDED_ERROR;
        if (*length <= reply.size()) {
            *length = static_cast<DWORD>(reply.size() + 1);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(buffer, reply.c_str(), reply.size() + 1);
        *length = static_cast<DWORD>(reply.size());
        return TRUE;
    }
    ++g_net->replyQueries;
    g_net->replyAfterClose = false;
    // Worked out anew at each query, so it describes the last one. Only kRequest counts; a closed
    // FTP file or connection does not set it.
    for (HINTERNET h : g_net->closed) g_net->replyAfterClose |= h == kRequest;
    *error = 0;
    if (g_net->finalReply.empty()) {
        SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
        return FALSE;
    }
    // The room must include the terminator, hence "<=". The default reply has 22 characters, so a
    // buffer of 22 fails and is told 23.
    if (*length <= g_net->finalReply.size()) {
        *length = static_cast<DWORD>(g_net->finalReply.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, g_net->finalReply.c_str(), g_net->finalReply.size() + 1);
    *length = static_cast<DWORD>(g_net->finalReply.size());
    return TRUE;
}
inline BOOL WINAPI FakePost(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    g_net->posted.push_back({message, wParam, lParam});
    return TRUE;
}
inline HANDLE WINAPI FakeCreateFile(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                    DWORD disposition, DWORD attributes, HANDLE templ) {
    // Recorded before the scripted failure, so a path that could not be created is listed as well.
    g_net->createdPaths.push_back(path);
    if (g_net->createFails) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    EXPECT_EQ(access, static_cast<DWORD>(GENERIC_WRITE));
    EXPECT_EQ(disposition, static_cast<DWORD>(CREATE_ALWAYS));
    // Calls the system directly and not through the table, which would lead back here. The file is
    // real, so a test can read back what the download wrote.
    return CreateFileA(path, access, share, security, disposition, attributes, templ);
}
inline BOOL WINAPI FakeWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    const int n = ++g_net->writes;
    if (n == g_net->failWriteAt) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    // Leaves off the last byte but still returns TRUE; only the written count shows the loss, as a
    // partial write does on a real system.
    if (n == g_net->shortWriteAt) size -= 1;
    return WriteFile(file, data, size, written, overlapped);
}
inline DWORD WINAPI FakeTick() { return g_net->pinClock ? g_net->clock : GetTickCount(); }

// A file on disk, for set-up and checks.
inline bool Exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
inline void WriteText(const std::string &path, const std::string &text) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // This leaves only the helper, not the test that called it, so the test goes on after a
    // failure here.
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
}
inline std::string ReadText(const std::string &path) {
    // Sharing for reading only makes the open fail while another handle still has the file open
    // for writing. A download that left its file open therefore shows up as "<missing>".
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // An ASSERT needs a function that returns void, so a failed open is reported through this
    // text. An empty file gives "" and stays distinct.
    if (f == INVALID_HANDLE_VALUE) return "<missing>";
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(f);
    return text;
}
// A fresh, empty directory under the Windows temp directory.
inline std::string FreshDirectory(const std::string &name) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // No separator is added after the temp path, because GetTempPathA ends it with a backslash.
    // The result has none at its end, so callers add their own.
    std::string dir = std::string(temp) + "xfer-transfer-" + name;
    // Fails when an earlier run left the directory behind; the result is ignored because the loop
    // below then deletes the old files.
    CreateDirectoryA(dir.c_str(), nullptr);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            // The entries "." and ".." carry the directory attribute, so this check passes over
            // them as well.
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                DeleteFileA((dir + "\\" + found.cFileName).c_str());
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    return dir;
}
// Bytes that differ from block to block, so a lost or doubled block shows.
inline std::string Pattern(size_t size) {
    std::string text(size, '\0');
    // Within a block the letters step by 7 and repeat every 26 bytes; i / 2048 shifts them by one
    // more per block. Offsets 0, 2048 and 4096 give 'a', 'l' and 'w', and the starts of blocks
    // repeat only after 26 blocks.
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 2048) % 26);
    return text;
}

// An engine in the state the worker hands it to the download: job taken,
// session (and in FTP mode the connection) open, a host window.
class DownloadFixture : public ::testing::Test {
protected:
    // The fakes are already in the table when the engine is built, but g_net is set only in this
    // body. The engine's constructor must therefore not reach a fake.
    DownloadFixture() : engine(queue) {
        g_net = &net;
        g_engine = &engine;
        engine.internetSession = kSession;
        engine.ftpConnection = kFtp;
        engine.ftpMode = 1;
        engine.secondMode = 0;
        engine.hostWindow = kHost;
        engine.state = XFER_STATE_JOB;
        engine.lastResult = XFER_OK;
        engine.cancelRequested = 0;
        engine.cancelSignalled = 0;
        engine.cancelEvent = nullptr;
        // The defaults, whatever the test machine's registry holds.
        engine.progressInterval = kDefaultProgressInterval;
        engine.blockSize = kBlockSize;
        engine.proxyUserName = nullptr;
        engine.proxyPassword = nullptr;
        engine.proxyPasswordTried = true;
        std::strcpy(engine.server, "files.example.org");
        std::strcpy(engine.userName, "ann");
        std::strcpy(engine.password, "pw");
    }
    ~DownloadFixture() override {
        // The engine is destroyed after this body, when g_net is null again but the fakes are
        // still in place. Taking the made-up handles out first leaves its destructor none of them
        // to close.
        engine.internetSession = nullptr;
        engine.ftpConnection = nullptr;
        engine.remoteFile = nullptr;
        engine.httpConnection = nullptr;
        engine.state = XFER_STATE_CLOSED;
        g_engine = nullptr;
        g_net = nullptr;
    }

    // Two flags pick the route: ftpMode 1 is FTP as the constructor sets it, both 0 is the URL
    // route, and secondMode 1 with ftpMode 0 is HTTP. Call this or HttpMode before the download
    // starts.
    void UrlMode() { engine.ftpMode = 0; }
    void HttpMode(INTERNET_PORT port = 8080) {
        engine.ftpMode = 0;
        engine.secondMode = 1;
        engine.httpPort = port;
    }
    std::vector<DWORD> ProgressTotals() const {
        std::vector<DWORD> totals;
        for (const Posted &p : net.posted) {
            // The cast to DWORD keeps a total of 2 GB or more positive where LPARAM is a signed
            // 32-bit value.
            if (p.message == XFER_MSG_FILE_PROGRESS) totals.push_back(static_cast<DWORD>(p.lParam));
        }
        return totals;
    }
    // True for one close or several; to check for a double close, count the entries in net.closed.
    bool Closed(HINTERNET handle) const {
        for (HINTERNET h : net.closed) {
            if (h == handle) return true;
        }
        return false;
    }

    Net net;

private:
    // Installed in this order and removed in reverse. A table entry not named here keeps the call
    // it had, so a new call in the download code goes to the real system until a fake is added.
    XFER_FAKE(FtpFindFirstFileA, FakeFtpFind);
    XFER_FAKE(FtpOpenFileA, FakeFtpOpen);
    XFER_FAKE(FtpCommandA, FakeFtpCommand);
    XFER_FAKE(InternetOpenUrlA, FakeOpenUrl);
    XFER_FAKE(InternetConnectA, FakeConnect);
    XFER_FAKE(HttpOpenRequestA, FakeOpenRequest);
    XFER_FAKE(HttpSendRequestA, FakeSend);
    XFER_FAKE(HttpQueryInfoA, FakeQuery);
    XFER_FAKE(InternetSetOptionA, FakeSetOption);
    XFER_FAKE(InternetSetOptionExA, FakeSetOptionEx);
    XFER_FAKE(InternetReadFile, FakeRead);
    XFER_FAKE(InternetQueryDataAvailable, FakeQueryData);
    XFER_FAKE(InternetCloseHandle, FakeClose);
    XFER_FAKE(InternetGetLastResponseInfoA, FakeLastResponse);
    XFER_FAKE(PostMessageA, FakePost);
    XFER_FAKE(CreateFileA, FakeCreateFile);
    XFER_FAKE(WriteFile, FakeWrite);
    XFER_FAKE(GetTickCount, FakeTick);

protected:
    // Must stay above engine, which is built from it: members are constructed in the order
    // declared and destroyed in reverse, so the queue outlives the engine. Both stand below the
    // fakes for the same reason.
    JobQueue queue;
    TransferEngine engine;
};

} // namespace xfer::testing
