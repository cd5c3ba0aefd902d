#include "config/install_path.h"

#include <cstring>

#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

namespace {

// Installers write the directory as %ProgramFiles%\...: the length of the
// expanded text, or kRegistryTextSize when the expansion fails or does not
// fit, so that it counts as missing rather than as a directory cut short.
// The length is measured, not taken from the result, which the ANSI form may
// overstate.
size_t Expand(const char *text, char (&out)[kRegistryTextSize]) {
    const DWORD needed = sys.ExpandEnvironmentStringsA(text, out, sizeof out);
    if (needed == 0 || needed > sizeof out) return sizeof out;
    const void *zero = std::memchr(out, 0, sizeof out);
    return zero != nullptr ? static_cast<size_t>(static_cast<const char *>(zero) - out) : sizeof out;
}

} // namespace

char *ReadMachineString(HKEY root, const char *subKey, const char *valueName, char *out, int outSize) {
    HKEY key = nullptr;
    if (sys.RegOpenKeyExA(root, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;

    char buffer[kRegistryTextSize];
    DWORD size = sizeof buffer;
    DWORD type = REG_NONE;
    char *result = nullptr;
    if (sys.RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE *>(buffer), &size) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size <= sizeof buffer) {
        // A text stored without its terminator still reads as a text when
        // the buffer has room to end it.
        const void *zero = std::memchr(buffer, 0, size);
        size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const char *>(zero) - buffer) : size;
        const char *text = buffer;
        char expanded[kRegistryTextSize];
        if (length < sizeof buffer && type == REG_EXPAND_SZ) {
            buffer[length] = '\0';
            length = Expand(buffer, expanded);
            text = expanded;
        }
        if (length < sizeof buffer && static_cast<long long>(length) < outSize) {
            std::memcpy(out, text, length);
            out[length] = '\0';
            result = out;
        }
    }
    sys.RegCloseKey(key);
    return result;
}

bool FindInstallDirectory(char *out) {
    out[0] = '\0';
    return ReadMachineString(HKEY_LOCAL_MACHINE, kInstallSubKey, kInstallValueName, out, MAX_PATH) != nullptr ||
           ReadMachineString(HKEY_LOCAL_MACHINE, kInstallSubKey, kInstallValueFallback, out, MAX_PATH) != nullptr;
}

char *GetInstallDirectory(char *out) {
    FindInstallDirectory(out);
    return out;
}

char *MakeInstallPath(char *out, const char *fileName) {
    GetInstallDirectory(out);
    return AppendPathPart(out, fileName, MAX_PATH);
}

char *AppendPathPart(char *dir, const char *name, int dirSize) {
    const long long dirLength = sys.lstrlenA(dir);
    const long long nameLength = sys.lstrlenA(name);
    const int separator = *LastChar(dir) == '\\' ? 0 : 1;
    if (dirLength + separator + nameLength + 1 > dirSize) {
        if (dirSize > 0) dir[0] = '\0';
        return dir;
    }
    EnsureTrailingBackslash(dir, dirSize);
    sys.lstrcatA(dir, name);
    return dir;
}

char *EnsureTrailingBackslash(char *path, int pathSize) {
    if (*LastChar(path) == '\\') return path;
    const int length = sys.lstrlenA(path);
    if (static_cast<long long>(length) + 2 > pathSize) return path;
    path[length] = '\\';
    path[length + 1] = '\0';
    return path;
}

char *LastChar(char *text) { return sys.CharPrevA(text, StringEnd(text)); }

char *StringEnd(char *text) {
    char *p = text;
    while (*p != '\0') p = sys.CharNextA(p);
    return p;
}

} // namespace xfer
