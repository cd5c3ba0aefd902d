// Which remote names may become local file names.
#include <gtest/gtest.h>

#include "support/wide_text.h"
#include "transfer/local_path.h"

namespace xfer::test {
namespace {

struct NameCase {
    const wchar_t *name;
    bool wholePath; // no local directory: the name is the local path
    bool accepted;
};

std::ostream &operator<<(std::ostream &os, const NameCase &c) {
    return os << '"' << Utf8(c.name) << '"' << (c.wholePath ? " as the whole path" : "");
}

class PlainFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(PlainFileName, RefusesDevicesAndStreams) {
    const NameCase &c = GetParam();
    EXPECT_EQ(RemoteNameNamesAFile(c.name, c.wholePath), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    LocalPath, PlainFileName,
    ::testing::Values(
        // Devices, in any case, with any extension, trailing dots or spaces.
        NameCase{L"CON", false, false}, NameCase{L"con", false, false}, NameCase{L"PRN", false, false},
        NameCase{L"aux", false, false}, NameCase{L"NUL", false, false}, NameCase{L"nul.txt", false, false},
        NameCase{L"Nul.Bin", false, false}, NameCase{L"aux.txt", false, false}, NameCase{L"NUL.tar.gz", false, false},
        NameCase{L"COM1", false, false}, NameCase{L"com9.log", false, false}, NameCase{L"LPT1", false, false},
        NameCase{L"lpt9", false, false}, NameCase{L"CONIN$", false, false}, NameCase{L"conout$.txt", false, false},
        NameCase{L"nul.", false, false}, NameCase{L"nul...", false, false}, NameCase{L"nul ", false, false},
        NameCase{L"nul  .txt", false, false}, NameCase{L"con . .", false, false},
        // ... in any segment.
        NameCase{L"sub\\nul", false, false}, NameCase{L"nul\\a.bin", false, false},
        NameCase{L"a/aux.txt/b", false, false}, NameCase{L"C:\\dl\\nul.txt", true, false},
        NameCase{L"\\\\.\\NUL", true, false}, NameCase{L"CON", true, false},
        // A ':' opens a stream, or names a drive inside the directory.
        NameCase{L"a:b", false, false}, NameCase{L"a.bin:hidden", false, false},
        NameCase{L"a.bin::$DATA", false, false}, NameCase{L"C:a.bin", false, false},
        NameCase{L"C:\\a.bin", false, false}, NameCase{L"C:\\dl\\a.bin:s", true, false},
        NameCase{L"ab:c", true, false}, NameCase{L"\\\\?\\C:\\a.bin", true, false},
        // Files.
        NameCase{L"", false, true}, NameCase{L"a.bin", false, true}, NameCase{L"sub\\file.txt", false, true},
        NameCase{L"console", false, true}, NameCase{L"nul1", false, true}, NameCase{L"nullable.txt", false, true},
        NameCase{L"xnul", false, true}, NameCase{L".nul", false, true}, NameCase{L"a.nul", false, true},
        NameCase{L"nul_x", false, true}, NameCase{L"COM", false, true}, NameCase{L"com0", false, true},
        NameCase{L"com10", false, true}, NameCase{L"lpt0.txt", false, true}, NameCase{L"conin", false, true},
        NameCase{L"con$", false, true}, NameCase{L"conout$$", false, true},
        // The drive of a whole local path.
        NameCase{L"C:\\dl\\a.bin", true, true}, NameCase{L"C:a.bin", true, true}, NameCase{L"Q:\\a.bin", true, true}));

// Names of a double-byte code page are checked as the characters that the
// code page makes of them: in Shift-JIS 0x95 0x5C is one character whose
// second byte is a backslash.
TEST(LocalPath, DoubleByteNamesAreCheckedByCharacter) {
    // Scanned byte by byte, the trail byte would end a segment before "nul".
    EXPECT_TRUE(RemoteNameNamesAFile(Wide("\x95\x5cnul.txt", 932).c_str(), false));
    EXPECT_FALSE(RemoteNameNamesAFile(Wide("\x95\x5c\\nul.txt", 932).c_str(), false));
    EXPECT_FALSE(RemoteNameNamesAFile(Wide("\x95\x5c:s", 932).c_str(), false));
    // "\x95\x5c.." is one name, not a separator and a parent.
    EXPECT_TRUE(RemoteNameStaysInside(Wide("\x95\x5c..\\x", 932).c_str()));
    EXPECT_FALSE(RemoteNameStaysInside(Wide("\x95\x5c\\..\\x", 932).c_str()));
}

// Windows takes a superscript 1, 2 or 3 for a port's digit; other
// characters the code page cannot hold name files like any other.
TEST(LocalPath, WideNamesKeepTheRules) {
    const NameCase cases[] = {
        {L"COM\u00b9", false, false}, {L"lpt\u00b2.txt", false, false}, {L"sub\\COM\u00b3 .log", false, false},
        {L"COM\u2074", false, true},  {L"\u65e5\u672c.txt", false, true}, {L"\u03b1\u03b2\\nul", false, false},
        {L"\u03b1:\u03b2", false, false}, {L"\u65e5\u672c\\a:b", false, false},
    };
    for (const NameCase &c : cases) EXPECT_EQ(RemoteNameNamesAFile(c.name, c.wholePath), c.accepted) << c;
    EXPECT_FALSE(RemoteNameStaysInside(L"\u03b1\\..\\x"));
    EXPECT_FALSE(RemoteNameStaysInside(L"\u03b1\\.. .\\x"));
    EXPECT_TRUE(RemoteNameStaysInside(L"\u03b1..\\x"));
}

} // namespace
} // namespace xfer::test
