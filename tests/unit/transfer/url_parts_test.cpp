// Adding the file name to a URL.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/sys_calls.h"
#include "transfer/local_path.h"
#include "transfer/url_parts.h"

namespace xfer::testing {
namespace {

struct AppendCase {
    const char *url;
    const char *name;
    int bound;
    const char *expected; // nullptr: refused, url unchanged
};

class AppendUrl : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendUrl, AddsOneSeparatorWithinTheBound) {
    const AppendCase &c = GetParam();
    char url[64];
    std::strcpy(url, c.url);
    char *result = AppendUrlPart(url, c.name, c.bound);
    if (c.expected == nullptr) {
        EXPECT_EQ(result, nullptr);
        EXPECT_STREQ(url, c.url);
    } else {
        EXPECT_EQ(result, url);
        EXPECT_STREQ(url, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AppendUrl,
                         ::testing::Values(AppendCase{"ftp://h/d", "f", 64, "ftp://h/d/f"},
                                           AppendCase{"ftp://h/d/", "f", 64, "ftp://h/d/f"},
                                           AppendCase{"ftp://h/d\\", "f", 64, "ftp://h/d\\f"},
                                           AppendCase{"", "f", 64, "/f"},
                                           AppendCase{"ab", "cd", 6, "ab/cd"},  // 2 + 2 + 2 == bound
                                           AppendCase{"ab", "cde", 6, nullptr}, // one over
                                           AppendCase{"ab/", "cd", 6, nullptr}, // the rule counts a separator anyway
                                           AppendCase{"ab", "", 4, "ab/"}));

TEST(RequestPath, JoinsTheServerPathAndTheName) {
    char path[512];
    EXPECT_EQ(BuildRequestPath("h", "f.bin", "u", path), 0);
    EXPECT_STREQ(path, "/f.bin");
    EXPECT_EQ(BuildRequestPath("h/a/b", "f.bin", "u", path), 0);
    EXPECT_STREQ(path, "/a/b/f.bin");
    EXPECT_EQ(BuildRequestPath("h/a b/", "f g.bin", "", path), 0);
    EXPECT_STREQ(path, "/a b/f g.bin");
}

// A double-byte code page's stepping (lead bytes 0x81-0x9F, as in 932),
// whose trail bytes may equal '\\' or '/'.
bool IsLead(char c) { return static_cast<unsigned char>(c) >= 0x81 && static_cast<unsigned char>(c) <= 0x9F; }
LPSTR WINAPI DbcsNext(LPCSTR p) {
    if (*p == '\0') return const_cast<LPSTR>(p);
    return const_cast<LPSTR>(IsLead(*p) && p[1] != '\0' ? p + 2 : p + 1);
}
LPSTR WINAPI DbcsPrev(LPCSTR start, LPCSTR current) {
    const char *previous = start;
    for (const char *p = start; p < current; p = DbcsNext(p)) previous = p;
    return const_cast<LPSTR>(previous);
}

class DoubleByte : public ::testing::Test {
    platform::SysOverride<decltype(platform::SysCalls::CharNextA)> next_{&platform::SysCalls::CharNextA, &DbcsNext};
    platform::SysOverride<decltype(platform::SysCalls::CharPrevA)> prev_{&platform::SysCalls::CharPrevA, &DbcsPrev};
};

TEST_F(DoubleByte, TrailBytesAreNoSeparators) {
    char url[64] = "ftp://h/d\x81\x5c";
    ASSERT_NE(AppendUrlPart(url, "f", 64), nullptr);
    EXPECT_STREQ(url, "ftp://h/d\x81\x5c/f");
    // "\x81\x5c.." is one name, not a separator and a parent.
    EXPECT_TRUE(RemoteNameStaysInside("\x81\x5c..\\x"));
    EXPECT_FALSE(RemoteNameStaysInside("\x81\x5c\\..\\x"));
    // The second character of "\x81:" is the double-byte one: no drive.
    EXPECT_TRUE(RemoteNameStaysInside("\x81:x"));
}

} // namespace
} // namespace xfer::testing
