// Reading a secret (a password, a settings value) from standard input
// without leaving copies of it behind.
#pragma once

#include <windows.h>

namespace xfer {

// Result of ReadSecretLine and ReadNewSecret.
enum class LineResult { Ok, Empty, TooLong, ReadFailed, Mismatch };

// Reads one line from `in` into out (outSize bytes, terminated), without its
// line end (LF or CR LF). Reads byte by byte so that nothing past the line is
// taken, and no copy of the text is left in a stream buffer. A line that does
// not fit gives TooLong and out empty; so does any failure.
LineResult ReadSecretLine(HANDLE in, char *out, DWORD outSize);

// True when `in` is a console's input rather than a pipe or a file.
bool IsConsoleInput(HANDLE in);

// A new secret. From a pipe or a file: one line, as ReadSecretLine. From a
// console: `prompt` on `prompt_out`, the typing read without echo, then a
// second prompt for the same text; two different entries give Mismatch and
// out empty. The console's mode is put back afterwards. Where echo cannot be
// turned off the secret is not read (ReadFailed), rather than shown.
LineResult ReadNewSecret(HANDLE in, HANDLE prompt_out, const char *prompt, char *out, DWORD outSize);

} // namespace xfer
