#include "config/connection_options.h"

#include <utility>

#include "config/registry_key.h"
#include "config/registry_names.h"
#include "platform/heap.h"
#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

namespace {

constexpr DWORD kHttpsPort = 443;
// Capacity of a text option (terminator included).
constexpr DWORD kOptionTextSize = 2048;

// The connection key, opened for reading; the library never creates it.
class ConnectionKey : public RegistryKey {
public:
    ConnectionKey() : RegistryKey(HKEY_LOCAL_MACHINE, kConnectionSubKey, 0) { OpenKey(); }

    DWORD NumberOr(const char *name, DWORD fallback) {
        DWORD value = 0;
        return QueryNumber(name, &value) == ERROR_SUCCESS ? value : fallback;
    }

    // A port that does not fit 16 bits counts as missing, rather than as
    // whatever its low bits say.
    uint16_t PortOr(const char *name, DWORD fallback) {
        const DWORD value = NumberOr(name, fallback);
        return static_cast<uint16_t>(value <= 0xFFFF ? value : fallback);
    }

    // A non-empty text value into text (kOptionTextSize bytes); false, with
    // the empty text, when there is none that fits.
    bool Text(const char *name, char *text) {
        DWORD size = kOptionTextSize;
        return QueryString(name, text, &size) == ERROR_SUCCESS && text[0] != '\0';
    }

    // A heap copy of a non-empty text value, or nullptr.
    char *TextCopy(const char *name) {
        char text[kOptionTextSize];
        return Text(name, text) ? platform::HeapCopyText(text) : nullptr;
    }
};

bool HasLineBreak(const char *text) {
    for (const char *p = text; *p != '\0'; p = sys.CharNextA(p)) {
        if (*p == '\r' || *p == '\n') return true;
    }
    return false;
}

ConnectionMode ReadMode(ConnectionKey &key) {
    // The second mode wins; FtpMode is not even read then.
    if (key.NumberOr(XFER_VALUE_HTTP_MODE, 0) != 0) return ConnectionMode::Second;
    return key.NumberOr(XFER_VALUE_FTP_MODE, 1) != 0 ? ConnectionMode::Ftp : ConnectionMode::Url;
}

void ReadTransferOptions(ConnectionKey &key, ConnectionOptions &options) {
    options.progressInterval = key.NumberOr(XFER_VALUE_PROGRESS_INTERVAL, kDefaultProgressInterval);
    // A size out of bounds counts as missing: a tiny block would multiply the
    // calls per file, a huge one the memory each download holds.
    const DWORD size = key.NumberOr(XFER_VALUE_BLOCK_SIZE, kBlockSize);
    options.blockSize = size >= kMinBlockSize && size <= kMaxBlockSize ? size : kBlockSize;
    options.resume = key.NumberOr(XFER_VALUE_RESUME, 0) != 0 ? 1 : 0;
    // A partial file can only be kept in the temporary file.
    options.replaceWhenDone = options.resume || key.NumberOr(XFER_VALUE_REPLACE_WHEN_DONE, 0) != 0 ? 1 : 0;
    const DWORD tries = key.NumberOr(XFER_VALUE_RETRIES, 0);
    options.retries = tries < kMaxRetries ? tries : kMaxRetries;
    options.retryDelay = options.retries != 0 ? key.NumberOr(XFER_VALUE_RETRY_DELAY, kDefaultRetryDelay) : 0;
    options.maxBytesPerSecond = key.NumberOr(XFER_VALUE_MAX_BYTES_PER_SECOND, 0);
}

// Each route reads only its own port.
void ReadRouteOptions(ConnectionKey &key, ConnectionOptions &options) {
    options.mode = ReadMode(key);
    switch (options.mode) {
    case ConnectionMode::Second:
        options.ftpPort = 0;
        options.httpPort = key.PortOr(XFER_VALUE_HTTP_PORT, kDefaultHttpPort);
        options.httpTls =
            key.NumberOr(XFER_VALUE_HTTP_TLS, options.httpPort == kHttpsPort ? 1 : 0) != 0 ? 1 : 0;
        options.useCookies = key.NumberOr(XFER_VALUE_COOKIES, 0) == 1 ? 1 : 0;
        break;
    case ConnectionMode::Ftp:
        options.ftpPort = key.PortOr(XFER_VALUE_FTP_PORT, kDefaultFtpPort);
        break;
    case ConnectionMode::Url:
        break;
    }
}

// The proxy's texts and password blob are read only when a named proxy is
// configured; without a server to name, the session is direct.
void ReadAccessOptions(ConnectionKey &key, ConnectionOptions &options) {
    // Only a direct session or the named proxy: the preconfigured types
    // would pick up proxy settings from elsewhere.
    const DWORD type = key.NumberOr(XFER_VALUE_ACCESS_TYPE, INTERNET_OPEN_TYPE_DIRECT);
    if (type != INTERNET_OPEN_TYPE_PROXY) return;
    char server[kOptionTextSize];
    if (!key.Text(XFER_VALUE_PROXY_SERVER, server)) return;
    options.accessType = INTERNET_OPEN_TYPE_PROXY;
    options.proxyList.reset(platform::HeapCopyText(server));
    options.proxyBypass.reset(key.TextCopy(XFER_VALUE_PROXY_BYPASS));

    DWORD size = sizeof options.proxyUserText;
    key.QueryString(XFER_VALUE_PROXY_USER, options.proxyUserText, &size);

    // Only the blob is read: decrypting it must wait until a proxy asks
    // (this runs while the library is being loaded).
    DWORD blobSize = 0;
    if (key.QueryBinary(XFER_VALUE_PROXY_PASSWORD, nullptr, &blobSize) == ERROR_SUCCESS && blobSize > 0 &&
        blobSize <= kMaxProxyBlobSize) {
        platform::Owned<platform::HeapPolicy<BYTE>> blob(static_cast<BYTE *>(platform::HeapNew(blobSize)));
        if (blob && key.QueryBinary(XFER_VALUE_PROXY_PASSWORD, blob.get(), &blobSize) == ERROR_SUCCESS) {
            options.proxyPasswordBlob = std::move(blob);
            options.proxyPasswordBlobSize = blobSize;
        }
    }
}

} // namespace

ConnectionOptions ReadConnectionOptions() {
    ConnectionOptions options;
    ConnectionKey key;
    char *header = key.TextCopy(XFER_VALUE_EXTRA_HEADER);
    // A line break would let the value add request headers of its own.
    if (header != nullptr && HasLineBreak(header)) {
        platform::HeapDelete(header);
        header = nullptr;
    }
    options.extraHeader.reset(header);
    ReadTransferOptions(key, options);
    ReadRouteOptions(key, options);
    ReadAccessOptions(key, options);
    return options;
}

uint16_t ReadFtpPort() {
    ConnectionKey key;
    return key.PortOr(XFER_VALUE_FTP_PORT, kDefaultFtpPort);
}

bool ReadPassiveFtp() {
    ConnectionKey key;
    return key.NumberOr(XFER_VALUE_PASSIVE_FTP, 1) != 0;
}

} // namespace xfer
