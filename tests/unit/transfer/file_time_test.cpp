// The server's times and the local file's, as whole seconds since 1601.
#include <gtest/gtest.h>

#include "transfer/file_time.h"

namespace xfer::test {
namespace {

constexpr uint64_t kDay = 86400;

struct MdtmCase {
    const char *text;
    bool valid;
    // Compared only where valid is true; the 0 in the rejected rows is a filler.
    uint64_t seconds;
};

TEST(FileTime, MdtmRepliesAreReadToTheSecond) {
    // The rejected rows cover 29 February in a common year, hour 24 with minute 60, second 60, 13
    // digits, a trailing Z, a point with no digits after it, a year before 1601 and empty text.
    const MdtmCase cases[] = {
        {"16010101000000", true, 0},
        {"16010102000000", true, kDay},
        {"20240119064000", true, 13350120000ull},
        {"20240119064000.5", true, 13350120000ull},  // the fraction is dropped
        {"20240229235959", true, 13353724799ull},    // a leap day
        {"19700101000000", true, 11644473600ull},    // the Unix epoch
        {"20230229000000", false, 0},
        {"20240119246000", false, 0},
        {"20240119064060", false, 0},
        {"2024011906400", false, 0},
        {"20240119064000Z", false, 0},
        {"20240119064000.", false, 0},
        {"15991231235959", false, 0},
        {"", false, 0},
    };
    for (const MdtmCase &c : cases) {
        // No row expects 7, so a parse that returns true without storing a result fails below.
        uint64_t seconds = 7;
        EXPECT_EQ(ParseMdtmTime(c.text, &seconds), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
    EXPECT_FALSE(ParseMdtmTime(nullptr, nullptr));
}

TEST(FileTime, HttpDatesAreImfFixdates) {
    // One buffer serves every call, so each text is compared before the next call overwrites it.
    char date[kHttpDateSize];
    ASSERT_TRUE(FormatHttpDate(11644473600ull + 784111777ull, date)); // RFC 9110's example
    EXPECT_STREQ(date, "Sun, 06 Nov 1994 08:49:37 GMT");
    // Zero is a real date, the start of the count, and not a failure value.
    ASSERT_TRUE(FormatHttpDate(0, date));
    EXPECT_STREQ(date, "Mon, 01 Jan 1601 00:00:00 GMT");
    ASSERT_TRUE(FormatHttpDate(13353724799ull, date));
    EXPECT_STREQ(date, "Thu, 29 Feb 2024 23:59:59 GMT");
    uint64_t last = 0;
    ASSERT_TRUE(ParseMdtmTime("99991231235959", &last));
    ASSERT_TRUE(FormatHttpDate(last, date));
    EXPECT_STREQ(date, "Fri, 31 Dec 9999 23:59:59 GMT");
    // One second later is the year 10000, which the format's four-digit year can't hold.
    EXPECT_FALSE(FormatHttpDate(last + 1, date));
}

TEST(FileTime, SystemTimesAndFileTimesMeetInSeconds) {
    // The third field is the weekday (5, Friday) and the fourth the day. The 999 milliseconds must
    // be dropped: rounding up would give 13350120001.
    const SYSTEMTIME noon{2024, 1, 5, 19, 6, 40, 0, 999};
    uint64_t seconds = 0;
    ASSERT_TRUE(SecondsOfSystemTime(noon, &seconds));
    EXPECT_EQ(seconds, 13350120000ull);
    // The platform agrees with the arithmetic.
    FILETIME platform;
    ASSERT_TRUE(SystemTimeToFileTime(&noon, &platform));
    EXPECT_EQ(SecondsOfFileTime(platform), seconds);
    EXPECT_EQ(SecondsOfFileTime(FileTimeOfSeconds(seconds)), seconds);
    // Only the month is out of range here.
    const SYSTEMTIME badMonth{2024, 13, 0, 1, 0, 0, 0, 0};
    EXPECT_FALSE(SecondsOfSystemTime(badMonth, &seconds));
}

} // namespace
} // namespace xfer::test
