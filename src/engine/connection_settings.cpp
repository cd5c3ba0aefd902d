// The connection options, read from the registry: once at load, and again
// where they are needed at the moment of a connection.
#include <utility>

#include "config/registry_key.h"
#include "config/registry_names.h"
#include "engine/connection_mode.h"
#include "engine/proxy_secret.h"
#include "engine/transfer_engine.h"
#include "platform/heap.h"
#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

namespace {

constexpr DWORD kDefaultHttpPort = 80;
constexpr DWORD kHttpsPort = 443;
constexpr DWORD kDefaultFtpPort = 21;
// Capacity of a text option read at load (terminator included).
constexpr DWORD kOptionTextSize = 2048;
static_assert(kProxyTextSize > kMaxProxyPasswordLength, "the engine must hold the longest stored password");

// Opens the connection key for reading; it is never created at load.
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

    // A heap copy of a non-empty text value, or nullptr.
    char *TextCopy(const char *name) {
        char text[kOptionTextSize];
        DWORD size = sizeof text;
        if (QueryString(name, text, &size) != ERROR_SUCCESS || text[0] == '\0') return nullptr;
        return platform::HeapCopyText(text);
    }
};

bool HasLineBreak(const char *text) {
    for (const char *p = text; *p != '\0'; p = sys.CharNextA(p)) {
        if (*p == '\r' || *p == '\n') return true;
    }
    return false;
}

void ReplaceText(char **field, char *text) {
    platform::HeapDelete(*field);
    *field = text;
}

int StoredSecondMode() {
    ConnectionKey key;
    return key.NumberOr(XFER_VALUE_HTTP_MODE, 0) != 0 ? 1 : 0;
}

int StoredFtpMode() {
    ConnectionKey key;
    return key.NumberOr(XFER_VALUE_FTP_MODE, 1) != 0 ? 1 : 0;
}

} // namespace

ConnectionMode ReadConnectionMode() {
    // The second mode wins; FtpMode is not even read then.
    if (StoredSecondMode()) return ConnectionMode::Second;
    return StoredFtpMode() ? ConnectionMode::Ftp : ConnectionMode::Url;
}

void TransferEngine::LoadConnectionSettings() {
    ReadCommonOptions();
    ReadTransferOptions();
    const ConnectionMode mode = ReadConnectionMode();
    secondMode = mode == ConnectionMode::Second ? 1 : 0;
    if (secondMode) {
        ftpMode = 0;
        ReadSecondModeOptions();
    } else {
        httpPort = 80;
        ftpMode = mode == ConnectionMode::Ftp ? 1 : 0;
        if (ftpMode) {
            ReadFtpOptions();
        } else {
            ftpPort = 21;
        }
    }
    ReadAccessOptions();
    if (accessType == INTERNET_OPEN_TYPE_PROXY) {
        if (ProxyConfigured()) {
            ReadProxyOptions();
        } else {
            accessType = INTERNET_OPEN_TYPE_DIRECT;
        }
    } else {
        ReplaceText(&proxyBypass, nullptr);
        ReplaceText(&proxyList, nullptr);
    }
}

int TransferEngine::ReadCommonOptions() {
    ConnectionKey key;
    char *header = key.TextCopy(XFER_VALUE_EXTRA_HEADER);
    // A line break would let the value add request headers of its own.
    if (header != nullptr && HasLineBreak(header)) {
        platform::HeapDelete(header);
        header = nullptr;
    }
    ReplaceText(&extraHeader, header);
    return key.keyStatus;
}

int TransferEngine::ReadTransferOptions() {
    ConnectionKey key;
    progressInterval = key.NumberOr(XFER_VALUE_PROGRESS_INTERVAL, kDefaultProgressInterval);
    // A size out of bounds counts as missing: a tiny block would multiply the
    // calls per file, a huge one the memory each download holds.
    const DWORD size = key.NumberOr(XFER_VALUE_BLOCK_SIZE, kBlockSize);
    blockSize = size >= kMinBlockSize && size <= kMaxBlockSize ? size : kBlockSize;
    resume = key.NumberOr(XFER_VALUE_RESUME, 0) != 0 ? 1 : 0;
    // A partial file can only be kept in the temporary file.
    replaceWhenDone = resume || key.NumberOr(XFER_VALUE_REPLACE_WHEN_DONE, 0) != 0 ? 1 : 0;
    const DWORD tries = key.NumberOr(XFER_VALUE_RETRIES, 0);
    retries = tries < kMaxRetries ? tries : kMaxRetries;
    retryDelay = retries != 0 ? key.NumberOr(XFER_VALUE_RETRY_DELAY, kDefaultRetryDelay) : 0;
    maxBytesPerSecond = key.NumberOr(XFER_VALUE_MAX_BYTES_PER_SECOND, 0);
    return key.keyStatus;
}

int TransferEngine::ReadSecondModeOptions() {
    ConnectionKey key;
    httpPort = key.PortOr(XFER_VALUE_HTTP_PORT, kDefaultHttpPort);
    httpTls = key.NumberOr(XFER_VALUE_HTTP_TLS, httpPort == kHttpsPort ? 1 : 0) != 0 ? 1 : 0;
    useCookies = key.NumberOr(XFER_VALUE_COOKIES, 0) == 1 ? 1 : 0;
    return key.keyStatus;
}

int TransferEngine::ReadFtpOptions() {
    ConnectionKey key;
    ftpPort = key.PortOr(XFER_VALUE_FTP_PORT, kDefaultFtpPort);
    return key.keyStatus;
}

int TransferEngine::ReadAccessOptions() {
    ConnectionKey key;
    // Only a direct session or the named proxy: the preconfigured types
    // would pick up proxy settings from elsewhere.
    const DWORD type = key.NumberOr(XFER_VALUE_ACCESS_TYPE, INTERNET_OPEN_TYPE_DIRECT);
    accessType = type == INTERNET_OPEN_TYPE_PROXY ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT;
    return key.keyStatus;
}

int TransferEngine::ProxyConfigured() {
    ConnectionKey key;
    char proxyServer[kOptionTextSize];
    DWORD size = sizeof proxyServer;
    return key.QueryString(XFER_VALUE_PROXY_SERVER, proxyServer, &size) == ERROR_SUCCESS && proxyServer[0] != '\0'
               ? 1
               : 0;
}

int TransferEngine::ReadProxyOptions() {
    ConnectionKey key;
    ReplaceText(&proxyList, key.TextCopy(XFER_VALUE_PROXY_SERVER));
    ReplaceText(&proxyBypass, key.TextCopy(XFER_VALUE_PROXY_BYPASS));

    DWORD size = sizeof proxyUserNameText;
    key.QueryString(XFER_VALUE_PROXY_USER, proxyUserNameText, &size);
    proxyUserName = proxyUserNameText[0] != '\0' ? proxyUserNameText : nullptr;

    // Only the blob is read now: decrypting it must wait until a proxy asks
    // (this runs while the library is being loaded).
    proxyPasswordBlob.reset();
    proxyPasswordBlobSize = 0;
    proxyPasswordTried = false;
    proxyPassword = nullptr;
    SecureZeroMemory(proxyPasswordText, sizeof proxyPasswordText);
    SecureZeroMemory(proxyPair, sizeof proxyPair);
    DWORD blobSize = 0;
    if (key.QueryBinary(XFER_VALUE_PROXY_PASSWORD, nullptr, &blobSize) == ERROR_SUCCESS && blobSize > 0 &&
        blobSize <= kMaxProxyBlobSize) {
        platform::Owned<platform::HeapPolicy<BYTE>> blob(static_cast<BYTE *>(platform::HeapNew(blobSize)));
        if (blob && key.QueryBinary(XFER_VALUE_PROXY_PASSWORD, blob.get(), &blobSize) == ERROR_SUCCESS) {
            proxyPasswordBlob = std::move(blob);
            proxyPasswordBlobSize = blobSize;
        }
    }
    return key.keyStatus;
}

const char *TransferEngine::ProxyPassword() {
    if (!proxyPasswordTried) {
        proxyPasswordTried = true;
        if (UnprotectProxyPassword(proxyPasswordBlob.get(), proxyPasswordBlobSize, proxyPasswordText,
                                   sizeof proxyPasswordText)) {
            proxyPassword = proxyPasswordText;
            EncodeCredentialPair(proxyUserName, proxyPassword, proxyPair, kProxyPairSize);
        }
    }
    return proxyPassword;
}

int TransferEngine::PrepareFtp() {
    // The port is read afresh before each connection.
    return ReadFtpOptions();
}

int TransferEngine::UsePassiveFtp() {
    ConnectionKey key;
    return key.NumberOr(XFER_VALUE_PASSIVE_FTP, 1) != 0 ? 1 : 0;
}

} // namespace xfer
