// Files fetched end to end through each route: FTP mode against pyftpdlib
// and vsftpd, URL mode, and the second mode over HTTP, directly, through a
// proxy that asks for credentials, through the proxy of the system's
// Internet settings, and to a server on the IPv6 loopback.
#include <ws2tcpip.h>

#include "integration/engine_test.h"

namespace xfer::test {
namespace {

// Whether an FTP server's log shows that the client sent this command.
bool SawCommand(const std::string &log, const std::string &command) {
    // The match stops at the end of the command's name, so arguments don't matter: "PORT" is found
    // in "<- PORT 127,0,0,1,..." as well as in a bare "<- PORT".
    return log.find("<- " + command) != std::string::npos      // pyftpdlib
           || log.find("\"" + command) != std::string::npos;   // vsftpd
}

// Checks both directions: the wanted kind of data connection was asked for and the other kind was
// not, so a client that fell back from one to the other fails here. The older command and its
// extended form (PASV or EPSV, PORT or EPRT) count alike, since the choice between them is the
// client's.
void ExpectDataConnection(const std::string &log, bool passive) {
    bool sawPassive = SawCommand(log, "PASV") || SawCommand(log, "EPSV");
    bool sawActive = SawCommand(log, "PORT") || SawCommand(log, "EPRT");
    EXPECT_EQ(sawPassive, passive) << log;
    EXPECT_EQ(sawActive, !passive) << log;
}

// Keeps the bytes as they were when served, so that a fetched copy is compared with them and not
// with the served folder read again.
struct Served {
    std::string name;
    std::string content;
};

// The name becomes the last part of the test's name, where googletest takes letters, digits and
// underscores and wants no duplicates.
struct FtpCase {
    const char *name;
    ServerKind kind;
    bool passive;
};

class FtpModeBatch : public EngineTest, public testing::WithParamInterface<FtpCase> {};

TEST_P(FtpModeBatch, FetchesEveryFileIdenticallyWithTheExactNotifications) {
    const FtpCase &c = GetParam();
    const std::vector<Served> files = {
        {"first.bin", Serve("first.bin", 10000, 1)},
        {"empty.bin", Serve("empty.bin", 0, 2)},
        {"third.bin", Serve("third.bin", 70001, 3)},
    };
    TestServer server(c.kind, servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_NO_FATAL_FAILURE(
        Load(UseRoute(Route::Ftp, server.port(), "127.0.0.1", c.passive), server.user(), server.password()));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());

    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(library->AddFile(files[i].name.c_str(), 11 + static_cast<int>(i), localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK);
    // A good batch leaves the engine open. A signal for jobs the worker had
    // already taken may wake it once more (8) before it settles in 7.
    const int after = State();
    EXPECT_TRUE(after == XFER_STATE_IDLE || after == XFER_STATE_WOKEN) << after;
    EXPECT_TRUE(WaitUntilIdle()) << State();
    window.PumpUntilCount(XFER_MSG_FILE_DONE, files.size());

    // The listed size travels in FILE_STARTED; progress adds up to it.
    ExpectBatch(window.messages(), {{11, 10000, 10000}, {12, 0, 0}, {13, 70001, 70001}});
    for (const Served &file : files) {
        std::string got;
        EXPECT_TRUE(ReadBytes(LocalFile(file.name), got)) << file.name;
        EXPECT_TRUE(got == file.content) << file.name << ": " << got.size() << " bytes, not the served "
                                         << file.content.size();
    }
    ExpectDataConnection(server.Log(), c.passive);

    library->Close();
    EXPECT_EQ(State(), XFER_STATE_CLOSED);
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpModeBatch,
                         testing::Values(FtpCase{"PyftpdlibPassive", ServerKind::Ftp, true},
                                         FtpCase{"PyftpdlibActive", ServerKind::Ftp, false},
                                         FtpCase{"VsftpdPassive", ServerKind::Vsftpd, true},
                                         FtpCase{"VsftpdActive", ServerKind::Vsftpd, false}),
                         [](const testing::TestParamInfo<FtpCase> &info) { return std::string(info.param.name); });

class UrlModeBatch : public EngineTest, public testing::WithParamInterface<bool> {};

TEST_P(UrlModeBatch, FetchesEachFileByUrlAndAnnounces15000) {
    const bool passive = GetParam();
    const std::vector<Served> files = {{"one.bin", Serve("one.bin", 5000, 4)}, {"two.bin", Serve("two.bin", 4097, 5)}};
    TestServer server(ServerKind::Ftp, servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_NO_FATAL_FAILURE(
        Load(UseRoute(Route::Url, server.port(), "127.0.0.1", passive), server.user(), server.password()));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());

    EXPECT_EQ(library->AddFile("one.bin", 21, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->AddFile("two.bin", 22, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK);
    window.PumpUntilCount(XFER_MSG_FILE_DONE, 2);

    ExpectBatch(window.messages(), {{21, 15000, 5000}, {22, 15000, 4097}});
    for (const Served &file : files) {
        std::string got;
        EXPECT_TRUE(ReadBytes(LocalFile(file.name), got) && got == file.content) << file.name;
    }
    ExpectDataConnection(server.Log(), passive);
}

INSTANTIATE_TEST_SUITE_P(DataConnection, UrlModeBatch, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Passive" : "Active");
                         });

TEST_F(EngineTest, SynchronousModeReturnsOnceEachStepIsDone) {
    const std::string content = Serve("a.bin", 5000);
    TestServer server(ServerKind::Ftp, servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Ftp, server.port(), server.user(), server.password()));

    // Open returns only with the FTP connection made and the worker going idle.
    ASSERT_EQ(Open(true), XFER_OK);
    EXPECT_TRUE(State() == XFER_STATE_CONNECTED || State() == XFER_STATE_IDLE) << State();
    EXPECT_EQ(window.messages(), (std::vector<XferMessage>{{XFER_MSG_OPENED, 0, 0}}));
    ASSERT_TRUE(WaitUntilIdle());
    window.Clear();

    // AddFile returns with the file on disk.
    EXPECT_EQ(library->AddFile("a.bin", 5, localWin.c_str()), XFER_OK);
    std::string got;
    EXPECT_TRUE(ReadBytes(LocalFile("a.bin"), got) && got == content);
    ASSERT_TRUE(WaitUntilIdle());
    EXPECT_EQ(library->WaitAll(), XFER_OK);
    window.PumpUntilCount(XFER_MSG_FILE_DONE, 1);
    ExpectBatch(window.messages(), {{5, 5000, 5000}});
}

TEST_F(EngineTest, WithoutAHostWindowFilesArriveAndNothingIsSent) {
    const std::string content = Serve("a.bin", 30000);
    TestServer server(ServerKind::Ftp, servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Ftp, server.port(), server.user(), server.password()));

    ASSERT_EQ(library->Open(nullptr, kSection, 0, settingsWin.c_str()), XFER_OK);
    ASSERT_TRUE(WaitUntilIdle());
    EXPECT_EQ(library->AddFile("a.bin", 9, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK);
    std::string got;
    EXPECT_TRUE(ReadBytes(LocalFile("a.bin"), got) && got == content);
    EXPECT_EQ(library->AddFile("missing.bin", 10, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_E_REMOTE_FILE);
    window.Pump(100);
    EXPECT_EQ(window.messages(), std::vector<XferMessage>{}) << Describe(window.messages());
}

// WithoutCredentials still routes through the proxy but sets neither user nor password;
// WrongPassword sets the right user, so the password alone is at fault.
enum class Proxy { None, WithCredentials, WithoutCredentials, WrongPassword };

struct HttpCase {
    const char *name;
    Proxy proxy;
    const char *serverPath;  // after the host in the server text
    const char *remoteName;
    // Also picks the branch of checks: XFER_OK expects the file and an open engine, anything else
    // the failure messages and a closed one.
    int result;
};

class SecondMode : public EngineTest, public testing::WithParamInterface<HttpCase> {};

TEST_P(SecondMode, FetchesOverHttp) {
    const HttpCase &c = GetParam();
    ASSERT_TRUE(MakeDirectories(WindowsPath(servedUnix + "/sub")));
    const std::string inSub = Serve("sub/page.bin", 9000, 6);
    const std::string atRoot = Serve("page.bin", 9001, 7);
    const std::string &content = std::string(c.serverPath) == "/sub" ? inSub : atRoot;
    TestServer http(ServerKind::Http, servedUnix);
    ASSERT_TRUE(http.ok()) << http.error();
    std::unique_ptr<TestServer> proxy;
    if (c.proxy != Proxy::None) {
        proxy = std::make_unique<TestServer>(ServerKind::Proxy, "");
        ASSERT_TRUE(proxy->ok()) << proxy->error();
        connection_options::SetNumber("AccessType", 3);
        connection_options::SetText("ProxyServer", "127.0.0.1:" + std::to_string(proxy->port()));
        if (c.proxy != Proxy::WithoutCredentials) {
            connection_options::SetText("ProxyUser", proxy->user());
            ASSERT_TRUE(connection_options::SetProxyPassword(c.proxy == Proxy::WrongPassword ? "wrong" : proxy->password()));
        }
    }
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Second, http.port(), "", "", c.serverPath));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());

    EXPECT_EQ(library->AddFile(c.remoteName, 31, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), c.result) << (proxy ? proxy->Log() : std::string()) << http.Log();
    std::string got;
    if (c.result == XFER_OK) {
        window.PumpUntilCount(XFER_MSG_FILE_DONE, 1);
        // The server sends Content-Length: that is the size announced.
        ExpectBatch(window.messages(), {{31, static_cast<int>(content.size()), content.size()}});
        EXPECT_TRUE(ReadBytes(LocalFile(c.remoteName), got) && got == content);
        EXPECT_EQ(State(), XFER_STATE_IDLE);
    } else {
        window.PumpUntilCount(XFER_MSG_FILE_FAILED, 2);
        std::vector<XferMessage> expected = {{XFER_MSG_FILE_FAILED, c.result, 31}, {XFER_MSG_FILE_FAILED, c.result, 0}};
        if (c.result == XFER_E_READ)
            expected.insert(expected.begin(), {XFER_MSG_FILE_STARTED, 31, static_cast<int>(content.size())});
        EXPECT_EQ(WithoutProgress(window.messages()), expected) << Describe(window.messages());
        EXPECT_FALSE(FileExists(LocalFile(c.remoteName)));
        EXPECT_EQ(State(), XFER_STATE_CLOSED);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondMode,
    testing::Values(HttpCase{"Found", Proxy::None, "", "page.bin", XFER_OK},
                    HttpCase{"FoundUnderTheServersPath", Proxy::None, "/sub", "page.bin", XFER_OK},
                    HttpCase{"NotFound", Proxy::None, "", "missing.bin", XFER_E_REMOTE_FILE},
                    // The body ends short of its Content-Length: not a finished file.
                    HttpCase{"CutShortByTheServer", Proxy::None, "/short", "page.bin", XFER_E_READ},
                    // One re-send with the credentials after the proxy's 407.
                    HttpCase{"ProxyWithCredentials", Proxy::WithCredentials, "", "page.bin", XFER_OK},
                    HttpCase{"ProxyWithoutCredentials", Proxy::WithoutCredentials, "", "page.bin", XFER_E_CONNECT},
                    // Credentials are sent with one re-send only; tinyproxy refuses
                    // a wrong password with 401, as a server refuses a login.
                    HttpCase{"ProxyRefusingThePassword", Proxy::WrongPassword, "", "page.bin", XFER_E_LOGIN}),
    [](const testing::TestParamInfo<HttpCase> &info) { return std::string(info.param.name); });

// --- The system's Internet settings ------------------------------------------

constexpr char kInternetSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The test prefix's own proxy settings (per user), set for one test and put
// back as they were, missing values removed again.
class SystemProxy {
public:
    SystemProxy(const std::string &server, const std::string &bypass) {
        for (const char *name : {"ProxyEnable", "ProxyServer", "ProxyOverride"}) {
            Saved value{name, {}, REG_NONE};
            value.data = ReadRaw(kInternetSettings, name, &value.type, HKEY_CURRENT_USER);
            saved_.push_back(value);
        }
        const DWORD enable = 1;
        SetRaw(kInternetSettings, "ProxyEnable", REG_DWORD, &enable, sizeof enable, HKEY_CURRENT_USER);
        SetRaw(kInternetSettings, "ProxyServer", REG_SZ, server.c_str(), static_cast<DWORD>(server.size() + 1),
               HKEY_CURRENT_USER);
        SetRaw(kInternetSettings, "ProxyOverride", REG_SZ, bypass.c_str(), static_cast<DWORD>(bypass.size() + 1),
               HKEY_CURRENT_USER);
    }
    ~SystemProxy() {
        for (const Saved &value : saved_) {
            if (value.type == REG_NONE) {
                DeleteValue(kInternetSettings, value.name, HKEY_CURRENT_USER);
            } else {
                SetRaw(kInternetSettings, value.name, value.type, value.data.data(),
                       static_cast<DWORD>(value.data.size()), HKEY_CURRENT_USER);
            }
        }
    }
    SystemProxy(const SystemProxy &) = delete;
    SystemProxy &operator=(const SystemProxy &) = delete;

private:
    struct Saved {
        const char *name;
        std::vector<BYTE> data;
        DWORD type;
    };
    std::vector<Saved> saved_;
};

enum class Via { Proxy, Direct, Either };

struct SystemCase {
    const char *name;
    DWORD accessType;
    const char *bypass;  // the system's ProxyOverride
    Via via;
};

class SystemSettings : public EngineTest, public testing::WithParamInterface<SystemCase> {};

// AccessType 0 goes the way the system's settings say: through their proxy
// (which asks for the credentials of ProxyUser and ProxyPassword), or
// directly to a host on their bypass list. Our own ProxyServer, here a port
// where nothing listens, is not used.
TEST_P(SystemSettings, FollowTheProxyAndTheBypassListOfTheSystem) {
    const SystemCase &c = GetParam();
    const std::string content = Serve("page.bin", 7000, 9);
    TestServer http(ServerKind::Http, servedUnix);
    ASSERT_TRUE(http.ok()) << http.error();
    TestServer proxy(ServerKind::Proxy, "");
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    const SystemProxy system("127.0.0.1:" + std::to_string(proxy.port()), c.bypass);
    connection_options::SetNumber("AccessType", c.accessType);
    connection_options::SetText("ProxyServer", "127.0.0.1:" + std::to_string(UnusedPort()));
    connection_options::SetText("ProxyUser", proxy.user());
    ASSERT_TRUE(connection_options::SetProxyPassword(proxy.password()));
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Second, http.port(), "", ""));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());

    EXPECT_EQ(library->AddFile("page.bin", 41, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK) << proxy.Log() << http.Log();
    std::string got;
    EXPECT_TRUE(ReadBytes(LocalFile("page.bin"), got) && got == content);
    const std::string request = "GET http://127.0.0.1:" + std::to_string(http.port()) + "/page.bin";
    if (c.via != Via::Either) {
        EXPECT_EQ(c.via == Via::Proxy, proxy.Log().find(request) != std::string::npos) << proxy.Log();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemSettings,
    testing::Values(SystemCase{"ThroughTheirProxy", 0, "nothing.invalid", Via::Proxy},
                    SystemCase{"BypassListGoesDirect", 0, "nothing.invalid;127.0.0.1", Via::Direct},
                    // Wine connects directly here, where Windows uses the
                    // proxy: either way the file arrives.
                    SystemCase{"WithoutAutomaticConfiguration", 4, "nothing.invalid", Via::Either}),
    [](const testing::TestParamInfo<SystemCase> &info) { return std::string(info.param.name); });

// --- IPv6 -------------------------------------------------------------------

// Whether this machine has the IPv6 loopback.
bool HasIpv6Loopback() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    bool bound = false;
    SOCKET s = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET) {
        sockaddr_in6 address = {};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        bound = bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        closesocket(s);
    }
    WSACleanup();
    return bound;
}

class SecondModeOverIpv6 : public EngineTest, public testing::WithParamInterface<const char *> {};

// The second mode reaches a server on ::1, named with or without brackets
// (its port is HttpPort's). The platform's FTP client resolves no IPv6
// address (12007), so FTP mode and URL mode cannot (see the README).
TEST_P(SecondModeOverIpv6, FetchesFromTheIpv6Loopback) {
    if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    const std::string content = Serve("page.bin", 5000, 11);
    TestServer http(ServerKind::Http, servedUnix, "", "", "--host ::1");
    ASSERT_TRUE(http.ok()) << http.error();
    ASSERT_NO_FATAL_FAILURE(Load(UseRoute(Route::Second, http.port(), GetParam()), "", ""));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    EXPECT_EQ(library->AddFile("page.bin", 51, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK) << http.Log();
    std::string got;
    EXPECT_TRUE(ReadBytes(LocalFile("page.bin"), got) && got == content);
    EXPECT_NE(http.Log().find("::1"), std::string::npos) << http.Log();
}

INSTANTIATE_TEST_SUITE_P(ServerTexts, SecondModeOverIpv6, testing::Values("[::1]", "::1"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param[0] == '[' ? "Bracketed" : "Bare");
                         });

// --- Many files, few connections --------------------------------------------

// URL mode against a server that allows 16 connections at once: each
// ftp:// request would keep its connection until the session ends, so a
// batch longer than the cap failed there; 300 files all arrive.
TEST_F(EngineTest, UrlModeFetchesABatchLongerThanTheServersConnectionCap) {
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i) Serve("f" + std::to_string(i) + ".bin", 100, static_cast<unsigned>(i + 1));
    TestServer server(ServerKind::Ftp, servedUnix, "", "", "--max-cons 16");
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Url, server.port(), server.user(), server.password()));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    for (int i = 0; i < kFiles; ++i)
        ASSERT_EQ(library->AddFile(("f" + std::to_string(i) + ".bin").c_str(), i + 1, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK) << Describe(window.messages());
    window.PumpUntilCount(XFER_MSG_FILE_DONE, kFiles);
    EXPECT_EQ(window.Count(XFER_MSG_FILE_DONE), static_cast<size_t>(kFiles));
    for (int i = 0; i < kFiles; i += 37) {
        EXPECT_TRUE(FileExists(LocalFile("f" + std::to_string(i) + ".bin"))) << i;
    }
    library->Close();
}

// --- The platform's URL cache ---------------------------------------------------

// Files under the user's URL cache folder, counted through every subfolder.
size_t UrlCacheFiles(const std::string &folder) {
    size_t count = 0;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            count += UrlCacheFiles(folder + "\\" + name);
        } else {
            ++count;
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return count;
}

class UrlCache : public EngineTest, public testing::WithParamInterface<Route> {};

// The Internet library is asked not to keep a copy of what it fetches; one
// that keeps it anyway (Wine does for FTP) sees it removed, so a download
// is on the disk once, not twice.
TEST_P(UrlCache, KeepsNoCopyOfTheFiles) {
    char localAppData[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableA("LOCALAPPDATA", localAppData, MAX_PATH), 0u);
    const std::string cache = std::string(localAppData) + "\\Microsoft\\Windows\\INetCache";
    for (int i = 0; i < 3; ++i) Serve("c" + std::to_string(i) + ".bin", 30000, static_cast<unsigned>(i + 7));
    TestServer server(ServerKind::Ftp, servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_NO_FATAL_FAILURE(LoadRoute(GetParam(), server.port(), server.user(), server.password()));
    const size_t before = UrlCacheFiles(cache);
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(library->AddFile(("c" + std::to_string(i) + ".bin").c_str(), i + 1, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK) << Describe(window.messages());
    library->Close();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(FileExists(LocalFile("c" + std::to_string(i) + ".bin"))) << i;
    EXPECT_EQ(UrlCacheFiles(cache), before);
}

INSTANTIATE_TEST_SUITE_P(Modes, UrlCache, testing::Values(Route::Ftp, Route::Url), RouteName);

// --- Cookies -------------------------------------------------------------------

struct CookieCase {
    const char *name;
    int option; // the Cookies value; -1: not stored
    bool sentBack;
};

std::ostream &operator<<(std::ostream &os, const CookieCase &c) { return os << c.name; }

class Cookies : public EngineTest, public testing::WithParamInterface<CookieCase> {};

// A server that sets a cookie sees it back with the next request only when
// Cookies is 1: by default the second mode neither sends nor keeps any.
TEST_P(Cookies, AreTheUsersOnlyWhenAskedFor) {
    const CookieCase &c = GetParam();
    Serve("a.bin", 1000, 4);
    Serve("b.bin", 1000, 5);
    if (c.option >= 0) connection_options::SetNumber("Cookies", static_cast<DWORD>(c.option));
    TestServer server(ServerKind::OddHttp, servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Second, server.port(), "ann", "pw", "/cookie"));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    EXPECT_EQ(library->AddFile("a.bin", 1, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->AddFile("b.bin", 2, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK);
    library->Close();
    const std::string log = server.Log();
    EXPECT_EQ(Occurrences(log, "< GET"), 2u) << log;
    EXPECT_EQ(Occurrences(log, "xfer-probe=1") > 0, c.sentBack) << log;
}

INSTANTIATE_TEST_SUITE_P(Option, Cookies,
                         testing::Values(CookieCase{"Missing", -1, false}, CookieCase{"Off", 0, false},
                                         CookieCase{"On", 1, true}),
                         [](const testing::TestParamInfo<CookieCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace xfer::test
