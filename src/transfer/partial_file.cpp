/*
 * Keeps an unfinished download resumable through two files beside the target: the data so far, and
 * a small text record of the full size and validator. MakePartialPaths comes first, since loading,
 * saving and discarding all work on its paths. SaveRecord writes what FormatRecord builds, and
 * LoadPartial accepts it again through ParseRecord, yielding the data file's size as the offset.
 * MakeRangeLines turns an offset and validator into request headers, and RangeIsTheRest checks the
 * answer against the record.
 */
#include "transfer/partial_file.h"

#include "platform/owned.h"
#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

namespace {

// For size 1000 and validator "abc" the record reads "xfer-partial 1", "size 1000", "validator
// abc", each line ended by CR LF. ParseRecord matches these pieces byte for byte, so changing one
// makes records already on disk unreadable.
constexpr char kRecordHead[] = "xfer-partial 1\r\nsize ";
constexpr char kValidatorHead[] = "\r\nvalidator ";
constexpr char kLineEnd[] = "\r\n";
// A record is a few lines; anything longer is not one.
constexpr int kRecordTextSize = 320;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is lowered, so suffix must be lower case already and kSuffixLength characters
// long.
bool EndsWith(const char *text, int length, const char *suffix) {
    if (length < kSuffixLength) return false;
    for (int i = 0; i < kSuffixLength; ++i) {
        if (Lower(text[length - kSuffixLength + i]) != suffix[i]) return false;
    }
    return true;
}

// Digits at *at into *value, moving *at past them; false without a digit or
// when the value would not fit 64 bits.
bool ReadNumber(const char **at, uint64_t *value) {
    const char *c = *at;
    uint64_t v = 0;
    if (*c < '0' || *c > '9') return false;
    for (; *c >= '0' && *c <= '9'; ++c) {
        const auto digit = static_cast<uint64_t>(*c - '0');
        // Tests before multiplying, so v never wraps: after 1844674407370955161 a digit 5 still
        // fits and gives UINT64_MAX, while a 6 is refused.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    *at = c;
    return true;
}

// Moves *at only on a full match. Text that ends early fails too, as its terminator differs from
// the expected character.
bool Skip(const char **at, const char *expected) {
    const char *c = *at;
    for (; *expected != '\0'; ++expected, ++c) {
        if (*c != *expected) return false;
    }
    *at = c;
    return true;
}

bool AppendSuffix(const char *target, const char *suffix, char *out) {
    const int length = sys.lstrlenA(target);
    // The joined path may have kPathSize + 1 characters, so out needs one byte more for the
    // terminator.
    if (length + kSuffixLength > kPathSize + 1) return false;
    sys.lstrcpyA(out, target);
    sys.lstrcatA(out, suffix);
    return true;
}

// Takes the size from the directory entry without opening the file. A result of 0 can mean an
// empty file or none, which *found tells apart; a directory counts as not found.
uint64_t FileSizeAt(const char *path, bool *found) {
    WIN32_FIND_DATAA data;
    HANDLE search = sys.FindFirstFileA(path, &data);
    *found = search != INVALID_HANDLE_VALUE;
    if (!*found) return 0;
    sys.FindClose(search);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        *found = false;
        return 0;
    }
    return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

} // namespace

// Digits come out lowest first and are then reversed: 305 is gathered as 5, 0, 3. The do loop
// makes 0 print as "0". The largest value has 20 digits, so out needs up to 21 bytes.
void FormatNumber(uint64_t value, char *out) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
}

// Trailing dots and spaces are passed over because Windows drops them from a file name, so such a
// name would still reach a reserved file.
bool NameEndsInReservedSuffix(const char *name) {
    if (name == nullptr) return false;
    int length = sys.lstrlenA(name);
    while (length > 0 && (name[length - 1] == '.' || name[length - 1] == ' ')) --length;
    return EndsWith(name, length, kPartialSuffix) || EndsWith(name, length, kRecordSuffix);
}

// A validator is copied into a header line and a record line, so a CR or LF in it would break
// both. Weak tags ("W/") are refused because If-Range needs a strong one. Bytes above 0x7e fail
// whether char is signed or not, and the length limit leaves room for the terminator.
bool UsableValidator(const char *text) {
    if (text == nullptr || text[0] == '\0') return false;
    if (text[0] == 'W' && text[1] == '/') return false;
    int length = 0;
    for (const char *c = text; *c != '\0'; ++c, ++length) {
        if (*c < 0x20 || *c > 0x7e || length + 1 >= kValidatorSize) return false;
    }
    return true;
}

// Exact and case-sensitive; "ab" and "abc" differ because the loop stops at a terminator on one
// side only. Two empty strings compare equal.
bool SameValidator(const char *a, const char *b) {
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// Returns the length without the terminator, or 0 with out untouched. It refuses a zero size or
// unusable validator, just as ParseRecord would on reading.
int FormatRecord(const PartialRecord &record, char *out, int size) {
    if (record.size == 0 || !UsableValidator(record.validator)) return 0;
    char number[24];
    FormatNumber(record.size, number);
    const int length = sys.lstrlenA(kRecordHead) + sys.lstrlenA(number) + sys.lstrlenA(kValidatorHead) +
                       sys.lstrlenA(record.validator) + sys.lstrlenA(kLineEnd);
    if (length + 1 > size) return 0;
    sys.lstrcpyA(out, kRecordHead);
    sys.lstrcatA(out, number);
    sys.lstrcatA(out, kValidatorHead);
    sys.lstrcatA(out, record.validator);
    sys.lstrcatA(out, kLineEnd);
    return length;
}

bool ParseRecord(const char *text, int length, PartialRecord *record) {
    if (text == nullptr || length <= 0 || length >= kRecordTextSize) return false;
    // The text must hold no terminator of its own.
    for (int i = 0; i < length; ++i) {
        // lstrcpynA below stops at a terminator, so one inside would hide the bytes after it from
        // the checks.
        if (text[i] == '\0') return false;
    }
    if (text[length - 1] != '\n' || length < 2 || text[length - 2] != '\r') return false;
    char copy[kRecordTextSize];
    sys.lstrcpynA(copy, text, length + 1);
    const char *at = copy;
    uint64_t size = 0;
    if (!Skip(&at, kRecordHead) || !ReadNumber(&at, &size) || size == 0 || !Skip(&at, kValidatorHead)) return false;
    const char *begin = at;
    while (*at != '\0' && *at != '\r') ++at;
    const int validatorLength = static_cast<int>(at - begin);
    if (validatorLength <= 0 || validatorLength >= kValidatorSize) return false;
    // One line end closes the record, and nothing follows it.
    if (at[0] != '\r' || at[1] != '\n' || at[2] != '\0') return false;
    // Filled apart from *record, so the caller's record stays as it was when the last check fails.
    PartialRecord parsed;
    parsed.size = size;
    sys.lstrcpynA(parsed.validator, begin, validatorLength + 1);
    if (!UsableValidator(parsed.validator)) return false;
    *record = parsed;
    return true;
}

// "bytes 500-999/1000" gives 500, 999 and 1000. A total of "*" is refused for want of digits. Both
// positions count from zero and are inclusive, so last must stay below total.
bool ParseContentRange(const char *text, uint64_t *first, uint64_t *last, uint64_t *total) {
    if (text == nullptr) return false;
    const char *at = text;
    uint64_t a = 0, b = 0, t = 0;
    if (!Skip(&at, "bytes ") || !ReadNumber(&at, &a) || !Skip(&at, "-") || !ReadNumber(&at, &b) ||
        !Skip(&at, "/") || !ReadNumber(&at, &t) || *at != '\0') {
        return false;
    }
    if (a > b || b >= t) return false;
    *first = a;
    *last = b;
    *total = t;
    return true;
}

// With offset 500 and a recorded size of 1000, only "bytes 500-999/1000" passes, and a known body
// length must be 500. Any other range would leave a gap, an overlap or a short file.
bool RangeIsTheRest(const char *contentRange, bool lengthKnown, uint64_t length, uint64_t offset,
                    const PartialRecord &record) {
    uint64_t first = 0, last = 0, total = 0;
    if (!ParseContentRange(contentRange, &first, &last, &total)) return false;
    if (first != offset || total != record.size || last != total - 1) return false;
    return !lengthKnown || length == total - offset;
}

// If-Range makes the server send the whole file when the validator no longer matches, instead of a
// piece of a changed one. The text ends after one line end, with no blank line, so more headers
// can follow.
bool MakeRangeLines(uint64_t offset, const char *validator, char *out, int size) {
    if (!UsableValidator(validator)) return false;
    char number[24];
    FormatNumber(offset, number);
    const char *parts[] = {"Range: bytes=", number, "-\r\nIf-Range: ", validator, kLineEnd};
    int length = 0;
    for (const char *part : parts) length += sys.lstrlenA(part);
    if (length + 1 > size) return false;
    out[0] = '\0';
    for (const char *part : parts) sys.lstrcatA(out, part);
    return true;
}

bool MakePartialPaths(const char *target, PartialPaths *paths) {
    return AppendSuffix(target, kPartialSuffix, paths->data) && AppendSuffix(target, kRecordSuffix, paths->record);
}

bool LoadPartial(const PartialPaths &paths, PartialRecord *record, uint64_t *offset) {
    bool found = false;
    const uint64_t size = FileSizeAt(paths.data, &found);
    if (!found || size == 0) return false;
    platform::Owned<platform::FilePolicy> file(
        sys.CreateFileA(paths.record, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return false;
    char text[kRecordTextSize];
    DWORD got = 0;
    // A record file of kRecordTextSize bytes or more fills the buffer, and ParseRecord refuses
    // that length, so an overlong file is never accepted by its beginning.
    if (!sys.ReadFile(file.get(), text, sizeof text, &got, nullptr)) return false;
    file.reset();
    PartialRecord parsed;
    // Data as long as the recorded size, or longer, leaves nothing to ask for and is not resumed.
    if (!ParseRecord(text, static_cast<int>(got), &parsed) || size >= parsed.size) return false;
    *record = parsed;
    *offset = size;
    return true;
}

bool SaveRecord(const PartialPaths &paths, const PartialRecord &record) {
    char text[kRecordTextSize];
    const int length = FormatRecord(record, text, sizeof text);
    if (length == 0) return false;
    // A hidden file can be replaced only by a creation that asks for hidden.
    platform::Owned<platform::FilePolicy> file(sys.CreateFileA(paths.record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                               FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (!file) return false;
    DWORD written = 0;
    const bool ok = sys.WriteFile(file.get(), text, static_cast<DWORD>(length), &written, nullptr) &&
                    written == static_cast<DWORD>(length);
    // The file was opened without sharing, so the handle must be closed before the deletion below
    // can work.
    file.reset();
    if (!ok) sys.DeleteFileA(paths.record);
    return ok;
}

// Only files are deleted; a directory under either name stays. Stopping between the two deletions
// leaves a record without data, which LoadPartial turns down.
void DiscardPartial(const PartialPaths &paths) {
    bool found = false;
    FileSizeAt(paths.data, &found);
    if (found) sys.DeleteFileA(paths.data);
    FileSizeAt(paths.record, &found);
    if (found) sys.DeleteFileA(paths.record);
}

} // namespace xfer
