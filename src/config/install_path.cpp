#include "config/install_path.h"

#include <cstring>

#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

const char kInstallSubKey[] = "SOFTWARE\\Xfer";
const char kInstallValueName[] = "InstallDir";
const char kInstallValueFallback[] = "Path";
const char kDefaultSettingsFile[] = "xfer.ini";

char *ReadMachineString(HKEY root, const char *subKey, const char *valueName, char *out, int outSize) {
    HKEY key = nullptr;
    if (sys.RegOpenKeyExA(root, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;

    char buffer[kRegistryTextSize];
    DWORD size = sizeof buffer;
    DWORD type = REG_NONE;
    char *result = nullptr;
    if (sys.RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE *>(buffer), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ && size <= sizeof buffer) {
        // A text stored without its terminator still reads as a text when
        // the buffer has room to end it.
        const void *zero = std::memchr(buffer, 0, size);
        size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const char *>(zero) - buffer) : size;
        if (length < sizeof buffer && static_cast<long long>(length) < outSize) {
            std::memcpy(out, buffer, length);
            out[length] = '\0';
            result = out;
        }
    }
    sys.RegCloseKey(key);
    return result;
}

char *GetInstallDirectory(char *out) {
    out[0] = '\0';
    if (ReadMachineString(HKEY_LOCAL_MACHINE, kInstallSubKey, kInstallValueName, out, MAX_PATH) == nullptr)
        ReadMachineString(HKEY_LOCAL_MACHINE, kInstallSubKey, kInstallValueFallback, out, MAX_PATH);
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
