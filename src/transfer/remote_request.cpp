#include "transfer/remote_request.h"

#include <cstring>

#include "platform/heap.h"
#include "platform/sys_calls.h"
#include "platform/wide_path.h"
#include "transfer/download_context.h"
#include "transfer/redirect.h"
#include "transfer/request_headers.h"

namespace xfer {

using platform::sys;

namespace {

constexpr DWORD kStatusQuery = HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER;
constexpr DWORD kStatusRangeNotSatisfiable = 416;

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

// A proxy's request for credentials answered with the proxy options (the
// plain user name and password options address the server, and the proxy
// would ask again), and the request sent again. Half of the credentials is
// no answer to give: the request would go out in a state the Internet
// library does not expect (one crashed on it), and the proxy would refuse it
// anyway. XFER_OK once sent again.
int AnswerProxy(const DownloadContext &context, HINTERNET request) {
    const char *proxyUserName = context.options.ProxyUserName();
    if (!IsSet(proxyUserName)) return XFER_E_CONNECT;
    const char *proxyPassword = context.proxy.ProxyPassword();
    if (!IsSet(proxyPassword)) return XFER_E_CONNECT;
    if (!sys.InternetSetOptionA(request, INTERNET_OPTION_PROXY_USERNAME, const_cast<char *>(proxyUserName),
                                static_cast<DWORD>(sys.lstrlenA(proxyUserName))) ||
        !sys.InternetSetOptionA(request, INTERNET_OPTION_PROXY_PASSWORD, const_cast<char *>(proxyPassword),
                                static_cast<DWORD>(sys.lstrlenA(proxyPassword)))) {
        return XFER_E_CONNECT;
    }
    if (!sys.HttpSendRequestA(request, nullptr, 0, nullptr, 0)) return XFER_E_REMOTE_FILE;
    return XFER_OK;
}

} // namespace

OpenResult CheckStatus(const DownloadContext &context, DWORD pendingError, StatusRules rules) {
    bool credentialsSent = false;
    for (;;) {
        HINTERNET request = context.slots.request.load();
        if (request == nullptr) break;
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!sys.HttpQueryInfoA(request, kStatusQuery, &status, &size, nullptr)) {
            if (rules.statusRequired) return OpenResult::Failure(XFER_E_REMOTE_FILE);
            status = 0;
        }
        if (rules.statusRequired && !HasStatusLine(request, status)) {
            context.notes.ErrorWithoutReply(ERROR_HTTP_INVALID_SERVER_RESPONSE);
            return OpenResult::Failure(XFER_E_NO_CONNECTION);
        }
        if (status == 0 || status == HTTP_STATUS_OK) break;
        if (rules.rangeAsked && status == HTTP_STATUS_PARTIAL_CONTENT) break;
        if (rules.conditional && status == HTTP_STATUS_NOT_MODIFIED) {
            context.notes.Clear();
            return OpenResult{OpenOutcome::NotModified, XFER_OK};
        }
        if (rules.rangeAsked && status == kStatusRangeNotSatisfiable) {
            return OpenResult{OpenOutcome::RangeRefused, XFER_E_REMOTE_FILE};
        }
        context.notes.HttpStatus(request, status);
        if (rules.redirectsFollowed && IsRedirectStatus(status)) {
            return OpenResult{OpenOutcome::Redirected, XFER_E_REMOTE_FILE};
        }
        // The server refused the credentials of the settings (or asked for
        // some where there were none).
        if (status == HTTP_STATUS_DENIED) return OpenResult::Failure(XFER_E_LOGIN);
        if (status != HTTP_STATUS_PROXY_AUTH_REQ) return OpenResult::Failure(XFER_E_REMOTE_FILE);
        if (credentialsSent) return OpenResult::Failure(XFER_E_CONNECT);
        const int answered = AnswerProxy(context, request);
        if (answered != XFER_OK) return OpenResult::Failure(answered);
        credentialsSent = true;
    }
    if (context.slots.request.load() != nullptr) {
        // A redirect's status or a proxy's request met on the way is no failure.
        context.notes.Clear();
        return OpenResult::Opened();
    }
    context.notes.ErrorWithoutReply(pendingError);
    return OpenResult::Failure(NoRemoteFailure(pendingError));
}

void NotePlatformCopy(const DownloadContext &context, HINTERNET request) {
    wchar_t *copy = context.slots.platformCopy;
    if (copy[0] != L'\0') {
        platform::DeleteLocalFile(copy);
        copy[0] = L'\0';
    }
    wchar_t name[kPathSize];
    DWORD length = sizeof name;
    if (!sys.InternetQueryOptionW(request, INTERNET_OPTION_DATAFILE_NAME, name, &length) || length == 0 ||
        length > sizeof name) {
        return;
    }
    name[kPathSize - 1] = L'\0';
    for (int i = 0; i < kPathSize; ++i) {
        copy[i] = name[i];
        if (name[i] == L'\0') break;
    }
}

void RenewRequestHeaders(const DownloadContext &context) {
    platform::HeapDelete(context.slots.requestHeaders);
    context.slots.requestHeaders = nullptr;
    context.slots.requestHeaders = BuildRequestHeaders(context.options.extraHeader.get());
}

} // namespace xfer
