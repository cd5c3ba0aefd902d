// xferget --check's list, as sha256sum writes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xferget_check.h"

namespace xferget {
namespace {

// Feeds list text to ParseCheckList and checks both the entries it fills in and the message it
// returns, where an empty message means that the whole list was read. One table holds lists that
// must be accepted, the other lists that must be refused with an exact message. The accepted lines
// all carry the same digest, so HexOf can turn each parsed one back into text for comparison with
// kHex.
const std::string kHex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"; // of nothing

// Writes the high half of each byte first, so 0xe3 gives "e3". The digits are lower-case, which
// lets the upper-case list line compare equal to kHex too.
std::string HexOf(const uint8_t (&digest)[32]) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

struct ListCase {
    const char *name;
    std::string text;
    std::vector<std::wstring> names; // what the list gives, in order
};

// Text and binary mode, escaped names, CR LF, a byte order mark, blank and
// comment lines, upper-case digits, UTF-8 and subfolders.
TEST(CheckList, ReadsWhatSha256sumWrites) {
    // A backslash before the digest turns escapes on for that line's name: "a\\b\nc" is then read
    // as a, backslash, b, line feed, c. After two spaces a star belongs to the name; after one it
    // marks binary mode.
    const ListCase cases[] = {
        {"text mode", kHex + "  a.bin\n", {L"a.bin"}},
        {"binary mode", kHex + " *a.bin\n", {L"a.bin"}},
        {"no last line end", kHex + "  a.bin", {L"a.bin"}},
        {"CR LF and a byte order mark", "\xEF\xBB\xBF" + kHex + "  a.bin\r\n" + kHex + "  b.bin\r\n",
         {L"a.bin", L"b.bin"}},
        {"blank lines and comments", "\n# made by sha256sum\n" + kHex + "  a.bin\n\n", {L"a.bin"}},
        {"a subfolder and blanks in the name", kHex + "  sub/my file .txt\n", {L"sub/my file .txt"}},
        {"UTF-8", kHex + "  donn\xC3\xA9" "es/\xE6\x97\xA5\xE6\x9C\xAC.txt\n", {L"donn\u00e9es/\u65e5\u672c.txt"}},
        {"escaped backslash and line feed", "\\" + kHex + "  a\\\\b\\nc\n", {L"a\\b\nc"}},
        {"a backslash unescaped where the line does not say so", kHex + "  a\\b\n", {L"a\\b"}},
        {"upper-case digits", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855  a.bin\n", {L"a.bin"}},
        {"a name that starts with a star in text mode", kHex + "  *x\n", {L"*x"}},
        {"empty", "", {}},
    };
    for (const ListCase &c : cases) {
        std::vector<CheckEntry> entries;
        EXPECT_EQ(ParseCheckList(c.text, &entries), "") << c.name;
        // Comparing the names as a whole list also catches a missing, extra or misplaced entry.
        std::vector<std::wstring> names;
        for (const CheckEntry &entry : entries) {
            names.push_back(entry.name);
            EXPECT_EQ(HexOf(entry.sha256), kHex) << c.name;
            EXPECT_TRUE(entry.hasDigest);
        }
        EXPECT_EQ(names, c.names) << c.name;
    }
}

// Each message starts with the line's number, counted from 1. A BSD-style line has no digest at
// its start either, but must get its own message. In the escape cut off, the line feed ends the
// line, so nothing follows the backslash.
TEST(CheckList, SaysWhichLineIsWrongAndWhy) {
    const struct {
        const char *name;
        std::string text;
        std::string error;
    } cases[] = {
        {"a short digest", kHex.substr(1) + "  a.bin\n", "line 1: no SHA-256 of 64 hex digits at its start"},
        {"no hex", std::string(64, 'g') + "  a.bin\n", "line 1: no SHA-256 of 64 hex digits at its start"},
        {"one space", kHex + " a.bin\n",
         "line 1: the digest is not followed by two spaces, or a space and '*', and a name"},
        {"no name", kHex + "  \n", "line 1: the digest is not followed by two spaces, or a space and '*', and a name"},
        {"a tab", kHex + "\ta.bin\n", "line 1: the digest is not followed by two spaces, or a space and '*', and a name"},
        {"the second line", kHex + "  a.bin\nxyz\n", "line 2: no SHA-256 of 64 hex digits at its start"},
        {"an unknown escape", "\\" + kHex + "  a\\tb\n", "line 1: an escape other than \\\\, \\n or \\r in the name"},
        {"an escape cut off", "\\" + kHex + "  a\\\n", "line 1: an escape other than \\\\, \\n or \\r in the name"},
        {"not UTF-8", kHex + "  caf\xE9.txt\n", "line 1: the name is not UTF-8"},
        {"BSD style", "SHA256 (a.bin) = " + kHex + "\n",
         "line 1: a BSD-style line (sha256sum --tag); write the list with plain sha256sum"},
    };
    for (const auto &c : cases) {
        std::vector<CheckEntry> entries;
        EXPECT_EQ(ParseCheckList(c.text, &entries), c.error) << c.name;
    }
    // The lines before the wrong one are kept, with their numbers.
    std::vector<CheckEntry> entries;
    ParseCheckList("# list\n" + kHex + "  a.bin\nxyz\n", &entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].line, 2);
}

} // namespace
} // namespace xferget
