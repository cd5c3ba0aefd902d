/*
 * Tests how settings are read from a profile file, one value at a time through ScrambledProfile or
 * as a whole through SettingsRecord. Most tests put values into a temporary file with Store, read
 * them back and compare. They cover quotes, number parsing, length limits and exact names, and
 * tell an empty text from a null field. Failures of the profile call and of the allocation are
 * brought about by replacing the system function while the record is built.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "config/settings_record.h"
#include "config_fixture.h"
#include "platform/sys_calls.h"
#include "support/wide_text.h"

namespace xfer::test {
namespace {

using platform::SysCalls;
using platform::SysOverride;

class SettingsFile : public testing::Test {
protected:
    // The '#' fill makes a ReadValue that writes nothing show up as '#' characters, where a zeroed
    // buffer would pass for an empty value.
    std::string Read(const char *section, const char *key) {
        ScrambledProfile profile(Wide(file).c_str());
        char out[kPlainValueSize];
        std::memset(out, '#', sizeof out);
        profile.ReadValue(out, section, key);
        return out;
    }
    // Must stay above file, whose initializer uses it: members are initialized in the order of
    // their declaration.
    TempDir dir;
    std::string file = dir.Win("settings.ini");
};

TEST_F(SettingsFile, RecordReadsTheFourKeys) {
    Store(file, "Main", kKeyServer, "\"ftp.example.com\"");
    Store(file, "Main", kKeyUser, "\"anna\"");
    // '=' and ';' have a meaning of their own in profile files, and here they have to come back as
    // part of the value.
    Store(file, "Main", kKeyPassword, "\"p=ss;word\"");
    Store(file, "Main", kKeyNumber, "\"1234\"");
    // The same key in a second section would show up in record.server if the section were ignored.
    Store(file, "Other", kKeyServer, "\"elsewhere\"");
    SettingsRecord record(Wide(file).c_str(), "Main");
    EXPECT_STREQ("ftp.example.com", record.server);
    EXPECT_STREQ("anna", record.userName);
    EXPECT_STREQ("p=ss;word", record.password);
    EXPECT_EQ(1234, record.number);
    EXPECT_STREQ("Main", record.section);
    EXPECT_EQ(nullptr, record.reserved1);
    EXPECT_EQ(nullptr, record.reserved2);
    for (char *unused : record.reserved3) EXPECT_EQ(nullptr, unused);
}

// Fields that could not be read are empty texts, not null, and the section name is kept even
// though nothing was found under it.
TEST_F(SettingsFile, MissingFileGivesEmptyTextsAndZero) {
    SettingsRecord record(Wide(dir.Win("absent.ini")).c_str(), "Main");
    EXPECT_STREQ("", record.server);
    EXPECT_STREQ("", record.userName);
    EXPECT_STREQ("", record.password);
    EXPECT_EQ(0, record.number);
    EXPECT_STREQ("Main", record.section);
}

// For GetPrivateProfileStringW a null section asks for the list of section names, so it must not
// be handed on as if it were a name.
TEST_F(SettingsFile, NoSectionNameReadsNothingAndKeepsNoCopy) {
    Store(file, "Main", kKeyServer, "srv");
    SettingsRecord record(Wide(file).c_str(), nullptr);
    EXPECT_STREQ("", record.server);
    EXPECT_EQ(nullptr, record.section);
    EXPECT_EQ(0, record.number);
}

// At most one quote goes from each end, whether or not the other end has one. A lone quote is both
// first and last character and gives an empty text; inner quotes stay.
TEST_F(SettingsFile, OneQuoteAtEachEndIsRemoved) {
    const struct {
        const char *stored;
        const char *read;
    } cases[] = {
        {"\"abc\"", "abc"},         {"\"abc", "abc"},         {"abc\"", "abc"},
        {"\"", ""},                 {"\"\"", ""},             {"\"\"abc\"\"", "\"abc\""},
        {"a\"b\"c", "a\"b\"c"},     {"abc", "abc"},           {"", ""},
    };
    for (const auto &c : cases) {
        Store(file, "Q", kKeyServer, c.stored);
        EXPECT_EQ(c.read, Read("Q", kKeyServer)) << c.stored;
    }
}

// Quotes go first, then leading white space, then one sign directly before the digits; parsing
// ends at the first other character, so "- 5" gives 0. Numbers out of range stop at the nearest
// int limit and do not wrap.
TEST_F(SettingsFile, NumberIsReadAsDecimal) {
    const struct {
        const char *stored;
        int number;
    } cases[] = {
        {"  42abc", 42}, {"-17", -17},     {"+5", 5},        {"abc", 0},
        {"\t\n 7", 7},   {"", 0},          {"- 5", 0},       {"\"12\"", 12},
        {"2147483647", INT_MAX}, {"-2147483648", INT_MIN}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
    };
    for (const auto &c : cases) {
        Store(file, "N", kKeyNumber, c.stored);
        SettingsRecord record(Wide(file).c_str(), "N");
        EXPECT_EQ(c.number, record.number) << c.stored;
    }
}

TEST_F(SettingsFile, LongValueReadsAsItsFirst319Bytes) {
    std::string plain;
    for (int i = 0; i < 400; ++i) plain.push_back(static_cast<char>('a' + i % 26));
    // The quote is byte 401, past the cut, so nothing is stripped. The repeating alphabet would
    // reveal a shifted or wrapped copy.
    Store(file, "L", kKeyServer, plain + "\"");
    EXPECT_EQ(plain.substr(0, 319), Read("L", kKeyServer));
    // 319 bytes are the most that come back whole, closing quote included.
    Store(file, "L", kKeyServer, "\"" + plain.substr(0, 317) + "\"");
    // 1 + 317 + 1 = 319, so the closing quote survives the cut and can be removed.
    EXPECT_EQ(plain.substr(0, 317), Read("L", kKeyServer));
}

// GetPrivateProfileStringW by itself ignores case in section and key names; here a name has to be
// spelled exactly as it was stored.
TEST_F(SettingsFile, NamesMatchByteForByte) {
    Store(file, "Main", kKeyServer, "srv");
    EXPECT_EQ("srv", Read("Main", kKeyServer));
    EXPECT_EQ("", Read("MAIN", kKeyServer));
    EXPECT_EQ("", Read("main", kKeyServer));
    EXPECT_EQ("", Read("Main", "server"));
}

TEST_F(SettingsFile, SectionNamesUpTo639BytesWork) {
    const std::string longest(639, 's');
    Store(file, longest, kKeyServer, "far");
    EXPECT_EQ("far", Read(longest.c_str(), kKeyServer));
    // One byte more cannot be encoded into the name buffer, so it is not
    // looked up at all (a shortened name would be some other section).
    const std::string tooLong(640, 's');
    Store(file, tooLong, kKeyServer, "beyond");
    EXPECT_EQ("", Read(tooLong.c_str(), kKeyServer));
    SettingsRecord record(Wide(file).c_str(), tooLong.c_str());
    EXPECT_STREQ("", record.server);
    // The record keeps the full 640-byte name, although nothing was looked up under it.
    EXPECT_EQ(tooLong, record.section);
}

// Returns 0 and leaves the output buffer as it was, so a reader must not take the buffer's old
// content for a value.
DWORD WINAPI FailingProfileRead(LPCWSTR, LPCWSTR, LPCWSTR, LPWSTR, DWORD, LPCWSTR) { return 0; }

// A reader that ignores its size and leaves no terminator.
DWORD WINAPI OverlongProfileRead(LPCWSTR, LPCWSTR, LPCWSTR, LPWSTR out, DWORD size, LPCWSTR) {
    // Fills the last place too, which the real function reserves for the terminator; the reader
    // has to end the text itself.
    for (DWORD i = 0; i < size; ++i) out[i] = static_cast<wchar_t>(xfer::test::Encoded("zzzzz")[0]);
    return size;
}

TEST_F(SettingsFile, FailedProfileReadGivesEmptyValues) {
    // Both values are really in the file, so the empty results can come only from the failing
    // call.
    Store(file, "Main", kKeyServer, "srv");
    Store(file, "Main", kKeyNumber, "9");
    SysOverride<decltype(&::GetPrivateProfileStringW)> fail(&SysCalls::GetPrivateProfileStringW, &FailingProfileRead);
    SettingsRecord record(Wide(file).c_str(), "Main");
    EXPECT_STREQ("", record.server);
    EXPECT_STREQ("", record.password);
    EXPECT_EQ(0, record.number);
}

TEST_F(SettingsFile, RawValueIsBoundedTo511Characters) {
    SysOverride<decltype(&::GetPrivateProfileStringW)> fill(&SysCalls::GetPrivateProfileStringW, &OverlongProfileRead);
    // The 8 extra bytes lie beyond what ReadValue may fill; the first of them must still be '#'
    // afterwards.
    char out[kPlainValueSize + 8];
    std::memset(out, '#', sizeof out);
    ScrambledProfile(Wide(file).c_str()).ReadValue(out, "Main", kKeyServer);
    EXPECT_EQ(319u, std::strlen(out));
    EXPECT_EQ('#', out[kPlainValueSize]);
}

TEST_F(SettingsFile, FailedAllocationLeavesFieldsEmpty) {
    Store(file, "Main", kKeyServer, "srv");
    SysOverride<decltype(&::HeapAlloc)> noMemory(&SysCalls::HeapAlloc, &FailingHeapAlloc);
    SettingsRecord record(Wide(file).c_str(), "Main");
    // Null here, unlike the empty text for a missing value, so code that uses these fields has to
    // allow for both.
    EXPECT_EQ(nullptr, record.server);
    EXPECT_EQ(nullptr, record.userName);
    EXPECT_EQ(nullptr, record.password);
    EXPECT_EQ(nullptr, record.section);
    EXPECT_EQ(0, record.number);
}

// The file is read through its wide path, in any folder; its texts are
// stored as always.
TEST_F(SettingsFile, AFileInAFolderTheCodePageCannotHoldReads) {
    Store(file, "Main", kKeyServer, "far.example");
    // Win("a") gives a path inside the temporary directory; dropping the "a" leaves the folder
    // part, and the Greek letters become the new name.
    std::wstring greek = Wide(dir.Win("a"));
    greek.pop_back();
    greek += L"\u03b1\u03b2\u03b3";
    ASSERT_TRUE(CreateDirectoryW(greek.c_str(), nullptr));
    // Store takes a narrow path, which may not be able to name this folder, so the file is written
    // elsewhere and copied in.
    ASSERT_TRUE(CopyFileW(Wide(file).c_str(), (greek + L"\\xfer.ini").c_str(), FALSE));
    SettingsRecord record((greek + L"\\xfer.ini").c_str(), "Main");
    EXPECT_STREQ("far.example", record.server);
    // RemoveDirectoryW removes only empty folders, so the file goes first.
    DeleteFileW((greek + L"\\xfer.ini").c_str());
    RemoveDirectoryW(greek.c_str());
}

// The text is moved to the front of its own buffer: the returned pointer is the one passed in, not
// one past the opening quote.
TEST(StripQuotes, InPlace) {
    char text[] = "\"x\"";
    EXPECT_EQ(text, StripQuotes(text));
    EXPECT_STREQ("x", text);
    char empty[] = "";
    EXPECT_STREQ("", StripQuotes(empty));
}

} // namespace
} // namespace xfer::test
