// Reading a secret (a password, a settings value) from standard input
// without leaving copies of it behind.
#pragma once

#include <windows.h>

namespace xfer {

// Result of ReadSecretLine.
enum class LineResult { Ok, Empty, TooLong, ReadFailed };

// Reads one line from `in` into out (outSize bytes, terminated), without its
// line end (LF or CR LF). Reads byte by byte so that nothing past the line is
// taken, and no copy of the text is left in a stream buffer. A line that does
// not fit gives TooLong and out empty; so does any failure.
LineResult ReadSecretLine(HANDLE in, char *out, DWORD outSize);

} // namespace xfer
