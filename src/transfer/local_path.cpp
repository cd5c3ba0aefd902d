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

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether a segment opens a device rather than a file. Windows matches
// device names on what comes before the first dot, with trailing spaces
// dropped; so "nul", "NUL.txt", "Nul .bin", "con..." and "aux  " all name
// devices.
bool IsDeviceSegment(const char *begin, const char *end) {
    static const char *const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    constexpr int kLongest = 7;
    char base[kLongest];
    int length = 0;    // of the base, up to its last character that is not a space
    int spaces = 0;    // spaces seen since then
    for (const char *c = begin; c < end && *c != '.'; c = sys.CharNextA(c)) {
        // A double-byte character is in no device name.
        if (sys.CharNextA(c) != c + 1) return false;
        if (*c == ' ') {
            ++spaces;
            continue;
        }
        if (length + spaces >= kLongest) return false;
        for (; spaces > 0; --spaces) base[length++] = ' ';
        base[length++] = UpperAscii(*c);
    }
    if (length == 4 && base[3] >= '1' && base[3] <= '9' &&
        ((base[0] == 'C' && base[1] == 'O' && base[2] == 'M') || (base[0] == 'L' && base[1] == 'P' && base[2] == 'T'))) {
        return true;
    }
    for (const char *device : kDevices) {
        int i = 0;
        while (i < length && device[i] == base[i]) ++i;
        if (i == length && device[i] == '\0') return true;
    }
    return false;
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

bool RemoteNameNamesAFile(const char *remoteName, bool wholePath) {
    if (remoteName == nullptr || remoteName[0] == '\0') return true;
    const char *c = remoteName;
    // The drive of a whole local path: "C:\x" and "C:x" name files on C:.
    if (wholePath && *sys.CharNextA(remoteName) == ':') c = sys.CharNextA(remoteName) + 1;
    const char *segment = c;
    for (;; c = sys.CharNextA(c)) {
        if (*c == ':') return false;
        if (*c == '\0' || IsSeparator(*c)) {
            if (IsDeviceSegment(segment, c)) return false;
            if (*c == '\0') break;
            segment = c + 1;
        }
    }
    return true;
}

} // namespace xfer
