// The settings file: an INI-style file whose section names, key names and
// values are all stored in the 5-bit text encoding.
#pragma once

#include "config/scrambled_codec.h"
#include "platform/wide_path.h"

namespace xfer {

// Plain key names of the settings file (stored encoded, like everything else).
extern const char kKeyServer[];
extern const char kKeyUser[];
extern const char kKeyPassword[];
extern const char kKeyNumber[];

constexpr int kRawValueSize = 512;   // what the profile reader is asked for
constexpr int kNameBufferSize = 1024; // an encoded section or key name
constexpr int kPlainValueSize = 320;  // a decoded value and its terminator
// The longest plain section or key name whose encoded form and terminator
// fit in kNameBufferSize; a longer one is never found.
constexpr int kMaxNameLength = 639;

// Reads values exactly as stored in one settings file.
class ProfileFile {
public:
    explicit ProfileFile(const wchar_t *path);
    virtual ~ProfileFile();
    ProfileFile(const ProfileFile &) = delete;
    ProfileFile &operator=(const ProfileFile &) = delete;

    // out must hold kRawValueSize bytes; a missing file, section or key reads "".
    void ReadString(char *out, const char *section, const char *key) const;

protected:
    platform::WideText path;
};

// A ProfileFile that takes plain section and key names and returns plain
// values: the names are looked up in their 5-bit form, and the stored value
// is decoded.
class ScrambledProfile : public ProfileFile {
public:
    explicit ScrambledProfile(const wchar_t *path);
    ~ScrambledProfile() override;

    // out must hold kPlainValueSize bytes. A null or too long name, and
    // anything missing, reads as "".
    void ReadValue(char *out, const char *section, const char *key) const;

private:
    ScrambleCodec codec;
};

// Decimal text to a number: leading white space and one sign, then digits up
// to the first other character; no digits give 0. Values past the 32-bit
// range stop at its ends.
int ParseDecimal(const char *text);

// Removes one leading and one trailing double quote in place; returns text.
char *StripQuotes(char *text);

} // namespace xfer

namespace xfer {

// The values of one section, read once at construction. Owned texts are heap
// copies, or nullptr where a copy could not be made. The engine builds its
// record with platform::MakeOnHeap, so that no memory for it is a code.
class SettingsRecord {
public:
    SettingsRecord(const wchar_t *path, const char *section);
    virtual ~SettingsRecord();
    SettingsRecord(const SettingsRecord &) = delete;
    SettingsRecord &operator=(const SettingsRecord &) = delete;

    char *reserved1 = nullptr;
    char *reserved2 = nullptr;
    char *server = nullptr;
    char *userName = nullptr;
    char *password = nullptr;
    char *reserved3[6] = {};
    char *section = nullptr;
    int number = 0;
};

} // namespace xfer
