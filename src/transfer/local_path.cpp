#include "transfer/local_path.h"

#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A segment that names the parent: "..", and also such a name with trailing
// dots or spaces, which Windows trims away when it resolves a path.
bool IsParentSegment(const char *begin, const char *end) {
    int dots = 0;
    for (const char *c = begin; c < end; ++c) {
        if (*c == '.') {
            ++dots;
        } else if (*c != ' ') {
            return false;
        }
    }
    return dots >= 2;
}

} // namespace

int CheckLocalDirectory(const char *directory) {
    const DWORD attributes = sys.GetFileAttributesA(directory);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
}

bool RemoteNameStaysInside(const char *remoteName) {
    if (remoteName == nullptr || remoteName[0] == '\0') return true;
    // "\x", "/x", "\\server\share\x": rooted, whatever follows.
    if (IsSeparator(remoteName[0])) return false;
    // "C:x" and "C:\x" both leave the directory.
    if (*sys.CharNextA(remoteName) == ':') return false;
    const char *segment = remoteName;
    for (const char *c = remoteName;; c = sys.CharNextA(c)) {
        if (*c == '\0' || IsSeparator(*c)) {
            if (IsParentSegment(segment, c)) return false;
            if (*c == '\0') break;
            segment = c + 1;
        }
    }
    return true;
}

} // namespace xfer
