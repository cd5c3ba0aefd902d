// The temporary file beside a target (ReplaceWhenDone), and what Resume
// keeps of a cut transfer: the partial data under the same temporary name
// and a small record beside it with the remote file's size and validator.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/buffer_sizes.h"

namespace xfer {

// "<target>.xfer-part" holds the data, "<target>.xfer-info" the record of a
// kept partial file. A remote name ending in either is refused while the
// options are on, so no remote name can produce these names.
constexpr char kPartialSuffix[] = ".xfer-part";
constexpr char kRecordSuffix[] = ".xfer-info";
constexpr int kSuffixLength = 10;
static_assert(sizeof kPartialSuffix == kSuffixLength + 1 && sizeof kRecordSuffix == kSuffixLength + 1);

// Room for a validator (an ETag or a Last-Modified date); a longer one is
// not kept, and its transfer is not resumed.
constexpr int kValidatorSize = 200;

// True when the last segment of name ends in one of the two suffixes, in any
// case; trailing dots and spaces count for nothing, as Windows drops them.
bool NameEndsInReservedSuffix(const char *name);

// What a kept partial file belongs to: the whole remote file's size and the
// validator the server gave for it.
struct PartialRecord {
    uint64_t size = 0;
    char validator[kValidatorSize] = {};
};

// A validator that may go back into an If-Range header: 1 to
// kValidatorSize - 1 printable ASCII characters, and not a weak ETag
// (W/"..."), which a server never matches for a range.
bool UsableValidator(const char *text);

// Validators are compared byte for byte.
bool SameValidator(const char *a, const char *b);

// The record as text: "xfer-partial 1\r\nsize <decimal>\r\nvalidator <text>\r\n".
// Its length, or 0 when out (size bytes) is too small or the record unusable.
int FormatRecord(const PartialRecord &record, char *out, int size);
// The text back, strictly; false for anything else (another version, a size
// of 0, a missing or unusable validator, extra bytes).
bool ParseRecord(const char *text, int length, PartialRecord *record);

// "bytes <first>-<last>/<total>" of a 206 answer, each a plain decimal
// number, first <= last < total. False for anything else ("*" included).
bool ParseContentRange(const char *text, uint64_t *first, uint64_t *last, uint64_t *total);
// Whether a 206's Content-Range (and Content-Length when known) is the rest
// of the recorded file from offset: starts there, ends at its last byte, of
// its total size.
bool RangeIsTheRest(const char *contentRange, bool lengthKnown, uint64_t length, uint64_t offset,
                    const PartialRecord &record);

// The decimal digits of value into out (at least 21 bytes), terminated.
void FormatNumber(uint64_t value, char *out);

// "Range: bytes=<offset>-\r\nIf-Range: <validator>\r\n" into out (size
// bytes); false when it does not fit or the validator is unusable.
bool MakeRangeLines(uint64_t offset, const char *validator, char *out, int size);

// The paths that go with a target path.
struct PartialPaths {
    char data[kPathSize + 2] = {};
    char record[kPathSize + 2] = {};
};
// False when the target path with a suffix does not fit kPathSize + 1
// characters.
bool MakePartialPaths(const char *target, PartialPaths *paths);

// A kept partial file that can be resumed: its record reads back, and the
// data file holds more than nothing and less than the recorded size. Its
// bytes in *offset. False otherwise; the caller then discards both.
bool LoadPartial(const PartialPaths &paths, PartialRecord *record, uint64_t *offset);
// Writes the record (hidden), replacing any; false when it cannot.
bool SaveRecord(const PartialPaths &paths, const PartialRecord &record);
// Removes the data file and the record, whichever exist.
void DiscardPartial(const PartialPaths &paths);

} // namespace xfer
