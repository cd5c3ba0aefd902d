// Storing the proxy password where the library reads it: the settings
// tool's one registry write. The library itself only reads and decrypts
// (engine/proxy_secret.h).
#pragma once

#include <windows.h>

namespace xfer {

// Protects `text` (its bytes without the terminator) for this machine and
// stores the blob as the ProxyPassword value, creating the key if need be.
// 0, or the platform's error code.
DWORD StoreProxyPassword(const char *text);

} // namespace xfer
