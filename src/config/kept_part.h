// A kept part's names and its record: the temporary file beside a target
// (ReplaceWhenDone), and what Resume keeps of a cut transfer, the partial
// data under the same temporary name and a small record beside it with the
// remote file's size and validator. The library writes them
// (transfer/partial_file.h); a tool may read them as the library does.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/buffer_sizes.h"
#include "platform/wide_path.h"

namespace xfer {

// "<target>.xfer-part" holds the data, "<target>.xfer-info" the record of a
// kept partial file. Where something the library cannot prove its own
// stands at either name (a planted file or link, a leftover of a killed
// process), it is left alone and the next of the numbered pairs
// "<target>.xfer-2-part" / "<target>.xfer-2-info" ... "-9-" is used. A
// remote name ending in any of them is refused while the options are on, so
// no remote name can produce these names.
constexpr char kPartialSuffix[] = ".xfer-part";
constexpr char kRecordSuffix[] = ".xfer-info";
constexpr int kSuffixLength = 10;
static_assert(sizeof kPartialSuffix == kSuffixLength + 1 && sizeof kRecordSuffix == kSuffixLength + 1);
// The plain pair and the eight numbered ones.
constexpr int kPartialSlots = 9;
// The numbered suffixes are two characters longer.
constexpr int kLongestSuffix = kSuffixLength + 2;

// A record is a few lines; anything longer is not one.
constexpr int kRecordTextSize = 320;

// Room for a validator (an ETag or a Last-Modified date); a longer one is
// not kept, and its transfer is not resumed.
constexpr int kValidatorSize = 200;

// True when the last segment of name ends in one of the suffixes, plain or
// numbered, in any case; trailing dots and spaces count for nothing, as
// Windows drops them.
bool NameEndsInReservedSuffix(const wchar_t *name);

// Which file a name leads to, whatever the name: its volume and its index
// there (GetFileInformationByHandle).
struct FileIdentity {
    DWORD volume = 0;
    uint64_t index = 0;
};

bool operator==(const FileIdentity &a, const FileIdentity &b);

// What a kept partial file belongs to: the whole remote file's size, the
// validator the server gave for it, and the data file the library wrote.
struct PartialRecord {
    uint64_t size = 0;
    char validator[kValidatorSize] = {};
    FileIdentity file;
};

// A validator that may go back into an If-Range header: 1 to
// kValidatorSize - 1 printable ASCII characters, and not a weak ETag
// (W/"..."), which a server never matches for a range.
bool UsableValidator(const char *text);

// Validators are compared byte for byte.
bool SameValidator(const char *a, const char *b);

// The record as text: "xfer-partial 2\r\nsize <decimal>\r\nvalidator <text>\r\n
// file <volume> <index>\r\n" (decimal numbers).
// Its length, or 0 when out (size bytes) is too small or the record unusable.
int FormatRecord(const PartialRecord &record, char *out, int size);
// The text back, strictly; false for anything else (another version, a size
// of 0, a missing or unusable validator, extra bytes).
bool ParseRecord(const char *text, int length, PartialRecord *record);

// The decimal digits of value into out (at least 21 bytes), terminated.
void FormatNumber(uint64_t value, char *out);
// The record's text scanning, which a Content-Range shares: the digits at
// *at into *value (false without one, or past 64 bits), and the exact text
// expected there (false when it is not). Each moves *at past what it read.
bool ReadNumber(const char **at, uint64_t *value);
bool SkipText(const char **at, const char *expected);

// The paths of one slot beside a target path, and the bound they must keep.
struct PartialPaths {
    platform::WideText data;
    platform::WideText record;
    int slot = 0;
    // The most characters either path may have: the narrow exports' bound,
    // or the wide exports' (platform::kWidePathLimit).
    int limit = kPathSize + 1;
};
// Slot 0 is the plain pair, slot n the pair numbered n + 1. False when the
// target path with the suffix does not fit paths->limit characters (or the
// heap has no room for a long one).
bool MakePartialPaths(const wchar_t *target, int slot, PartialPaths *paths);

// The identity of an open file, and whether no other name leads to it (one
// link, no reparse point); false when it cannot be read.
bool IdentityOf(HANDLE file, FileIdentity *identity, bool *onlyName, uint64_t *size);

// What stands at one slot's names.
enum class PartState {
    Foreign,   // nothing, or nothing the library can prove its own: left alone
    Resumable, // the library's kept part: record and data file agree
    Spent,     // the library's, but nothing to go on from: may be discarded
};
// Reads the slot: the record must parse and name the very file at the data
// name, which no other name may lead to. For Resumable, the record and the
// data file's size in *offset (more than nothing, less than the record's).
PartState LoadPartial(const PartialPaths &paths, PartialRecord *record, uint64_t *offset);

// The data file of a part the library proved its own (LoadPartial), opened
// again with access (no sharing) only while it is still that file.
// INVALID_HANDLE_VALUE otherwise, with the error set.
HANDLE OpenOwnPart(const PartialPaths &paths, const FileIdentity &file, DWORD access);

} // namespace xfer
