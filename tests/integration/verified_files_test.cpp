// What an updater asks of XferAddFileEx, against real servers on 127.0.0.1:
// a digest that the data must have (the older copy stays otherwise, and no
// retry is made), a file fetched only when the server's copy is newer
// (python's http.server answering If-Modified-Since, pyftpdlib's MDTM), and
// the server's time on the file.
#include <set>

#include "integration/engine_test.h"
#include "support/registry.h"

namespace xfer::test {
namespace {

using Messages = std::vector<XferMessage>;

constexpr const char *kOlder = "the older a.bin";
constexpr size_t kServedSize = 30000;
// 2021-03-04 05:06:07 UTC, in seconds since 1601 (the FILETIME epoch).
constexpr uint64_t kServerTime = 13259307967ull;

uint64_t LastWrite(const std::string &path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return ((uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime) / 10000000;
}

void SetLastWrite(const std::string &path, uint64_t seconds) {
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    const uint64_t ticks = seconds * 10000000;
    FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
    CloseHandle(file);
}

class VerifiedFiles : public EngineTest {
protected:
    // Loads the library for the route's server (options as they are),
    // opens, queues a.bin (tag 7) with XferAddFileEx, waits; XferWaitAll's
    // code, the library closed again (its detail kept in lastError and
    // lastResponse).
    int FetchEx(const std::string &server, const std::string &sha256, DWORD flags) {
        window.Clear();
        Load(server, "ann", "pw");
        if (HasFatalFailure()) return 1;
        OpenAndWaitIdle();
        if (HasFatalFailure()) return 1;
        const std::wstring name = L"a.bin";
        const std::wstring directory(localWin.begin(), localWin.end());
        XFER_FILE file = {};
        file.cbSize = sizeof file;
        file.remoteName = name.c_str();
        file.tag = 7;
        file.localDirectory = directory.c_str();
        file.sha256 = sha256.empty() ? nullptr : reinterpret_cast<const BYTE *>(sha256.data());
        file.flags = flags;
        EXPECT_EQ(library->AddFileEx(&file), XFER_OK);
        const int result = library->WaitAll();
        window.Pump(50);
        lastError = library->GetLastError();
        lastResponse = library->LastResponse();
        library->Close();
        library.reset();
        return result;
    }
    std::string Local(const std::string &name) const {
        std::string got;
        return ReadBytes(LocalFile(name), got) ? got : "<missing>";
    }
    std::string ServedWin(const std::string &name) const { return dir.Win("served/" + name); }

    DWORD lastError = 0;
    std::string lastResponse;
};

// --- The digest ----------------------------------------------------------------

// The route's plain server (http.server, pyftpdlib) for each test.
class WithRouteServer : public VerifiedFiles, public testing::WithParamInterface<Route> {
protected:
    void SetUp() override {
        VerifiedFiles::SetUp();
        server = std::make_unique<TestServer>(PlainServer(GetParam()), servedUnix, "ann", "pw");
        ASSERT_TRUE(server->ok()) << server->error();
    }
    void TearDown() override {
        server.reset();
        VerifiedFiles::TearDown();
    }
    std::unique_ptr<TestServer> server;
};

class Digest : public WithRouteServer {};

// A right digest gives the file; a wrong one gives -114 with the older copy
// byte for byte and nothing beside it, no platform error, both digests in
// the text, and no second try however many Retries allows.
TEST_P(Digest, DecidesWhetherTheFileTakesTheOlderCopysPlace) {
    const std::string served = Serve("a.bin", kServedSize, 3);
    const std::string serverText = UseRoute(GetParam(), server->port());
    connection_options::SetNumber("Retries", 3);
    connection_options::SetNumber("RetryDelay", 10);

    ASSERT_TRUE(WriteBytes(LocalFile("a.bin"), kOlder));
    const std::string wrong = Sha256Of("another a.bin");
    EXPECT_EQ(FetchEx(serverText, wrong, 0), XFER_E_CHECKSUM) << server->Log();
    EXPECT_EQ(Local("a.bin"), kOlder);
    EXPECT_EQ(LocalNames(), std::set<std::string>{"a.bin"});
    EXPECT_EQ(lastError, 0u);
    EXPECT_EQ(lastResponse, "SHA-256 expected " + HexOf(wrong) + ", received " + HexOf(Sha256Of(served)));
    EXPECT_EQ(Only(window.messages(), XFER_MSG_FILE_FAILED),
              (Messages{{XFER_MSG_FILE_FAILED, XFER_E_CHECKSUM, 7}, {XFER_MSG_FILE_FAILED, XFER_E_CHECKSUM, 0}}));
    const std::string log = server->Log();
    const std::string asked = GetParam() == Route::Second ? "GET /a.bin" : "<- RETR";
    EXPECT_EQ(Occurrences(log, asked), 1u) << log;

    EXPECT_EQ(FetchEx(serverText, Sha256Of(served), 0), XFER_OK) << server->Log();
    EXPECT_TRUE(Local("a.bin") == served);
    EXPECT_EQ(LocalNames(), std::set<std::string>{"a.bin"});
    EXPECT_EQ(Only(window.messages(), XFER_MSG_FILE_DONE), (Messages{{XFER_MSG_FILE_DONE, 0, 7}}));
}

INSTANTIATE_TEST_SUITE_P(Route, Digest, testing::Values(Route::Ftp, Route::Url, Route::Second), RouteName);

// With Resume the part a cut kept is hashed before the rest: the whole file
// passes. A server whose validator did not change with its file sends the
// rest of another file: the digest catches what If-Range could not, the
// older copy stays, and no part is kept.
TEST_F(VerifiedFiles, AResumedFileIsCheckedWhole) {
    TestServer odd(ServerKind::OddHttp, servedUnix);
    ASSERT_TRUE(odd.ok()) << odd.error();
    connection_options::SetNumber("Resume", 1);
    for (const char *path : {"/ranged/1", "/stale-etag/1"}) {
        SCOPED_TRACE(path);
        const bool stale = std::string(path) == "/stale-etag/1";
        std::string served = Serve("a.bin", kServedSize, stale ? 12 : 11);
        ASSERT_TRUE(WriteBytes(LocalFile("a.bin"), kOlder));
        const std::string serverText = UseRoute(Route::Second, odd.port()) + path;
        const std::string digest = Sha256Of(served);
        EXPECT_EQ(FetchEx(serverText, digest, 0), XFER_E_READ) << odd.Log();
        ASSERT_EQ(LocalNames(), (std::set<std::string>{"a.bin", "a.bin.xfer-part", "a.bin.xfer-info"}));
        if (stale) Serve("a.bin", kServedSize, 13);

        const int result = FetchEx(serverText, digest, 0);
        EXPECT_EQ(Occurrences(odd.Log(), std::string("< GET ") + path), 2u) << odd.Log();
        EXPECT_EQ(LocalNames(), std::set<std::string>{"a.bin"});
        if (stale) {
            EXPECT_EQ(result, XFER_E_CHECKSUM) << odd.Log();
            EXPECT_EQ(Local("a.bin"), kOlder);
        } else {
            EXPECT_EQ(result, XFER_OK) << odd.Log();
            EXPECT_TRUE(Local("a.bin") == served);
        }
    }
    EXPECT_EQ(Occurrences(odd.Log(), "< Range: bytes=15000-"), 2u) << odd.Log();
}

// --- Only when newer ---------------------------------------------------------

class IfNewer : public WithRouteServer {};

// A local file as new as the server's stays untouched and gets
// FILE_UNCHANGED (no FILE_STARTED, nothing asked for its data); one that the
// server's copy is newer than is fetched; with IfNewer in the options, a
// file of the plain calls that stays unchanged ends with FILE_DONE.
TEST_P(IfNewer, LeavesAnUpToDateFileAndFetchesANewerOne) {
    const std::string served = Serve("a.bin", kServedSize, 4);
    SetLastWrite(ServedWin("a.bin"), kServerTime);
    const std::string serverText = UseRoute(GetParam(), server->port());
    ASSERT_TRUE(WriteBytes(LocalFile("a.bin"), std::string(kServedSize, 'l')));
    SetLastWrite(LocalFile("a.bin"), kServerTime + 60);

    EXPECT_EQ(FetchEx(serverText, "", XFER_FILE_IF_NEWER), XFER_OK) << server->Log();
    EXPECT_EQ(WithoutProgress(window.messages()), (Messages{{XFER_MSG_FILE_UNCHANGED, 0, 7}}))
        << Describe(window.messages());
    EXPECT_EQ(Local("a.bin"), std::string(kServedSize, 'l'));
    EXPECT_EQ(LastWrite(LocalFile("a.bin")), kServerTime + 60);
    std::string log = server->Log();
    if (GetParam() == Route::Second) {
        EXPECT_EQ(Occurrences(log, "\"GET /a.bin HTTP/1.1\" 304"), 1u) << log;
    } else {
        EXPECT_EQ(Occurrences(log, "MDTM a.bin"), 1u) << log;
        EXPECT_EQ(Occurrences(log, "RETR"), 0u) << log;
    }

    // The plain call, with the option: the file stays, the message is DONE.
    connection_options::SetNumber("IfNewer", 1);
    window.Clear();
    Load(serverText, "ann", "pw");
    ASSERT_FALSE(HasFatalFailure());
    OpenAndWaitIdle();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(library->AddFile("a.bin", 8, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK);
    window.Pump(50);
    library->Close();
    library.reset();
    EXPECT_EQ(WithoutProgress(window.messages()), (Messages{{XFER_MSG_FILE_DONE, 0, 8}})) << Describe(window.messages());
    EXPECT_EQ(Local("a.bin"), std::string(kServedSize, 'l'));
    connection_options::DeleteValue("IfNewer");

    // Older than the server's: fetched.
    SetLastWrite(LocalFile("a.bin"), kServerTime - 60);
    EXPECT_EQ(FetchEx(serverText, Sha256Of(served), XFER_FILE_IF_NEWER), XFER_OK) << server->Log();
    EXPECT_TRUE(Local("a.bin") == served);
    EXPECT_EQ(Only(window.messages(), XFER_MSG_FILE_DONE), (Messages{{XFER_MSG_FILE_DONE, 0, 7}}));
    log = server->Log();
    if (GetParam() == Route::Second) {
        EXPECT_EQ(Occurrences(log, "\"GET /a.bin HTTP/1.1\" 200"), 1u) << log;
    } else {
        EXPECT_EQ(Occurrences(log, "RETR a.bin"), 1u) << log;
    }
}

// The server's time becomes the file's, to the second, through the
// temporary file too (a digest sends it there).
TEST_P(IfNewer, KeepServerTimeGivesTheFileTheServersTime) {
    const std::string served = Serve("a.bin", kServedSize, 5);
    SetLastWrite(ServedWin("a.bin"), kServerTime);
    const std::string serverText = UseRoute(GetParam(), server->port());
    EXPECT_EQ(FetchEx(serverText, "", XFER_FILE_KEEP_SERVER_TIME), XFER_OK) << server->Log();
    EXPECT_EQ(LastWrite(LocalFile("a.bin")), kServerTime);
    ASSERT_TRUE(DeleteFileA(LocalFile("a.bin").c_str()));
    EXPECT_EQ(FetchEx(serverText, Sha256Of(served), XFER_FILE_KEEP_SERVER_TIME | XFER_FILE_IF_NEWER), XFER_OK);
    EXPECT_EQ(LastWrite(LocalFile("a.bin")), kServerTime);
    // Kept, the time makes the next comparison find the file up to date.
    EXPECT_EQ(FetchEx(serverText, "", XFER_FILE_IF_NEWER), XFER_OK);
    EXPECT_EQ(WithoutProgress(window.messages()), (Messages{{XFER_MSG_FILE_UNCHANGED, 0, 7}}));
}

INSTANTIATE_TEST_SUITE_P(Route, IfNewer, testing::Values(Route::Ftp, Route::Second), RouteName);

// URL mode's ftp:// request tells no time: IfNewer fetches the file as
// always, and KeepServerTime leaves the file the time of its writing.
TEST_F(VerifiedFiles, UrlModeFetchesAsAlways) {
    TestServer ftp(ServerKind::Ftp, servedUnix, "ann", "pw");
    ASSERT_TRUE(ftp.ok()) << ftp.error();
    const std::string served = Serve("a.bin", kServedSize, 6);
    SetLastWrite(ServedWin("a.bin"), kServerTime);
    ASSERT_TRUE(WriteBytes(LocalFile("a.bin"), kOlder));
    SetLastWrite(LocalFile("a.bin"), kServerTime + 60);
    const std::string serverText = UseRoute(Route::Url, ftp.port());
    EXPECT_EQ(FetchEx(serverText, "", XFER_FILE_IF_NEWER | XFER_FILE_KEEP_SERVER_TIME), XFER_OK) << ftp.Log();
    EXPECT_TRUE(Local("a.bin") == served);
    EXPECT_GT(LastWrite(LocalFile("a.bin")), kServerTime + 60);
}

} // namespace
} // namespace xfer::test
