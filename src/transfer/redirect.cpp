#include "transfer/redirect.h"

namespace xfer {

namespace {

constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlankOrControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
}

// Case-insensitive comparison of [text, text + length) with word.
bool EqualsWord(const char *text, int length, const char *word) {
    int i = 0;
    for (; i < length && word[i] != '\0'; ++i) {
        if (Lower(text[i]) != word[i]) return false;
    }
    return i == length && word[i] == '\0';
}

// Appends [from, from + length) to out at *used, within size bytes.
bool Append(char *out, int size, int *used, const char *from, int length) {
    if (*used + length + 1 > size) return false;
    for (int i = 0; i < length; ++i) out[*used + i] = from[i];
    *used += length;
    out[*used] = '\0';
    return true;
}

// The length of a scheme ("http" in "http://...") at the start of text, or
// 0 when the text does not start with one followed by ':'.
int SchemeLength(const char *text) {
    if (!IsAlpha(text[0])) return 0;
    int i = 1;
    while (IsAlpha(text[i]) || IsDigit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.') ++i;
    return text[i] == ':' ? i : 0;
}

// Takes "host[:port]" (the authority, length bytes) apart into *origin,
// whose scheme is already set. No user information, a host of letters,
// digits, '.', '-', '_', '~' or '%' (or an IPv6 literal in brackets), a port
// of 1 to 65535; an empty port is the scheme's own.
bool ParseAuthority(const char *text, int length, HttpOrigin *origin) {
    int hostStart = 0, hostEnd = 0, at = 0;
    if (length > 0 && text[0] == '[') {
        hostStart = 1;
        while (at < length && text[at] != ']') ++at;
        if (at == length) return false;
        hostEnd = at++;
        for (int i = hostStart; i < hostEnd; ++i) {
            const char c = text[i];
            if (!(IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f') || c == ':' || c == '.')) return false;
        }
    } else {
        while (at < length && text[at] != ':') {
            const char c = text[at];
            if (!(IsAlpha(c) || IsDigit(c) || c == '.' || c == '-' || c == '_' || c == '~' || c == '%')) return false;
            ++at;
        }
        hostEnd = at;
    }
    if (hostEnd == hostStart || hostEnd - hostStart + 1 > static_cast<int>(sizeof origin->host)) return false;
    for (int i = hostStart; i < hostEnd; ++i) origin->host[i - hostStart] = text[i];
    origin->host[hostEnd - hostStart] = '\0';

    origin->port = origin->secure ? kHttpsPort : kHttpPort;
    if (at == length) return true;
    if (text[at] != ':') return false;
    ++at;
    if (at == length) return true;
    unsigned long port = 0;
    for (; at < length; ++at) {
        if (!IsDigit(text[at])) return false;
        port = port * 10 + static_cast<unsigned long>(text[at] - '0');
        if (port > 65535) return false;
    }
    if (port == 0) return false;
    origin->port = static_cast<uint16_t>(port);
    return true;
}

// Copies path (length bytes, starting with '/') into out with its "." and
// ".." segments removed; what follows a '?' is copied as it is.
bool RemoveDotSegments(const char *path, int length, char *out, int size) {
    int query = 0;
    while (query < length && path[query] != '?') ++query;
    int used = 0;
    out[0] = '\0';
    int in = 0;
    while (in < query) {
        // The input from here always starts with '/'.
        int next = in + 1;
        while (next < query && path[next] != '/') ++next;
        const char *segment = path + in + 1;
        const int segmentLength = next - in - 1;
        const bool last = next == query;
        if (EqualsWord(segment, segmentLength, ".") || EqualsWord(segment, segmentLength, "..")) {
            if (segmentLength == 2) {
                while (used > 0 && out[used - 1] != '/') --used;
                if (used > 0) --used;
                out[used] = '\0';
            }
            if (last && !Append(out, size, &used, "/", 1)) return false;
        } else if (!Append(out, size, &used, path + in, next - in)) {
            return false;
        }
        in = next;
    }
    if (used == 0 && !Append(out, size, &used, "/", 1)) return false;
    return Append(out, size, &used, path + query, length - query);
}

} // namespace

bool SameOrigin(const HttpOrigin &a, const HttpOrigin &b) {
    if (a.secure != b.secure || a.port != b.port) return false;
    int i = 0;
    for (; a.host[i] != '\0' && b.host[i] != '\0'; ++i) {
        if (Lower(a.host[i]) != Lower(b.host[i])) return false;
    }
    return a.host[i] == b.host[i];
}

bool IsRedirectStatus(unsigned long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool ResolveRedirect(const HttpOrigin &current, const char *currentPath, const char *location, HttpOrigin *next,
                     char *nextPath) {
    nextPath[0] = '\0';
    // Without its fragment, which is never sent.
    int length = 0;
    while (location[length] != '\0' && location[length] != '#') ++length;
    if (length == 0 || length + 1 > kUrlSize) return false;
    for (int i = 0; i < length; ++i) {
        if (IsBlankOrControl(location[i])) return false;
    }

    *next = current;
    const char *rest = location;
    int restLength = length;
    const int scheme = SchemeLength(location);
    bool authority = false;
    if (scheme > 0) {
        // Only the scheme of the current request: a secured request must not
        // go on in the clear, and nothing but HTTP is taken.
        if (!EqualsWord(location, scheme, current.secure ? "https" : "http")) return false;
        if (location[scheme + 1] != '/' || location[scheme + 2] != '/') return false;
        rest += scheme + 3;
        restLength -= scheme + 3;
        authority = true;
    } else if (location[0] == '/' && location[1] == '/') {
        rest += 2;
        restLength -= 2;
        authority = true;
    }

    char merged[kUrlSize];
    int used = 0;
    merged[0] = '\0';
    if (authority) {
        int end = 0;
        while (end < restLength && rest[end] != '/' && rest[end] != '?') {
            if (rest[end] == '@') return false;
            ++end;
        }
        if (!ParseAuthority(rest, end, next)) return false;
        if (end == restLength || rest[end] == '?') {
            if (!Append(merged, kUrlSize, &used, "/", 1)) return false;
        }
        if (!Append(merged, kUrlSize, &used, rest + end, restLength - end)) return false;
    } else if (rest[0] == '/') {
        if (!Append(merged, kUrlSize, &used, rest, restLength)) return false;
    } else {
        // Relative to the current path: its directory (or, for a query alone,
        // the path itself) and then the reference.
        int base = 0;
        int lastSlash = 0;
        while (currentPath[base] != '\0' && currentPath[base] != '?') {
            if (currentPath[base] == '/') lastSlash = base;
            ++base;
        }
        const int keep = rest[0] == '?' ? base : lastSlash + 1;
        if (currentPath[0] != '/') {
            if (!Append(merged, kUrlSize, &used, "/", 1)) return false;
        }
        if (!Append(merged, kUrlSize, &used, currentPath, currentPath[0] == '/' ? keep : 0)) return false;
        if (!Append(merged, kUrlSize, &used, rest, restLength)) return false;
    }
    return RemoveDotSegments(merged, used, nextPath, kUrlSize);
}

} // namespace xfer
