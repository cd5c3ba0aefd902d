#include "transfer/route_url.h"

#include <windows.h>
#include <wininet.h>

#include "config/connection_options.h"
#include "platform/sys_calls.h"
#include "transfer/download_context.h"

namespace xfer {

using platform::sys;

namespace {

constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;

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

} // namespace

OpenResult OpenUrl(const DownloadContext &context, const char *url) {
    RenewRequestHeaders(context);
    const char *headers = context.slots.requestHeaders;
    DWORD flags = kRequestFlags;
    if (ReadPassiveFtp()) flags |= INTERNET_FLAG_PASSIVE;
    HINTERNET request = sys.InternetOpenUrlA(context.slots.session.load(), url, headers,
                                             headers != nullptr ? static_cast<DWORD>(sys.lstrlenA(headers)) : 0,
                                             flags, 0);
    context.slots.request = request;
    if (request == nullptr) {
        const DWORD error = sys.GetLastError();
        const int failure = UrlOpenFailure(error);
        if (failure == XFER_E_NO_CONNECTION) {
            // No reply of this request's: the last one kept on this thread
            // is an earlier request's.
            context.notes.ErrorWithoutReply(error);
            return OpenResult::Failure(failure);
        }
        context.notes.Error(error);
        context.notes.ServerReply(); // an ftp:// URL's login or file refused
        return OpenResult::Failure(failure);
    }
    NotePlatformCopy(context, request);
    return CheckStatus(context, 0, StatusRules{false, false, false});
}

} // namespace xfer
