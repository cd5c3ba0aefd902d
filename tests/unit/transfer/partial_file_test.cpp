// The temporary names and the record of a kept partial file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/test_files.h"
#include "support/wide_text.h"
#include "transfer/partial_file.h"

namespace xfer::test {
namespace {

// Narrows a wide path for the ANSI file calls and string comparisons below. It returns a
// std::string by value, so a pointer from Path(...).c_str() is good until the end of that full
// expression and must not be kept in a variable.
std::string Path(const platform::WideText &path) { return Narrow(path.get()); }

TEST(PartialFile, NamesEndingInAReservedSuffixAreRefused) {
    // Case does not matter, at most one digit may stand between the two dashes, and trailing dots
    // and spaces are skipped. Windows drops those when it opens a file, so "a.Xfer-Part." would
    // otherwise reach the same file as "a.Xfer-Part".
    for (const char *name : {"a.xfer-part", "A.XFER-PART", "dir/a.xfer-info", "a.Xfer-Part.", "a.xfer-info . ",
                             ".xfer-part", "a.xfer-2-part", "a.XFER-9-INFO", "a.xfer-5-part. "}) {
        EXPECT_TRUE(NameEndsInReservedSuffix(Wide(name).c_str())) << name;
    }
    // Near misses stay usable as names: the suffix must end the name, start with its dot and carry
    // a single digit if it has a number. "a.xfer-22-part" has two digits and "a.xfer--part" none,
    // so both pass as ordinary names.
    for (const char *name : {"a.bin", "a.xfer-part.bin", "a.xfer-par", "xfer-part", "a.xfer-partial", "",
                             "a.xfer-22-part", "a.xfer--part", "a.xfer-x-info"}) {
        EXPECT_FALSE(NameEndsInReservedSuffix(Wide(name).c_str())) << name;
    }
}

TEST(PartialFile, PathsGetTheSuffixesOnlyWhileTheyFit) {
    PartialPaths paths;
    ASSERT_TRUE(MakePartialPaths(L"C:\\in\\a.bin", 0, &paths));
    EXPECT_STREQ(Path(paths.data).c_str(), "C:\\in\\a.bin.xfer-part");
    EXPECT_STREQ(Path(paths.record).c_str(), "C:\\in\\a.bin.xfer-info");
    // The number in the name is the slot plus one, and slot 0 has none. The last slot therefore
    // ends in 9, which keeps every numbered suffix to one digit, the form that
    // NameEndsInReservedSuffix recognises.
    ASSERT_TRUE(MakePartialPaths(L"C:\\in\\a.bin", kPartialSlots - 1, &paths));
    EXPECT_STREQ(Path(paths.data).c_str(), "C:\\in\\a.bin.xfer-9-part");
    EXPECT_STREQ(Path(paths.record).c_str(), "C:\\in\\a.bin.xfer-9-info");
    EXPECT_TRUE(NameEndsInReservedSuffix(paths.data.get()));
    // The engine's writingPath holds kPathSize + 1 characters.
    const std::string fits(kPathSize + 1 - kSuffixLength, 'x');
    // The unnumbered suffix has 10 characters, so this target and its suffix fill the limit
    // exactly. One more character in the target, or the two more of "-2" in slot 1, must make the
    // call fail rather than cut the path.
    EXPECT_TRUE(MakePartialPaths(Wide(fits).c_str(), 0, &paths));
    EXPECT_EQ(std::strlen(Path(paths.data).c_str()), static_cast<size_t>(kPathSize + 1));
    EXPECT_FALSE(MakePartialPaths(Wide(fits + "x").c_str(), 0, &paths));
    EXPECT_FALSE(MakePartialPaths(Wide(fits).c_str(), 1, &paths)) << "a numbered suffix is two characters longer";
}

TEST(PartialFile, RecordGoesThroughItsTextAndBack) {
    PartialRecord record;
    record.size = 5000000000ull; // beyond 32 bits
    std::strcpy(record.validator, "\"abc-123\"");
    // The largest 32-bit volume and 64-bit index: a signed or narrower conversion on the way out
    // or back would change them.
    record.file = {4294967295u, 18446744073709551615ull};
    char text[400];
    const int length = FormatRecord(record, text, sizeof text);
    ASSERT_GT(length, 0);
    EXPECT_STREQ(text, "xfer-partial 2\r\nsize 5000000000\r\nvalidator \"abc-123\"\r\n"
                       "file 4294967295 18446744073709551615\r\n");
    PartialRecord back;
    // The length leaves out the terminating zero. That matters here because ParseRecord refuses a
    // text with a zero byte after its last line.
    ASSERT_TRUE(ParseRecord(text, length, &back));
    EXPECT_EQ(back.size, record.size);
    EXPECT_STREQ(back.validator, record.validator);
    EXPECT_TRUE(back.file == record.file);
    // Too small a buffer, no size, no usable validator: no record.
    EXPECT_EQ(FormatRecord(record, text, length), 0);
    PartialRecord empty;
    EXPECT_EQ(FormatRecord(empty, text, sizeof text), 0);
}

TEST(PartialFile, RecordsThatAreNotExactlyOneAreRefused) {
    // An HTTP date serves as validator too. It holds spaces and a comma, so the value must be read
    // up to the line end and not to the first space.
    const std::string good = "xfer-partial 2\r\nsize 100\r\nvalidator Tue, 01 Dec 2026 10:00:00 GMT\r\nfile 7 9\r\n";
    PartialRecord record;
    EXPECT_TRUE(ParseRecord(good.c_str(), static_cast<int>(good.size()), &record));
    EXPECT_STREQ(record.validator, "Tue, 01 Dec 2026 10:00:00 GMT");
    EXPECT_TRUE((record.file == FileIdentity{7, 9}));
    // Appended to the cases below whose fault lies elsewhere, so that they are not refused merely
    // for lacking a file line.
    const std::string file = "file 7 9\r\n";
    const std::string bad[] = {
        "",
        // The older version names no file: its part cannot be told from a planted one.
        "xfer-partial 1\r\nsize 100\r\nvalidator \"e\"\r\n",
        "xfer-partial 2\r\nsize 100\r\nvalidator \"e\"\r\n",          // no file
        "xfer-partial 2\r\nsize 100\r\nvalidator \"e\"\r\nfile 7\r\n", // half of it
        "xfer-partial 2\r\nsize 100\r\nvalidator \"e\"\r\nfile 4294967296 9\r\n", // a volume beyond 32 bits
        "xfer-partial 2\r\nsize 100\r\nvalidator \"e\"\r\nfile 7 9x\r\n",
        "xfer-partial 2\r\nsize 0\r\nvalidator \"e\"\r\n" + file, // no size
        "xfer-partial 2\r\nsize -1\r\nvalidator \"e\"\r\n" + file,
        "xfer-partial 2\r\nsize 99999999999999999999\r\nvalidator \"e\"\r\n" + file, // beyond 64 bits
        "xfer-partial 2\r\nsize 100\r\nvalidator \r\n" + file,       // no validator
        "xfer-partial 2\r\nsize 100\r\nvalidator W/\"e\"\r\n" + file, // a weak one
        "xfer-partial 2\r\nsize 100\r\nvalidator \"e\"\r\nfile 7 9",  // cut short
        "xfer-partial 2\r\nsize 100\r\nvalidator \"e\"\r\n" + file + "more\r\n", // extra
        "xfer-partial 2\r\nsize 100x\r\nvalidator \"e\"\r\n" + file,
        "xfer-partial 2\nsize 100\nvalidator \"e\"\nfile 7 9\n",
        std::string("xfer-partial 2\r\nsize 100\r\nvalidator \"e\x01\"\r\n") + file,
        "xfer-partial 2\r\nsize 100\r\nvalidator \"e\"\r\n" + file + std::string(1, '\0'),
        "xfer-partial 2\r\nsize 100\r\nvalidator " + std::string(kValidatorSize, 'v') + "\r\n" + file,
    };
    for (const std::string &text : bad) {
        // Passes data and size, not a C string: one case ends in a zero byte, which a length taken
        // with strlen would hide.
        EXPECT_FALSE(ParseRecord(text.data(), static_cast<int>(text.size()), &record)) << text;
    }
}

// Over a hidden part, keeping the file (and so its identity).
bool RewriteHidden(const char *path, const std::string &data) {
    // CREATE_ALWAYS empties the existing file in place. Windows denies that on a hidden file
    // unless the hidden attribute is given again, so the flag is needed here.
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // Empty data needs no write, as opening has already cut the file to nothing. A short write
    // counts as failure.
    const bool ok = data.empty() || (WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
                                     written == data.size());
    CloseHandle(file);
    return ok;
}

// What is on disk decides: a record that reads back and names the very
// data file at its slot, which holds part of the recorded size and has no
// other name.
TEST(PartialFile, OnlyAPartWithItsRecordIsTakenUpAgain) {
    TempDir dir;
    const std::string target = dir.Win("a.bin");
    PartialPaths paths;
    PartialRecord record;
    HANDLE created = CreatePart(Wide(target).c_str(), &paths, &record.file);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    // Closed before RewriteHidden, which opens the part with no sharing and would fail while this
    // handle is open.
    CloseHandle(created);
    EXPECT_EQ(paths.slot, 0);
    EXPECT_NE(GetFileAttributesA(Path(paths.data).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    record.size = 10;
    std::strcpy(record.validator, "\"e\"");
    PartialRecord loaded;
    uint64_t offset = 0;

    ASSERT_TRUE(RewriteHidden(Path(paths.data).c_str(), "12345"));
    EXPECT_EQ(LoadPartial(paths, &loaded, &offset), PartState::Foreign) << "no record";
    ASSERT_TRUE(SaveRecord(paths, record));
    EXPECT_NE(GetFileAttributesA(Path(paths.record).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    ASSERT_EQ(LoadPartial(paths, &loaded, &offset), PartState::Resumable);
    EXPECT_EQ(offset, 5u);
    EXPECT_EQ(loaded.size, 10u);
    EXPECT_STREQ(loaded.validator, "\"e\"");
    EXPECT_FALSE(SaveRecord(paths, record)) << "a record is only ever a new file";

    // The recorded size is 10 and the identity still matches, so length alone decides: 0, 10 and
    // 11 bytes are spent, while 5 could be resumed.
    for (const char *data : {"", "1234567890", "12345678901"}) { // nothing, all of it, more than it
        ASSERT_TRUE(RewriteHidden(Path(paths.data).c_str(), data));
        EXPECT_EQ(LoadPartial(paths, &loaded, &offset), PartState::Spent) << std::strlen(data) << " bytes";
    }
    ASSERT_TRUE(RewriteHidden(Path(paths.data).c_str(), "12345"));
    // Another file at the data name, or a second name for the part: not the library's.
    PartialRecord other = record;
    // Flipping the lowest bit gives an index sure to differ, with volume, size and validator
    // unchanged.
    other.file.index ^= 1;
    char text[400];
    ASSERT_TRUE(DeleteFileA(Path(paths.record).c_str()));
    ASSERT_TRUE(WriteBytes(Path(paths.record).c_str(), std::string(text, FormatRecord(other, text, sizeof text))));
    EXPECT_EQ(LoadPartial(paths, &loaded, &offset), PartState::Foreign) << "a record of another file";
    // SaveRecord does not replace an existing record, so the old one has to go first.
    ASSERT_TRUE(DeleteFileA(Path(paths.record).c_str()));
    ASSERT_TRUE(SaveRecord(paths, record));
    // A hard link leaves content and identity as they were and raises the link count to 2.
    // Removing it below makes the same part resumable again.
    ASSERT_TRUE(CreateHardLinkA(dir.Win("second-name").c_str(), Path(paths.data).c_str(), nullptr));
    EXPECT_EQ(LoadPartial(paths, &loaded, &offset), PartState::Foreign) << "a part with a second link";
    ASSERT_TRUE(DeleteFileA(dir.Win("second-name").c_str()));
    EXPECT_EQ(LoadPartial(paths, &loaded, &offset), PartState::Resumable);
    ASSERT_TRUE(DeleteFileA(Path(paths.record).c_str()));
    ASSERT_TRUE(WriteBytes(Path(paths.record).c_str(), "xfer-partial 2\r\nsize 10\r\n"));
    EXPECT_EQ(LoadPartial(paths, &loaded, &offset), PartState::Foreign) << "a record cut short";

    // The record is still the cut-short one, so discarding does not depend on a record that can be
    // read.
    DiscardPartial(paths);
    EXPECT_EQ(GetFileAttributesA(Path(paths.data).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA(Path(paths.record).c_str()), INVALID_FILE_ATTRIBUTES);
    DiscardPartial(paths); // none there: nothing happens
}

// A new part goes to the first slot where neither name is taken, and what
// stands at the others is never opened or changed; the kept part is found
// in whichever slot it is.
TEST(PartialFile, ANewPartGoesWhereNothingStandsAndIsFoundThere) {
    TempDir dir;
    const std::string target = dir.Win("a.bin");
    PartialPaths slot0, slot1;
    ASSERT_TRUE(MakePartialPaths(Wide(target).c_str(), 0, &slot0));
    ASSERT_TRUE(MakePartialPaths(Wide(target).c_str(), 1, &slot1));
    // Slot 0 is blocked by its data name alone and slot 1 by its record name alone, which shows
    // that either one rules a slot out.
    ASSERT_TRUE(WriteBytes(Path(slot0.data).c_str(), "planted"));   // a file of someone else's
    ASSERT_TRUE(WriteBytes(Path(slot1.record).c_str(), "leftover")); // a record without its part
    PartialPaths paths;
    PartialRecord record;
    HANDLE created = CreatePart(Wide(target).c_str(), &paths, &record.file);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(created, "12345", 5, &written, nullptr));
    CloseHandle(created);
    EXPECT_EQ(paths.slot, 2);
    EXPECT_NE(std::string(Path(paths.data).c_str()).find(".xfer-3-part"), std::string::npos) << Path(paths.data).c_str();
    record.size = 10;
    std::strcpy(record.validator, "\"e\"");
    ASSERT_TRUE(SaveRecord(paths, record));

    PartialPaths found;
    PartialRecord loaded;
    uint64_t offset = 0;
    // The search has to pass over a part without a record in slot 0 and a record without a part in
    // slot 1 before it reaches slot 2.
    ASSERT_TRUE(FindKeptPart(Wide(target).c_str(), &found, &loaded, &offset));
    EXPECT_EQ(found.slot, 2);
    EXPECT_EQ(offset, 5u);
    HANDLE again = OpenOwnPart(found, loaded.file, GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
    std::string got;
    EXPECT_TRUE(ReadBytes(Path(slot0.data).c_str(), got) && got == "planted");
    EXPECT_TRUE(ReadBytes(Path(slot1.record).c_str(), got) && got == "leftover");

    // Every slot taken: no part at all.
    for (int slot = 3; slot < kPartialSlots; ++slot) {
        PartialPaths taken;
        ASSERT_TRUE(MakePartialPaths(Wide(target).c_str(), slot, &taken));
        ASSERT_TRUE(WriteBytes(Path(taken.data).c_str(), "x"));
    }
    FileIdentity none;
    EXPECT_EQ(CreatePart(Wide(target).c_str(), &paths, &none), INVALID_HANDLE_VALUE);
    // Read straight after the failed call, before another Windows call can replace the error code.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
}

} // namespace
} // namespace xfer::test
