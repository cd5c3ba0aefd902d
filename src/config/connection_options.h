// The connection options: every value of the connection key that the
// library reads, with its default and its bounds. Each value is taken from
// the values a program set in code when they hold it, else from the
// per-user key, else from the machine-wide one, else its default
// (config/option_layers.h); each key is opened once a read. The engine
// copies both keys as it loads and lays the code's values over that copy at
// each open; the FTP port and the passive flag are read again, on their own,
// where a connection or a request needs them. xferget reads the same options
// to know what the library will do, and where each value came from.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <cstdint>

#include "config/option_layers.h"
#include "config/option_table.h"
#include "platform/buffer_sizes.h"
#include "platform/owned.h"

namespace xfer {

// Which of the three routes the options select.
enum class ConnectionMode { Ftp, Url, Second };

// Milliseconds between two progress messages of one file (ProgressInterval);
// 0 posts one after every block.
constexpr DWORD kDefaultProgressInterval = 50;
constexpr DWORD kMaxRetries = 10;
constexpr DWORD kDefaultRetryDelay = 1000;
constexpr uint16_t kDefaultFtpPort = 21;
constexpr uint16_t kDefaultHttpPort = 80;

// A default-constructed value holds what an empty key gives. Move-only: it
// owns its heap texts and the password blob, and frees them.
struct ConnectionOptions {
    using HeapText = platform::Owned<platform::HeapPolicy<char>>;

    // HttpMode non-zero selects the second mode, whatever FtpMode says;
    // otherwise FtpMode non-zero (or missing) selects FTP mode, zero URL mode.
    ConnectionMode mode = ConnectionMode::Ftp;
    // FtpPort in FTP mode; 21 in URL mode, which does not read it; 0 in the
    // second mode, which uses no FTP port.
    uint16_t ftpPort = kDefaultFtpPort;
    // HttpPort in the second mode; 80 in the others, which do not read it.
    uint16_t httpPort = kDefaultHttpPort;
    // Second mode over TLS (INTERNET_FLAG_SECURE).
    int httpTls = 0;
    // Cookies 1: the second mode's requests send and keep the system's cookies.
    int useCookies = 0;

    // Direct, the named proxy when ProxyServer names one, or the system's
    // settings (with or without automatic configuration).
    DWORD accessType = INTERNET_OPEN_TYPE_DIRECT;
    // Heap texts, or empty; the proxy's only with a named proxy.
    HeapText proxyList;
    HeapText proxyBypass;
    HeapText extraHeader;
    // ProxyUser, or the empty text; read with a named proxy or the system's.
    char proxyUserText[kProxyTextSize] = {};
    // The protected proxy password as stored (a DPAPI blob), or empty; the
    // engine decrypts it only when a proxy asks.
    platform::Owned<platform::HeapPolicy<BYTE>> proxyPasswordBlob;
    DWORD proxyPasswordBlobSize = 0;
    // The password was set in code, over any blob: the engine takes it from
    // its code layer, the one place it is kept (never the blob then).
    bool proxyPasswordInCode = false;

    // ProgressInterval and BlockSize.
    DWORD progressInterval = kDefaultProgressInterval;
    DWORD blockSize = kBlockSize;
    // The options for flaky links; each 0 (off) when missing.
    int replaceWhenDone = 0;    // Resume implies it
    DWORD retries = 0;          // at most kMaxRetries
    DWORD retryDelay = 0;       // ms before the first retry; kDefaultRetryDelay when Retries is set
    int resume = 0;
    DWORD maxBytesPerSecond = 0;
    // For updaters, every file of the run as XFER_FILE_IF_NEWER and
    // XFER_FILE_KEEP_SERVER_TIME ask for one; 0 (off) when missing.
    int ifNewer = 0;
    int keepServerTime = 0;
    // The time limits, in ms. ReceiveTimeout: the platform's receive and
    // send time-outs of each request. ConnectTimeout: 0 leaves the
    // platform's own. StallTimeout: the library's own watch over a file's
    // data, 0 off.
    DWORD receiveTimeout = kDefaultReceiveTimeout;
    DWORD connectTimeout = 0;
    DWORD stallTimeout = 0;

    // Where each value read came from.
    OptionSources sources;

    bool FtpMode() const { return mode == ConnectionMode::Ftp; }
    bool UrlMode() const { return mode == ConnectionMode::Url; }
    bool SecondMode() const { return mode == ConnectionMode::Second; }
    // nullptr when no proxy user is stored.
    const char *ProxyUserName() const { return proxyUserText[0] != '\0' ? proxyUserText : nullptr; }
};

// Reads every option from the layers of `lookup`, in its order; the sources
// are noted in the result's.
ConnectionOptions ReadConnectionOptions(OptionLookup &lookup);
// Reads every option from the registry, opening each key once, under the
// values of `code` when one is given. A key or a value that cannot be read,
// or one of the wrong type, counts as missing from that key.
ConnectionOptions ReadConnectionOptions(OptionLayer *code = nullptr);
// FtpPort alone, as ReadConnectionOptions reads it in FTP mode: read afresh
// before each FTP connection.
uint16_t ReadFtpPort(OptionLayer *code = nullptr);
// PassiveFtp (missing: passive), read afresh for each FTP request.
bool ReadPassiveFtp(OptionLayer *code = nullptr);

} // namespace xfer
