// Where a downloaded file may be written. Local names are UTF-16 texts: a
// narrow export's name comes here converted from the code page, so a
// double-byte character is one character whatever its bytes.
#pragma once

namespace xfer {

// Non-zero when directory exists as a directory; zero for anything else.
int CheckLocalDirectory(const wchar_t *directory);

// False for a remote name that, joined to a local directory, would land
// outside it: absolute, drive- or UNC-qualified, or with a ".." segment.
bool RemoteNameStaysInside(const wchar_t *remoteName);

// False for a remote name that, used as a local name, would reach something
// other than a plain file: a segment naming a DOS device (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, CONIN$, CONOUT$, in any case, with any extension, trailing
// dots or spaces; Windows also takes a superscript 1, 2 or 3 for the digit),
// or a ':' (an alternate data stream). wholePath: the name is the whole local
// path (no local directory), so a leading drive "X:" is allowed.
bool RemoteNameNamesAFile(const wchar_t *remoteName, bool wholePath);

} // namespace xfer
