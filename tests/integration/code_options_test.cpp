// Connection options set in code (XferSetOption, XferSetOptionText) against
// real servers, with no registry value at all or with the registry pointing
// elsewhere: the code's values reach the connection.
#include "integration/engine_test.h"

namespace xfer::test {
namespace {

struct CodeRoute {
    const char *label;
    ServerKind kind;
    // Set in code once the DLL is loaded; the server's port goes to portName.
    std::vector<std::pair<const char *, DWORD>> numbers;
    const char *portName;
    // The registry names the other mode and closed ports, which the code's values must hide.
    bool registryElsewhere;
    // URL mode names the port in the server text (which FTP mode could not connect to).
    bool portInServerText;
    // The server's log shows one of these commands (none: nothing asked).
    std::vector<const char *> commandsSeen;
};

class CodeOptionsRoute : public EngineTest, public testing::WithParamInterface<CodeRoute> {};

TEST_P(CodeOptionsRoute, TheCodesValuesPickThePortAndTheMode) {
    const CodeRoute &c = GetParam();
    const std::string content = Serve("a.bin", 30000);
    TestServer server(c.kind, servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    if (c.registryElsewhere) {
        // A closed port and the other mode: only the code's values lead to the server.
        connection_options::SetNumber("HttpMode", c.kind == ServerKind::Http ? 0 : 1);
        connection_options::SetNumber("FtpPort", UnusedPort());
        user_options::SetNumber("HttpPort", UnusedPort());
    }
    const std::string host = "127.0.0.1" + (c.portInServerText ? ":" + std::to_string(server.port()) : "");
    ASSERT_NO_FATAL_FAILURE(Load(host, server.user(), server.password()));
    for (const auto &[name, value] : c.numbers) ASSERT_EQ(library->SetOption(name, value), XFER_OK) << name;
    if (c.portName != nullptr) {
        ASSERT_EQ(library->SetOption(c.portName, server.port()), XFER_OK);
    }
    if (c.registryElsewhere) {
        ASSERT_EQ(library->SetOption("HTTPMODE", c.kind == ServerKind::Http ? 1 : 0), XFER_OK);
    }

    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    // Open: the values hold still until the close.
    EXPECT_EQ(library->SetOption("FtpPort", 21), XFER_E_NOT_READY);
    EXPECT_EQ(library->SetOptionText("FtpPort", nullptr), XFER_E_NOT_READY);
    EXPECT_EQ(library->SetOption("NoSuchOption", 1), XFER_E_BAD_ARGUMENT);
    EXPECT_EQ(library->AddFile("a.bin", 7, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK) << Describe(window.messages()) << "\n" << server.Log();
    library->Close();
    std::string got;
    EXPECT_TRUE(ReadBytes(LocalFile("a.bin"), got));
    EXPECT_TRUE(got == content) << "the file differs";
    if (!c.commandsSeen.empty()) {
        const std::string log = server.Log();
        bool seen = false;
        for (const char *command : c.commandsSeen) seen = seen || log.find(command) != std::string::npos;
        EXPECT_TRUE(seen) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, CodeOptionsRoute,
    testing::Values(
        CodeRoute{"FtpModeActive", ServerKind::Ftp, {{"PassiveFtp", 0}}, "FtpPort", false, false, {"<- PORT", "<- EPRT"}},
        CodeRoute{"FtpModeOverTheRegistry", ServerKind::Ftp, {{"ftpmode", 1}}, "FtpPort", true, false, {}},
        CodeRoute{"UrlMode", ServerKind::Ftp, {{"FtpMode", 0}}, nullptr, false, true, {"<- RETR /a.bin"}},
        CodeRoute{"SecondMode", ServerKind::Http, {{"HttpMode", 1}}, "HttpPort", false, false, {}},
        CodeRoute{"SecondModeOverTheRegistry", ServerKind::Http, {}, "HttpPort", true, false, {}}),
    [](const testing::TestParamInfo<CodeRoute> &info) { return std::string(info.param.label); });

// A value forgotten gives the registry's back at the next open.
TEST_F(EngineTest, AValueForgottenInCodeLeavesTheRegistrysAtTheNextOpen) {
    Serve("a.bin", 3000);
    TestServer server(ServerKind::Ftp, servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    const unsigned short closed = UnusedPort();
    connection_options::SetNumber("FtpPort", closed);
    ASSERT_NO_FATAL_FAILURE(Load("127.0.0.1", server.user(), server.password()));
    ASSERT_EQ(library->SetOption("FtpPort", server.port()), XFER_OK);
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    library->Close();

    ASSERT_EQ(library->SetOptionText("FtpPort", nullptr), XFER_OK);
    window.Clear();
    EXPECT_EQ(Open(true), XFER_E_CONNECT) << "FtpPort " << closed << " from the registry";
    library->Close();
}

} // namespace
} // namespace xfer::test
