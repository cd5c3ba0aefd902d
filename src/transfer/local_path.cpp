#include "transfer/local_path.h"

#include "platform/wide_path.h"

namespace xfer {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A segment that names the parent: "..", and also such a name with trailing
// dots or spaces, which Windows trims away when it resolves a path.
bool IsParentSegment(const wchar_t *begin, const wchar_t *end) {
    int dots = 0;
    for (const wchar_t *c = begin; c < end; ++c) {
        if (*c == L'.') {
            ++dots;
        } else if (*c != L' ') {
            return false;
        }
    }
    return dots >= 2;
}

wchar_t UpperAscii(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// A digit of COM1-9 and LPT1-9, superscripts included.
bool IsPortDigit(wchar_t c) { return (c >= L'1' && c <= L'9') || c == 0x00B9 || c == 0x00B2 || c == 0x00B3; }

// Whether a segment opens a device rather than a file. Windows matches
// device names on what comes before the first dot, with trailing spaces
// dropped; so "nul", "NUL.txt", "Nul .bin", "con..." and "aux  " all name
// devices.
bool IsDeviceSegment(const wchar_t *begin, const wchar_t *end) {
    static const wchar_t *const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    constexpr int kLongest = 7;
    wchar_t base[kLongest];
    int length = 0; // of the base, up to its last character that is not a space
    int spaces = 0; // spaces seen since then
    for (const wchar_t *c = begin; c < end && *c != L'.'; ++c) {
        if (*c == L' ') {
            ++spaces;
            continue;
        }
        if (length + spaces >= kLongest) return false;
        for (; spaces > 0; --spaces) base[length++] = L' ';
        base[length++] = UpperAscii(*c);
    }
    if (length == 4 && IsPortDigit(base[3]) &&
        ((base[0] == L'C' && base[1] == L'O' && base[2] == L'M') ||
         (base[0] == L'L' && base[1] == L'P' && base[2] == L'T'))) {
        return true;
    }
    for (const wchar_t *device : kDevices) {
        int i = 0;
        while (i < length && device[i] == base[i]) ++i;
        if (i == length && device[i] == L'\0') return true;
    }
    return false;
}

} // namespace

int CheckLocalDirectory(const wchar_t *directory) {
    const DWORD attributes = platform::LocalAttributes(directory);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 1 : 0;
}

bool RemoteNameStaysInside(const wchar_t *remoteName) {
    if (remoteName == nullptr || remoteName[0] == L'\0') return true;
    // "\x", "/x", "\\server\share\x": rooted, whatever follows.
    if (IsSeparator(remoteName[0])) return false;
    // "C:x" and "C:\x" both leave the directory.
    if (remoteName[1] == L':') return false;
    const wchar_t *segment = remoteName;
    for (const wchar_t *c = remoteName;; ++c) {
        if (*c == L'\0' || IsSeparator(*c)) {
            if (IsParentSegment(segment, c)) return false;
            if (*c == L'\0') break;
            segment = c + 1;
        }
    }
    return true;
}

bool RemoteNameNamesAFile(const wchar_t *remoteName, bool wholePath) {
    if (remoteName == nullptr || remoteName[0] == L'\0') return true;
    const wchar_t *c = remoteName;
    // The drive of a whole local path: "C:\x" and "C:x" name files on C:.
    if (wholePath && remoteName[1] == L':') c = remoteName + 2;
    const wchar_t *segment = c;
    for (;; ++c) {
        if (*c == L':') return false;
        if (*c == L'\0' || IsSeparator(*c)) {
            if (IsDeviceSegment(segment, c)) return false;
            if (*c == L'\0') break;
            segment = c + 1;
        }
    }
    return true;
}

} // namespace xfer
