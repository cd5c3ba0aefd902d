#include "transfer/remote_open.h"

#include <windows.h>
#include <wininet.h>

#include <cstddef>
#include <cstring>
#include <utility>

#include "config/server_text.h"
#include "engine/transfer_engine.h"
#include "platform/heap.h"
#include "platform/sys_calls.h"
#include "transfer/redirect.h"
#include "transfer/request_headers.h"

namespace xfer {

using platform::sys;

namespace {

// The status check's answer when the server sent the request elsewhere.
constexpr int kRedirected = 2;
// Redirects followed for one file; one more fails it (a server that sends
// every request to itself would otherwise hold the worker for good).
constexpr int kMaxRedirects = 5;

// Without NO_CACHE_WRITE the Internet library copies every FTP download
// into the user's URL cache: each file written twice, and the cache grown
// by its size. Not every Internet library honours it for FTP (Wine does
// not): NotePlatformCopy finds the copy made anyway.
constexpr DWORD kFtpFlags = FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
constexpr DWORD kStatusQuery = HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER;
constexpr DWORD kStatusRangeNotSatisfiable = 416;

// Notes the file in which the Internet library keeps its own copy of the
// download just opened, if it made one, for the worker to remove once the
// request is closed. A copy still noted is an earlier request's of the same
// file, closed by now.
void NotePlatformCopy(TransferEngine &engine, HINTERNET request) {
    if (engine.platformCopy[0] != '\0') {
        sys.DeleteFileA(engine.platformCopy);
        engine.platformCopy[0] = '\0';
    }
    char name[kPathSize];
    DWORD length = sizeof name;
    if (!sys.InternetQueryOptionA(request, INTERNET_OPTION_DATAFILE_NAME, name, &length) || length == 0 ||
        length > sizeof name) {
        return;
    }
    name[sizeof name - 1] = '\0';
    sys.lstrcpynA(engine.platformCopy, name, kPathSize);
}

// The engine's header block for the next request, replacing the last one;
// none is recorded while it is built, so a worker stopped by force in
// between leaves no freed block behind.
void RenewRequestHeaders(TransferEngine &engine) {
    platform::HeapDelete(engine.requestHeaders);
    engine.requestHeaders = nullptr;
    engine.requestHeaders = BuildRequestHeaders(engine.options.extraHeader.get());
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
    // The server refused the login (an FTP 530, say): "not found" would send
    // the user looking for the file instead of at the credentials.
    case ERROR_INTERNET_LOGIN_FAILURE:
    case ERROR_INTERNET_INVALID_OPERATION:
        return XFER_E_LOGIN;
    // The server was never reached, or the link to it was lost: nothing
    // was said of the file.
    case ERROR_INTERNET_TIMEOUT:
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
    case ERROR_INTERNET_CANNOT_CONNECT:
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_INTERNET_CONNECTION_RESET:
        return XFER_E_NO_CONNECTION;
    default:
        return XFER_E_REMOTE_FILE;
    }
}

// Errors that say the server's certificate, or the secure channel itself,
// was refused. 12062 (a weak signature) is newer than the headers here.
bool IsCertificateFailure(DWORD error) {
    switch (error) {
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_CERT_NO_REV:
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
    case 12062:
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
    case ERROR_INTERNET_SEC_INVALID_CERT:
    case ERROR_INTERNET_SEC_CERT_REVOKED:
        return true;
    default:
        return false;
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
        // A refused certificate is a fault of the connection, not of the
        // file: the server was reached, but not one that can be trusted.
        return IsCertificateFailure(error) ? XFER_E_CONNECT : XFER_E_REMOTE_FILE;
    }
}

// Whether an HTTP answer began with an HTTP/1.x status line. The Internet
// library makes a 200 of one that did not: a close before any byte reads as
// status 0, and bytes that are no status line as an HTTP/0.9 body under a
// made-up "HTTP/1.0 200 OK" without a single header. Storing that would
// report a file that never came; so a status line with not one header after
// it, all that is left to tell such bytes by, is taken for no answer too.
bool HasStatusLine(HINTERNET request, DWORD status) {
    if (status == 0) return false;
    char text[256];
    DWORD length = sizeof text;
    if (!sys.HttpQueryInfoA(request, HTTP_QUERY_VERSION, text, &length, nullptr) || length >= sizeof text) {
        return false;
    }
    text[length] = '\0';
    if (std::strncmp(text, "HTTP/1.", 7) != 0) return false;
    length = sizeof text;
    if (!sys.HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, text, &length, nullptr)) {
        // Longer than any bare status line: headers came.
        return sys.GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    }
    text[length < sizeof text ? length : sizeof text - 1] = '\0';
    const char *lineEnd = std::strstr(text, "\r\n");
    return lineEnd != nullptr && lineEnd[2] != '\0' && std::strncmp(lineEnd + 2, "\r\n", 2) != 0;
}

// The status of the request in remoteFile, answering a proxy's request for
// credentials once. pendingError: the platform error of a request that could
// not be made (remoteFile 0).
// statusRequired: the request is HTTP, whose answer always has a status; one
// that cannot be read is not taken for success (that would store whatever
// page came back, a proxy's refusal say, as the file).
// redirect: where the caller follows redirects itself, a redirect status is
// stored there and kRedirected returned; without it one fails the request.
// rangeAsked: the request asked for a part, so a 206 is an answer and a 416
// says the part is not there.
int CheckStatus(TransferEngine &engine, DWORD pendingError, bool statusRequired, DWORD *redirect = nullptr,
                bool rangeAsked = false) {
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
        if (statusRequired && !HasStatusLine(request, status)) {
            engine.NotePlatformError(ERROR_HTTP_INVALID_SERVER_RESPONSE);
            return XFER_E_NO_CONNECTION;
        }
        if (status == 0 || status == HTTP_STATUS_OK) break;
        if (rangeAsked && status == HTTP_STATUS_PARTIAL_CONTENT) break;
        if (rangeAsked && status == kStatusRangeNotSatisfiable) return kRangeRefused;
        engine.NoteHttpStatus(request, status);
        engine.lastHttpStatus = status;
        if (redirect != nullptr && IsRedirectStatus(status)) {
            *redirect = status;
            return kRedirected;
        }
        // The server refused the credentials of the settings (or asked for
        // some where there were none).
        if (status == HTTP_STATUS_DENIED) return XFER_E_LOGIN;
        if (status != HTTP_STATUS_PROXY_AUTH_REQ) return XFER_E_REMOTE_FILE;
        const char *proxyUserName = engine.options.ProxyUserName();
        if (credentialsSent || !IsSet(proxyUserName)) return XFER_E_CONNECT;
        const char *proxyPassword = engine.ProxyPassword();
        if (!IsSet(proxyPassword)) return XFER_E_CONNECT;
        // The proxy options: the plain user name and password options
        // address the server, and the proxy would ask again.
        // Half of the credentials is no answer to give: the request would go
        // out in a state the Internet library does not expect (one crashed on
        // it), and the proxy would refuse it anyway.
        if (!sys.InternetSetOptionA(request, INTERNET_OPTION_PROXY_USERNAME, const_cast<char *>(proxyUserName),
                                    static_cast<DWORD>(sys.lstrlenA(proxyUserName))) ||
            !sys.InternetSetOptionA(request, INTERNET_OPTION_PROXY_PASSWORD, const_cast<char *>(proxyPassword),
                                    static_cast<DWORD>(sys.lstrlenA(proxyPassword)))) {
            return XFER_E_CONNECT;
        }
        credentialsSent = true;
        if (!sys.HttpSendRequestA(request, nullptr, 0, nullptr, 0)) return XFER_E_REMOTE_FILE;
    }
    if (engine.remoteFile.load() != nullptr) {
        // A redirect's status or a proxy's request met on the way is no failure.
        engine.ClearDetail();
        return kRemoteOpen;
    }
    engine.NotePlatformError(pendingError);
    return NoRemoteFailure(pendingError);
}

// One GET for path at origin, with the given header block; the answer's
// status checked as CheckStatus does, a redirect answered with kRedirected.
int SendHttpRequest(TransferEngine &engine, const HttpOrigin &origin, const char *path, const char *headers,
                    bool rangeAsked) {
    engine.CloseRequestHandles();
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
        // A file fetcher has no business with the user's cookies: none sent,
        // none kept, unless the Cookies option asks for the system's store.
        const DWORD flags = kRequestFlags | INTERNET_FLAG_NO_AUTO_REDIRECT | (origin.secure ? INTERNET_FLAG_SECURE : 0) |
                            (engine.options.useCookies ? 0 : INTERNET_FLAG_NO_COOKIES);
        HINTERNET request = sys.HttpOpenRequestA(connection, "GET", path, nullptr, nullptr, nullptr, flags, 0);
        engine.remoteFile = request;
        if (request == nullptr) {
            error = sys.GetLastError();
        } else if (!sys.HttpSendRequestA(request, headers, static_cast<DWORD>(sys.lstrlenA(headers)), nullptr, 0)) {
            error = sys.GetLastError();
            engine.remoteFile.Close();
        }
    }
    DWORD redirect = 0;
    return CheckStatus(engine, error, true, &redirect, rangeAsked);
}

// A header of the open request as text into buffer. 1 when it is there, 0
// when the answer has none, XFER_E_REMOTE_FILE when it cannot be read (or
// does not fit, which no value that is usable here does). index: which of
// the header's lines, moved on to the next one by a query that finds it.
int QueryHeaderText(TransferEngine &engine, DWORD header, char *buffer, DWORD size, DWORD *index = nullptr) {
    DWORD length = size;
    if (sys.HttpQueryInfoA(engine.remoteFile.load(), header, buffer, &length, index)) {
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

// Whether the body comes in chunks: the one transfer coding that the
// Internet library takes off (it compares the whole value, ignoring case).
bool IsChunked(const char *coding) {
    const char *chunked = "chunked";
    for (; *chunked != '\0'; ++coding, ++chunked) {
        if ((*coding | 0x20) != *chunked) return false;
    }
    return *coding == '\0';
}

// The body's length as the answer frames it. Chunks frame a body of their
// own, and the Internet library reads them to their end whatever a
// Content-Length beside them says: that length is no size of the file, and
// stopping at it would store a truncated one. Without chunks every
// Content-Length line must give the same plain number; of two that differ
// nothing tells which frames the body (the library would take the first).
int ReadLength(TransferEngine &engine, HttpLength *length) {
    char text[64];
    // A value that does not fit here is no "chunked".
    const int coding = QueryHeaderText(engine, HTTP_QUERY_TRANSFER_ENCODING, text, sizeof text);
    if (coding == 1 && IsChunked(text)) return XFER_OK;
    // Any other coding (gzip, or chunked under another) the Internet library
    // hands on as it came, framing and all: such a body is not the file.
    if (coding != 0) return XFER_E_REMOTE_FILE;
    for (DWORD index = 0;;) {
        const DWORD line = index;
        const int found = QueryHeaderText(engine, HTTP_QUERY_CONTENT_LENGTH, text, sizeof text, &index);
        if (found < 0) return found;
        if (found == 0) return XFER_OK;
        uint64_t bytes = 0;
        if (!ParseLength(text, &bytes)) return XFER_E_REMOTE_FILE;
        if (length->known && bytes != length->bytes) return XFER_E_REMOTE_FILE;
        length->bytes = bytes;
        length->known = true;
        // An index that does not move on would give the same line forever.
        if (index == line) return XFER_OK;
    }
}

} // namespace

int OpenOverFtp(TransferEngine &engine, const char *remoteName) {
    HINTERNET file = sys.FtpOpenFileA(engine.ftpConnection.load(), remoteName, GENERIC_READ, kFtpFlags, 0);
    engine.remoteFile = file;
    if (file == nullptr) return 0;
    // A binary transfer leaves the connection in binary mode.
    engine.ftpTypeBinary = true;
    NotePlatformCopy(engine, file);
    return kRemoteOpen;
}

int OpenUrl(TransferEngine &engine, const char *url) {
    RenewRequestHeaders(engine);
    const char *headers = engine.requestHeaders;
    DWORD flags = kRequestFlags;
    if (engine.UsePassiveFtp()) flags |= INTERNET_FLAG_PASSIVE;
    HINTERNET request = sys.InternetOpenUrlA(engine.internetSession.load(), url, headers,
                                             headers != nullptr ? static_cast<DWORD>(sys.lstrlenA(headers)) : 0,
                                             flags, 0);
    engine.remoteFile = request;
    if (request == nullptr) {
        const DWORD error = sys.GetLastError();
        const int failure = UrlOpenFailure(error);
        if (failure == XFER_E_NO_CONNECTION) {
            // No reply of this request's: the last one kept on this thread
            // is an earlier request's.
            engine.NotePlatformError(error);
            return failure;
        }
        engine.lastPlatformError = error;
        engine.NoteServerReply(); // an ftp:// URL's login or file refused
        return failure;
    }
    NotePlatformCopy(engine, request);
    return CheckStatus(engine, 0, false);
}

namespace {

// The header block with Resume's range lines after it, in a new heap block;
// block itself when there are none. Empty when the heap refuses it.
SecretText WithRange(const char *block, const char *rangeLines) {
    if (block == nullptr) block = "";
    const auto size = static_cast<std::size_t>(sys.lstrlenA(block) + sys.lstrlenA(rangeLines) + 1);
    SecretText joined(static_cast<char *>(platform::HeapNew(size)));
    if (!joined) return joined;
    sys.lstrcpyA(joined.get(), block);
    sys.lstrcatA(joined.get(), rangeLines);
    return joined;
}

// What Resume needs of an open answer: whether it is a part, its range, and
// the validator that a later request may name.
int ReadResumeHeaders(TransferEngine &engine, HttpLength *length) {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!sys.HttpQueryInfoA(engine.remoteFile.load(), kStatusQuery, &status, &size, nullptr)) return XFER_E_REMOTE_FILE;
    length->partial = status == HTTP_STATUS_PARTIAL_CONTENT;
    if (length->partial) {
        const int found = QueryHeaderText(engine, HTTP_QUERY_CONTENT_RANGE, length->contentRange,
                                          sizeof length->contentRange);
        // A part that does not say which it is cannot be placed: it is then
        // taken for a mismatch.
        if (found < 0) length->contentRange[0] = '\0';
    }
    // A text that cannot be read or used is no validator: the file is then
    // not resumed.
    if (QueryHeaderText(engine, HTTP_QUERY_ETAG, length->validator, sizeof length->validator) == 1 &&
        UsableValidator(length->validator)) {
        return XFER_OK;
    }
    if (QueryHeaderText(engine, HTTP_QUERY_LAST_MODIFIED, length->validator, sizeof length->validator) != 1 ||
        !UsableValidator(length->validator)) {
        length->validator[0] = '\0';
    }
    return XFER_OK;
}

} // namespace

int OpenOverHttp(TransferEngine &engine, const char *path, HttpLength *length, const HttpRange *range) {
    SecretText credentials = JoinCredentials(engine.userName, engine.password);
    if (!credentials) return XFER_E_REMOTE_FILE;

    RenewRequestHeaders(engine);
    SecretText headers = MakeHttpHeaders(engine.requestHeaders, engine.userName, credentials.get());
    credentials.reset();
    if (!headers) return XFER_E_REMOTE_FILE;
    // Without the credentials, for any other server.
    const char *foreignHeaders = engine.requestHeaders != nullptr ? engine.requestHeaders : "";
    // Resume's request for the rest goes to wherever the file is served.
    const bool rangeAsked = range != nullptr && range->offset != 0;
    SecretText rangedHeaders, rangedForeign;
    if (rangeAsked) {
        char lines[kValidatorSize + 64];
        if (!MakeRangeLines(range->offset, range->validator, lines, sizeof lines)) return XFER_E_REMOTE_FILE;
        rangedHeaders = WithRange(headers.get(), lines);
        rangedForeign = WithRange(foreignHeaders, lines);
        if (!rangedHeaders || !rangedForeign) return XFER_E_REMOTE_FILE;
        headers = std::move(rangedHeaders);
        foreignHeaders = rangedForeign.get();
    }

    HttpOrigin configured;
    configured.secure = engine.options.httpTls != 0;
    configured.port = engine.options.httpPort;
    CopyServerHost(engine.server, configured.host, sizeof configured.host);

    HttpOrigin origin = configured;
    char target[kUrlSize];
    sys.lstrcpynA(target, path, kUrlSize);
    int opened = XFER_E_REMOTE_FILE;
    for (int redirects = 0;; ++redirects) {
        opened = SendHttpRequest(engine, origin, target, SameOrigin(origin, configured) ? headers.get() : foreignHeaders,
                                 rangeAsked);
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
    headers.reset();
    if (opened != kRemoteOpen) return opened;

    // A body without a length (chunked, or ended by the close) is taken as
    // it comes: through the Internet library a chunked body cut off by the
    // server ends exactly as a whole one does, so there is nothing to check
    // it against.
    const int framed = ReadLength(engine, length);
    if (framed != XFER_OK) return framed;
    if (range != nullptr) {
        const int read = ReadResumeHeaders(engine, length);
        if (read != XFER_OK) return read;
    }
    return kRemoteOpen;
}

} // namespace xfer
