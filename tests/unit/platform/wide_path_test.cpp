// The form in which local paths reach the system: as they are below 260
// characters, from 260 on as "\\?\" (or "\\?\UNC\") paths made from the full
// path. Wine opens long paths without that form too, so the table's entries
// are watched rather than the files.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/sys_calls.h"
#include "platform/wide_path.h"
#include "support/wide_text.h"

namespace xfer::test {
namespace {

using platform::SysCalls;
using platform::SysOverride;

// Puts recording functions in the system call table in place of the real file calls, runs the
// platform wrappers and compares the noted paths with the expected spelling. The recorders add to
// g_seen and touch no disk, and the SystemForm fixture sets them up and empties the list before
// each test body. Two tests lay a further override over these, so that the full path or the heap
// fails, and check that nothing was noted. WideText is tested by itself at the end, without the
// fixture.
std::vector<std::wstring> g_seen;
std::wstring g_current = L"C:\\work";

// A null path is noted as text, since a std::wstring cannot be built from a null pointer.
void See(LPCWSTR path) { g_seen.push_back(path != nullptr ? path : L"(null)"); }

HANDLE WINAPI SeenCreate(LPCWSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    See(path);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}
BOOL WINAPI SeenDelete(LPCWSTR path) {
    See(path);
    return TRUE;
}
DWORD WINAPI SeenAttributes(LPCWSTR path) {
    See(path);
    return FILE_ATTRIBUTE_DIRECTORY;
}
BOOL WINAPI SeenAttributesEx(LPCWSTR path, GET_FILEEX_INFO_LEVELS, LPVOID) {
    See(path);
    return TRUE;
}
BOOL WINAPI SeenSetAttributes(LPCWSTR path, DWORD) {
    See(path);
    return TRUE;
}
BOOL WINAPI SeenMove(LPCWSTR from, LPCWSTR to, DWORD) {
    See(from);
    See(to);
    return TRUE;
}
// The platform's full path, without its clean-up: the separators and the
// dot segments as given, relative paths under g_current.
DWORD WINAPI RawFullPath(LPCWSTR path, DWORD size, LPWSTR out, LPWSTR *filePart) {
    std::wstring full = path;
    // A drive colon or two leading backslashes count as rooted, so "C:/x" passes through with its
    // slash.
    const bool rooted = full.size() >= 2 && (full[1] == L':' || (full[0] == L'\\' && full[1] == L'\\'));
    if (!rooted) full = g_current + L"\\" + full;
    if (filePart != nullptr) *filePart = nullptr;
    // Too small a buffer gets the size needed with the terminator and is left unwritten; success
    // gives the length without it. kLongName under g_current has 8 + 300 = 308 characters, so this
    // returns 309 until the buffer holds that many.
    if (full.size() + 1 > size) return static_cast<DWORD>(full.size() + 1);
    full.copy(out, full.size());
    out[full.size()] = L'\0';
    return static_cast<DWORD>(full.size());
}

class SystemForm : public ::testing::Test {
protected:
    // The list outlives each test, so entries of an earlier one would be counted in the next.
    SystemForm() { g_seen.clear(); }
    SysOverride<decltype(SysCalls::CreateFileW)> create_{&SysCalls::CreateFileW, &SeenCreate};
    SysOverride<decltype(SysCalls::DeleteFileW)> delete_{&SysCalls::DeleteFileW, &SeenDelete};
    SysOverride<decltype(SysCalls::GetFileAttributesW)> attributes_{&SysCalls::GetFileAttributesW, &SeenAttributes};
    SysOverride<decltype(SysCalls::GetFileAttributesExW)> attributesEx_{&SysCalls::GetFileAttributesExW,
                                                                        &SeenAttributesEx};
    SysOverride<decltype(SysCalls::SetFileAttributesW)> set_{&SysCalls::SetFileAttributesW, &SeenSetAttributes};
    SysOverride<decltype(SysCalls::MoveFileExW)> move_{&SysCalls::MoveFileExW, &SeenMove};
    // The real call would tidy slashes and dot segments itself and hide whether the library does;
    // with this one the expected forms depend on the library's own work.
    SysOverride<decltype(SysCalls::GetFullPathNameW)> full_{&SysCalls::GetFullPathNameW, &RawFullPath};
};

// The label also becomes the test's name, so two labels must still differ once their blanks and
// signs are underscores.
struct FormCase {
    const char *what;
    std::wstring path;
    std::wstring form;
};

std::ostream &operator<<(std::ostream &os, const FormCase &c) { return os << c.what; }

const std::wstring kLongName(300, L'n');
// With "C:\" in front this makes 259 characters, still short. "C:\..\..\" in front makes 265, and
// the long form is expected although only 259 remain without the dots: the length counts before
// they are removed.
const std::wstring k256(256, L'x');

class Forms : public SystemForm, public ::testing::WithParamInterface<FormCase> {};

// Every local file call of the library hands the system the same form.
TEST_P(Forms, EveryFileCallGetsTheSameForm) {
    const FormCase &c = GetParam();
    WIN32_FILE_ATTRIBUTE_DATA data;
    EXPECT_EQ(platform::CreateLocalFile(c.path.c_str(), GENERIC_WRITE, 0, CREATE_NEW, 0), INVALID_HANDLE_VALUE);
    platform::DeleteLocalFile(c.path.c_str());
    platform::LocalAttributes(c.path.c_str());
    platform::LocalAttributesEx(c.path.c_str(), &data);
    platform::SetLocalAttributes(c.path.c_str(), FILE_ATTRIBUTE_NORMAL);
    platform::MoveLocalFile(c.path.c_str(), c.path.c_str(), 0);
    // Five calls note one path each and the move notes two, which makes seven; an extra or missing
    // call fails as well.
    EXPECT_EQ(g_seen, std::vector<std::wstring>(7, c.form));
}

// The first and third cases sit on either side of the limit, counted without the terminator: 3 +
// 256 = 259 stays, 3 + 257 = 260 changes.
INSTANTIATE_TEST_SUITE_P(
    WidePath, Forms,
    ::testing::Values(
        FormCase{"259 characters as they are", L"C:\\" + std::wstring(256, L'a'), L"C:\\" + std::wstring(256, L'a')},
        FormCase{"a short relative path as it is", L"sub\\a.bin", L"sub\\a.bin"},
        FormCase{"260 characters in the long form", L"C:\\" + std::wstring(257, L'a'),
                 L"\\\\?\\C:\\" + std::wstring(257, L'a')},
        FormCase{"a long relative path made full", kLongName, L"\\\\?\\C:\\work\\" + kLongName},
        FormCase{"a long share path", L"\\\\srv\\share\\" + kLongName, L"\\\\?\\UNC\\srv\\share\\" + kLongName},
        FormCase{"slashes become backslashes", L"C:/" + k256 + L"/a.bin", L"\\\\?\\C:\\" + k256 + L"\\a.bin"},
        FormCase{"no dot segment is left", L"C:\\" + k256 + L"\\.\\sub\\..\\a.bin", L"\\\\?\\C:\\" + k256 + L"\\a.bin"},
        FormCase{"a parent never goes past the root", L"C:\\..\\..\\" + k256, L"\\\\?\\C:\\" + k256},
        FormCase{"nor past a share", L"\\\\srv\\share\\..\\" + k256, L"\\\\?\\UNC\\srv\\share\\" + k256},
        FormCase{"a long form stays as it is", L"\\\\?\\C:\\" + k256 + L"\\..\\x",
                 L"\\\\?\\C:\\" + k256 + L"\\..\\x"},
        FormCase{"names the code page cannot hold", L"C:\\\u65e5\u672c\\" + k256,
                 L"\\\\?\\C:\\\u65e5\u672c\\" + k256}),
    [](const auto &info) {
        // GoogleTest takes only letters, digits and underscores in these names; the cast keeps a
        // negative char out of isalnum, where it is undefined.
        std::string name;
        for (const char *c = info.param.what; *c != '\0'; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

DWORD WINAPI NoFullPath(LPCWSTR, DWORD, LPWSTR, LPWSTR *) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
}

// Without its long form a long path is not handed over cut or as it is:
// the call fails with the platform's reason.
TEST_F(SystemForm, ALongPathWithoutItsFullFormIsNotUsed) {
    // Set after the fixture's own override of the same entry, so this one is in force during the
    // test.
    SysOverride<decltype(SysCalls::GetFullPathNameW)> none(&SysCalls::GetFullPathNameW, &NoFullPath);
    EXPECT_EQ(platform::CreateLocalFile(kLongName.c_str(), GENERIC_WRITE, 0, CREATE_NEW, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_FALSE(platform::DeleteLocalFile(kLongName.c_str()));
    EXPECT_EQ(platform::LocalAttributes(kLongName.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(g_seen.empty());
    // A short one needs none.
    platform::DeleteLocalFile(L"a.bin");
    EXPECT_EQ(g_seen, std::vector<std::wstring>{L"a.bin"});
}

LPVOID WINAPI NoHeap(HANDLE, DWORD, SIZE_T) { return nullptr; }

// The full path can be had here and only the allocation fails, so the error must be the one for
// memory, and the short path must not be tried instead.
TEST_F(SystemForm, NoRoomForTheLongFormFailsTheCall) {
    SysOverride<decltype(SysCalls::HeapAlloc)> noHeap(&SysCalls::HeapAlloc, &NoHeap);
    EXPECT_EQ(platform::CreateLocalFile(kLongName.c_str(), GENERIC_WRITE, 0, CREATE_NEW, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_TRUE(g_seen.empty());
}

// A new text reads as empty rather than null, growing carries the old characters over, and
// assigning null succeeds and empties it.
TEST(WideText, KeepsItsTextAsItGrows) {
    platform::WideText text;
    EXPECT_STREQ(text.get(), L"");
    ASSERT_TRUE(text.Assign(L"short"));
    ASSERT_TRUE(text.Reserve(40000));
    EXPECT_STREQ(text.get(), L"short");
    const std::wstring longText(40000, L'l');
    ASSERT_TRUE(text.Assign(longText.c_str()));
    EXPECT_EQ(text.get(), longText);
    ASSERT_TRUE(text.Assign(nullptr));
    EXPECT_STREQ(text.get(), L"");
}

} // namespace
} // namespace xfer::test
