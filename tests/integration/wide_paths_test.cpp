// The wide exports against real servers: folders whose names the code page
// (1252, Western, in the test prefix) cannot hold, local paths past 260
// characters with ReplaceWhenDone and Resume, and a settings file in such a
// folder. What arrives is read back through the wide API.
#include <set>

#include "integration/engine_test.h"
#include "support/wide_text.h"

namespace xfer::test {
namespace {

const std::wstring kJapanese = L"\u65e5\u672c\u8a9e\u306e\u30d5\u30a9\u30eb\u30c0";
const std::wstring kGreek = L"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac";

// The long form, which reaches any length whatever the platform's defaults.
std::wstring Long(const std::wstring &fullPath) { return L"\\\\?\\" + fullPath; }

std::set<std::wstring> Listed(const std::wstring &folder) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Long(folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.insert(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

std::string Read(const std::wstring &path) {
    HANDLE file = CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string data;
    char block[8192];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got != 0) data.append(block, got);
    CloseHandle(file);
    return data;
}

bool Write(const std::wstring &path, const std::string &data) {
    HANDLE file = CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) != FALSE;
    CloseHandle(file);
    return ok && written == data.size();
}

// What the narrow helpers cannot remove: names the code page cannot hold.
void RemoveTree(const std::wstring &folder) {
    for (const std::wstring &name : Listed(folder)) {
        const std::wstring path = folder + L"\\" + name;
        const DWORD attributes = GetFileAttributesW(Long(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            RemoveTree(path);
        } else {
            SetFileAttributesW(Long(path).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(Long(path).c_str());
        }
    }
    RemoveDirectoryW(Long(folder).c_str());
}

class WidePaths : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(GetACP(), 1252u) << "these names must be ones the code page cannot hold";
    }
    void TearDown() override {
        for (const std::wstring &name : Listed(Local())) RemoveTree(Local() + L"\\" + name);
        EngineTest::TearDown();
    }

    std::wstring Local() const { return Wide(localWin); }
    // A folder made through the wide API, below the local one.
    std::wstring Folder(const std::wstring &relative) {
        const std::wstring path = Local() + L"\\" + relative;
        EXPECT_TRUE(CreateDirectoryW(Long(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        return path;
    }
    // Nested folders named in Greek, so that the file `name` in the last one
    // has a path of exactly `length` characters.
    std::wstring LongFolder(size_t length, const std::wstring &name) {
        std::wstring relative = kGreek;
        Folder(relative);
        // At least one character is left for the last folder's name.
        while (Local().size() + 1 + relative.size() + 1 + name.size() + 1 + kGreek.size() + 1 < length) {
            relative += L"\\" + kGreek;
            Folder(relative);
        }
        const size_t left = length - (Local().size() + 1 + relative.size() + 1 + name.size() + 1);
        relative += L"\\" + std::wstring(left, L'\u03c9');
        const std::wstring folder = Folder(relative);
        EXPECT_EQ(folder.size() + 1 + name.size(), length);
        return folder;
    }

    // One second-mode run: the library loaded with the options as they
    // are, a.bin (tag 7) fetched from serverPath into folder, closed.
    int Run(TestServer &server, const std::string &serverPath, const std::wstring &folder) {
        window.Clear();
        LoadRoute(Route::Second, server.port(), "ann", "pw", serverPath);
        if (HasFatalFailure()) return 1;
        OpenAndWaitIdle();
        if (HasFatalFailure()) return 1;
        EXPECT_EQ(library->AddFileW(L"a.bin", 7, folder.c_str()), XFER_OK);
        const int result = library->WaitAll();
        library->Close();
        library.reset();
        return result;
    }
};

TEST_F(WidePaths, FilesArriveUnderTheirNamesInFoldersTheCodePageCannotHold) {
    const std::string a = Serve("a.bin", 5000, 1);
    const std::string b = Serve("b.bin", 7000, 2);
    TestServer server(ServerKind::Ftp, servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Ftp, server.port(), server.user(), server.password()));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    const std::wstring japanese = Folder(kJapanese);
    const std::wstring greek = Folder(kGreek);

    EXPECT_EQ(library->AddFileW(L"a.bin", 1, japanese.c_str()), XFER_OK);
    EXPECT_EQ(library->AddFileW(L"b.bin", 2, greek.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK);
    EXPECT_EQ(Listed(Local()), (std::set<std::wstring>{kJapanese, kGreek}));
    EXPECT_EQ(Listed(japanese), std::set<std::wstring>{L"a.bin"});
    EXPECT_EQ(Listed(greek), std::set<std::wstring>{L"b.bin"});
    EXPECT_TRUE(Read(japanese + L"\\a.bin") == a);
    EXPECT_TRUE(Read(greek + L"\\b.bin") == b);

    // Nor was UTF-8 asked for, with nothing but ASCII to send.
    EXPECT_EQ(Occurrences(server.Log(), "OPTS"), 0u) << server.Log();

    // pyftpdlib refuses "OPTS UTF8 ON" (501): a name beyond ASCII is refused
    // without a command that names it.
    const size_t sizeAsked = Occurrences(server.Log(), "SIZE");
    const size_t retrieved = Occurrences(server.Log(), "RETR");
    EXPECT_GE(sizeAsked, 2u) << server.Log();
    EXPECT_EQ(library->AddFileW((kGreek + L".bin").c_str(), 3, greek.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_E_LOCAL_DIR);
    EXPECT_GE(Occurrences(server.Log(), "OPTS UTF8 ON"), 1u) << server.Log();
    EXPECT_EQ(Occurrences(server.Log(), "SIZE"), sizeAsked) << server.Log();
    EXPECT_EQ(Occurrences(server.Log(), "RETR"), retrieved) << server.Log();
    EXPECT_EQ(Listed(greek), std::set<std::wstring>{L"b.bin"});
}

// Names beyond ASCII on the wire: percent-encoded UTF-8 in the second mode,
// UTF-8 in FTP mode to a server that agrees to it.
TEST_F(WidePaths, NamesBeyondAsciiReachTheServerInUtf8) {
    const std::wstring servedFolder = Wide(WindowsPath(servedUnix)) + L"\\donn\u00e9es";
    ASSERT_TRUE(CreateDirectoryW(servedFolder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::string nested = PatternBytes(3000, 5);
    ASSERT_TRUE(Write(servedFolder + L"\\\u65e5\u672c.txt", nested));
    const std::string flat = PatternBytes(4000, 6);
    ASSERT_TRUE(Write(Wide(WindowsPath(servedUnix)) + L"\\donn\u00e9es.txt", flat));
    const std::wstring localFolder = Folder(L"donn\u00e9es");
    {
        TestServer server(ServerKind::Http, servedUnix);
        ASSERT_TRUE(server.ok()) << server.error();
        ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Second, server.port(), "", ""));
        ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
        EXPECT_EQ(library->AddFileW(L"donn\u00e9es/\u65e5\u672c.txt", 1, Local().c_str()), XFER_OK);
        EXPECT_EQ(library->WaitAll(), XFER_OK) << server.Log();
        EXPECT_EQ(Occurrences(server.Log(), "GET /donn%C3%A9es/%E6%97%A5%E6%9C%AC.txt "), 1u) << server.Log();
        EXPECT_TRUE(Read(localFolder + L"\\\u65e5\u672c.txt") == nested);
        library->Close();
        library.reset();
    }
    TestServer server(ServerKind::Ftp, servedUnix, "", "", "--utf8-opts");
    ASSERT_TRUE(server.ok()) << server.error();
    window.Clear();
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Ftp, server.port(), server.user(), server.password()));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    EXPECT_EQ(library->AddFileW(L"donn\u00e9es.txt", 2, Local().c_str()), XFER_OK);
    // The narrow export's name, in the code page, goes the same way.
    EXPECT_EQ(library->AddFile("donn\xe9" "es/\xe9" "t\xe9.txt", 3, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_E_REMOTE_FILE) << server.Log();
    EXPECT_TRUE(Read(Local() + L"\\donn\u00e9es.txt") == flat);
    const std::string log = server.Log();
    EXPECT_GE(Occurrences(log, "OPTS UTF8 ON"), 1u) << log;
    EXPECT_GE(Occurrences(log, "RETR donn\xc3\xa9" "es.txt"), 1u) << log;
    EXPECT_GE(Occurrences(log, "SIZE donn\xc3\xa9" "es/\xc3\xa9" "t\xc3\xa9.txt"), 1u) << log;
}

// The rules of the local side hold for names in such a folder: no way out
// of it, no device, no stream, no temporary name of another file's; and the
// second mode fetches into it what the server holds under any name.
TEST_F(WidePaths, TheLocalRulesHoldInAFolderTheCodePageCannotHold) {
    Serve("a.bin", 100, 3);
    TestServer server(ServerKind::Http, servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    connection_options::SetNumber("ReplaceWhenDone", 1);
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Second, server.port(), "", ""));
    const std::wstring folder = Folder(kJapanese);
    const wchar_t *names[] = {L"..\\a.bin", L"nul.txt", L"sub\\COM1", L"a.bin:stream", L"a.bin.xfer-part",
                              L"a.bin.XFER-3-INFO .", L"C:\\a.bin", L"\\\\server\\share\\a.bin"};
    int tag = 10;
    for (const wchar_t *name : names) {
        SCOPED_TRACE(Utf8(name));
        window.Clear();
        ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
        EXPECT_EQ(library->AddFileW(name, ++tag, folder.c_str()), XFER_OK);
        EXPECT_EQ(library->WaitAll(), XFER_E_LOCAL_DIR);
        library->Close();
    }
    EXPECT_EQ(Occurrences(server.Log(), "GET"), 0u) << server.Log();
    EXPECT_TRUE(Listed(folder).empty());
    EXPECT_EQ(Listed(Local()), std::set<std::wstring>{kJapanese});
    // The same folder takes the file itself, asked for once.
    window.Clear();
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    EXPECT_EQ(library->AddFileW(L"a.bin", 1, folder.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK);
    EXPECT_EQ(Occurrences(server.Log(), "GET"), 1u) << server.Log();
    EXPECT_EQ(Listed(folder), std::set<std::wstring>{L"a.bin"});
    // The second mode asks for a name the code page cannot hold in UTF-8.
    const std::string greekData = PatternBytes(2000, 9);
    const std::wstring greekName = kGreek + L".bin";
    ASSERT_TRUE(Write(Wide(WindowsPath(servedUnix)) + L"\\" + greekName, greekData));
    window.Clear();
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    EXPECT_EQ(library->AddFileW(greekName.c_str(), 2, folder.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK) << server.Log();
    EXPECT_TRUE(Read(folder + L"\\" + greekName) == greekData);
}

TEST_F(WidePaths, APathOf300CharactersServesAPlainFetchReplaceWhenDoneAndResume) {
    const std::string served = Serve("a.bin", 30000, 4);
    TestServer server(ServerKind::OddHttp, servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    const std::wstring folder = LongFolder(300, L"a.bin");
    const std::wstring target = folder + L"\\a.bin";

    EXPECT_EQ(Run(server, "/plain", folder), XFER_OK) << server.Log();
    EXPECT_TRUE(Read(target) == served);

    ASSERT_TRUE(Write(target, "the older a.bin"));
    connection_options::SetNumber("ReplaceWhenDone", 1);
    EXPECT_EQ(Run(server, "/plain", folder), XFER_OK) << server.Log();
    EXPECT_TRUE(Read(target) == served);
    EXPECT_EQ(Listed(folder), std::set<std::wstring>{L"a.bin"});

    // Cut halfway: the part and its record stay beside the older copy; the
    // next run asks for the rest and completes the file.
    ASSERT_TRUE(Write(target, "the older a.bin"));
    connection_options::SetNumber("Resume", 1);
    EXPECT_EQ(Run(server, "/ranged/1", folder), XFER_E_READ) << server.Log();
    EXPECT_EQ(Listed(folder), (std::set<std::wstring>{L"a.bin", L"a.bin.xfer-part", L"a.bin.xfer-info"}));
    EXPECT_TRUE(Read(folder + L"\\a.bin.xfer-part") == served.substr(0, served.size() / 2));
    EXPECT_EQ(Read(target), "the older a.bin");
    EXPECT_EQ(Run(server, "/ranged/1", folder), XFER_OK) << server.Log();
    EXPECT_EQ(Occurrences(server.Log(), "< Range: bytes=15000-"), 1u) << server.Log();
    EXPECT_TRUE(Read(target) == served);
    EXPECT_EQ(Listed(folder), std::set<std::wstring>{L"a.bin"});
}

// A link planted at a temporary name in such a folder is never written
// through: the file it leads to stays as it was, and the download arrives
// through the next temporary name; so does a part kept there by a cut.
TEST_F(WidePaths, APlantedLinkIsNeverFollowedAndAKeptPartIsTakenUpInAnyFolder) {
    const std::string served = Serve("a.bin", 30000, 7);
    TestServer server(ServerKind::OddHttp, servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    const std::wstring folder = Folder(kJapanese);
    const std::wstring elsewhere = Folder(kGreek) + L"\\victim";
    ASSERT_TRUE(Write(elsewhere, "the file of someone else's"));
    ASSERT_TRUE(CreateHardLinkW((folder + L"\\a.bin.xfer-part").c_str(), elsewhere.c_str(), nullptr));
    connection_options::SetNumber("Resume", 1);

    EXPECT_EQ(Run(server, "/ranged/1", folder), XFER_E_READ) << server.Log();
    EXPECT_EQ(Listed(folder), (std::set<std::wstring>{L"a.bin.xfer-part", L"a.bin.xfer-2-part", L"a.bin.xfer-2-info"}));
    EXPECT_EQ(Run(server, "/ranged/1", folder), XFER_OK) << server.Log();
    EXPECT_EQ(Occurrences(server.Log(), "< Range: bytes=15000-"), 1u) << server.Log();
    EXPECT_TRUE(Read(folder + L"\\a.bin") == served);
    EXPECT_EQ(Read(elsewhere), "the file of someone else's");
    EXPECT_EQ(Listed(folder), (std::set<std::wstring>{L"a.bin", L"a.bin.xfer-part"}));
}

// Each text of the wide exports is bounded by the wide path bound, and
// refused, never cut.
TEST_F(WidePaths, TextsBeyond32000CharactersAreRefused) {
    TestServer server(ServerKind::OddHttp, servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Second, server.port(), "", "", "/plain"));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    EXPECT_EQ(library->AddFileW(std::wstring(32001, L'n').c_str(), 1, Local().c_str()), XFER_E_PATH_TOO_LONG);
    EXPECT_EQ(library->AddFileW(L"a.bin", 2, std::wstring(32001, L'd').c_str()), XFER_E_PATH_TOO_LONG);
    // A refusal is that call's answer alone.
    EXPECT_EQ(library->WaitAll(), XFER_OK);
    EXPECT_EQ(Occurrences(server.Log(), "GET"), 0u) << server.Log();
}

// The settings file in a folder the code page cannot hold, read through
// the wide open; a section name it cannot hold names no section.
TEST_F(WidePaths, TheWideOpenReadsSettingsFromAnyFolder) {
    Serve("a.bin", 1000, 6);
    TestServer server(ServerKind::OddHttp, servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Second, server.port(), "", "", "/plain"));
    const std::wstring folder = Folder(kGreek);
    const std::wstring settings = folder + L"\\xfer.ini";
    ASSERT_TRUE(CopyFileW(Wide(settingsWin).c_str(), settings.c_str(), FALSE));

    EXPECT_EQ(library->OpenW(window.hwnd(), Wide(kSection).c_str(), 0, settings.c_str()), XFER_OK);
    ASSERT_TRUE(WaitUntilIdle());
    EXPECT_EQ(library->AddFileW(L"a.bin", 1, folder.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK);
    EXPECT_EQ(Listed(folder), (std::set<std::wstring>{L"a.bin", L"xfer.ini"}));
    library->Close();

    EXPECT_EQ(library->OpenW(window.hwnd(), (Wide(kSection) + kJapanese).c_str(), 0, settings.c_str()),
              XFER_E_NO_SERVER);
    library->Close();
    EXPECT_EQ(library->OpenW(window.hwnd(), Wide(kSection).c_str(), 0, (folder + L"\\none.ini").c_str()),
              XFER_E_NO_SERVER);
    library->Close();

    // The narrow open reads the path whole: cut at 259 bytes, this one would
    // name another file, which holds settings. (Wine reads no settings file
    // on so long a path: the one named reads as missing.)
    const std::string name = "xfer.ini";
    const std::string ascii = localWin + "\\" + std::string(259 - localWin.size() - 2 - name.size(), 'd');
    ASSERT_TRUE(CreateDirectoryW(Long(Wide(ascii)).c_str(), nullptr));
    const std::string cutHere = ascii + "\\" + name;
    ASSERT_EQ(cutHere.size(), 259u);
    ASSERT_TRUE(CopyFileW(Wide(settingsWin).c_str(), Long(Wide(cutHere)).c_str(), FALSE));
    EXPECT_EQ(library->Open(window.hwnd(), kSection, 0, (cutHere + std::string(41, 'x')).c_str()), XFER_E_NO_SERVER);
    library->Close();
}

// The reply behind a failure, in UTF-16: the server's bytes read as UTF-8
// when they are, the length counted in UTF-16 units.
TEST_F(WidePaths, TheWideReplyIsTheNarrowOneInUtf16) {
    TestServer server(ServerKind::OddHttp, servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Second, server.port(), "", "", "/plain"));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    EXPECT_EQ(library->AddFileW(L"missing.bin", 1, Local().c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_E_REMOTE_FILE);
    const std::string narrow = library->LastResponse();
    ASSERT_FALSE(narrow.empty());
    const int length = library->GetLastResponseW(nullptr, 0);
    EXPECT_EQ(length, static_cast<int>(Wide(narrow, CP_UTF8).size()));
    std::wstring reply(static_cast<size_t>(length) + 1, L'#');
    EXPECT_EQ(library->GetLastResponseW(&reply[0], length + 1), length);
    EXPECT_EQ(reply.substr(0, static_cast<size_t>(length)), Wide(narrow, CP_UTF8));
    EXPECT_EQ(reply[static_cast<size_t>(length)], L'\0');
    wchar_t cut[4] = {L'#', L'#', L'#', L'#'};
    EXPECT_EQ(library->GetLastResponseW(cut, 3), length);
    EXPECT_EQ(std::wstring(cut, 2), reply.substr(0, 2));
    EXPECT_EQ(cut[2], L'\0');
    EXPECT_EQ(cut[3], L'#');
}

} // namespace
} // namespace xfer::test
