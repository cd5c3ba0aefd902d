// The temporary names, the record of a kept partial file and the check of a
// 206 answer's Content-Range.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/test_files.h"
#include "transfer/partial_file.h"

namespace xfer::test {
namespace {

// The suffix is matched in any letter case and behind trailing dots and spaces, because Windows
// drops those from a name: "a.xfer-info . " would open the same file as "a.xfer-info". A name made
// of the suffix alone is refused too.
TEST(PartialFile, NamesEndingInAReservedSuffixAreRefused) {
    for (const char *name : {"a.xfer-part", "A.XFER-PART", "dir/a.xfer-info", "a.Xfer-Part.", "a.xfer-info . ",
                             ".xfer-part"}) {
        EXPECT_TRUE(NameEndsInReservedSuffix(name)) << name;
    }
    // The whole suffix, with its dot, has to be the end of the name. One letter missing, letters
    // after it or a further extension make it an ordinary name.
    for (const char *name : {"a.bin", "a.xfer-part.bin", "a.xfer-par", "xfer-part", "a.xfer-partial", ""}) {
        EXPECT_FALSE(NameEndsInReservedSuffix(name)) << name;
    }
}

TEST(PartialFile, PathsGetTheSuffixesOnlyWhileTheyFit) {
    PartialPaths paths;
    ASSERT_TRUE(MakePartialPaths("C:\\in\\a.bin", &paths));
    EXPECT_STREQ(paths.data, "C:\\in\\a.bin.xfer-part");
    EXPECT_STREQ(paths.record, "C:\\in\\a.bin.xfer-info");
    // The engine's writingPath holds kPathSize + 1 characters.
    const std::string fits(kPathSize + 1 - kSuffixLength, 'x');
    EXPECT_TRUE(MakePartialPaths(fits.c_str(), &paths));
    // The filler is shorter than the limit by the suffix length, so the data path comes out at
    // exactly kPathSize + 1 characters, the longest one accepted.
    EXPECT_EQ(std::strlen(paths.data), static_cast<size_t>(kPathSize + 1));
    // One character more is refused outright; the path is not shortened to fit.
    EXPECT_FALSE(MakePartialPaths((fits + "x").c_str(), &paths));
}

TEST(PartialFile, RecordGoesThroughItsTextAndBack) {
    PartialRecord record;
    record.size = 5000000000ull; // beyond 32 bits
    std::strcpy(record.validator, "\"abc-123\"");
    char text[400];
    // The returned length leaves out the terminator: a buffer of exactly that many characters is
    // too small, as the second call with this record shows.
    const int length = FormatRecord(record, text, sizeof text);
    ASSERT_GT(length, 0);
    EXPECT_STREQ(text, "xfer-partial 1\r\nsize 5000000000\r\nvalidator \"abc-123\"\r\n");
    PartialRecord back;
    ASSERT_TRUE(ParseRecord(text, length, &back));
    EXPECT_EQ(back.size, record.size);
    EXPECT_STREQ(back.validator, record.validator);
    // Too small a buffer, no size, no usable validator: no record.
    EXPECT_EQ(FormatRecord(record, text, length), 0);
    PartialRecord empty;
    EXPECT_EQ(FormatRecord(empty, text, sizeof text), 0);
}

TEST(PartialFile, RecordsThatAreNotExactlyOneAreRefused) {
    const std::string good = "xfer-partial 1\r\nsize 100\r\nvalidator Tue, 01 Dec 2026 10:00:00 GMT\r\n";
    PartialRecord record;
    EXPECT_TRUE(ParseRecord(good.c_str(), static_cast<int>(good.size()), &record));
    EXPECT_STREQ(record.validator, "Tue, 01 Dec 2026 10:00:00 GMT");
    // The layout is fixed: the version line, the size and the validator, in that order, each ended
    // by CR LF. A record cut off while it was being written therefore fails to parse. A weak
    // validator is refused because HTTP does not allow one in If-Range.
    const std::string bad[] = {
        "",
        "xfer-partial 2\r\nsize 100\r\nvalidator \"e\"\r\n",       // another version
        "xfer-partial 1\r\nsize 0\r\nvalidator \"e\"\r\n",         // no size
        "xfer-partial 1\r\nsize -1\r\nvalidator \"e\"\r\n",
        "xfer-partial 1\r\nsize 99999999999999999999\r\nvalidator \"e\"\r\n", // beyond 64 bits
        "xfer-partial 1\r\nsize 100\r\nvalidator \r\n",            // no validator
        "xfer-partial 1\r\nsize 100\r\nvalidator W/\"e\"\r\n",     // a weak one
        "xfer-partial 1\r\nsize 100\r\nvalidator \"e\"",           // cut short
        "xfer-partial 1\r\nsize 100\r\nvalidator \"e\"\r\nmore\r\n", // extra
        "xfer-partial 1\r\nsize 100x\r\nvalidator \"e\"\r\n",
        "xfer-partial 1\nsize 100\nvalidator \"e\"\n",
        std::string("xfer-partial 1\r\nsize 100\r\nvalidator \"e\x01\"\r\n"),
        std::string("xfer-partial 1\r\nsize 100\r\nvalidator \"e\"\r\n\0", 39),
        "xfer-partial 1\r\nsize 100\r\nvalidator " + std::string(kValidatorSize, 'v') + "\r\n",
    };
    for (const std::string &text : bad) {
        // The size is passed along with the text, so the parser is told where the record ends.
        EXPECT_FALSE(ParseRecord(text.data(), static_cast<int>(text.size()), &record)) << text;
    }
}

struct RangeCase {
    const char *contentRange;
    bool lengthKnown;
    // Read only when lengthKnown is set; the row without a known length passes with 0 here.
    uint64_t length;
    bool rest; // the rest of a 1000-byte file from byte 400
};

TEST(PartialFile, OnlyTheExactRestOfTheRecordedFileIsTaken) {
    PartialRecord record;
    record.size = 1000;
    std::strcpy(record.validator, "\"e\"");
    // Content-Range counts both ends, so 400-999 is 999 - 400 + 1 = 600 bytes. A row passes when
    // it starts at the offset, ends at the last byte of the recorded size, names that size as the
    // total and agrees with the length, if one is known.
    const RangeCase cases[] = {
        {"bytes 400-999/1000", true, 600, true},
        {"bytes 400-999/1000", false, 0, true},
        {"bytes 400-999/1000", true, 599, false}, // length disagrees
        {"bytes 0-999/1000", true, 1000, false},  // from the start
        {"bytes 401-999/1000", true, 599, false}, // a byte too far
        {"bytes 399-999/1000", true, 601, false},
        {"bytes 400-998/1000", true, 599, false}, // short of the end
        {"bytes 400-1099/1100", true, 700, false}, // another size
        {"bytes 400-999/*", true, 600, false},
        {"bytes */1000", true, 600, false},
        {"bytes 400-999/1000 ", true, 600, false},
        {"bytes=400-999/1000", true, 600, false},
        {"items 400-999/1000", true, 600, false},
        {"bytes 500-400/1000", true, 600, false},
        {"bytes 400-1000/1000", true, 601, false}, // past the total
        {"", true, 600, false},
    };
    for (const RangeCase &c : cases) {
        EXPECT_EQ(RangeIsTheRest(c.contentRange, c.lengthKnown, c.length, 400, record), c.rest) << c.contentRange;
    }
    // These values lie at and just below 2^32 and 2^33. Cut to 32 bits, first and total would both
    // become 0.
    uint64_t first = 0, last = 0, total = 0;
    ASSERT_TRUE(ParseContentRange("bytes 4294967296-8589934591/8589934592", &first, &last, &total));
    EXPECT_EQ(first, 4294967296ull);
    EXPECT_EQ(last, 8589934591ull);
    EXPECT_EQ(total, 8589934592ull);
}

// The range is left open at its end, so it asks for everything from the offset on. If-Range makes
// the server send the whole file instead when the validator no longer matches.
TEST(PartialFile, RangeLinesNameTheOffsetAndTheValidator) {
    char lines[300];
    ASSERT_TRUE(MakeRangeLines(5000000000ull, "\"v1\"", lines, sizeof lines));
    EXPECT_STREQ(lines, "Range: bytes=5000000000-\r\nIf-Range: \"v1\"\r\n");
    // A line break inside the validator would end its header and start another one, so no lines
    // are made from it.
    EXPECT_FALSE(MakeRangeLines(10, "\"v1\"\r\nX-Evil: 1", lines, sizeof lines));
    // The two lines take 18 + 16 = 34 characters, which 20 cannot hold.
    EXPECT_FALSE(MakeRangeLines(10, "\"v1\"", lines, 20));
}

// What is on disk decides: a record that reads back and a data file that
// holds part of the recorded size.
TEST(PartialFile, OnlyAPartWithItsRecordIsTakenUpAgain) {
    TempDir dir;
    PartialPaths paths;
    ASSERT_TRUE(MakePartialPaths(dir.Win("a.bin").c_str(), &paths));
    PartialRecord record;
    // With a recorded size of 10, a data file of 1 to 9 bytes counts as a part.
    record.size = 10;
    std::strcpy(record.validator, "\"e\"");
    PartialRecord loaded;
    uint64_t offset = 0;

    ASSERT_TRUE(WriteBytes(paths.data, "12345"));
    EXPECT_FALSE(LoadPartial(paths, &loaded, &offset)) << "no record";
    ASSERT_TRUE(SaveRecord(paths, record));
    // Windows denies a plain CREATE_ALWAYS open of an existing hidden file, which is why saving a
    // second time gets its own check below.
    EXPECT_NE(GetFileAttributesA(paths.record) & FILE_ATTRIBUTE_HIDDEN, 0u);
    ASSERT_TRUE(LoadPartial(paths, &loaded, &offset));
    // The offset is the length of the data file on disk; the record holds only the full size and
    // the validator.
    EXPECT_EQ(offset, 5u);
    EXPECT_EQ(loaded.size, 10u);
    EXPECT_STREQ(loaded.validator, "\"e\"");
    // Saved again over the hidden one.
    ASSERT_TRUE(SaveRecord(paths, record));

    for (const char *data : {"", "1234567890", "12345678901"}) { // nothing, all of it, more than it
        // The record stays valid throughout this loop, so the length of the data alone causes the
        // refusal.
        ASSERT_TRUE(WriteBytes(paths.data, data));
        EXPECT_FALSE(LoadPartial(paths, &loaded, &offset)) << std::strlen(data) << " bytes";
    }
    // Five bytes are a usable part again, which leaves the damaged record as the only reason for
    // the next refusal.
    ASSERT_TRUE(WriteBytes(paths.data, "12345"));
    // The saved record is hidden, and overwriting it in the ordinary way could be denied, so it is
    // removed before the short one is written.
    DeleteFileA(paths.record);
    ASSERT_TRUE(WriteBytes(paths.record, "xfer-partial 1\r\nsize 10\r\n"));
    EXPECT_FALSE(LoadPartial(paths, &loaded, &offset)) << "a record cut short";

    DiscardPartial(paths);
    EXPECT_EQ(GetFileAttributesA(paths.data), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA(paths.record), INVALID_FILE_ATTRIBUTES);
    DiscardPartial(paths); // none there: nothing happens
}

} // namespace
} // namespace xfer::test
