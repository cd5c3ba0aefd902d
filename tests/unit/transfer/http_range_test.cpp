// Resume's range rules over HTTP: which 206 is the rest of a kept part, and
// the lines that ask for it.
#include <gtest/gtest.h>

#include <cstring>

#include "transfer/http_range.h"

namespace xfer::test {
namespace {

struct RangeCase {
    const char *contentRange;
    bool lengthKnown;
    uint64_t length;
    bool rest; // the rest of a 1000-byte file from byte 400
};

TEST(HttpRange, OnlyTheExactRestOfTheRecordedFileIsTaken) {
    PartialRecord record;
    record.size = 1000;
    std::strcpy(record.validator, "\"e\"");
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
    uint64_t first = 0, last = 0, total = 0;
    ASSERT_TRUE(ParseContentRange("bytes 4294967296-8589934591/8589934592", &first, &last, &total));
    EXPECT_EQ(first, 4294967296ull);
    EXPECT_EQ(last, 8589934591ull);
    EXPECT_EQ(total, 8589934592ull);
}

TEST(HttpRange, RangeLinesNameTheOffsetAndTheValidator) {
    char lines[300];
    ASSERT_TRUE(MakeRangeLines(5000000000ull, "\"v1\"", lines, sizeof lines));
    EXPECT_STREQ(lines, "Range: bytes=5000000000-\r\nIf-Range: \"v1\"\r\n");
    EXPECT_FALSE(MakeRangeLines(10, "\"v1\"\r\nX-Evil: 1", lines, sizeof lines));
    EXPECT_FALSE(MakeRangeLines(10, "\"v1\"", lines, 20));
}

} // namespace
} // namespace xfer::test
