// The proxy password at rest: a DPAPI blob (machine scope) in the connection
// key, never the plain text. The settings tool stores it; the engine
// decrypts it when a proxy first asks for it.
#pragma once

#include <windows.h>

namespace xfer {

// Under HKEY_LOCAL_MACHINE; every connection option lives here.
extern const char kConnectionSubKey[];
extern const char kProxyPasswordValue[];

// Bounds of a stored blob that the engine is willing to read, and of the
// password it holds.
constexpr DWORD kMaxProxyBlobSize = 8192;
constexpr DWORD kMaxProxyPasswordLength = 255;

// Result of ReadSecretLine.
enum class LineResult { Ok, Empty, TooLong, ReadFailed };

// Protects `text` (its bytes without the terminator) for this machine and
// stores the blob as the ProxyPassword value, creating the key if need be.
// 0, or the platform's error code.
DWORD StoreProxyPassword(const char *text);

// Decrypts a blob into out (outSize bytes, terminated). Fails, leaving out
// empty, when the blob cannot be decrypted or its text is empty, holds a zero
// byte or does not fit. Temporary plain text is wiped before it is freed.
bool UnprotectProxyPassword(const BYTE *blob, DWORD blobSize, char *out, DWORD outSize);

// Reads one line from `in` into out (outSize bytes, terminated), without its
// line end (LF or CR LF). Reads byte by byte so that nothing past the line is
// taken, and no copy of the text is left in a stream buffer. A line that does
// not fit gives TooLong and out empty; so does any failure.
LineResult ReadSecretLine(HANDLE in, char *out, DWORD outSize);

} // namespace xfer
