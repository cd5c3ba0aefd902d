#include "transfer/request_headers.h"

#include <windows.h>

#include <cstddef>

#include "platform/heap.h"
#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

namespace {

constexpr char kFixedHeaders[] = "Accept: */*\r\n";
constexpr char kExtraHeaderName[] = "X-Xfer-Client: ";
constexpr char kLineEnd[] = "\r\n";
constexpr char kAuthorizationName[] = "Authorization: Basic ";

} // namespace

char *BuildRequestHeaders(const char *extra) {
    int size = sys.lstrlenA(kFixedHeaders) + 8;
    if (IsSet(extra)) size += sys.lstrlenA(kExtraHeaderName) + sys.lstrlenA(extra) + sys.lstrlenA(kLineEnd);
    auto *block = static_cast<char *>(platform::HeapNew(static_cast<std::size_t>(size)));
    if (block == nullptr) return nullptr;
    sys.lstrcpyA(block, kFixedHeaders);
    if (IsSet(extra)) {
        sys.lstrcatA(block, kExtraHeaderName);
        sys.lstrcatA(block, extra);
        sys.lstrcatA(block, kLineEnd);
    }
    return block;
}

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

SecretText JoinCredentials(const char *userName, const char *password) {
    const int userLength = sys.lstrlenA(userName);
    const int passwordLength = sys.lstrlenA(password);
    const auto size = static_cast<std::size_t>(userLength + passwordLength + 8);
    SecretText credentials(static_cast<char *>(platform::HeapNew(size)));
    if (!credentials) return credentials;
    sys.lstrcpyA(credentials.get(), userName);
    sys.lstrcatA(credentials.get(), ":");
    sys.lstrcatA(credentials.get(), password);
    return credentials;
}

SecretText MakeHttpHeaders(const char *common, const char *userName, const char *credentials) {
    if (common == nullptr) common = "";
    const int credentialsLength = sys.lstrlenA(credentials);
    const int encodedLength = 4 * ((credentialsLength + 2) / 3);
    const int size = sys.lstrlenA(common) + sys.lstrlenA(kAuthorizationName) + encodedLength +
                     sys.lstrlenA(kLineEnd) + 1;
    SecretText headers(static_cast<char *>(platform::HeapNew(static_cast<std::size_t>(size))));
    if (!headers) return headers;
    sys.lstrcpyA(headers.get(), common);
    if (IsSet(userName)) {
        sys.lstrcatA(headers.get(), kAuthorizationName);
        char *end = headers.get() + sys.lstrlenA(headers.get());
        EncodeBase64(reinterpret_cast<const unsigned char *>(credentials), credentialsLength, end);
        sys.lstrcatA(headers.get(), kLineEnd);
    }
    return headers;
}

} // namespace xfer
