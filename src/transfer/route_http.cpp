#include "transfer/route_http.h"

#include <windows.h>
#include <wininet.h>

#include <utility>

#include "config/server_text.h"
#include "platform/sys_calls.h"
#include "transfer/download_context.h"
#include "transfer/redirect.h"
#include "transfer/request_headers.h"

namespace xfer {

using platform::sys;

namespace {

// Redirects followed for one file; one more fails it (a server that sends
// every request to itself would otherwise hold the worker for good).
constexpr int kMaxRedirects = 5;
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
constexpr DWORD kStatusQuery = HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER;

bool RangeAsked(const HttpRange *range) { return range != nullptr && range->offset != 0; }

// The header blocks of one file's requests: the configured server's, with
// the credentials, and any other server's, without them; each with Resume's
// range lines when the rest of a file is asked for.
struct HeaderBlocks {
    SecretText own;
    SecretText foreignRanged; // the foreign block, when it has range lines
    const char *foreign = "";
};

// XFER_OK, or XFER_E_REMOTE_FILE when a block cannot be made.
int MakeHeaderBlocks(const DownloadContext &context, const HttpRange *range, const char *conditionLines,
                     HeaderBlocks *blocks) {
    SecretText credentials = JoinCredentials(context.login.userName, context.login.password);
    if (!credentials) return XFER_E_REMOTE_FILE;
    RenewRequestHeaders(context);
    const char *common = context.slots.requestHeaders;
    blocks->own = MakeHttpHeaders(common, context.login.userName, credentials.get());
    credentials.reset();
    if (!blocks->own) return XFER_E_REMOTE_FILE;
    blocks->foreign = common != nullptr ? common : "";
    // Resume's request for the rest, and IfNewer's condition, go to
    // wherever the file is served.
    char lines[kValidatorSize + 64 + 64] = {};
    if (RangeAsked(range) && !MakeRangeLines(range->offset, range->validator, lines, sizeof lines)) {
        return XFER_E_REMOTE_FILE;
    }
    if (conditionLines != nullptr) {
        if (sys.lstrlenA(lines) + sys.lstrlenA(conditionLines) + 1 > static_cast<int>(sizeof lines)) {
            return XFER_E_REMOTE_FILE;
        }
        sys.lstrcatA(lines, conditionLines);
    }
    if (lines[0] == '\0') return XFER_OK;
    SecretText ownRanged = WithRange(blocks->own.get(), lines);
    blocks->foreignRanged = WithRange(blocks->foreign, lines);
    if (!ownRanged || !blocks->foreignRanged) return XFER_E_REMOTE_FILE;
    blocks->own = std::move(ownRanged);
    blocks->foreign = blocks->foreignRanged.get();
    return XFER_OK;
}

// One GET for path at origin, with the given header block; the answer's
// status checked, a redirect answered with Redirected.
OpenResult SendHttpRequest(const DownloadContext &context, const HttpOrigin &origin, const char *path,
                           const char *headers, bool rangeAsked, bool conditional) {
    context.slots.CloseRequest();
    DWORD error = 0;
    HINTERNET connection = sys.InternetConnectA(context.slots.session.load(), origin.host, origin.port, nullptr,
                                                nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    context.slots.httpConnection = connection;
    if (connection == nullptr) {
        error = sys.GetLastError();
    } else {
        // Certificates are verified as the platform does: no flag lowers that.
        // Redirects are followed here, not by the Internet library, which
        // would send the credentials on to wherever they lead.
        // A file fetcher has no business with the user's cookies: none sent,
        // none kept, unless the Cookies option asks for the system's store.
        const DWORD flags = kRequestFlags | INTERNET_FLAG_NO_AUTO_REDIRECT |
                            (origin.secure ? INTERNET_FLAG_SECURE : 0) |
                            (context.options.useCookies ? 0 : INTERNET_FLAG_NO_COOKIES);
        HINTERNET request = sys.HttpOpenRequestA(connection, "GET", path, nullptr, nullptr, nullptr, flags, 0);
        context.slots.request = request;
        if (request == nullptr) {
            error = sys.GetLastError();
        } else if (!sys.HttpSendRequestA(request, headers, static_cast<DWORD>(sys.lstrlenA(headers)), nullptr, 0)) {
            error = sys.GetLastError();
            context.slots.request.Close();
        }
    }
    return CheckStatus(context, error, StatusRules{true, true, rangeAsked, conditional});
}

// A header of the open request as text into buffer ("" unless Found).
// Unreadable also when it does not fit, which no value that is usable here
// does. index: which of the header's lines, moved on to the next one by a
// query that finds it.
enum class HeaderText { Found, Missing, Unreadable };
HeaderText QueryHeaderText(const DownloadContext &context, DWORD header, char *buffer, DWORD size,
                           DWORD *index = nullptr) {
    DWORD length = size;
    if (sys.HttpQueryInfoA(context.slots.request.load(), header, buffer, &length, index)) {
        buffer[length < size ? length : size - 1] = '\0';
        return HeaderText::Found;
    }
    buffer[0] = '\0';
    return sys.GetLastError() == ERROR_HTTP_HEADER_NOT_FOUND ? HeaderText::Missing : HeaderText::Unreadable;
}

// Sends the GET for path, following redirects by hand, each to a Location
// resolved against the request that got it. Each refusal leaves the request
// open for the worker's teardown, as a failed status does.
OpenResult FollowRedirects(const DownloadContext &context, const char *path, const HeaderBlocks &blocks,
                           bool rangeAsked, bool conditional) {
    HttpOrigin configured;
    configured.secure = context.options.httpTls != 0;
    configured.port = context.options.httpPort;
    CopyServerHost(context.login.server, configured.host, sizeof configured.host);

    HttpOrigin origin = configured;
    char target[kUrlSize];
    sys.lstrcpynA(target, path, kUrlSize);
    for (int redirects = 0;; ++redirects) {
        const char *headers = SameOrigin(origin, configured) ? blocks.own.get() : blocks.foreign;
        const OpenResult sent = SendHttpRequest(context, origin, target, headers, rangeAsked, conditional);
        if (sent.outcome != OpenOutcome::Redirected) return sent;
        if (redirects == kMaxRedirects) break;
        char location[kUrlSize];
        if (QueryHeaderText(context, HTTP_QUERY_LOCATION, location, sizeof location) != HeaderText::Found) break;
        HttpOrigin next;
        char nextPath[kUrlSize];
        if (!ResolveRedirect(origin, target, location, &next, nextPath)) break;
        origin = next;
        sys.lstrcpyA(target, nextPath);
    }
    return OpenResult::Failure(XFER_E_REMOTE_FILE);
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
int ReadLength(const DownloadContext &context, HttpLength *length) {
    char text[64];
    // A value that does not fit here is no "chunked".
    const HeaderText coding = QueryHeaderText(context, HTTP_QUERY_TRANSFER_ENCODING, text, sizeof text);
    if (coding == HeaderText::Found && IsChunked(text)) return XFER_OK;
    // Any other coding (gzip, or chunked under another) the Internet library
    // hands on as it came, framing and all: such a body is not the file.
    if (coding != HeaderText::Missing) return XFER_E_REMOTE_FILE;
    for (DWORD index = 0;;) {
        const DWORD line = index;
        const HeaderText found = QueryHeaderText(context, HTTP_QUERY_CONTENT_LENGTH, text, sizeof text, &index);
        if (found == HeaderText::Unreadable) return XFER_E_REMOTE_FILE;
        if (found == HeaderText::Missing) return XFER_OK;
        uint64_t bytes = 0;
        if (!ParseLength(text, &bytes)) return XFER_E_REMOTE_FILE;
        if (length->known && bytes != length->bytes) return XFER_E_REMOTE_FILE;
        length->bytes = bytes;
        length->known = true;
        // An index that does not move on would give the same line forever.
        if (index == line) return XFER_OK;
    }
}

// A validator header (kValidatorSize bytes) that is there and usable.
bool ReadValidator(const DownloadContext &context, DWORD header, char *validator) {
    return QueryHeaderText(context, header, validator, kValidatorSize) == HeaderText::Found &&
           UsableValidator(validator);
}

// What Resume needs of an open answer: whether it is a part, its range, and
// the validator that a later request may name.
int ReadResumeHeaders(const DownloadContext &context, HttpLength *length) {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!sys.HttpQueryInfoA(context.slots.request.load(), kStatusQuery, &status, &size, nullptr)) {
        return XFER_E_REMOTE_FILE;
    }
    length->partial = status == HTTP_STATUS_PARTIAL_CONTENT;
    if (length->partial) {
        const HeaderText found =
            QueryHeaderText(context, HTTP_QUERY_CONTENT_RANGE, length->contentRange, sizeof length->contentRange);
        // A part that does not say which it is cannot be placed: it is then
        // taken for a mismatch.
        if (found == HeaderText::Unreadable) length->contentRange[0] = '\0';
    }
    // A text that cannot be read or used is no validator: the file is then
    // not resumed.
    if (ReadValidator(context, HTTP_QUERY_ETAG, length->validator)) return XFER_OK;
    if (!ReadValidator(context, HTTP_QUERY_LAST_MODIFIED, length->validator)) length->validator[0] = '\0';
    return XFER_OK;
}

} // namespace

OpenResult OpenOverHttp(const DownloadContext &context, const char *path, HttpLength *length, const HttpRange *range,
                        const char *conditionLines) {
    HeaderBlocks blocks;
    const int made = MakeHeaderBlocks(context, range, conditionLines, &blocks);
    if (made != XFER_OK) return OpenResult::Failure(made);
    const OpenResult opened = FollowRedirects(context, path, blocks, RangeAsked(range), conditionLines != nullptr);
    // The credentials are wiped once no request needs them.
    blocks.own.reset();
    if (!opened.IsOpen()) return opened;

    // A body without a length (chunked, or ended by the close) is taken as
    // it comes: through the Internet library a chunked body cut off by the
    // server ends exactly as a whole one does, so there is nothing to check
    // it against.
    const int framed = ReadLength(context, length);
    if (framed != XFER_OK) return OpenResult::Failure(framed);
    if (range != nullptr) {
        const int read = ReadResumeHeaders(context, length);
        if (read != XFER_OK) return OpenResult::Failure(read);
    }
    return opened;
}

} // namespace xfer
