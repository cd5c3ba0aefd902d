#include "transfer/url_parts.h"

#include "config/server_text.h"
#include "platform/buffer_sizes.h"
#include "platform/sys_calls.h"
#include "xfer.h"

namespace xfer {

using platform::sys;

namespace {

constexpr char kUrlPattern[] = "ftp://%s:%s@%s";
constexpr char kPortPattern[] = ":%u";
constexpr char kSeparator[] = "/";

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// True when no single-byte character of text is in forbidden, or (with
// noSpace) a space, or a control character. A double-byte character is one
// unit: its trail byte is not a delimiter.
bool TextAvoids(const char *text, const char *forbidden, bool noSpace) {
    for (const char *c = text; *c != '\0';) {
        const char *next = sys.CharNextA(c);
        if (next == c + 1) {
            const auto byte = static_cast<unsigned char>(*c);
            if (IsControl(byte) || (noSpace && byte == ' ')) return false;
            for (const char *f = forbidden; *f != '\0'; ++f) {
                if (*c == *f) return false;
            }
        }
        c = next;
    }
    return true;
}

// Whether the host part [host, end) names a port: a ':' after its last ']'
// (so "[::1]" has none, "[::1]:21" and "h:21" have one). A bare IPv6 address
// reads as having one and is left as it is.
bool HostHasPort(const char *host, const char *end) {
    bool colon = false;
    for (const char *c = host; c < end; c = sys.CharNextA(c)) {
        if (*c == ']') colon = false;
        else if (*c == ':') colon = true;
    }
    return colon;
}

} // namespace

char *AppendUrlPart(char *url, const char *name, int bound) {
    if (name == nullptr) name = "";
    const long long needed = static_cast<long long>(sys.lstrlenA(url)) + sys.lstrlenA(name) + 2;
    if (needed > bound) return nullptr;
    char *end = url;
    while (*end != '\0') end = sys.CharNextA(end);
    // For the empty text the step back stays on the terminator, which is no
    // separator either.
    const char *last = sys.CharPrevA(url, end);
    if (*last != '/' && *last != '\\') sys.lstrcatA(url, kSeparator);
    sys.lstrcatA(url, name);
    return url;
}

int BuildFileUrl(const char *userName, const char *password, const char *server, const char *remoteName,
                 char *url, unsigned port) {
    url[0] = '\0';
    // The texts go into the URL as they are (the Internet library does not
    // decode escapes in the user or password), so any that would end its
    // part of the URL early is refused instead.
    if (!TextAvoids(userName, ":@/?#", true) || !TextAvoids(password, "@/?#", true) ||
        !TextAvoids(server, "@?#", true) || !TextAvoids(remoteName, "?#", false)) {
        return XFER_E_LOGIN;
    }
    const char *hostEnd = ServerPathStart(server);
    char portText[8] = "";
    if (port != 0 && !HostHasPort(server, hostEnd)) sys.wsprintfA(portText, kPortPattern, port & 0xFFFFu);
    const long long length = static_cast<long long>(sys.lstrlenA(kUrlPattern)) - 6 + sys.lstrlenA(userName) +
                             sys.lstrlenA(password) + sys.lstrlenA(server) + sys.lstrlenA(portText);
    if (length + 1 > kUrlSize) return XFER_E_LOGIN;
    if (portText[0] == '\0') {
        sys.wsprintfA(url, kUrlPattern, userName, password, server);
    } else {
        // The port goes between the host and the server text's path.
        sys.wsprintfA(url, kUrlPattern, userName, password, "");
        char *end = url + sys.lstrlenA(url);
        sys.lstrcpynA(end, server, static_cast<int>(hostEnd - server) + 1);
        sys.lstrcatA(url, portText);
        sys.lstrcatA(url, hostEnd);
    }
    if (AppendUrlPart(url, remoteName, kUrlSize) == nullptr) {
        url[0] = '\0';
        return XFER_E_LOGIN;
    }
    return XFER_OK;
}

bool RemoteNameIsOneLine(const char *remoteName) {
    if (remoteName == nullptr) return true;
    for (const char *c = remoteName; *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20) return false;
    }
    return true;
}

int BuildRequestPath(const char *server, const char *remoteName, const char *userName, char *path) {
    path[0] = '\0';
    const char *serverPath = ServerPathStart(server);
    if (!TextAvoids(userName, ":", false) || !TextAvoids(serverPath, "?#", false) ||
        !TextAvoids(remoteName, "?#", false)) {
        return XFER_E_LOGIN;
    }
    if (sys.lstrlenA(serverPath) + 1 > kUrlSize) return XFER_E_LOGIN;
    sys.lstrcpyA(path, *serverPath != '\0' ? serverPath : "/");
    if (AppendUrlPart(path, remoteName, kUrlSize) == nullptr) {
        path[0] = '\0';
        return XFER_E_LOGIN;
    }
    return XFER_OK;
}

namespace {

bool KeptAsItIs(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

} // namespace

int PercentEncodeName(const wchar_t *name, char *out, int bound) {
    out[0] = '\0';
    if (name == nullptr || name[0] == L'\0') return XFER_OK;
    // Longer than the URL's bound in UTF-8, it cannot fit once encoded.
    const int bytes = sys.WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return XFER_E_LOCAL_DIR;
    if (bytes > kUrlSize) return XFER_E_LOGIN;
    char utf8[kUrlSize];
    sys.WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, -1, utf8, kUrlSize, nullptr, nullptr);
    static const char kHex[] = "0123456789ABCDEF";
    int at = 0;
    for (const char *c = utf8; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        const int width = KeptAsItIs(byte) ? 1 : 3;
        if (at + width >= bound) {
            out[0] = '\0';
            return XFER_E_LOGIN;
        }
        if (width == 1) {
            out[at++] = *c;
        } else {
            out[at++] = '%';
            out[at++] = kHex[byte >> 4];
            out[at++] = kHex[byte & 0xF];
        }
    }
    out[at] = '\0';
    return XFER_OK;
}

} // namespace xfer
