#include <windows.h>

#include <cstring>

#include "config/install_path.h"
#include "config/settings_record.h"
#include "platform/heap.h"
#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

ProfileFile::ProfileFile(const wchar_t *path_) {
    // No room for a long path: the file reads as missing.
    if (!path.Assign(path_)) path.data()[0] = L'\0';
}

ProfileFile::~ProfileFile() = default;

void ProfileFile::ReadString(char *out, const char *section, const char *key) const {
    out[0] = '\0';
    // A null section or key would make the reader list names instead.
    if (path.get()[0] == L'\0' || section == nullptr || key == nullptr) return;
    // The encoded names are plain ASCII; the file is read with its wide
    // path, and its texts come back in the code page as the narrow reader
    // gives them.
    wchar_t sectionW[kNameBufferSize];
    wchar_t keyW[kNameBufferSize];
    if (sys.MultiByteToWideChar(CP_ACP, 0, section, -1, sectionW, kNameBufferSize) == 0 ||
        sys.MultiByteToWideChar(CP_ACP, 0, key, -1, keyW, kNameBufferSize) == 0) {
        return;
    }
    platform::SystemPath file(path.get());
    if (file.get() == nullptr) return;
    wchar_t raw[kRawValueSize];
    raw[0] = L'\0';
    sys.GetPrivateProfileStringW(sectionW, keyW, L"", raw, kRawValueSize, file.get());
    raw[kRawValueSize - 1] = L'\0';
    if (sys.WideCharToMultiByte(CP_ACP, 0, raw, -1, out, kRawValueSize, nullptr, nullptr) == 0) out[0] = '\0';
    out[kRawValueSize - 1] = '\0';
    SecureZeroMemory(raw, sizeof raw);
}

ScrambledProfile::ScrambledProfile(const wchar_t *path_) : ProfileFile(path_), codec(kProfileCodecKey) {}

ScrambledProfile::~ScrambledProfile() = default;

void ScrambledProfile::ReadValue(char *out, const char *section, const char *key) const {
    out[0] = '\0';
    if (section == nullptr || key == nullptr) return;
    const int sectionLength = sys.lstrlenA(section);
    const int keyLength = sys.lstrlenA(key);
    // A name whose encoded form does not fit could only be looked up cut
    // short, that is, as some other name.
    if (sectionLength > kMaxNameLength || keyLength > kMaxNameLength) return;

    char encodedSection[kNameBufferSize];
    char encodedKey[kNameBufferSize];
    char raw[kNameBufferSize];
    Encode5Bit(encodedSection, kNameBufferSize, section, sectionLength);
    Encode5Bit(encodedKey, kNameBufferSize, key, keyLength);
    ReadString(raw, encodedSection, encodedKey);
    Decode5Bit(out, kPlainValueSize, raw, sys.lstrlenA(raw));
    SecureZeroMemory(raw, sizeof raw);
    StripQuotes(out);
}

char *StripQuotes(char *text) {
    if (text[0] == '"') std::memmove(text, text + 1, static_cast<size_t>(sys.lstrlenA(text)));
    // Found by stepping, so that a double-byte character's trail byte is
    // never taken for the quote.
    char *last = LastChar(text);
    if (*last == '"') *last = '\0';
    return text;
}

} // namespace xfer
