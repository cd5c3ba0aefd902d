// Adding the file name to a URL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "xfer.h"

#include "platform/sys_calls.h"
#include "transfer/local_path.h"
#include "transfer/url_parts.h"

namespace xfer::test {
namespace {

// Runs the functions that build URLs and request paths on fixed stack buffers and compares both
// the return value and the text left behind. Tables of cases cover the separator, the bound and
// the place of the port, while single tests cover path joining and the exact fit of a full URL.
// The last fixture swaps in double-byte stepping for CharNextA and CharPrevA, so its results do
// not hang on the machine's own code page.
struct AppendCase {
    const char *url;
    const char *name;
    int bound;
    const char *expected; // nullptr: refused, url unchanged
};

class AppendUrl : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendUrl, AddsOneSeparatorWithinTheBound) {
    const AppendCase &c = GetParam();
    // As large as the biggest bound in the table; a case with a larger bound needs a larger buffer
    // here.
    char url[64];
    std::strcpy(url, c.url);
    char *result = AppendUrlPart(url, c.name, c.bound);
    if (c.expected == nullptr) {
        EXPECT_EQ(result, nullptr);
        // A refusal must come before the first byte is written, so even a lone added separator
        // fails here.
        EXPECT_STREQ(url, c.url);
    } else {
        EXPECT_EQ(result, url);
        EXPECT_STREQ(url, c.expected);
    }
}

// The bound must hold both lengths plus two, for a separator and the terminator. "ab/" with "cd"
// needs 3 + 2 + 2 = 7 and is refused at 6, though "ab/cd" would take just 6 bytes.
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
    // The server text already ends in a slash, so none is added, and spaces stay unescaped.
    EXPECT_EQ(BuildRequestPath("h/a b/", "f g.bin", "", path), 0);
    EXPECT_STREQ(path, "/a b/f g.bin");
}

struct PortCase {
    const char *server;
    unsigned port;
    const char *expected;
};

class FileUrlPort : public ::testing::TestWithParam<PortCase> {};

// The port goes after the host, before the server text's path; a port the
// server text names already is kept.
TEST_P(FileUrlPort, FollowsTheHost) {
    const PortCase &c = GetParam();
    char url[512];
    // Stops the case on failure, since url starts uninitialized and may then hold no text to
    // compare.
    ASSERT_EQ(BuildFileUrl("ann", "pw", c.server, "f.bin", url, c.port), 0);
    EXPECT_STREQ(url, c.expected);
}

// Port 0 adds nothing. The colons inside the brackets of "[::1]" are part of the address; one
// after the closing bracket names a port.
INSTANTIATE_TEST_SUITE_P(Cases, FileUrlPort,
                         ::testing::Values(PortCase{"h", 2121, "ftp://ann:pw@h:2121/f.bin"},
                                           PortCase{"h", 0, "ftp://ann:pw@h/f.bin"},
                                           PortCase{"h/pub/in", 2121, "ftp://ann:pw@h:2121/pub/in/f.bin"},
                                           PortCase{"h/", 65535, "ftp://ann:pw@h:65535/f.bin"},
                                           PortCase{"h:990/pub", 2121, "ftp://ann:pw@h:990/pub/f.bin"},
                                           PortCase{"[::1]", 2121, "ftp://ann:pw@[::1]:2121/f.bin"},
                                           PortCase{"[::1]:990", 2121, "ftp://ann:pw@[::1]:990/f.bin"}));

TEST(FileUrl, WithThePortItStillMustFit) {
    char url[512];
    // "ftp://ann:pw@" (13) + server + ":2121" (5) + "/f.bin" (6) + terminator.
    std::string server(512 - 13 - 5 - 6 - 1, 'h');
    // 487 letters give 13 + 487 + 5 + 6 = 511 characters, which with the terminator fill the
    // buffer exactly.
    EXPECT_EQ(BuildFileUrl("ann", "pw", server.c_str(), "f.bin", url, 2121), 0);
    EXPECT_EQ(std::strlen(url), 511u);
    server += 'h';
    EXPECT_EQ(BuildFileUrl("ann", "pw", server.c_str(), "f.bin", url, 2121), XFER_E_LOGIN);
    // The same 488 letters fit without the port: 13 + 488 + 6 = 507.
    EXPECT_EQ(BuildFileUrl("ann", "pw", server.c_str(), "f.bin", url, 0), 0);
}

// A double-byte code page's stepping (lead bytes 0x81-0x9F, as in 932),
// whose trail bytes may equal '\\' or '/'.
bool IsLead(char c) { return static_cast<unsigned char>(c) >= 0x81 && static_cast<unsigned char>(c) <= 0x9F; }
// Stays put on the terminator, and steps one byte over a lead byte that ends the text, so a walk
// cannot pass the end.
LPSTR WINAPI DbcsNext(LPCSTR p) {
    if (*p == '\0') return const_cast<LPSTR>(p);
    return const_cast<LPSTR>(IsLead(*p) && p[1] != '\0' ? p + 2 : p + 1);
}
// A trail byte cannot be told from a plain one by looking backwards, so this walks from the start
// and keeps the last character begun before current.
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
    // The last byte equals a backslash but is the second half of a character; a bytewise check
    // would append "f" without a slash.
    char url[64] = "ftp://h/d\x81\x5c";
    ASSERT_NE(AppendUrlPart(url, "f", 64), nullptr);
    EXPECT_STREQ(url, "ftp://h/d\x81\x5c/f");
    // A line break after a lead byte is still a line break on the wire.
    EXPECT_FALSE(RemoteNameIsOneLine("\x81\n"));
    EXPECT_FALSE(RemoteNameIsOneLine("\x81\rDELE x"));
    EXPECT_TRUE(RemoteNameIsOneLine("\x81\x5c.bin"));
}

} // namespace
} // namespace xfer::test
