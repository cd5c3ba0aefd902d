// Joining a folder and a name by the library's rule. The texts are ANSI texts,
// possibly in a double-byte code page, where the trail byte of a character
// may equal '\\': characters are stepped with CharNextA/CharPrevA, never
// bytes. A std::string form of the library's AppendPathPart, without its
// MAX_PATH bound: a path too long then shows as a file that is not there.
#pragma once

#include <windows.h>

#include <string>

namespace xferget {

// The last backslash of text that is a character of its own; nullptr when
// there is none.
inline char *LastBackslash(char *text) {
    char *slash = nullptr;
    for (char *c = text; *c != '\0'; c = CharNextA(c))
        if (*c == '\\') slash = c;
    return slash;
}

// folder, a backslash unless its last character is one, then name.
inline std::string JoinPath(const std::string &folder, const std::string &name) {
    const char *start = folder.c_str();
    const char *last = CharPrevA(start, start + folder.size());
    return folder + (*last == '\\' ? "" : "\\") + name;
}

} // namespace xferget
