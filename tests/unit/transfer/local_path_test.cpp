// Which remote names may become local file names.
#include <gtest/gtest.h>

#include "platform/sys_calls.h"
#include "transfer/local_path.h"

namespace xfer::test {
namespace {

using platform::SysCalls;
using platform::SysOverride;

struct NameCase {
    const char *name;
    bool wholePath; // no local directory: the name is the local path
    bool accepted;
};

std::ostream &operator<<(std::ostream &os, const NameCase &c) {
    return os << '"' << c.name << '"' << (c.wholePath ? " as the whole path" : "");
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
        NameCase{"CON", false, false}, NameCase{"con", false, false}, NameCase{"PRN", false, false},
        NameCase{"aux", false, false}, NameCase{"NUL", false, false}, NameCase{"nul.txt", false, false},
        NameCase{"Nul.Bin", false, false}, NameCase{"aux.txt", false, false}, NameCase{"NUL.tar.gz", false, false},
        NameCase{"COM1", false, false}, NameCase{"com9.log", false, false}, NameCase{"LPT1", false, false},
        NameCase{"lpt9", false, false}, NameCase{"CONIN$", false, false}, NameCase{"conout$.txt", false, false},
        NameCase{"nul.", false, false}, NameCase{"nul...", false, false}, NameCase{"nul ", false, false},
        NameCase{"nul  .txt", false, false}, NameCase{"con . .", false, false},
        // ... in any segment.
        NameCase{"sub\\nul", false, false}, NameCase{"nul\\a.bin", false, false},
        NameCase{"a/aux.txt/b", false, false}, NameCase{"C:\\dl\\nul.txt", true, false},
        NameCase{"\\\\.\\NUL", true, false}, NameCase{"CON", true, false},
        // A ':' opens a stream, or names a drive inside the directory.
        NameCase{"a:b", false, false}, NameCase{"a.bin:hidden", false, false},
        NameCase{"a.bin::$DATA", false, false}, NameCase{"C:a.bin", false, false},
        NameCase{"C:\\a.bin", false, false}, NameCase{"C:\\dl\\a.bin:s", true, false},
        NameCase{"ab:c", true, false}, NameCase{"\\\\?\\C:\\a.bin", true, false},
        // Files.
        NameCase{"", false, true}, NameCase{"a.bin", false, true}, NameCase{"sub\\file.txt", false, true},
        NameCase{"console", false, true}, NameCase{"nul1", false, true}, NameCase{"nullable.txt", false, true},
        NameCase{"xnul", false, true}, NameCase{".nul", false, true}, NameCase{"a.nul", false, true},
        NameCase{"nul_x", false, true}, NameCase{"COM", false, true}, NameCase{"com0", false, true},
        NameCase{"com10", false, true}, NameCase{"lpt0.txt", false, true}, NameCase{"conin", false, true},
        NameCase{"con$", false, true}, NameCase{"conout$$", false, true},
        // The drive of a whole local path.
        NameCase{"C:\\dl\\a.bin", true, true}, NameCase{"C:a.bin", true, true}, NameCase{"Q:\\a.bin", true, true}));

// Shift-JIS: 0x95 0x5C is one character whose second byte is a backslash.
LPSTR WINAPI ShiftJisNext(LPCSTR text) {
    const auto lead = static_cast<unsigned char>(*text);
    if (lead == 0) return const_cast<LPSTR>(text);
    const bool twoBytes = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
    return const_cast<LPSTR>(text + (twoBytes && text[1] != '\0' ? 2 : 1));
}

TEST(LocalPath, DoubleByteNamesAreSteppedByCharacter) {
    SysOverride<decltype(SysCalls::CharNextA)> next(&SysCalls::CharNextA, &ShiftJisNext);
    // Scanned byte by byte, the trail byte would end a segment before "nul".
    EXPECT_TRUE(RemoteNameNamesAFile("\x95\x5cnul.txt", false));
    EXPECT_FALSE(RemoteNameNamesAFile("\x95\x5c\\nul.txt", false));
    EXPECT_FALSE(RemoteNameNamesAFile("\x95\x5c:s", false));
}

} // namespace
} // namespace xfer::test
