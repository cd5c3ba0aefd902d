/*
 * Tests the search for the install directory, the join of that directory with a file name, and the
 * in-place helpers that both join and strip quotes. The fixture tests store values under one
 * registry subkey, call the search or the join, and compare the result as text. Where a failure or
 * the order of calls matters, a replacement function goes in through SysOverride and reports back
 * through two globals that the fixture resets. The tests after them work on plain char buffers
 * with exact sizes. The last group needs code page 932, where the second byte of a character can
 * equal a backslash, and is skipped elsewhere.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/install_path.h"
#include "config/settings_record.h"
#include "config_fixture.h"
#include "platform/sys_calls.h"
#include "support/registry.h"
#include "support/wide_text.h"
#include "../../../tools/xferget_path.h"

namespace xfer::test {
namespace {

using platform::SysCalls;
using platform::SysOverride;

// The size counts bytes, and the type is passed on unchecked, so a test can store bytes that do
// not suit their type.
void SetValue(const char *name, DWORD type, const void *data, DWORD size) {
    test::SetRaw(kInstallSubKey, name, type, data, size);
}

// The terminator is part of the stored size: "C:\Xfer" has 7 characters and is stored as 8 bytes.
void SetText(const char *name, const std::string &text) {
    SetValue(name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

// The call is qualified because the plain name, looked up in this namespace, finds this
// one-argument function and hides the two-argument helper.
void DeleteValue(const char *name) { test::DeleteValue(kInstallSubKey, name); }

// The replacement functions are plain function pointers and carry no state of their own, so what
// they see is kept here. SetUp empties both globals.
std::vector<std::string> g_queried;
int g_closes = 0;

// Passes every call on to the real function, so the caller gets true data. Calls without a buffer
// are not recorded, which leaves one entry for a value read in two steps.
LONG WINAPI RecordingQuery(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
    // Asked twice per value: its size, then its text.
    if (data != nullptr) g_queried.push_back(name != nullptr ? Narrow(name) : "");
    return RegQueryValueExW(key, name, reserved, type, data, size);
}
// Records every call, even one without a buffer: the reader gives up on a name after its first
// failure, so each name still appears once.
LONG WINAPI FailingQuery(HKEY, LPCWSTR name, LPDWORD, LPDWORD, LPBYTE, LPDWORD) {
    g_queried.push_back(name != nullptr ? Narrow(name) : "");
    return ERROR_ACCESS_DENIED;
}
// Zero is how ExpandEnvironmentStringsW reports failure. The output buffer stays untouched.
DWORD WINAPI FailingExpand(LPCWSTR, LPWSTR, DWORD) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}
// The key handle is not written, so the caller has to go by the return code and must not query or
// close it.
LONG WINAPI FailingOpen(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY) { return ERROR_ACCESS_DENIED; }
// Still closes the real key, so counting leaks no handle.
LONG WINAPI CountingClose(HKEY key) {
    ++g_closes;
    return RegCloseKey(key);
}

// Only the two install values are touched: other programs' tests use other
// values under the same key.
class InstallDirectory : public testing::Test {
protected:
    // Both values are removed before a test as well as after it, since the registry outlives the
    // process and a run that broke off may have left them behind.
    void SetUp() override {
        DeleteValue(kInstallValueName);
        DeleteValue(kInstallValueFallback);
        g_queried.clear();
        g_closes = 0;
    }
    void TearDown() override { SetUp(); }

    // Drops the result of the search, so "not found" and "found but empty" both come back as an
    // empty string. Tests that need the difference call FindInstallDirectory themselves.
    static std::wstring WideDirectory() {
        platform::WideText out;
        FindInstallDirectory(out);
        return out.get();
    }
    static std::string Directory() { return Narrow(WideDirectory()); }
    // EXPECT_TRUE reports a failed join without ending the test, and the comparison in the caller
    // then shows what was left in the buffer.
    static std::string Path(const char *fileName) {
        platform::WideText out;
        EXPECT_TRUE(MakeInstallPath(out, Wide(fileName).c_str()));
        return Narrow(out.get());
    }
};

// Having no directory is not an error for the join: the empty text still gets its separator, and
// the path then starts at the root.
TEST_F(InstallDirectory, NeitherValueGivesTheRootOfTheCurrentDrive) {
    EXPECT_EQ("", Directory());
    EXPECT_EQ("\\xfer.ini", Path(kDefaultSettingsFile));
}

// What xferget tells apart: no value at all, and an empty one.
TEST_F(InstallDirectory, FoundOnlyWhenAValueReads) {
    // The text is empty after both of the first two searches; only the return value tells them
    // apart.
    platform::WideText out;
    EXPECT_FALSE(FindInstallDirectory(out));
    EXPECT_STREQ(L"", out.get());
    SetText(kInstallValueName, "");
    EXPECT_TRUE(FindInstallDirectory(out));
    EXPECT_STREQ(L"", out.get());
    DeleteValue(kInstallValueName);
    SetText(kInstallValueFallback, "D:\\Fallback");
    EXPECT_TRUE(FindInstallDirectory(out));
    EXPECT_STREQ(L"D:\\Fallback", out.get());
}

TEST_F(InstallDirectory, MissingSubkeyGivesNoneAndLeavesOutAlone) {
    platform::WideText out;
    // The preset text makes a stray write visible. An empty buffer could not tell "left alone"
    // from "cleared".
    ASSERT_TRUE(out.Assign(L"unchanged"));
    EXPECT_FALSE(ReadMachineText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Xfer\\NoSuchKey", kInstallValueName, out));
    EXPECT_STREQ(L"unchanged", out.get());
}

// The fallback stays stored when the first value is added, so the second result proves precedence
// and not mere presence. The last directory already ends in a backslash and must not get a second
// one.
TEST_F(InstallDirectory, FirstValueWinsAndFallbackIsUsedWithoutIt) {
    SetText(kInstallValueFallback, "D:\\Fallback");
    EXPECT_EQ("D:\\Fallback", Directory());
    SetText(kInstallValueName, "C:\\Program Files\\Xfer");
    EXPECT_EQ("C:\\Program Files\\Xfer", Directory());
    EXPECT_EQ("C:\\Program Files\\Xfer\\xfer.ini", Path("xfer.ini"));
    SetText(kInstallValueName, "C:\\Xfer\\");
    EXPECT_EQ("C:\\Xfer\\xfer.ini", Path("xfer.ini"));
}

TEST_F(InstallDirectory, EmptyFirstValueCountsAsFound) {
    SetText(kInstallValueName, "");
    SetText(kInstallValueFallback, "D:\\Fallback");
    SysOverride<decltype(&::RegQueryValueExW)> record(&SysCalls::RegQueryValueExW, &RecordingQuery);
    EXPECT_EQ("", Directory());
    // One recorded name means that the search ended at the first value and never asked for the
    // fallback.
    EXPECT_EQ(std::vector<std::string>{kInstallValueName}, g_queried);
}

// The directory is read as the registry holds it, in UTF-16: any folder,
// whatever the code page, and as long as a path may be.
TEST_F(InstallDirectory, AnyFolderReadsAsStored) {
    // The size is in bytes: 19 characters and the terminator, at two bytes each, make 40. The
    // result is compared in UTF-16 because the code page may not hold Greek letters.
    const std::wstring greek = L"C:\\\u03a0\u03c1\u03cc\u03b3\u03c1\u03b1\u03bc\u03bc\u03b1\u03c4\u03b1\\Xfer";
    test::SetRawW(kInstallSubKey, kInstallValueName, REG_SZ, greek.c_str(),
                  static_cast<DWORD>((greek.size() + 1) * sizeof(wchar_t)));
    EXPECT_EQ(greek, WideDirectory());
    // 403 characters, well past MAX_PATH, so a fixed buffer of that size anywhere on the way would
    // fail here.
    const std::string longFolder = "C:\\" + std::string(400, 'd');
    SetText(kInstallValueName, longFolder);
    EXPECT_EQ(longFolder, Directory());
    EXPECT_EQ(longFolder + "\\xfer.ini", Path("xfer.ini"));
}

TEST_F(InstallDirectory, UnusableFirstValueCountsAsMissing) {
    SetText(kInstallValueFallback, "D:\\Fallback");
    const DWORD number = 7;
    // The first text is one character over the 32000 that are accepted further down. The explicit
    // lengths 10 and 8 keep the embedded zeros, at which a std::string built from the literal
    // alone would stop. The binary case holds the very bytes of a good "C:\Xfer" text, so only its
    // type can rule it out.
    const struct {
        const char *what;
        DWORD type;
        std::string data;
    } cases[] = {
        {"longer than any path", REG_SZ, std::string(32001, 'x') + '\0'},
        {"not a text", REG_DWORD, std::string(reinterpret_cast<const char *>(&number), sizeof number)},
        {"a list of texts", REG_MULTI_SZ, std::string("C:\\Xfer\0\0", 10)},
        {"binary", REG_BINARY, std::string("C:\\Xfer\0", 8)},
    };
    for (const auto &c : cases) {
        SetValue(kInstallValueName, c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
        EXPECT_EQ("D:\\Fallback", Directory()) << c.what;
    }
    // Without a terminator, the text is used all the same.
    const std::wstring unterminated = L"E:\\NoEnd";
    // Only the 8 characters are counted, 16 bytes in all, so the reader has to add the terminator
    // itself.
    test::SetRawW(kInstallSubKey, kInstallValueName, REG_SZ, unterminated.data(),
                  static_cast<DWORD>(unterminated.size() * sizeof(wchar_t)));
    EXPECT_EQ("E:\\NoEnd", Directory());
    // The longest directory a path may have.
    SetText(kInstallValueName, std::string(32000, 'y'));
    EXPECT_EQ(std::string(32000, 'y'), Directory());
}

// Installers often write the directory as REG_EXPAND_SZ.
TEST_F(InstallDirectory, ExpandableValuesAreExpanded) {
    // With a fallback in place, a value that is refused shows up as "D:\Fallback" and not as an
    // empty text.
    SetText(kInstallValueFallback, "D:\\Fallback");
    char systemRoot[MAX_PATH];
    const DWORD rootLength = GetEnvironmentVariableA("SystemRoot", systemRoot, sizeof systemRoot);
    // The function returns 0 for a missing variable and the needed size, at least the buffer's,
    // when the text does not fit. Both would leave systemRoot unusable.
    ASSERT_TRUE(rootLength > 0 && rootLength < sizeof systemRoot);
    ASSERT_TRUE(SetEnvironmentVariableA("XFER_TEST_HOME", "C:\\Apps"));
    ASSERT_TRUE(SetEnvironmentVariableA("XFER_TEST_300", std::string(300, 'c').c_str()));
    ASSERT_TRUE(SetEnvironmentVariableA("XFER_TEST_20000", std::string(20000, 'e').c_str()));
    // The last case stores only 34 characters but expands to 40000, so the length limit has to be
    // applied after the expansion, not just to the stored value.
    const struct {
        const char *what;
        DWORD type;
        const char *stored;
        std::string read;
    } cases[] = {
        {"system variable", REG_EXPAND_SZ, "%SystemRoot%\\Xfer", std::string(systemRoot) + "\\Xfer"},
        {"variable of this process", REG_EXPAND_SZ, "%XFER_TEST_HOME%\\Xfer", "C:\\Apps\\Xfer"},
        {"REG_SZ is taken literally", REG_SZ, "%XFER_TEST_HOME%\\Xfer", "%XFER_TEST_HOME%\\Xfer"},
        {"600 characters expanded", REG_EXPAND_SZ, "%XFER_TEST_300%%XFER_TEST_300%", std::string(600, 'c')},
        {"40000 characters expanded are longer than any path", REG_EXPAND_SZ, "%XFER_TEST_20000%%XFER_TEST_20000%",
         "D:\\Fallback"},
    };
    for (const auto &c : cases) {
        SetValue(kInstallValueName, c.type, c.stored, static_cast<DWORD>(std::strlen(c.stored) + 1));
        EXPECT_EQ(c.read, Directory()) << c.what;
    }
    // sizeof a literal includes its terminator, which is what the stored size needs.
    SetValue(kInstallValueName, REG_EXPAND_SZ, "%XFER_TEST_HOME%", sizeof "%XFER_TEST_HOME%");
    EXPECT_EQ("C:\\Apps\\xfer.ini", Path(kDefaultSettingsFile));
    {
        // The first value now counts as missing. The fallback is REG_SZ and needs no expansion, so
        // it still reads. The block ends the override before the fallback itself has to be
        // expanded.
        SysOverride<decltype(&::ExpandEnvironmentStringsW)> expand(&SysCalls::ExpandEnvironmentStringsW,
                                                                   &FailingExpand);
        EXPECT_EQ("D:\\Fallback", Directory()) << "expansion failed";
    }
    // The fallback is expanded too.
    DeleteValue(kInstallValueName);
    SetValue(kInstallValueFallback, REG_EXPAND_SZ, "%XFER_TEST_HOME%\\Fb", sizeof "%XFER_TEST_HOME%\\Fb");
    EXPECT_EQ("C:\\Apps\\Fb", Directory());
    // A null value deletes the variable, which the tests that follow in this process would
    // otherwise inherit.
    for (const char *name : {"XFER_TEST_HOME", "XFER_TEST_300", "XFER_TEST_20000"}) SetEnvironmentVariableA(name, nullptr);
}

// The file name joins the directory with one separator, past the old
// 260-character bound as well.
TEST_F(InstallDirectory, PathJoinsWithOneSeparator) {
    // The separator and "xfer.ini" add 9 characters: 250 + 9 = 259, which with the terminator just
    // fills 260. A directory of 251 needs 261.
    SetText(kInstallValueName, std::string(250, 'd'));
    EXPECT_EQ(std::string(250, 'd') + "\\xfer.ini", Path("xfer.ini"));
    SetText(kInstallValueName, std::string(251, 'd'));
    EXPECT_EQ(std::string(251, 'd') + "\\xfer.ini", Path("xfer.ini"));
    // The directory has 251 characters here too, but the last is the separator, so the path is
    // again 259 long.
    SetText(kInstallValueName, std::string(250, 'd') + "\\");
    EXPECT_EQ(std::string(250, 'd') + "\\xfer.ini", Path("xfer.ini"));
}

TEST_F(InstallDirectory, FailingRegistryCallsGiveTheEmptyDirectory) {
    SetText(kInstallValueName, "C:\\Xfer");
    SetText(kInstallValueFallback, "D:\\Fallback");
    {
        SysOverride<decltype(&::RegOpenKeyExW)> open(&SysCalls::RegOpenKeyExW, &FailingOpen);
        EXPECT_EQ("", Directory());
        EXPECT_EQ("\\xfer.ini", Path("xfer.ini"));
    }
    {
        SysOverride<decltype(&::RegQueryValueExW)> query(&SysCalls::RegQueryValueExW, &FailingQuery);
        SysOverride<decltype(&::RegCloseKey)> close(&SysCalls::RegCloseKey, &CountingClose);
        // Called once only: a Path call in this block would search again and double both the names
        // and the closes.
        EXPECT_EQ("", Directory());
        // Both names tried, each key closed again.
        EXPECT_EQ((std::vector<std::string>{kInstallValueName, kInstallValueFallback}), g_queried);
        EXPECT_EQ(2, g_closes);
    }
}

// An empty directory gets a separator, while an empty name after "C:\" adds nothing.
TEST(PathHelpers, AppendPathPart) {
    const struct {
        const char *dir;
        const char *name;
        const char *joined;
    } cases[] = {
        {"", "name.txt", "\\name.txt"},
        {"C:\\dl", "a.bin", "C:\\dl\\a.bin"},
        {"C:\\dl\\", "a.bin", "C:\\dl\\a.bin"},
        {"C:\\", "", "C:\\"},
    };
    for (const auto &c : cases) {
        char dir[MAX_PATH];
        std::strcpy(dir, c.dir);
        // Compares addresses: the join happens in the caller's buffer, and the same pointer comes
        // back.
        EXPECT_EQ(dir, AppendPathPart(dir, c.name));
        EXPECT_STREQ(c.joined, dir) << c.dir << " + " << c.name;
    }
}

// The helpers are told 16 bytes, and the 4 bytes behind them keep their '#' unless something
// writes too far. A join that does not fit empties the buffer and does not cut the path short: 13
// + 1 + 2 + 1 = 17.
TEST(PathHelpers, NothingIsWrittenPastTheBuffer) {
    char buffer[16 + 4];
    std::memset(buffer, '#', sizeof buffer);
    std::strcpy(buffer, "C:\\abcdefghij"); // 13 bytes
    AppendPathPart(buffer, "x", 16);          // 13 + 1 + 1 + 1 = 16: fits
    EXPECT_STREQ("C:\\abcdefghij\\x", buffer);
    std::strcpy(buffer, "C:\\abcdefghij");
    AppendPathPart(buffer, "xy", 16); // one byte too many
    EXPECT_STREQ("", buffer);
    std::strcpy(buffer, "C:\\abcdefghijkl"); // 15 bytes: no room for a backslash
    EnsureTrailingBackslash(buffer, 16);
    EXPECT_STREQ("C:\\abcdefghijkl", buffer);
    // 14 characters, the backslash and the terminator make exactly 16, the longest text that can
    // still take one.
    std::strcpy(buffer, "C:\\abcdefghijk");
    EnsureTrailingBackslash(buffer, 16);
    EXPECT_STREQ("C:\\abcdefghijk\\", buffer);
    for (int i = 16; i < 20; ++i) EXPECT_EQ('#', buffer[i]);
}

// For an empty text both helpers return its start, so LastChar then points at the terminator and
// not at a byte before the buffer.
TEST(PathHelpers, LastCharAndStringEnd) {
    char empty[] = "";
    EXPECT_EQ(empty, LastChar(empty));
    EXPECT_EQ(empty, StringEnd(empty));
    char text[] = "ab\\";
    EXPECT_EQ(text + 2, LastChar(text));
    EXPECT_EQ(text + 3, StringEnd(text));
}

// ---- double-byte code page (run with LC_ALL=ja_JP.UTF-8) ----

// Two characters of code page 932 whose trail byte is the backslash's code.
const char kHyo[] = "\x95\x5c"; // 表
const char kSo[] = "\x83\x5c";  // ソ

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave only the helper.
#define REQUIRE_CP932()                                                            \
    if (GetACP() != 932) GTEST_SKIP() << "needs the ANSI code page 932 (LC_ALL=ja_JP.UTF-8)"

TEST(Cp932, TrailByteIsNotTakenForABackslash) {
    REQUIRE_CP932();
    char dir[MAX_PATH] = "C:\\";
    std::strcat(dir, kHyo);
    // The character starts at byte 3 and its trail byte, 0x5c, is byte 4. A check of the last byte
    // alone would take that for a separator and add none.
    EXPECT_EQ(dir + 3, LastChar(dir));
    EXPECT_STREQ((std::string("C:\\") + kHyo + "\\").c_str(), EnsureTrailingBackslash(dir));
    char other[MAX_PATH] = "";
    std::strcat(other, kSo);
    EXPECT_STREQ((std::string(kSo) + "\\f.txt").c_str(), AppendPathPart(other, "f.txt"));
    // A real backslash after the character still counts.
    char ends[MAX_PATH] = "C:\\";
    std::strcat(ends, kHyo);
    std::strcat(ends, "\\");
    EXPECT_STREQ((std::string("C:\\") + kHyo + "\\").c_str(), EnsureTrailingBackslash(ends));
}

TEST(Cp932, QuotesAroundDoubleByteTexts) {
    REQUIRE_CP932();
    const struct {
        std::string stored;
        std::string read;
    } cases[] = {
        {std::string("\"") + kHyo + "\"", kHyo},
        {std::string(kSo) + "\"", kSo},
        {std::string(kHyo) + kSo, std::string(kHyo) + kSo},
    };
    for (const auto &c : cases) {
        // StripQuotes changes its argument, so each case gets a writable copy with a terminator.
        std::vector<char> text(c.stored.begin(), c.stored.end());
        text.push_back('\0');
        EXPECT_EQ(c.read, StripQuotes(text.data()));
    }
    // The same through a file, with a 0x5c trail byte in both the section name and the value.
    test::TempDir dir;
    const std::string file = dir.Win("dbcs.ini");
    test::Store(file, kHyo, kKeyServer, std::string("\"") + kSo + "\"");
    SettingsRecord record(Wide(file).c_str(), kHyo);
    EXPECT_STREQ(kSo, record.server);
}

// Adds nothing to its base. googletest refuses TEST and TEST_F under one suite name, and Cp932 is
// already used with TEST.
class Cp932InstallDirectory : public InstallDirectory {};

TEST_F(Cp932InstallDirectory, DirectoryEndingInATrailByteGetsASeparator) {
    REQUIRE_CP932();
    SetText(kInstallValueName, std::string("C:\\") + kHyo);
    EXPECT_EQ(std::string("C:\\") + kHyo + "\\xfer.ini", Path("xfer.ini"));
}

// xferget joins its folders by the same rule, without the library.
TEST(Cp932, XfergetJoinsByCharacter) {
    REQUIRE_CP932();
    const std::string dir = std::string("C:\\") + kHyo;
    EXPECT_EQ(dir + "\\xfer.ini", xferget::JoinPath(dir, "xfer.ini"));
    EXPECT_EQ(dir + "\\xfer.ini", xferget::JoinPath(dir + "\\", "xfer.ini"));
    // An empty name still leaves a directory that ends in one separator.
    EXPECT_EQ(dir + "\\", xferget::JoinPath(dir, ""));
    EXPECT_EQ("\\xfer.ini", xferget::JoinPath("", "xfer.ini"));
    // The program's folder: the trail byte of the last character is no separator.
    std::string module = std::string("C:\\") + kSo + "\\" + kHyo + "get.exe";
    // A byte search from the end would stop at index 7, the trail byte of kHyo, and cut that
    // character in half.
    EXPECT_EQ(&module[5], xferget::LastBackslash(&module[0])); // after C:\ and the two bytes of kSo
    std::string bare = std::string(kHyo) + "get.exe";
    // The only 0x5c here is a trail byte, so there is no separator to find.
    EXPECT_EQ(nullptr, xferget::LastBackslash(&bare[0]));
}

} // namespace
} // namespace xfer::test
