// Opening, cancelling and closing against real servers, and the jobs that
// must fail before they touch the disk.
#include "integration/engine_test.h"

#include <cstdio>

namespace xfer::test {
namespace {

using Messages = std::vector<XferMessage>;

constexpr int kTag = 7;

// An FTP-mode engine against pyftpdlib, loaded but not open.
class FtpEngineTest : public EngineTest {
protected:
    std::unique_ptr<TestServer> server;

    void StartFtp(const std::string &user = "", const std::string &password = "", Route route = Route::Ftp) {
        server = std::make_unique<TestServer>(ServerKind::Ftp, servedUnix, user, password);
        ASSERT_TRUE(server->ok()) << server->error();
        ASSERT_NO_FATAL_FAILURE(LoadRoute(route, server->port(), server->user(), server->password()));
    }

    // Runs `action` from the window procedure on the first progress message.
    void OnFirstProgress(std::function<void()> action) {
        window.onMessage = [this, action, done = false](const XferMessage &m) mutable {
            if (m.message != XFER_MSG_FILE_PROGRESS || done) return;
            done = true;
            action();
        };
    }

    void ExpectFetched(const std::string &name, const std::string &content) {
        std::string got;
        EXPECT_TRUE(ReadBytes(LocalFile(name), got) && got == content) << name;
    }
};

TEST_F(FtpEngineTest, AsynchronousOpenReturnsBeforeTheConnectionIsMade) {
    SilentListener silent;  // accepts, never greets: the connection hangs
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Ftp, silent.port(), "user", "password"));

    ASSERT_EQ(Open(false), XFER_OK);
    EXPECT_EQ(State(), XFER_STATE_ONLINE);
    // Jobs are refused until the worker has gone idle.
    EXPECT_EQ(library->AddFile("a.bin", kTag, localWin.c_str()), XFER_E_NOT_READY);
    window.PumpUntilCount(XFER_MSG_FILE_FAILED, 1, 2000);
    EXPECT_EQ(window.messages(), (Messages{{XFER_MSG_OPENED, 0, 0}, {XFER_MSG_FILE_FAILED, XFER_E_NOT_READY, kTag}}))
        << Describe(window.messages());

    // Close ends even a worker stuck in the connection.
    DWORD start = GetTickCount();
    library->Close();
    EXPECT_EQ(State(), XFER_STATE_CLOSED);
    EXPECT_LT(GetTickCount() - start, 6000u);
}

TEST_F(FtpEngineTest, CancelWhileIdleRefusesFurtherWorkUntilReopened) {
    const std::string content = Serve("a.bin", 3000);
    ASSERT_NO_FATAL_FAILURE(StartFtp());
    ASSERT_EQ(Open(true), XFER_OK);
    ASSERT_TRUE(WaitUntilIdle());
    window.Clear();

    library->Cancel();
    window.Pump(300);
    EXPECT_EQ(window.messages(), Messages{}) << Describe(window.messages());
    EXPECT_EQ(State(), XFER_STATE_IDLE) << "the worker goes back to waiting";
    EXPECT_EQ(library->AddFile("a.bin", kTag, localWin.c_str()), XFER_E_CANCELLED);
    EXPECT_EQ(library->WaitAll(), XFER_E_CANCELLED);
    window.Pump(100);
    EXPECT_EQ(window.messages(), Messages{}) << Describe(window.messages());
    EXPECT_FALSE(FileExists(LocalFile("a.bin")));

    library->Close();
    EXPECT_EQ(State(), XFER_STATE_CLOSED);
    // Opening again clears the cancel.
    ASSERT_EQ(Open(true), XFER_OK);
    EXPECT_EQ(library->AddFile("a.bin", kTag, localWin.c_str()), XFER_OK);
    ExpectFetched("a.bin", content);
}

TEST_F(FtpEngineTest, CancelWhileDataFlowsDeletesThePartialFileAndDropsTheRest) {
    Serve("large.bin", kLargeFileSize);
    Serve("small.bin", 100);
    ASSERT_NO_FATAL_FAILURE(StartFtp());
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    OnFirstProgress([this] { library->Cancel(); });

    EXPECT_EQ(library->AddFile("large.bin", 1, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->AddFile("small.bin", 2, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_E_CANCELLED);
    window.PumpUntilCount(XFER_MSG_FILE_FAILED, 2);

    EXPECT_EQ(WithoutProgress(window.messages()),
              (Messages{{XFER_MSG_FILE_STARTED, 1, static_cast<int>(kLargeFileSize)},
                        {XFER_MSG_FILE_FAILED, XFER_E_CANCELLED, 1},
                        {XFER_MSG_FILE_FAILED, XFER_E_CANCELLED, 0}}))
        << Describe(window.messages());
    const std::vector<XferMessage> progress = Only(window.messages(), XFER_MSG_FILE_PROGRESS);
    ASSERT_FALSE(progress.empty());
    EXPECT_LT(static_cast<size_t>(static_cast<unsigned>(progress.back().lParam)), kLargeFileSize)
        << "the cancel came too late to stop the transfer";
    EXPECT_FALSE(FileExists(LocalFile("large.bin")));
    EXPECT_FALSE(FileExists(LocalFile("small.bin")));
    EXPECT_EQ(State(), XFER_STATE_CLOSED);
}

TEST_F(FtpEngineTest, CloseDuringATransferLeavesNoPartialFileAndAReusableEngine) {
    Serve("large.bin", kLargeFileSize);
    const std::string small = Serve("small.bin", 100);
    ASSERT_NO_FATAL_FAILURE(StartFtp());
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());

    EXPECT_EQ(library->AddFile("large.bin", 1, localWin.c_str()), XFER_OK);
    ASSERT_TRUE(window.PumpUntil([&] { return State() == XFER_STATE_RECEIVING; }, 10000)) << State();
    library->Close();
    EXPECT_EQ(State(), XFER_STATE_CLOSED);
    EXPECT_FALSE(FileExists(LocalFile("large.bin")));

    window.Pump(50);
    window.Clear();
    ASSERT_EQ(Open(true), XFER_OK);
    EXPECT_EQ(library->AddFile("small.bin", 2, localWin.c_str()), XFER_OK);
    ExpectFetched("small.bin", small);
}

class CloseInsideWait : public FtpEngineTest, public testing::WithParamInterface<Wait> {};

// The host's window procedure closes the engine while the library pumps
// messages inside one of its waits.
TEST_P(CloseInsideWait, EndsTheWaitWithTheCancelAndClosesTheEngine) {
    const Wait wait = GetParam();
    if (wait == Wait::Open) {
        // A connection that hangs keeps the synchronous open waiting.
        SilentListener silent;
        ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Ftp, silent.port(), "user", "password"));
        window.onMessage = [this](const XferMessage &m) {
            if (m.message == XFER_MSG_OPENED && m.wParam == 0) library->Close();
        };
        EXPECT_EQ(Open(true), XFER_E_CANCELLED);
        EXPECT_EQ(State(), XFER_STATE_CLOSED);
        window.Pump(100);
        // The worker's attempt ends with the host's cancel, which it reports
        // as a cancel noticed at the connection; unless the cancel came
        // before it began to connect (the host closed in the moment between
        // the worker's post and its next step), and then it has no attempt
        // to report.
        const Messages noticed{{XFER_MSG_OPENED, 0, 0}, {XFER_MSG_FAILED, XFER_E_CANCELLED, 0},
                               {XFER_MSG_OPENED, XFER_E_CANCELLED, 0}};
        const Messages before{{XFER_MSG_OPENED, 0, 0}, {XFER_MSG_OPENED, XFER_E_CANCELLED, 0}};
        EXPECT_TRUE(window.messages() == noticed || window.messages() == before) << Describe(window.messages());
        return;
    }

    Serve("large.bin", kLargeFileSize);
    ASSERT_NO_FATAL_FAILURE(StartFtp());
    const bool synchronous = wait == Wait::AddFile;
    ASSERT_EQ(Open(synchronous), XFER_OK);
    ASSERT_TRUE(WaitUntilIdle());
    OnFirstProgress([this] { library->Close(); });

    int result = library->AddFile("large.bin", 1, localWin.c_str());
    if (!synchronous) {
        EXPECT_EQ(result, XFER_OK);
        result = library->WaitAll();
    }
    EXPECT_EQ(result, XFER_E_CANCELLED);
    EXPECT_EQ(State(), XFER_STATE_CLOSED);
    EXPECT_FALSE(FileExists(LocalFile("large.bin")));
}

INSTANTIATE_TEST_SUITE_P(Waits, CloseInsideWait, testing::Values(Wait::Open, Wait::AddFile, Wait::WaitAll), WaitName);

TEST_F(FtpEngineTest, MissingRemoteFileEndsTheRunAndDropsTheNextJob) {
    Serve("a.bin", 1000);
    ASSERT_NO_FATAL_FAILURE(StartFtp());
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());

    EXPECT_EQ(library->AddFile("missing.bin", 1, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->AddFile("a.bin", 2, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_E_REMOTE_FILE);
    window.PumpUntilCount(XFER_MSG_FILE_FAILED, 2);
    window.Pump(200);
    EXPECT_EQ(window.messages(), (Messages{{XFER_MSG_FILE_FAILED, XFER_E_REMOTE_FILE, 1},
                                           {XFER_MSG_FILE_FAILED, XFER_E_REMOTE_FILE, 0}}))
        << Describe(window.messages());
    EXPECT_FALSE(FileExists(LocalFile("missing.bin")));
    EXPECT_FALSE(FileExists(LocalFile("a.bin")));
    EXPECT_EQ(State(), XFER_STATE_CLOSED);
}

struct ConnectCase {
    const char *name;
    Route route;         // FTP mode or URL mode
    bool wrongPassword;  // otherwise: nothing listens on the port
    int openResult;
    int jobResult;       // URL mode connects per file
};

class ConnectFailure : public EngineTest, public testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectFailure, IsReportedByTheStepThatConnects) {
    const ConnectCase &c = GetParam();
    Serve("a.bin", 1000);
    std::unique_ptr<TestServer> server;
    unsigned short port;
    if (c.wrongPassword) {
        server = std::make_unique<TestServer>(ServerKind::Ftp, servedUnix);
        ASSERT_TRUE(server->ok()) << server->error();
        port = server->port();
    } else {
        port = UnusedPort();
    }
    ASSERT_NO_FATAL_FAILURE(LoadRoute(c.route, port, "tester", c.wrongPassword ? "not-the-password" : "secret"));
    // An old file at the local path outlives a job that fails before its data.
    ASSERT_TRUE(WriteBytes(LocalFile("a.bin"), "old"));

    ASSERT_EQ(Open(true), c.openResult);
    window.Pump(100);
    if (c.route == Route::Ftp) {
        EXPECT_EQ(window.messages(), (Messages{{XFER_MSG_OPENED, 0, 0},
                                               {XFER_MSG_FAILED, XFER_E_CONNECT, 0},
                                               {XFER_MSG_OPENED, XFER_E_CONNECT, 0}}))
            << Describe(window.messages());
        EXPECT_EQ(State(), XFER_STATE_CLOSED);
        EXPECT_TRUE(FileExists(LocalFile("a.bin")));
        return;
    }
    window.Clear();
    EXPECT_EQ(library->AddFile("a.bin", kTag, localWin.c_str()), c.jobResult);
    EXPECT_EQ(library->WaitAll(), c.jobResult);
    window.PumpUntilCount(XFER_MSG_FILE_FAILED, 2);
    EXPECT_EQ(window.messages(), (Messages{{XFER_MSG_FILE_FAILED, c.jobResult, kTag}, {XFER_MSG_FILE_FAILED, c.jobResult, 0}}))
        << Describe(window.messages());
    EXPECT_EQ(State(), XFER_STATE_CLOSED);
    std::string old;
    EXPECT_TRUE(ReadBytes(LocalFile("a.bin"), old) && old == "old");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectFailure,
    testing::Values(ConnectCase{"FtpWrongPassword", Route::Ftp, true, XFER_E_CONNECT, 0},
                    ConnectCase{"FtpClosedPort", Route::Ftp, false, XFER_E_CONNECT, 0},
                    // The server's 530 reaches a URL request as a refused login.
                    ConnectCase{"UrlWrongPassword", Route::Url, true, XFER_OK, XFER_E_LOGIN},
                    ConnectCase{"UrlClosedPort", Route::Url, false, XFER_OK, XFER_E_NO_CONNECTION}),
    [](const testing::TestParamInfo<ConnectCase> &info) { return std::string(info.param.name); });

struct RefusalCase {
    const char *name;
    Route route;
    const char *user, *password; // of the settings; the servers know ann / pw
    bool unknownHost;            // the server's name does not resolve
    int result;                  // FTP mode: XferOpen's (it connects); else the job's
};

std::ostream &operator<<(std::ostream &os, const RefusalCase &c) { return os << c.name; }

class WhatAUserGetsWrong : public EngineTest, public testing::WithParamInterface<RefusalCase> {};

// What each mode reports for a wrong password, a wrong user name and a
// server name that does not resolve, against pyftpdlib and an HTTP server
// that asks for Basic credentials. The older copy stays in every case.
TEST_P(WhatAUserGetsWrong, GivesTheModesCode) {
    const RefusalCase &c = GetParam();
    Serve("a.bin", 1000);
    ASSERT_TRUE(WriteBytes(LocalFile("a.bin"), "old"));
    const bool ftp = c.route != Route::Second;
    TestServer server(ftp ? ServerKind::Ftp : ServerKind::OddHttp, servedUnix, "ann", "pw");
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string host = UseRoute(c.route, server.port(), c.unknownHost ? "nosuchhost.invalid" : "127.0.0.1") +
                             (ftp ? "" : "/auth");
    ASSERT_NO_FATAL_FAILURE(Load(host, c.user, c.password));

    // Synchronous: FTP mode's open connects; the others connect per file.
    int result = Open(true);
    if (c.route != Route::Ftp) {
        ASSERT_EQ(result, XFER_OK) << Describe(window.messages());
        EXPECT_EQ(library->AddFile("a.bin", kTag, localWin.c_str()), c.result);
        result = library->WaitAll();
    }
    EXPECT_EQ(result, c.result) << server.Log();
    std::printf("%s: %d\n", c.name, result);
    EXPECT_EQ(State(), XFER_STATE_CLOSED);
    std::string old;
    EXPECT_TRUE(ReadBytes(LocalFile("a.bin"), old) && old == "old");
    // With the right credentials the same server gives the file.
    if (c.unknownHost) return;
    library.reset();
    window.Clear();
    ASSERT_NO_FATAL_FAILURE(Load(host, "ann", "pw"));
    ASSERT_EQ(Open(true), XFER_OK);
    EXPECT_EQ(library->AddFile("a.bin", kTag, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK) << server.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, WhatAUserGetsWrong,
    testing::Values(
        // FTP mode cannot connect without the login.
        RefusalCase{"FtpWrongPassword", Route::Ftp, "ann", "nope", false, XFER_E_CONNECT},
        RefusalCase{"FtpWrongUser", Route::Ftp, "bob", "pw", false, XFER_E_CONNECT},
        RefusalCase{"FtpUnknownHost", Route::Ftp, "ann", "pw", true, XFER_E_CONNECT},
        RefusalCase{"UrlWrongPassword", Route::Url, "ann", "nope", false, XFER_E_LOGIN},
        RefusalCase{"UrlWrongUser", Route::Url, "bob", "pw", false, XFER_E_LOGIN},
        RefusalCase{"UrlUnknownHost", Route::Url, "ann", "pw", true, XFER_E_NO_CONNECTION},
        // The second mode: the server's 401.
        RefusalCase{"SecondWrongPassword", Route::Second, "ann", "nope", false, XFER_E_LOGIN},
        RefusalCase{"SecondWrongUser", Route::Second, "bob", "pw", false, XFER_E_LOGIN},
        RefusalCase{"SecondNoCredentials", Route::Second, "", "", false, XFER_E_LOGIN},
        RefusalCase{"SecondUnknownHost", Route::Second, "ann", "pw", true, XFER_E_NO_CONNECTION}),
    [](const testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

struct LocalPathCase {
    const char *name;
    std::string remoteName;
    const char *localDirectory;  // null: none; "" : the job's own folder
    int result;
};

class LocalPathRefusal : public FtpEngineTest, public testing::WithParamInterface<LocalPathCase> {};

// URL mode, so that no listing comes first: the local side alone decides.
TEST_P(LocalPathRefusal, FailsTheJobBeforeAnythingOnDiskIsTouched) {
    const LocalPathCase &c = GetParam();
    Serve("victim.bin", 1000);
    Serve("a.bin", 1000);
    const std::string jobDir = LocalFile("dl");
    ASSERT_TRUE(MakeDirectories(jobDir));
    // Where a name that climbs out of the job's folder would land.
    ASSERT_TRUE(WriteBytes(LocalFile("victim.bin"), "old"));
    ASSERT_NO_FATAL_FAILURE(StartFtp("", "", Route::Url));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());

    const char *directory = c.localDirectory;
    if (directory != nullptr && directory[0] == '\0') directory = jobDir.c_str();
    EXPECT_EQ(library->AddFile(c.remoteName.c_str(), kTag, directory), XFER_OK);
    EXPECT_EQ(library->WaitAll(), c.result);
    window.PumpUntilCount(XFER_MSG_FILE_FAILED, 2);
    EXPECT_EQ(window.messages(), (Messages{{XFER_MSG_FILE_FAILED, c.result, kTag}, {XFER_MSG_FILE_FAILED, c.result, 0}}))
        << Describe(window.messages());
    std::string victim;
    EXPECT_TRUE(ReadBytes(LocalFile("victim.bin"), victim) && victim == "old");
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((jobDir + "\\*.bin").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a file was written: " << found.cFileName;
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    EXPECT_EQ(State(), XFER_STATE_CLOSED);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalPathRefusal,
    testing::Values(
        // Wine has drives C: and Z: only.
        LocalPathCase{"MissingDrive", "Q:\\a.bin", nullptr, XFER_E_NO_DRIVE},
        LocalPathCase{"DirectoryThatDoesNotExist", "a.bin", "Q:\\x", XFER_E_LOCAL_DIR},
        LocalPathCase{"NameTooLong", std::string(250, 'n'), "", XFER_E_PATH_TOO_LONG},
        LocalPathCase{"ParentSegment", "..\\victim.bin", "", XFER_E_LOCAL_DIR},
        LocalPathCase{"ParentSegmentWithSlash", "../victim.bin", "", XFER_E_LOCAL_DIR},
        LocalPathCase{"ParentSegmentInside", "x\\..\\..\\victim.bin", "", XFER_E_LOCAL_DIR},
        LocalPathCase{"Rooted", "\\victim.bin", "", XFER_E_LOCAL_DIR},
        LocalPathCase{"DriveQualified", "C:\\victim.bin", "", XFER_E_LOCAL_DIR},
        LocalPathCase{"DriveRelative", "C:victim.bin", "", XFER_E_LOCAL_DIR},
        LocalPathCase{"Unc", "\\\\127.0.0.1\\share\\victim.bin", "", XFER_E_LOCAL_DIR}),
    [](const testing::TestParamInfo<LocalPathCase> &info) { return std::string(info.param.name); });

// FTP mode: the server resolves "../victim.bin" to its own root and lists
// it, so only the local check stands between the name and the parent folder.
TEST_F(FtpEngineTest, RemoteNameThatClimbsOutIsRefusedInFtpModeToo) {
    Serve("victim.bin", 1000);
    const std::string jobDir = LocalFile("dl");
    ASSERT_TRUE(MakeDirectories(jobDir));
    ASSERT_TRUE(WriteBytes(LocalFile("victim.bin"), "old"));
    ASSERT_NO_FATAL_FAILURE(StartFtp());
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());

    EXPECT_EQ(library->AddFile("../victim.bin", kTag, jobDir.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_E_LOCAL_DIR);
    std::string victim;
    EXPECT_TRUE(ReadBytes(LocalFile("victim.bin"), victim) && victim == "old");
}

struct UrlTextCase {
    const char *name;
    Route route;
    const char *user;
    const char *password;
    const char *remoteName;
    int result;
};

class UrlUnsafeText : public FtpEngineTest, public testing::WithParamInterface<UrlTextCase> {};

// Texts that would change what a URL addresses refuse the job in URL mode,
// before the old local file is touched; FTP mode takes them as they are.
TEST_P(UrlUnsafeText, IsRefusedOnlyWhereItWouldBeCutIntoAUrl) {
    const UrlTextCase &c = GetParam();
    const std::string content = Serve("a.bin", 1000);
    ASSERT_NO_FATAL_FAILURE(StartFtp(c.user, c.password, c.route));
    ASSERT_TRUE(WriteBytes(LocalFile("a.bin"), "old"));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());

    EXPECT_EQ(library->AddFile(c.remoteName, kTag, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), c.result);
    if (c.result == XFER_OK) {
        ExpectFetched("a.bin", content);
        return;
    }
    window.PumpUntilCount(XFER_MSG_FILE_FAILED, 2);
    EXPECT_EQ(window.messages(), (Messages{{XFER_MSG_FILE_FAILED, c.result, kTag}, {XFER_MSG_FILE_FAILED, c.result, 0}}))
        << Describe(window.messages());
    std::string old;
    EXPECT_TRUE(ReadBytes(LocalFile("a.bin"), old) && old == "old") << "the old local file was touched";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlUnsafeText,
    testing::Values(UrlTextCase{"UrlUserWithAt", Route::Url, "us@er", "pw", "a.bin", XFER_E_LOGIN},
                    UrlTextCase{"UrlPasswordWithSlash", Route::Url, "user", "p/w", "a.bin", XFER_E_LOGIN},
                    UrlTextCase{"UrlNameWithHash", Route::Url, "user", "pw", "a.bin#x", XFER_E_LOGIN},
                    UrlTextCase{"FtpUserWithAt", Route::Ftp, "us@er", "pw", "a.bin", XFER_OK}),
    [](const testing::TestParamInfo<UrlTextCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace xfer::test
