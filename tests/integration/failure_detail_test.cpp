// The detail behind a failure, through the real DLL against real servers: a
// refused FTP login shows the platform error and the server's "530" reply
// (never the password), an HTTP 404 its status and status line, a 401 that
// repeats the credentials it was sent shows them masked; the detail outlives
// XferClose, the next XferOpen clears it, and a run that succeeds has none.
#include "integration/engine_test.h"

#include <cstdio>

namespace xfer::test {
namespace {

constexpr char kWrongPassword[] = "not-the-Pa55word";

struct LoginCase {
    const char *name;
    Route route; // FTP mode or URL mode
};

std::ostream &operator<<(std::ostream &os, const LoginCase &c) { return os << c.name; }

class RefusedLogin : public EngineTest, public testing::WithParamInterface<LoginCase> {};

TEST_P(RefusedLogin, ShowsThePlatformErrorAndTheServersReply) {
    const LoginCase &c = GetParam();
    Serve("a.bin", 3000);
    TestServer server(ServerKind::Ftp, servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_NO_FATAL_FAILURE(LoadRoute(c.route, server.port(), server.user(), kWrongPassword));
    EXPECT_EQ(library->GetLastError(), 0u) << "before any open";
    EXPECT_EQ(library->LastResponse(), "");

    int result = Open(false);
    if (result == XFER_OK) result = library->WaitAll();
    if (result == XFER_OK) {
        EXPECT_EQ(library->AddFile("a.bin", 3, localWin.c_str()), XFER_OK);
        result = library->WaitAll();
    }
    EXPECT_NE(result, XFER_OK);
    const DWORD error = library->GetLastError();
    const std::string response = library->LastResponse();
    std::printf("%s wrong password: %d, platform error %lu, response \"%s\"\n", c.name, result,
                static_cast<unsigned long>(error), response.c_str());
    EXPECT_GE(error, 12000u) << "a WinINet error";
    EXPECT_LE(error, 12999u);
    EXPECT_EQ(response.rfind("530", 0), 0u) << response;
    EXPECT_EQ(response.find(kWrongPassword), std::string::npos) << response;
    EXPECT_FALSE(FileExists(LocalFile("a.bin")));

    // Kept after the close, for a host that reads it then.
    library->Close();
    EXPECT_EQ(library->GetLastError(), error);
    EXPECT_EQ(library->LastResponse(), response);
    // A bounded copy: the length in full, as much as fits, terminated.
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(library->GetLastResponse(small, sizeof small), static_cast<int>(response.size()));
    EXPECT_STREQ(small, "530");
    EXPECT_EQ(library->GetLastResponse(nullptr, 0), static_cast<int>(response.size()));
}

INSTANTIATE_TEST_SUITE_P(Modes, RefusedLogin,
                         testing::Values(LoginCase{"FtpMode", Route::Ftp}, LoginCase{"UrlMode", Route::Url}),
                         [](const testing::TestParamInfo<LoginCase> &info) { return std::string(info.param.name); });

// A file the FTP server does not have: its refusal ("550 ...", to SIZE or to
// the listing) is the detail, under WinINet's error for a server's reply.
TEST_F(EngineTest, AnFtpServersRefusalOfAMissingFileIsTheDetail) {
    Serve("a.bin", 3000);
    TestServer server(ServerKind::Ftp, servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Ftp, server.port(), server.user(), server.password()));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    EXPECT_EQ(library->AddFile("missing.bin", 4, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_E_REMOTE_FILE) << server.Log();
    const std::string response = library->LastResponse();
    std::printf("FTP missing file: platform error %lu, response \"%s\"\n",
                static_cast<unsigned long>(library->GetLastError()), response.c_str());
    EXPECT_EQ(library->GetLastError(), 12003u) << "ERROR_INTERNET_EXTENDED_ERROR";
    EXPECT_EQ(response.rfind("550", 0), 0u) << response << "\n" << server.Log();
    EXPECT_EQ(response.find(server.password()), std::string::npos) << response;
    library->Close();
    EXPECT_EQ(library->LastResponse(), response) << "kept after the close";
}

TEST_F(EngineTest, AnHttpStatusIsTheDetailAndASuccessClearsIt) {
    Serve("a.bin", 3000);
    TestServer http(ServerKind::Http, servedUnix);
    ASSERT_TRUE(http.ok()) << http.error();
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Second, http.port(), "", ""));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    EXPECT_EQ(library->AddFile("missing.bin", 4, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_E_REMOTE_FILE);
    EXPECT_EQ(library->GetLastError(), 404u);
    const std::string response = library->LastResponse();
    EXPECT_EQ(response.rfind("HTTP/1.", 0), 0u) << response;
    EXPECT_NE(response.find(" 404"), std::string::npos) << response;
    std::printf("404: response \"%s\"\n", response.c_str());
    library->Close();
    EXPECT_EQ(library->GetLastError(), 404u);

    // The next open starts without it; a file that arrives leaves none.
    window.Clear();
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    EXPECT_EQ(library->GetLastError(), 0u);
    EXPECT_EQ(library->AddFile("a.bin", 5, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK);
    EXPECT_EQ(library->GetLastError(), 0u);
    EXPECT_EQ(library->LastResponse(), "");
    library->Close();
    EXPECT_EQ(library->GetLastError(), 0u);
    EXPECT_STREQ(library->ResultText(XFER_E_REMOTE_FILE), "The remote file was not found or could not be opened.");
}

// The second mode sends the user name and password in Base64; a server that
// quotes them back in its refusal's reason phrase gets them masked in the
// status line, as a password is.
TEST_F(EngineTest, ARefusalThatRepeatsTheCredentialsShowsThemMasked) {
    Serve("a.bin", 3000);
    TestServer odd(ServerKind::OddHttp, servedUnix);
    ASSERT_TRUE(odd.ok()) << odd.error();
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Second, odd.port(), "tester", "Zq7secretPW", "/echo-auth"));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    EXPECT_EQ(library->AddFile("a.bin", 6, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_E_LOGIN);
    EXPECT_EQ(library->GetLastError(), 401u);
    const std::string pair = "dGVzdGVyOlpxN3NlY3JldFBX"; // tester:Zq7secretPW
    // What the server got, and quoted back.
    EXPECT_NE(odd.Log().find("< Authorization: Basic " + pair), std::string::npos) << odd.Log();
    const std::string response = library->LastResponse();
    std::printf("401 repeating the credentials: response \"%s\"\n", response.c_str());
    EXPECT_EQ(response, "HTTP/1.1 401 Basic ****");
    EXPECT_EQ(response.find(pair.substr(0, 3)), std::string::npos) << response;
    EXPECT_FALSE(FileExists(LocalFile("a.bin")));
}

} // namespace
} // namespace xfer::test
