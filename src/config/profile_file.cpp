#include <windows.h>

#include <cstring>

#include "config/install_path.h"
#include "config/settings_record.h"
#include "platform/heap.h"
#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

ProfileFile::ProfileFile(const char *path_) : path(platform::HeapCopyText(path_)) {}

ProfileFile::~ProfileFile() { platform::HeapDelete(path); }

void ProfileFile::ReadString(char *out, const char *section, const char *key) const {
    out[0] = '\0';
    // A null section or key would make the reader list names instead.
    if (path == nullptr || section == nullptr || key == nullptr) return;
    sys.GetPrivateProfileStringA(section, key, "", out, kRawValueSize, path);
    out[kRawValueSize - 1] = '\0';
}

ScrambledProfile::ScrambledProfile(const char *path_) : ProfileFile(path_), codec(kProfileCodecKey) {}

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
