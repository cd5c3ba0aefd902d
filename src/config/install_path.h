// The install directory that the registry names, and joining paths.
//
// The directory is read as UTF-16. The joining helpers take ANSI texts,
// possibly in a double-byte code page: the last character of a text is
// found by stepping with CharNextA/CharPrevA, so a trail byte equal to '\\'
// is never taken for a separator.
#pragma once

#include <windows.h>

#include "config/registry_names.h"
#include "platform/wide_path.h"

namespace xfer {

// Reads a REG_SZ value, taken literally, or a REG_EXPAND_SZ value, with its
// environment variables expanded (RegQueryValueExW: the text as stored,
// whatever the code page), into out. False, out unchanged, when the key or
// value is missing, is not a text, cannot be expanded, or is longer than
// platform::kWidePathLimit characters (or the heap has no room for it).
bool ReadMachineText(HKEY root, const char *subKey, const char *valueName, platform::WideText &out);
// The directory of the first of the two install values that reads (an
// empty one included). False, out empty, when neither does.
bool FindInstallDirectory(platform::WideText &out);
// The install directory, a backslash unless it ends in one, fileName; with
// no directory that reads, "\\" and fileName. False, out empty, when the
// heap has no room for it.
bool MakeInstallPath(platform::WideText &out, const wchar_t *fileName);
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
