// The harness itself, with no engine involved: the servers answer as real
// ones do and go away when stopped, the host window records notifications in
// order, and the options and settings land where the library looks.
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>

#include "support/test_files.h"
#include "support/test_server.h"
#include "support/xfer_host.h"

namespace xfer::test {
namespace {

// Sends `request` (if any) and returns what the server says until it closes
// the connection, or until `enough` bytes or `quietMs` without data. The
// default is generous: a loaded machine can stall a server for a second.
std::string Talk(unsigned short port, const std::string &request, size_t enough = 1 << 20,
                 DWORD quietMs = 5000) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    std::string reply;
    if (connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&quietMs), sizeof quietMs);
        if (!request.empty()) send(s, request.data(), static_cast<int>(request.size()), 0);
        char buffer[4096];
        int got;
        while (reply.size() < enough && (got = recv(s, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, got);
    }
    closesocket(s);
    return reply;
}

std::string HttpGet(unsigned short port, const std::string &target, const std::string &headers = "") {
    return Talk(port, "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
}

// The status code of an HTTP reply, or what stood in its place.
std::string StatusOf(const std::string &reply) {
    if (reply.empty()) return "(no reply)";
    if (reply.size() < 12 || reply.compare(0, 5, "HTTP/") != 0) return "(not HTTP: " + reply.substr(0, 40) + ")";
    return reply.substr(9, 3);
}

class FixtureTest : public testing::Test {
protected:
    TempDir dir;
    std::string content = PatternBytes(3000, 1);
    void SetUp() override { ASSERT_TRUE(WriteBytes(dir.Win("served.bin"), content)); }
};

TEST_F(FixtureTest, FtpServersGreetAndStopCleanly) {
    for (ServerKind kind : {ServerKind::Ftp, ServerKind::Vsftpd}) {
        SCOPED_TRACE(ServerKindName(kind));
        unsigned short port;
        {
            TestServer server(kind, dir.unixDir());
            ASSERT_TRUE(server.ok()) << server.error();
            port = server.port();
            EXPECT_EQ(Talk(port, "", 3).substr(0, 3), "220") << server.Log();
        }
        EXPECT_EQ(Talk(port, "", 3, 1000), "") << "still listening after the fixture ended";
    }
}

TEST_F(FixtureTest, HttpServerServesFilesAnd404s) {
    TestServer server(ServerKind::Http, dir.unixDir());
    ASSERT_TRUE(server.ok()) << server.error();
    std::string found = HttpGet(server.port(), "/served.bin");
    ASSERT_EQ(StatusOf(found), "200") << server.Log();
    ASSERT_GE(found.size(), content.size());
    EXPECT_EQ(found.substr(found.size() - content.size()), content);
    EXPECT_EQ(StatusOf(HttpGet(server.port(), "/missing.bin")), "404") << server.Log();
}

TEST_F(FixtureTest, ProxyAsksForBasicCredentials) {
    TestServer http(ServerKind::Http, dir.unixDir());
    TestServer proxy(ServerKind::Proxy, "");
    ASSERT_TRUE(http.ok()) << http.error();
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    std::string target = "http://127.0.0.1:" + std::to_string(http.port()) + "/served.bin";
    EXPECT_EQ(StatusOf(HttpGet(proxy.port(), target)), "407") << "proxy log:\n" << proxy.Log();
    // "proxyuser:proxypass" in base64.
    std::string authorised = HttpGet(proxy.port(), target, "Proxy-Authorization: Basic cHJveHl1c2VyOnByb3h5cGFzcw==\r\n");
    EXPECT_EQ(StatusOf(authorised), "200") << "proxy log:\n" << proxy.Log() << "\nserver log:\n" << http.Log();
    EXPECT_NE(authorised.find(content), std::string::npos);
}

TEST_F(FixtureTest, ClosedAndSilentPorts) {
    EXPECT_EQ(Talk(UnusedPort(), "x", 1 << 20, 1000), "");
    SilentListener silent;
    ASSERT_NE(silent.port(), 0);
    DWORD start = GetTickCount();
    EXPECT_EQ(Talk(silent.port(), "", 1, 1000), "");
    EXPECT_GE(GetTickCount() - start, 900u) << "a silent server must keep the client waiting";
}

TEST(HostWindowTest, RecordsNotificationsInOrderAndRunsTheHook) {
    HostWindow window;
    ASSERT_NE(window.hwnd(), nullptr);
    std::vector<int> seenInHook;
    window.onMessage = [&](const XferMessage &m) { seenInHook.push_back(m.wParam); };
    PostMessageA(window.hwnd(), XFER_MSG_FILE_STARTED, 7, 15000);
    PostMessageA(window.hwnd(), WM_USER + 1, 1, 2);  // not ours: ignored
    PostMessageA(window.hwnd(), XFER_MSG_FILE_DONE, 0, -7);
    ASSERT_TRUE(window.PumpUntilCount(XFER_MSG_FILE_DONE, 1, 2000));
    std::vector<XferMessage> expected = {{XFER_MSG_FILE_STARTED, 7, 15000}, {XFER_MSG_FILE_DONE, 0, -7}};
    EXPECT_EQ(window.messages(), expected) << Describe(window.messages());
    EXPECT_EQ(seenInHook, (std::vector<int>{7, 0}));
}

TEST(XferLibraryTest, FindsTheSixExportsAndStartsClosed) {
    XferLibrary library;
    ASSERT_TRUE(library.ok()) << library.error();
    EXPECT_EQ(library.GetState(), XFER_STATE_CLOSED);
}

TEST(ConnectionOptionsTest, WritesTheLibrarysKeyAndASealedProxyPassword) {
    connection_options::Reset();
    ASSERT_TRUE(connection_options::SetNumber("FtpPort", 2121));
    ASSERT_TRUE(connection_options::SetText("ProxyServer", "127.0.0.1:3128"));
    ASSERT_TRUE(connection_options::SetProxyPassword("s3cret"));

    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Xfer\\Connection", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0, number = 0, size = sizeof number;
    EXPECT_EQ(RegQueryValueExA(key, "FtpPort", nullptr, &type, reinterpret_cast<BYTE *>(&number), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(number, 2121u);
    BYTE blob[1024];
    size = sizeof blob;
    ASSERT_EQ(RegQueryValueExA(key, "ProxyPassword", nullptr, &type, blob, &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(blob), size).find("s3cret"), std::string::npos);
    DATA_BLOB sealed = {size, blob}, plain = {};
    ASSERT_TRUE(CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(plain.pbData), plain.cbData), "s3cret");
    LocalFree(plain.pbData);

    connection_options::Reset();
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Xfer\\Connection", 0, KEY_READ, &key), ERROR_SUCCESS);
}

TEST(SettingsFileTest, XfercfgWritesWhatItReadsBack) {
    TempDir dir;
    const std::string file = dir.Win("xfer.ini");
    std::string error;
    ASSERT_TRUE(WriteSettingsFile(file, "site", "127.0.0.1:21", "us er", "p@ss\"word", &error)) << error;
    std::string written;
    ASSERT_TRUE(ReadBytes(file, written));
    EXPECT_EQ(written.find("127.0.0.1"), std::string::npos) << "the settings file holds plain text";
    const std::pair<const char *, const char *> expected[] = {
        {"server", "127.0.0.1:21"}, {"user", "us er"}, {"password", "p@ss\"word"}};
    for (const auto &[key, value] : expected) {
        std::string output;
        std::string command = QuoteArgument(ProgramDir() + "\\xfercfg.exe") + " get " + QuoteArgument(file) +
                              " site " + key;
        EXPECT_EQ(RunWindowsProgram(command, 30000, &output), 0) << output;
        while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
        EXPECT_EQ(output, value) << key;
    }
}

} // namespace
} // namespace xfer::test
