/*
 * Names, formats, parses and checks the pair of files that stand for a partly transferred file:
 * its data so far, and a text record of the full size, the validator and the data file's identity.
 * MakePartialPaths builds both paths for a slot, and FormatRecord writes the text that ParseRecord
 * reads back. LoadPartial parses the record, then opens the data file through OpenNamedPart to
 * learn where to resume. OpenOwnPart opens it again for the caller, by the same identity check,
 * since LoadPartial keeps no handle.
 */
#include "config/kept_part.h"

#include "platform/owned.h"
#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

namespace {

// The 2 is part of the matched text, so a record with another number there is refused. A whole
// record has four lines, such as: xfer-partial 2, size 5000, validator "abc", file 12 345.
constexpr char kRecordHead[] = "xfer-partial 2\r\nsize ";
constexpr char kValidatorHead[] = "\r\nvalidator ";
constexpr char kFileHead[] = "\r\nfile ";
constexpr char kLineEnd[] = "\r\n";

wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// suffix in any case, a '#' in it standing for any digit.
bool EndsWith(const wchar_t *text, size_t length, const char *suffix) {
    size_t n = 0;
    while (suffix[n] != '\0') ++n;
    // Without this, length - n would wrap around for a name shorter than the suffix.
    if (length < n) return false;
    for (size_t i = 0; i < n; ++i) {
        const wchar_t c = Lower(text[length - n + i]);
        // Only the name is lowered, so a suffix with a capital letter would never match.
        if (suffix[i] == '#' ? (c < L'0' || c > L'9') : c != static_cast<wchar_t>(suffix[i])) return false;
    }
    return true;
}

// The suffix of one slot's data file or record (kLongestSuffix + 1 bytes).
void SlotSuffix(int slot, bool record, char *out) {
    if (slot == 0) {
        sys.lstrcpyA(out, record ? kRecordSuffix : kPartialSuffix);
        return;
    }
    sys.lstrcpyA(out, ".xfer-#-");
    // Index 6 is the '#'. Slot 1 gives .xfer-2-part; slots 1 to 8 give the digits 2 to 9, which
    // NameEndsInReservedSuffix recognises, and a higher slot gives no digit.
    out[6] = static_cast<char>('1' + slot);
    sys.lstrcatA(out, record ? "info" : "part");
}

bool AppendSuffix(const wchar_t *target, const char *suffix, int limit, platform::WideText &out) {
    const size_t length = platform::WideLength(target);
    const size_t suffixLength = static_cast<size_t>(sys.lstrlenA(suffix));
    // A negative limit is caught before the cast, which would turn it into a huge one. The limit
    // does not count the terminator.
    if (limit < 0 || length + suffixLength > static_cast<size_t>(limit) || !out.Reserve(length + suffixLength)) {
        return false;
    }
    wchar_t *path = out.data();
    for (size_t i = 0; i < length; ++i) path[i] = target[i];
    for (size_t i = 0; i <= suffixLength; ++i) path[length + i] = static_cast<wchar_t>(suffix[i]);
    return true;
}

} // namespace

void FormatNumber(uint64_t value, char *out) {
    char digits[24];
    int n = 0;
    // Digits come out lowest first and are reversed below: 405 is gathered as 5, 0, 4. The body
    // runs once even for 0, which gives "0". The longest value has 20 digits, so out needs up to
    // 21 bytes.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
}

bool ReadNumber(const char **at, uint64_t *value) {
    const char *c = *at;
    uint64_t v = 0;
    if (*c < '0' || *c > '9') return false;
    for (; *c >= '0' && *c <= '9'; ++c) {
        const auto digit = static_cast<uint64_t>(*c - '0');
        // Tests for overflow before multiplying: after 1844674407370955161 a 5 still fits and
        // gives UINT64_MAX, while a 6 is refused. On failure neither *at nor *value has changed.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    *at = c;
    return true;
}

bool SkipText(const char **at, const char *expected) {
    const char *c = *at;
    for (; *expected != '\0'; ++expected, ++c) {
        // A text that ends early differs here at its terminator, so nothing beyond it is read.
        if (*c != *expected) return false;
    }
    *at = c;
    return true;
}

bool NameEndsInReservedSuffix(const wchar_t *name) {
    if (name == nullptr) return false;
    // Windows drops trailing dots and spaces from a file name, so a name that ends in them could
    // still reach a reserved file.
    size_t length = platform::WideLength(name);
    while (length > 0 && (name[length - 1] == L'.' || name[length - 1] == L' ')) --length;
    return EndsWith(name, length, kPartialSuffix) || EndsWith(name, length, kRecordSuffix) ||
           EndsWith(name, length, ".xfer-#-part") || EndsWith(name, length, ".xfer-#-info");
}

bool operator==(const FileIdentity &a, const FileIdentity &b) { return a.volume == b.volume && a.index == b.index; }

bool UsableValidator(const char *text) {
    if (text == nullptr || text[0] == '\0') return false;
    // A weak HTTP entity tag does not promise the same bytes, so data from two transfers could not
    // be joined on it.
    if (text[0] == 'W' && text[1] == '/') return false;
    int length = 0;
    for (const char *c = text; *c != '\0'; ++c, ++length) {
        // Printable ASCII alone, so that no line break can end the validator's line in the record
        // early. The longest text taken is kValidatorSize - 1 characters.
        if (*c < 0x20 || *c > 0x7e || length + 1 >= kValidatorSize) return false;
    }
    return true;
}

bool SameValidator(const char *a, const char *b) {
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

int FormatRecord(const PartialRecord &record, char *out, int size) {
    // Refuses what ParseRecord would refuse to read back. Each return of 0 leaves out untouched.
    if (record.size == 0 || !UsableValidator(record.validator)) return 0;
    char number[24], volume[24], index[24];
    FormatNumber(record.size, number);
    FormatNumber(record.file.volume, volume);
    FormatNumber(record.file.index, index);
    const char *parts[] = {kRecordHead, number, kValidatorHead, record.validator, kFileHead, volume, " ", index,
                           kLineEnd};
    int length = 0;
    for (const char *part : parts) length += sys.lstrlenA(part);
    if (length + 1 > size) return 0;
    out[0] = '\0';
    for (const char *part : parts) sys.lstrcatA(out, part);
    return length;
}

bool ParseRecord(const char *text, int length, PartialRecord *record) {
    // LoadPartial reads up to kRecordTextSize bytes, so a full buffer may be the start of a longer
    // file and is refused.
    if (text == nullptr || length <= 0 || length >= kRecordTextSize) return false;
    // The text must hold no terminator of its own.
    for (int i = 0; i < length; ++i) {
        if (text[i] == '\0') return false;
    }
    // Shows that the record was written to its end: an index of 345 cut to 34 would otherwise
    // still read as a number.
    if (text[length - 1] != '\n' || length < 2 || text[length - 2] != '\r') return false;
    char copy[kRecordTextSize];
    // The bytes read from a file have no terminator; the copy gets one, which is where the scans
    // below stop.
    sys.lstrcpynA(copy, text, length + 1);
    const char *at = copy;
    uint64_t size = 0;
    if (!SkipText(&at, kRecordHead) || !ReadNumber(&at, &size) || size == 0 || !SkipText(&at, kValidatorHead)) {
        return false;
    }
    const char *begin = at;
    while (*at != '\0' && *at != '\r') ++at;
    const int validatorLength = static_cast<int>(at - begin);
    if (validatorLength <= 0 || validatorLength >= kValidatorSize) return false;
    uint64_t volume = 0, index = 0;
    if (!SkipText(&at, kFileHead) || !ReadNumber(&at, &volume) || volume > 0xffffffffu || !SkipText(&at, " ") ||
        !ReadNumber(&at, &index)) {
        return false;
    }
    // One line end closes the record, and nothing follows it.
    if (at[0] != '\r' || at[1] != '\n' || at[2] != '\0') return false;
    // Filled apart from *record, which stays as it was when the last check fails.
    PartialRecord parsed;
    parsed.size = size;
    parsed.file.volume = static_cast<DWORD>(volume);
    parsed.file.index = index;
    sys.lstrcpynA(parsed.validator, begin, validatorLength + 1);
    if (!UsableValidator(parsed.validator)) return false;
    *record = parsed;
    return true;
}

// paths->limit is read here, so it must be set beforehand. When the result is false, the slot and
// perhaps the data path have already changed.
bool MakePartialPaths(const wchar_t *target, int slot, PartialPaths *paths) {
    char data[kLongestSuffix + 1], record[kLongestSuffix + 1];
    SlotSuffix(slot, false, data);
    SlotSuffix(slot, true, record);
    paths->slot = slot;
    return AppendSuffix(target, data, paths->limit, paths->data) &&
           AppendSuffix(target, record, paths->limit, paths->record);
}

bool IdentityOf(HANDLE file, FileIdentity *identity, bool *onlyName, uint64_t *size) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!sys.GetFileInformationByHandle(file, &info)) return false;
    identity->volume = info.dwVolumeSerialNumber;
    identity->index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    // A second link would let a write here change a file elsewhere.
    *onlyName = info.nNumberOfLinks == 1 &&
                (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    *size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return true;
}

namespace {

// The data file opened with access, and its size, when it is the file the
// record names and no other name leads to it.
HANDLE OpenNamedPart(const PartialPaths &paths, const FileIdentity &file, DWORD access, DWORD share, uint64_t *size) {
    // A reparse point is opened as itself, so that it shows as one.
    HANDLE handle = platform::CreateLocalFile(paths.data.get(), access, share, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    // The checks use the open handle, not the path, so the file examined is the very one returned.
    FileIdentity found;
    bool onlyName = false;
    if (!IdentityOf(handle, &found, &onlyName, size) || !onlyName || !(found == file)) {
        sys.CloseHandle(handle);
        // Set after CloseHandle, which could replace the error the caller is to see.
        sys.SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

} // namespace

PartState LoadPartial(const PartialPaths &paths, PartialRecord *record, uint64_t *offset) {
    // The record first: a data file is only ever opened as the one it names.
    platform::Owned<platform::FilePolicy> file(
        platform::CreateLocalFile(paths.record.get(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
    if (!file) return PartState::Foreign;
    char text[kRecordTextSize];
    DWORD got = 0;
    if (!sys.ReadFile(file.get(), text, sizeof text, &got, nullptr)) return PartState::Foreign;
    file.reset();
    PartialRecord parsed;
    if (!ParseRecord(text, static_cast<int>(got), &parsed)) return PartState::Foreign;
    uint64_t size = 0;
    platform::Owned<platform::FilePolicy> data(OpenNamedPart(paths, parsed.file, GENERIC_READ, FILE_SHARE_READ, &size));
    if (!data) return PartState::Foreign;
    // With a recorded size of 5000, 1200 bytes of data resume at offset 1200; 0 bytes, or 5000 and
    // more, leave nothing to continue.
    if (size == 0 || size >= parsed.size) return PartState::Spent;
    *record = parsed;
    *offset = size;
    return PartState::Resumable;
}

HANDLE OpenOwnPart(const PartialPaths &paths, const FileIdentity &file, DWORD access) {
    uint64_t size = 0;
    // Sharing is 0, so nobody else can open the file for reading or writing while the caller holds
    // the handle, which the caller must close.
    return OpenNamedPart(paths, file, access, 0, &size);
}

} // namespace xfer
