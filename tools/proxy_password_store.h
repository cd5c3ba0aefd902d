// Storing the proxy password where the library reads it: the settings
// tool's one registry write. The library itself only reads and decrypts
// (config/proxy_secret.h).
#pragma once

#include <windows.h>

namespace xfer {

// Where a password is stored, and who can decrypt it.
enum class PasswordScope {
    Machine,  // HKLM's key, protected for this machine
    User,     // HKCU's key, protected for this user alone
};

// Protects `text` (its bytes without the terminator) for the scope and
// stores the blob as the ProxyPassword value of the scope's key, creating
// the key if need be. 0, or the platform's error code.
DWORD StoreProxyPassword(const char *text, PasswordScope scope = PasswordScope::Machine);

} // namespace xfer
