/*
 * Reads the install directory from the machine's registry as UTF-16 and joins file names to it,
 * and joins ANSI paths in the caller's own buffer. ReadMachineText fetches the stored text through
 * QueryText, expands it when its type asks for that, and fills out as its last step.
 * FindInstallDirectory tries two values through it, and MakeInstallPath builds on the result. The
 * ANSI helpers share no state with these.
 */
#include "config/install_path.h"

#include <cstring>

#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

namespace {

constexpr std::size_t kLongestText = platform::kWidePathLimit;

// Installers write the directory as %ProgramFiles%\...: false when the
// expansion fails or is longer than any path.
bool Expand(const wchar_t *text, platform::WideText &out) {
    const DWORD needed = sys.ExpandEnvironmentStringsW(text, nullptr, 0);
    // needed counts the terminator, hence the limit plus one.
    if (needed == 0 || needed > kLongestText + 1 || !out.Reserve(needed)) return false;
    const DWORD got = sys.ExpandEnvironmentStringsW(text, out.data(), needed + 1);
    // A count above the size passed means a variable grew between the two calls, so the buffer
    // holds no usable text.
    return got != 0 && got <= needed + 1;
}

// The value's text as stored, terminated, into out.
bool QueryText(HKEY key, const wchar_t *name, platform::WideText &out, DWORD *type) {
    DWORD size = 0;
    if (sys.RegQueryValueExW(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
    if ((*type != REG_SZ && *type != REG_EXPAND_SZ) || size > (kLongestText + 1) * sizeof(wchar_t)) return false;
    const std::size_t chars = size / sizeof(wchar_t);
    if (!out.Reserve(chars)) return false;
    // A text stored without its terminator still reads as a text.
    std::memset(out.data(), 0, (chars + 1) * sizeof(wchar_t));
    // The spare last element is left out of the size, so the zero in it stays and ends the text; a
    // value that grew since the first query fails instead of being cut.
    DWORD got = static_cast<DWORD>(chars * sizeof(wchar_t));
    return sys.RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE *>(out.data()), &got) ==
               ERROR_SUCCESS &&
           (*type == REG_SZ || *type == REG_EXPAND_SZ) && got <= chars * sizeof(wchar_t);
}

} // namespace

bool ReadMachineText(HKEY root, const char *subKey, const char *valueName, platform::WideText &out) {
    platform::WideText subKeyW;
    platform::WideText nameW;
    if (!platform::WidenText(subKey, subKeyW) || !platform::WidenText(valueName, nameW)) return false;
    HKEY key = nullptr;
    if (sys.RegOpenKeyExW(root, subKeyW.get(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    platform::WideText stored;
    platform::WideText expanded;
    DWORD type = REG_NONE;
    bool read = QueryText(key, nameW.get(), stored, &type);
    sys.RegCloseKey(key);
    if (read && type == REG_EXPAND_SZ) read = Expand(stored.get(), expanded);
    const platform::WideText &text = type == REG_EXPAND_SZ ? expanded : stored;
    // QueryText lets kLongestText + 1 characters through to make room for a stored terminator; a
    // text stored without one could be that long, so its length is checked here.
    return read && platform::WideLength(text.get()) <= kLongestText && out.Assign(text.get());
}

bool FindInstallDirectory(platform::WideText &out) {
    // ReadMachineText leaves out alone when it fails, so it is emptied first.
    out.data()[0] = L'\0';
    return ReadMachineText(HKEY_LOCAL_MACHINE, kInstallSubKey, kInstallValueName, out) ||
           ReadMachineText(HKEY_LOCAL_MACHINE, kInstallSubKey, kInstallValueFallback, out);
}

bool MakeInstallPath(platform::WideText &out, const wchar_t *fileName) {
    platform::WideText directory;
    FindInstallDirectory(directory);
    const std::size_t length = platform::WideLength(directory.get());
    const std::size_t nameLength = platform::WideLength(fileName);
    out.data()[0] = L'\0';
    if (!out.Reserve(length + 1 + nameLength)) return false;
    wchar_t *at = out.data();
    for (std::size_t i = 0; i < length; ++i) *at++ = directory.get()[i];
    if (length == 0 || directory.get()[length - 1] != L'\\') *at++ = L'\\';
    for (std::size_t i = 0; i <= nameLength; ++i) *at++ = fileName[i];
    return true;
}

char *AppendPathPart(char *dir, const char *name, int dirSize) {
    const long long dirLength = sys.lstrlenA(dir);
    const long long nameLength = sys.lstrlenA(name);
    const int separator = *LastChar(dir) == '\\' ? 0 : 1;
    // C:\a and b.txt need 4 + 1 + 5 + 1 = 11 bytes. The separator is counted here, so
    // EnsureTrailingBackslash, which does nothing when room is short, has room below.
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
