// The proxy password at rest: a DPAPI blob in the connection key (machine
// scope in HKLM's, the user's scope in HKCU's), never the plain text. The settings tool stores it; the engine only
// reads the blob and decrypts it when a proxy first asks for it.
#pragma once

#include <windows.h>

namespace xfer {

// The longest password a blob may hold (the tool refuses a longer one); the
// bound of the blob the library reads is in config/connection_options.h.
constexpr DWORD kMaxProxyPasswordLength = 255;

// Decrypts a blob into out (outSize bytes, terminated). Fails, leaving out
// empty, when the blob cannot be decrypted or its text is empty, holds a zero
// byte or does not fit. Temporary plain text is wiped before it is freed.
bool UnprotectProxyPassword(const BYTE *blob, DWORD blobSize, char *out, DWORD outSize);

} // namespace xfer
