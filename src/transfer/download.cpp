// The download of one queued file: its expected size, the local path, the
// disk check, the remote side by one of three routes, and the copy into the
// local file, which replaces an older one only once the data is there.
#include <windows.h>
#include <wininet.h>

#include <cstdint>

#include "engine/transfer_engine.h"
#include "platform/heap.h"
#include "platform/sys_calls.h"
#include "platform/tick_deadline.h"
#include "config/install_path.h"
#include "config/server_text.h"
#include "transfer/disk_space_check.h"
#include "transfer/ftp_size.h"
#include "transfer/local_path.h"
#include "transfer/redirect.h"
#include "transfer/url_parts.h"

namespace xfer {

using platform::sys;

namespace {

// A route's answer when the remote file is open in remoteFile.
constexpr int kRemoteOpen = 1;
// The status check's answer when the server sent the request elsewhere.
constexpr int kRedirected = 2;
// Redirects followed for one file; one more fails it (a server that sends
// every request to itself would otherwise hold the worker for good).
constexpr int kMaxRedirects = 5;

// A directory and a name of 260 characters together, the backslash between
// them and the terminator.
constexpr int kLocalPathSize = kPathSize + 2;
constexpr DWORD kSizeOutsideFtp = 15000;
constexpr DWORD kDeadlineMove = 240000;
constexpr DWORD kTransferTimeout = 180000;
constexpr DWORD kFtpFlags = FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD;
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
constexpr DWORD kStatusQuery = HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER;

constexpr char kFixedHeaders[] = "Accept: */*\r\n";
constexpr char kExtraHeaderName[] = "X-Xfer-Client: ";
constexpr char kLineEnd[] = "\r\n";
constexpr char kAuthorizationName[] = "Authorization: Basic ";

bool IsSet(const char *text) { return text != nullptr && text[0] != '\0'; }

// Wipes a buffer that held a password when the call leaves, on every path.
class WipeOnExit {
public:
    WipeOnExit(void *buffer, SIZE_T size) : buffer_(buffer), size_(size) {}
    ~WipeOnExit() { SecureZeroMemory(buffer_, size_); }
    WipeOnExit(const WipeOnExit &) = delete;
    WipeOnExit &operator=(const WipeOnExit &) = delete;

private:
    void *buffer_;
    SIZE_T size_;
};

void FreeSecret(char *block) {
    if (block == nullptr) return;
    SecureZeroMemory(block, static_cast<SIZE_T>(sys.lstrlenA(block)));
    platform::HeapDelete(block);
}

// Each handle is taken by exchange: the host's teardown may close them too.
void CloseRemote(TransferEngine &engine) {
    HINTERNET request = engine.remoteFile.exchange(nullptr);
    if (request != nullptr) sys.InternetCloseHandle(request);
    HINTERNET connection = engine.httpConnection.exchange(nullptr);
    if (connection != nullptr) sys.InternetCloseHandle(connection);
}

// Result when InternetOpenUrlA fails.
int UrlOpenFailure(DWORD error) {
    switch (error) {
    case ERROR_INTERNET_EXTENDED_ERROR:
    case ERROR_INTERNET_INVALID_URL:
    case ERROR_INTERNET_INVALID_OPTION:
    case ERROR_INTERNET_BAD_OPTION_LENGTH:
    case ERROR_INTERNET_INCORRECT_USER_NAME:
    case ERROR_INTERNET_INCORRECT_PASSWORD:
    case ERROR_INTERNET_INVALID_OPERATION:
        return XFER_E_LOGIN;
    default:
        return XFER_E_REMOTE_FILE;
    }
}

// Result when a request ends without an open remote file.
int NoRemoteFailure(DWORD error) {
    switch (error) {
    case ERROR_INTERNET_OUT_OF_HANDLES:
    case ERROR_INTERNET_TIMEOUT:
    case ERROR_INTERNET_EXTENDED_ERROR:
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
    case ERROR_INTERNET_LOGIN_FAILURE:
    case ERROR_INTERNET_CANNOT_CONNECT:
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_INTERNET_CONNECTION_RESET:
    case ERROR_FTP_TRANSFER_IN_PROGRESS:
    case ERROR_FTP_DROPPED:
        return XFER_E_NO_CONNECTION;
    default:
        return XFER_E_REMOTE_FILE;
    }
}

// The local path: directory, a backslash unless it ends in one, the name;
// or the name alone, into kLocalPathSize bytes. XFER_OK, -108 or -18, with
// nothing on disk touched.
int BuildLocalPath(const char *remoteName, const char *localDirectory, char *localPath) {
    if (IsSet(localDirectory)) {
        if (!RemoteNameStaysInside(remoteName)) return XFER_E_LOCAL_DIR;
        if (!CheckLocalDirectory(localDirectory)) return XFER_E_LOCAL_DIR;
        if (sys.lstrlenA(remoteName) + sys.lstrlenA(localDirectory) > kPathSize) return XFER_E_PATH_TOO_LONG;
        sys.lstrcpyA(localPath, localDirectory);
        AppendPathPart(localPath, remoteName, kLocalPathSize);
    } else {
        if (sys.lstrlenA(remoteName) > kPathSize) return XFER_E_PATH_TOO_LONG;
        sys.lstrcpyA(localPath, remoteName);
    }
    return XFER_OK;
}

// Called only once the remote file is open and its data is about to be
// written: a job that fails before that keeps the older copy.
void RemoveOldFile(const char *localPath) {
    WIN32_FIND_DATAA found;
    HANDLE search = sys.FindFirstFileA(localPath, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    sys.FindClose(search);
    // A directory standing there is not removed; the creation then fails.
    sys.DeleteFileA(localPath);
}

// The fixed header text and the extra header, replacing the last block.
void BuildRequestHeaders(TransferEngine &engine) {
    platform::HeapDelete(engine.requestHeaders);
    engine.requestHeaders = nullptr;
    const char *extra = engine.extraHeader;
    int size = sys.lstrlenA(kFixedHeaders) + 8;
    if (IsSet(extra)) size += sys.lstrlenA(kExtraHeaderName) + sys.lstrlenA(extra) + sys.lstrlenA(kLineEnd);
    auto *block = static_cast<char *>(platform::HeapNew(static_cast<std::size_t>(size)));
    if (block == nullptr) return;
    sys.lstrcpyA(block, kFixedHeaders);
    if (IsSet(extra)) {
        sys.lstrcatA(block, kExtraHeaderName);
        sys.lstrcatA(block, extra);
        sys.lstrcatA(block, kLineEnd);
    }
    engine.requestHeaders = block;
}

// The status of the request in remoteFile, answering a proxy's request for
// credentials once. pendingError: the platform error of a request that could
// not be made (remoteFile 0).
// statusRequired: the request is HTTP, whose answer always has a status; one
// that cannot be read is not taken for success (that would store whatever
// page came back, a proxy's refusal say, as the file).
// redirect: where the caller follows redirects itself, a redirect status is
// stored there and kRedirected returned; without it one fails the request.
int CheckStatus(TransferEngine &engine, DWORD pendingError, bool statusRequired, DWORD *redirect = nullptr) {
    bool credentialsSent = false;
    for (;;) {
        HINTERNET request = engine.remoteFile.load();
        if (request == nullptr) break;
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!sys.HttpQueryInfoA(request, kStatusQuery, &status, &size, nullptr)) {
            if (statusRequired) return XFER_E_REMOTE_FILE;
            status = 0;
        }
        if (status == 0 || status == HTTP_STATUS_OK) break;
        if (redirect != nullptr && IsRedirectStatus(status)) {
            *redirect = status;
            return kRedirected;
        }
        if (status != HTTP_STATUS_PROXY_AUTH_REQ) return XFER_E_REMOTE_FILE;
        if (credentialsSent || !IsSet(engine.proxyUserName)) return XFER_E_CONNECT;
        const char *proxyPassword = engine.ProxyPassword();
        if (!IsSet(proxyPassword)) return XFER_E_CONNECT;
        // The proxy options: the plain user name and password options
        // address the server, and the proxy would ask again.
        // Half of the credentials is no answer to give: the request would go
        // out in a state the Internet library does not expect (one crashed on
        // it), and the proxy would refuse it anyway.
        if (!sys.InternetSetOptionA(request, INTERNET_OPTION_PROXY_USERNAME, const_cast<char *>(engine.proxyUserName),
                                    static_cast<DWORD>(sys.lstrlenA(engine.proxyUserName))) ||
            !sys.InternetSetOptionA(request, INTERNET_OPTION_PROXY_PASSWORD, const_cast<char *>(proxyPassword),
                                    static_cast<DWORD>(sys.lstrlenA(proxyPassword)))) {
            return XFER_E_CONNECT;
        }
        credentialsSent = true;
        if (!sys.HttpSendRequestA(request, nullptr, 0, nullptr, 0)) return XFER_E_REMOTE_FILE;
    }
    if (engine.remoteFile.load() != nullptr) return kRemoteOpen;
    engine.lastPlatformError = pendingError;
    return NoRemoteFailure(pendingError);
}

// FTP route: the file over the run's FTP connection. kRemoteOpen, or 0 when
// the open fails (the URL route is tried then; its error is not kept).
int OpenOverFtp(TransferEngine &engine, const char *remoteName) {
    HINTERNET file = sys.FtpOpenFileA(engine.ftpConnection.load(), remoteName, GENERIC_READ, kFtpFlags, 0);
    engine.remoteFile = file;
    if (file == nullptr) return 0;
    // A binary transfer leaves the connection in binary mode.
    engine.ftpTypeBinary = true;
    return kRemoteOpen;
}

// URL route: one request for the URL already built.
int OpenUrl(TransferEngine &engine, const char *url) {
    BuildRequestHeaders(engine);
    const char *headers = engine.requestHeaders;
    DWORD flags = kRequestFlags;
    if (engine.UsePassiveFtp()) flags |= INTERNET_FLAG_PASSIVE;
    HINTERNET request = sys.InternetOpenUrlA(engine.internetSession.load(), url, headers,
                                             headers != nullptr ? static_cast<DWORD>(sys.lstrlenA(headers)) : 0,
                                             flags, 0);
    engine.remoteFile = request;
    if (request == nullptr) return UrlOpenFailure(sys.GetLastError());
    return CheckStatus(engine, 0, false);
}

// Base64 of length bytes into out (room for 4 * ((length + 2) / 3) + 1).
void EncodeBase64(const unsigned char *data, int length, char *out) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int o = 0;
    for (int i = 0; i < length; i += 3) {
        const int left = length - i;
        const unsigned group = (unsigned{data[i]} << 16) | (left > 1 ? unsigned{data[i + 1]} << 8 : 0u) |
                               (left > 2 ? unsigned{data[i + 2]} : 0u);
        out[o++] = kDigits[(group >> 18) & 63];
        out[o++] = kDigits[(group >> 12) & 63];
        out[o++] = left > 1 ? kDigits[(group >> 6) & 63] : '=';
        out[o++] = left > 2 ? kDigits[group & 63] : '=';
    }
    out[o] = '\0';
}

// The headers of an HTTP request: the engine's header block and, with a
// user name, Basic credentials. A heap block that holds the password; the
// caller wipes and frees it. nullptr when it cannot be made.
char *MakeHttpHeaders(TransferEngine &engine, const char *credentials) {
    const char *common = engine.requestHeaders != nullptr ? engine.requestHeaders : "";
    const int credentialsLength = sys.lstrlenA(credentials);
    const int encodedLength = 4 * ((credentialsLength + 2) / 3);
    const int size = sys.lstrlenA(common) + sys.lstrlenA(kAuthorizationName) + encodedLength +
                     sys.lstrlenA(kLineEnd) + 1;
    auto *headers = static_cast<char *>(platform::HeapNew(static_cast<std::size_t>(size)));
    if (headers == nullptr) return nullptr;
    sys.lstrcpyA(headers, common);
    if (IsSet(engine.userName)) {
        sys.lstrcatA(headers, kAuthorizationName);
        char *end = headers + sys.lstrlenA(headers);
        EncodeBase64(reinterpret_cast<const unsigned char *>(credentials), credentialsLength, end);
        sys.lstrcatA(headers, kLineEnd);
    }
    return headers;
}

// What an HTTP answer says of the length of its body.
struct HttpLength {
    bool known = false;
    uint64_t bytes = 0;
};

// One GET for path at origin, with the given header block; the answer's
// status checked as CheckStatus does, a redirect answered with kRedirected.
int SendHttpRequest(TransferEngine &engine, const HttpOrigin &origin, const char *path, const char *headers) {
    CloseRemote(engine);
    DWORD error = 0;
    HINTERNET connection = sys.InternetConnectA(engine.internetSession.load(), origin.host, origin.port, nullptr,
                                                nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    engine.httpConnection = connection;
    if (connection == nullptr) {
        error = sys.GetLastError();
    } else {
        // Certificates are verified as the platform does: no flag lowers that.
        // Redirects are followed here, not by the Internet library, which
        // would send the credentials on to wherever they lead.
        const DWORD flags = kRequestFlags | INTERNET_FLAG_NO_AUTO_REDIRECT | (origin.secure ? INTERNET_FLAG_SECURE : 0);
        HINTERNET request = sys.HttpOpenRequestA(connection, "GET", path, nullptr, nullptr, nullptr, flags, 0);
        engine.remoteFile = request;
        if (request == nullptr) {
            error = sys.GetLastError();
        } else if (!sys.HttpSendRequestA(request, headers, static_cast<DWORD>(sys.lstrlenA(headers)), nullptr, 0)) {
            error = sys.GetLastError();
            HINTERNET unsent = engine.remoteFile.exchange(nullptr);
            if (unsent != nullptr) sys.InternetCloseHandle(unsent);
        }
    }
    DWORD redirect = 0;
    return CheckStatus(engine, error, true, &redirect);
}

// A header of the open request as text into buffer. 1 when it is there, 0
// when the answer has none, XFER_E_REMOTE_FILE when it cannot be read (or
// does not fit, which no value that is usable here does).
int QueryHeaderText(TransferEngine &engine, DWORD header, char *buffer, DWORD size) {
    DWORD length = size;
    if (sys.HttpQueryInfoA(engine.remoteFile.load(), header, buffer, &length, nullptr)) {
        buffer[length < size ? length : size - 1] = '\0';
        return 1;
    }
    buffer[0] = '\0';
    return sys.GetLastError() == ERROR_HTTP_HEADER_NOT_FOUND ? 0 : XFER_E_REMOTE_FILE;
}

// Content-Length as 64 bits: the numeric query holds 32 and says nothing
// of a longer value, so a body cut short of a length beyond 4 GiB would pass.
// False for anything but decimal digits.
bool ParseLength(const char *text, uint64_t *bytes) {
    uint64_t value = 0;
    if (text[0] == '\0') return false;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        const auto digit = static_cast<uint64_t>(*c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *bytes = value;
    return true;
}

// HTTP route (second mode): a GET for path on the server's host at httpPort,
// with redirects followed by hand. The credentials go only to that server:
// a redirect elsewhere is followed without them. On success the length the
// server announced, if any, is in *length.
int OpenOverHttp(TransferEngine &engine, const char *path, HttpLength *length) {
    const int userLength = sys.lstrlenA(engine.userName);
    const int passwordLength = sys.lstrlenA(engine.password);
    const auto credentialsSize = static_cast<std::size_t>(userLength + passwordLength + 8);
    auto *credentials = static_cast<char *>(platform::HeapNew(credentialsSize));
    if (credentials == nullptr) return XFER_E_REMOTE_FILE;
    sys.lstrcpyA(credentials, engine.userName);
    sys.lstrcatA(credentials, ":");
    sys.lstrcatA(credentials, engine.password);

    BuildRequestHeaders(engine);
    char *headers = MakeHttpHeaders(engine, credentials);
    FreeSecret(credentials);
    if (headers == nullptr) return XFER_E_REMOTE_FILE;
    // Without the credentials, for any other server.
    const char *foreignHeaders = engine.requestHeaders != nullptr ? engine.requestHeaders : "";

    HttpOrigin configured;
    configured.secure = engine.httpTls != 0;
    configured.port = engine.httpPort;
    CopyServerHost(engine.server, configured.host, sizeof configured.host);

    HttpOrigin origin = configured;
    char target[kUrlSize];
    sys.lstrcpynA(target, path, kUrlSize);
    int opened = XFER_E_REMOTE_FILE;
    for (int redirects = 0;; ++redirects) {
        opened = SendHttpRequest(engine, origin, target, SameOrigin(origin, configured) ? headers : foreignHeaders);
        if (opened != kRedirected) break;
        // Each refusal leaves the request open for the worker's teardown, as
        // a failed status does.
        opened = XFER_E_REMOTE_FILE;
        if (redirects == kMaxRedirects) break;
        char location[kUrlSize];
        if (QueryHeaderText(engine, HTTP_QUERY_LOCATION, location, sizeof location) != 1) break;
        HttpOrigin next;
        char nextPath[kUrlSize];
        if (!ResolveRedirect(origin, target, location, &next, nextPath)) break;
        origin = next;
        sys.lstrcpyA(target, nextPath);
    }
    FreeSecret(headers);
    if (opened != kRemoteOpen) return opened;

    // A body without a length (chunked, or ended by the close) is taken as
    // it comes: through the Internet library a chunked body cut off by the
    // server ends exactly as a whole one does, so there is nothing to check
    // it against.
    char text[64];
    const int found = QueryHeaderText(engine, HTTP_QUERY_CONTENT_LENGTH, text, sizeof text);
    if (found < 0) return found;
    if (found == 1) {
        if (!ParseLength(text, &length->bytes)) return XFER_E_REMOTE_FILE;
        length->known = true;
    }
    return kRemoteOpen;
}

// While data arrives the host's watchdog must not expire. Pushed to "now
// plus the period"; 0 would mean "not armed", so a sum that wraps onto 0
// moves one tick on.
void MoveDeadline(TransferEngine &engine, DWORD now) {
    if (engine.watchdogDeadline.load() == 0) return;
    engine.watchdogDeadline = DeadlineAfter(now, kDeadlineMove);
}

struct Expected {
    uint64_t size;      // checked against the disk; its low 32 bits go in XFER_MSG_FILE_STARTED
    uint64_t required;  // fewer bytes than this is a cut-off transfer
    bool checkRequired;
    bool stopAtRequired = false; // the body ends there: what comes after it is no part of the file
    bool replyRequired = false;  // an ftp:// URL request: its final reply must not refute the file
};

// An ftp:// URL request's data ends the same way whether the server sent
// the whole file or broke off (426, 451, a reset), and no size comes with
// it. The transfer's final reply tells them apart: the Internet library
// reads it when the request's handle is closed and keeps it as this
// thread's last response. A reply that says the transfer failed (4xx, 5xx)
// refutes the file; one that cannot be read, or is still the preliminary
// 150, tells nothing either way (not every Internet library reads the final
// reply at the close), and the file stands as it did before.
bool FinalReplyRefutesTheFile() {
    char reply[1024];
    DWORD length = sizeof reply;
    DWORD code = 0;
    if (!sys.InternetGetLastResponseInfoA(&code, reply, &length) || length < 3 || length > sizeof reply) return false;
    return (reply[0] == '4' || reply[0] == '5') && reply[1] >= '0' && reply[1] <= '9' && reply[2] >= '0' &&
           reply[2] <= '9';
}

// What the messages carry: the low 32 bits of a size that may be larger.
LPARAM Low32(uint64_t bytes) { return static_cast<LPARAM>(static_cast<DWORD>(bytes)); }

// The read buffer of one file, BlockSize bytes from the heap and freed on
// every way out (a worker stopped by force leaves it to StopWorker); should
// the heap refuse them, the download goes on in the 2048-byte blocks it had
// always used.
class ReadBuffer {
public:
    ReadBuffer(TransferEngine &engine, DWORD size)
        : engine_(engine), heap_(static_cast<char *>(platform::HeapNew(size))) {
        data_ = heap_ != nullptr ? heap_ : fallback_;
        size_ = heap_ != nullptr ? size : static_cast<DWORD>(sizeof fallback_);
        engine_.readBuffer = heap_;
    }
    ~ReadBuffer() {
        engine_.readBuffer = nullptr;
        platform::HeapDelete(heap_);
    }
    ReadBuffer(const ReadBuffer &) = delete;
    ReadBuffer &operator=(const ReadBuffer &) = delete;
    char *data() const { return data_; }
    DWORD size() const { return size_; }

private:
    TransferEngine &engine_;
    char *heap_;
    char *data_;
    DWORD size_;
    char fallback_[kBlockSize];
};

// Through the Internet library an HTTP read waits until the whole block has
// come or the body has ended, so against a slow server one read could hold a
// cancel for as long as the body takes. The second mode therefore reads only
// what the library says it has received (it waits for that only when it has
// nothing), at most a block. The library takes an HTTP body into a buffer of
// its own, 8 KiB at a time, and reports no more than that: larger blocks are
// read whole, straight from the connection, as in the other routes (whose
// FTP reads return what has come).
constexpr DWORD kWaitingReadLimit = 8192;

bool ReadsWhatHasCome(const TransferEngine &engine, DWORD block) {
    return engine.secondMode != 0 && block <= kWaitingReadLimit;
}

// Copies the open remote file into a new local file. Leaves both closed.
int ReceiveData(TransferEngine &engine, const char *localPath, int tag, const Expected &expected) {
    engine.NoteCancel();
    if (engine.lastResult.load() != XFER_OK) {
        CloseRemote(engine);
        return engine.lastResult.load();
    }

    HINTERNET remote = engine.remoteFile.load();
    DWORD timeout = kTransferTimeout;
    sys.InternetSetOptionExA(remote, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &timeout, sizeof timeout, 0);
    sys.InternetSetOptionExA(remote, INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT, &timeout, sizeof timeout, 0);
    sys.InternetSetOptionExA(remote, INTERNET_OPTION_CONTROL_SEND_TIMEOUT, &timeout, sizeof timeout, 0);

    // Taken before anything on disk changes: the buffer cannot fail the job.
    ReadBuffer buffer(engine, engine.blockSize);
    const DWORD block = buffer.size();
    const bool readWhatHasCome = ReadsWhatHasCome(engine, block);

    RemoveOldFile(localPath);
    // Recorded before the creation: a worker stopped by force right after it
    // must not leave the file behind either.
    sys.lstrcpyA(engine.writingPath, localPath);
    HANDLE file = sys.CreateFileA(localPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        engine.writingPath[0] = '\0';
        CloseRemote(engine);
        return XFER_E_LOCAL_CREATE;
    }
    engine.localFile = file;
    engine.state = XFER_STATE_RECEIVING;
    engine.NotifyAndPump(XFER_MSG_FILE_STARTED, static_cast<WPARAM>(tag), Low32(expected.size));

    // Progress goes out at most once per interval (0: after every block),
    // timed from the start of the data, and always with the final total
    // before the file is reported done.
    const bool reportProgress = engine.hostWindow != nullptr;
    const DWORD interval = engine.progressInterval;
    const bool timedProgress = reportProgress && interval != 0;
    DWORD lastReport = timedProgress ? sys.GetTickCount() : 0;
    uint64_t reported = 0;

    int result = XFER_OK;
    bool complete = false;
    uint64_t total = 0;
    DWORD readError = 0;
    DWORD waiting = 0; // bytes the Internet library has said it holds, not read yet
    while (result == XFER_OK && !complete) {
        if (expected.stopAtRequired && total >= expected.required) {
            complete = true;
            break;
        }
        DWORD want = block;
        if (readWhatHasCome) {
            if (waiting == 0 && !sys.InternetQueryDataAvailable(remote, &waiting, 0, 0)) {
                readError = sys.GetLastError();
                break;
            }
            // Nothing held means the body has ended: the read says so.
            if (waiting != 0 && waiting < want) want = waiting;
        }
        DWORD got = 0;
        if (!sys.InternetReadFile(remote, buffer.data(), want, &got)) {
            readError = sys.GetLastError();
            break;
        }
        waiting = waiting > got ? waiting - got : 0;
        const DWORD now = timedProgress || engine.watchdogDeadline.load() != 0 ? sys.GetTickCount() : 0;
        MoveDeadline(engine, now);
        // Memory only while no cancel is pending: this runs for every block.
        if (engine.IsCancelled()) {
            result = XFER_E_CANCELLED;
            break;
        }
        if (got == 0) {
            complete = true;
            break;
        }
        if (expected.stopAtRequired && got > expected.required - total) {
            got = static_cast<DWORD>(expected.required - total);
        }
        // Taken afresh: a host that tore the engine down has closed it.
        HANDLE out = engine.localFile.load();
        DWORD written = 0;
        if (out == INVALID_HANDLE_VALUE || !sys.WriteFile(out, buffer.data(), got, &written, nullptr) ||
            written != got) {
            // A short write lost part of the block just as a failed one.
            result = XFER_E_WRITE;
            engine.lastPlatformError = sys.GetLastError();
            break;
        }
        total += written;
        if (reportProgress && (!timedProgress || now - lastReport >= interval)) {
            engine.NotifyAndPump(XFER_MSG_FILE_PROGRESS, static_cast<WPARAM>(tag), Low32(total));
            lastReport = now;
            reported = total;
        }
    }
    if (result == XFER_OK && !complete) {
        result = XFER_E_READ;
        engine.lastPlatformError = readError;
    } else if (result == XFER_OK && expected.checkRequired && total < expected.required) {
        // The data ended early: the file is not what the server holds.
        result = XFER_E_READ;
        engine.lastPlatformError = ERROR_HANDLE_EOF;
    }
    // The host's cancel closes the request under a blocked read, and its
    // close the local file too: that is why the call failed.
    if ((result == XFER_E_READ || result == XFER_E_WRITE) && engine.cancelRequested.load()) {
        result = XFER_E_CANCELLED;
    }

    HANDLE open = engine.localFile.exchange(INVALID_HANDLE_VALUE);
    if (open != INVALID_HANDLE_VALUE) sys.CloseHandle(open);
    // Closed before the file is kept or deleted: the close reads the final reply.
    CloseRemote(engine);
    if (result == XFER_OK && expected.replyRequired && FinalReplyRefutesTheFile()) {
        result = XFER_E_READ;
        engine.lastPlatformError = ERROR_INTERNET_EXTENDED_ERROR;
    }
    if (result != XFER_OK) sys.DeleteFileA(localPath);
    engine.writingPath[0] = '\0';
    // The last total, unless it went out with the last block: the host's
    // final figure is the file's size.
    if (result == XFER_OK && reportProgress && total > reported) {
        engine.NotifyAndPump(XFER_MSG_FILE_PROGRESS, static_cast<WPARAM>(tag), Low32(total));
    }
    return result;
}

} // namespace

int TransferEngine::DownloadFile(const char *remoteName, int tag, const char *localDirectory) {
    if (remoteName == nullptr) remoteName = "";
    // A line break in the name would end the FTP command it goes into and
    // start one of the server's choosing: refused before anything is sent,
    // in every route.
    if (!RemoteNameIsOneLine(remoteName)) return XFER_E_LOGIN;
    // A name that would open a device or a stream is refused before any
    // request is made.
    if (!RemoteNameNamesAFile(remoteName, !IsSet(localDirectory))) return XFER_E_LOCAL_DIR;

    Expected expected{kSizeOutsideFtp, 0, false, false};
    if (ftpMode) {
        uint64_t listedSize = 0;
        const int listed = FtpListedSize(*this, remoteName, &listedSize);
        if (listed != XFER_OK) return listed;
        // A listing may be older than the file: more data than it says is kept.
        expected = Expected{listedSize, listedSize, true, false};
    }

    char localPath[kLocalPathSize];
    int result = BuildLocalPath(remoteName, localDirectory, localPath);
    if (result != XFER_OK) return result;

    // The URL (it holds the password) or the HTTP path, made before the disk
    // check and any request, so that one that cannot be made refuses the job.
    char url[kUrlSize];
    url[0] = '\0';
    WipeOnExit wipeUrl(url, sizeof url);
    if (!ftpMode) {
        result = secondMode ? BuildRequestPath(server, remoteName, userName, url)
                            : BuildFileUrl(userName, password, server, remoteName, url);
        if (result != XFER_OK) return result;
    }

    // An older file at the local path stays until the data is about to be
    // written; the disk check counts its room as free.
    // A local directory, when there is one, was just found on its drive.
    DiskSpaceCheck disk(localPath, IsSet(localDirectory));
    result = disk.Check(expected.size, localPath);
    if (result < 0) return result;

    NoteCancel();
    if (lastResult.load() != XFER_OK) return lastResult.load();

    int opened;
    if (ftpMode) {
        opened = OpenOverFtp(*this, remoteName);
        if (opened != kRemoteOpen) {
            // The listed file could not be opened over the connection: one
            // URL request for it instead, at the connection's port. Without
            // it the credentials would go to whatever listens on port 21.
            result = BuildFileUrl(userName, password, server, remoteName, url, ftpPort);
            if (result != XFER_OK) return result;
            opened = OpenUrl(*this, url);
            expected.replyRequired = true;
        }
    } else if (!secondMode) {
        opened = OpenUrl(*this, url);
        expected.replyRequired = true;
    } else {
        HttpLength length;
        opened = OpenOverHttp(*this, url, &length);
        if (length.known) {
            expected.required = length.bytes;
            expected.checkRequired = true;
            expected.stopAtRequired = true;
        }
    }
    if (opened != kRemoteOpen) return opened;
    return ReceiveData(*this, localPath, tag, expected);
}

} // namespace xfer
