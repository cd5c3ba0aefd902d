// The install directory that the registry names, and joining paths.
//
// Texts are ANSI texts, possibly in a double-byte code page: the last
// character of a text is found by stepping with CharNextA/CharPrevA, so a
// trail byte equal to '\\' is never taken for a separator.
#pragma once

#include <windows.h>

#include "config/registry_names.h"

namespace xfer {

// Size of the private buffer a registry text is read into; larger values
// count as missing.
constexpr DWORD kRegistryTextSize = 512;

// Reads a REG_SZ value, taken literally, or a REG_EXPAND_SZ value, with its
// environment variables expanded, into out (outSize bytes). Returns out, or
// nullptr with out unchanged when the key or value is missing, is not a text,
// has no terminator within kRegistryTextSize bytes, cannot be expanded or
// does not fit in out.
char *ReadMachineString(HKEY root, const char *subKey, const char *valueName, char *out,
                        int outSize = MAX_PATH);
// out holds MAX_PATH bytes: the directory of the first of the two install
// values that reads (an empty one included). False, out empty, when neither
// does.
bool FindInstallDirectory(char *out);
// out holds MAX_PATH bytes; the empty text when no directory can be read.
char *GetInstallDirectory(char *out);
// out holds MAX_PATH bytes: install directory, a backslash unless it ends in
// one, fileName. A result that would not fit gives the empty text.
char *MakeInstallPath(char *out, const char *fileName);
// Appends a backslash unless dir ends in one, then name. dir holds dirSize
// bytes; when the result would not fit, dir becomes the empty text rather
// than a path cut short.
char *AppendPathPart(char *dir, const char *name, int dirSize = MAX_PATH);
// Appends a backslash unless the last character is one and there is room.
char *EnsureTrailingBackslash(char *path, int pathSize = MAX_PATH);
// The last character of text; for the empty text, its terminator.
char *LastChar(char *text);
// The terminator of text.
char *StringEnd(char *text);

} // namespace xfer
