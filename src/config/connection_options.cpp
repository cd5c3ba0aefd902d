#include "config/connection_options.h"

#include <utility>

#include "config/option_layers.h"
#include "config/registry_names.h"
#include "platform/heap.h"
#include "platform/sys_calls.h"

namespace xfer {


namespace {

constexpr DWORD kHttpsPort = 443;

// The connection key under each root, per-user first, each opened once
// for reading (the library never creates either), under the code's values
// when there are any.
class RegistryLookup {
public:
    explicit RegistryLookup(OptionLayer *code)
        : user(HKEY_CURRENT_USER, kConnectionSubKey), machine(HKEY_LOCAL_MACHINE, kConnectionSubKey) {
        if (code != nullptr) lookup.Add(*code, OptionSource::Code);
        lookup.Add(user, OptionSource::User);
        lookup.Add(machine, OptionSource::Machine);
    }
    OptionLookup &Lookup() { return lookup; }

private:
    RegistryLayer user;
    RegistryLayer machine;
    OptionLookup lookup;
};

// Each option's reads, over the layers of a lookup.
class ConnectionKeys {
public:
    explicit ConnectionKeys(OptionLookup &lookup) : lookup(lookup) {}

    DWORD NumberOr(const char *name, DWORD fallback) {
        DWORD value = fallback;
        lookup.Number(name, &value);
        return value;
    }

    // A port that does not fit 16 bits counts as missing, rather than as
    // whatever its low bits say.
    uint16_t PortOr(const char *name, DWORD fallback) {
        const DWORD value = NumberOr(name, fallback);
        return static_cast<uint16_t>(value <= 0xFFFF ? value : fallback);
    }

    // The deciding text into text (size bytes); false, with the empty text,
    // when it is empty or there is none that fits.
    bool Text(const char *name, char *text, DWORD size = kOptionTextSize) {
        lookup.Text(name, text, size);
        return text[0] != '\0';
    }

    // A heap copy of a non-empty text value, or nullptr.
    char *TextCopy(const char *name) {
        char text[kOptionTextSize];
        return Text(name, text) ? platform::HeapCopyText(text) : nullptr;
    }

    // A binary value of at most maxSize bytes into blob; false, blob empty,
    // when the deciding one is empty, larger or unreadable.
    bool Blob(const char *name, DWORD maxSize, platform::Owned<platform::HeapPolicy<BYTE>> *blob, DWORD *blobSize) {
        DWORD size = 0;
        OptionSource source = OptionSource::Default;
        OptionLayer *holder = lookup.BinaryHolder(name, &size, &source);
        if (holder == nullptr || size == 0 || size > maxSize) return false;
        platform::Owned<platform::HeapPolicy<BYTE>> read(static_cast<BYTE *>(platform::HeapNew(size)));
        if (!read || !holder->Binary(name, read.get(), &size)) return false;
        *blob = std::move(read);
        *blobSize = size;
        return true;
    }

    // Whether the code's layer holds this text; what it says is not kept.
    bool InCode(const char *name) {
        char text[kOptionTextSize];
        const bool held = lookup.CodeText(name, text, sizeof text);
        SecureZeroMemory(text, sizeof text);
        return held;
    }

private:
    OptionLookup &lookup;
};

ConnectionMode ReadMode(ConnectionKeys &key) {
    // The second mode wins; FtpMode is not even read then.
    if (key.NumberOr(XFER_VALUE_HTTP_MODE, 0) != 0) return ConnectionMode::Second;
    return key.NumberOr(XFER_VALUE_FTP_MODE, 1) != 0 ? ConnectionMode::Ftp : ConnectionMode::Url;
}

// A time limit out of bounds counts as the nearer bound; 0 keeps its meaning
// where it has one (StallTimeout off) and is the lower bound elsewhere.
DWORD Bounded(DWORD value) { return value < kMinTimeLimit ? kMinTimeLimit : value > kMaxTimeLimit ? kMaxTimeLimit : value; }

void ReadTimeLimits(ConnectionKeys &key, ConnectionOptions &options) {
    options.receiveTimeout = Bounded(key.NumberOr(XFER_VALUE_RECEIVE_TIMEOUT, kDefaultReceiveTimeout));
    // Missing: the platform keeps its own, which is never set.
    const DWORD connect = key.NumberOr(XFER_VALUE_CONNECT_TIMEOUT, 0);
    options.connectTimeout = connect != 0 ? Bounded(connect) : 0;
    const DWORD stall = key.NumberOr(XFER_VALUE_STALL_TIMEOUT, 0);
    options.stallTimeout = stall != 0 ? Bounded(stall) : 0;
}

void ReadTransferOptions(ConnectionKeys &key, ConnectionOptions &options) {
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
    options.ifNewer = key.NumberOr(XFER_VALUE_IF_NEWER, 0) != 0 ? 1 : 0;
    options.keepServerTime = key.NumberOr(XFER_VALUE_KEEP_SERVER_TIME, 0) != 0 ? 1 : 0;
    ReadTimeLimits(key, options);
}

// Each route reads only its own port.
void ReadRouteOptions(ConnectionKeys &key, ConnectionOptions &options) {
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

// The proxy's credentials, for a proxy that asks: the named one, or the one
// the system's settings name. Only the blob is read: decrypting it must wait
// until a proxy asks (this runs while the library is being loaded).
void ReadProxyCredentials(ConnectionKeys &key, ConnectionOptions &options) {
    key.Text(XFER_VALUE_PROXY_USER, options.proxyUserText, sizeof options.proxyUserText);
    options.proxyPasswordInCode = key.InCode(XFER_VALUE_PROXY_PASSWORD);
    if (options.proxyPasswordInCode) return;
    key.Blob(XFER_VALUE_PROXY_PASSWORD, kMaxProxyBlobSize, &options.proxyPasswordBlob,
             &options.proxyPasswordBlobSize);
}

// Direct, the named proxy, or the system's Internet settings. Any other
// type, and the named proxy without a server to name, are direct.
void ReadAccessOptions(ConnectionKeys &key, ConnectionOptions &options) {
    const DWORD type = key.NumberOr(XFER_VALUE_ACCESS_TYPE, INTERNET_OPEN_TYPE_DIRECT);
    switch (type) {
    case INTERNET_OPEN_TYPE_PRECONFIG:
    case INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY:
        // The system's proxy and bypass list: ProxyServer and ProxyBypass
        // would only contradict them.
        options.accessType = type;
        break;
    case INTERNET_OPEN_TYPE_PROXY: {
        char server[kOptionTextSize];
        if (!key.Text(XFER_VALUE_PROXY_SERVER, server)) return;
        options.accessType = INTERNET_OPEN_TYPE_PROXY;
        options.proxyList.reset(platform::HeapCopyText(server));
        options.proxyBypass.reset(key.TextCopy(XFER_VALUE_PROXY_BYPASS));
        break;
    }
    default:
        return;
    }
    ReadProxyCredentials(key, options);
}

} // namespace

ConnectionOptions ReadConnectionOptions(OptionLookup &lookup) {
    ConnectionOptions options;
    lookup.RecordInto(&options.sources);
    ConnectionKeys key(lookup);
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
    lookup.RecordInto(nullptr);
    return options;
}

ConnectionOptions ReadConnectionOptions(OptionLayer *code) {
    RegistryLookup registry(code);
    return ReadConnectionOptions(registry.Lookup());
}

uint16_t ReadFtpPort(OptionLayer *code) {
    RegistryLookup registry(code);
    return ConnectionKeys(registry.Lookup()).PortOr(XFER_VALUE_FTP_PORT, kDefaultFtpPort);
}

bool ReadPassiveFtp(OptionLayer *code) {
    RegistryLookup registry(code);
    return ConnectionKeys(registry.Lookup()).NumberOr(XFER_VALUE_PASSIVE_FTP, 1) != 0;
}

} // namespace xfer
