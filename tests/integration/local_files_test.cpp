// What a job does to the local side, against real servers: an older copy
// survives a fetch that fails and is replaced by one that succeeds; names
// that would reach a device instead of a file are refused before the server
// is asked.
#include <cctype>

#include "integration/engine_test.h"

namespace xfer::test {
namespace {

using Messages = std::vector<XferMessage>;

class OlderCopy : public EngineTest, public testing::WithParamInterface<Route> {};

TEST_P(OlderCopy, SurvivesAMissingRemoteFileAndGivesWayToAFetchedOne) {
    const std::string content = Serve("a.bin", 5000);
    ASSERT_TRUE(WriteBytes(LocalFile("a.bin"), "older a.bin"));
    ASSERT_TRUE(WriteBytes(LocalFile("missing.bin"), "older missing.bin"));
    TestServer server(PlainServer(GetParam()), servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_NO_FATAL_FAILURE(LoadRoute(GetParam(), server.port(), server.user(), server.password()));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());

    EXPECT_EQ(library->AddFile("a.bin", 1, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK);
    std::string got;
    EXPECT_TRUE(ReadBytes(LocalFile("a.bin"), got) && got == content) << "the older a.bin was not replaced";

    // The FTP server's refusal reaches a URL request as WinINet's extended
    // error (-89); the HTTP server answers 404 (-84).
    const int missing = GetParam() == Route::Url ? XFER_E_LOGIN : XFER_E_REMOTE_FILE;
    EXPECT_EQ(library->AddFile("missing.bin", 2, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), missing);
    window.PumpUntilCount(XFER_MSG_FILE_FAILED, 2);
    EXPECT_EQ(Only(window.messages(), XFER_MSG_FILE_FAILED),
              (Messages{{XFER_MSG_FILE_FAILED, missing, 2}, {XFER_MSG_FILE_FAILED, missing, 0}}))
        << Describe(window.messages());
    EXPECT_TRUE(ReadBytes(LocalFile("missing.bin"), got) && got == "older missing.bin")
        << "a file the server does not have cost the older copy";
}

INSTANTIATE_TEST_SUITE_P(Routes, OlderCopy, testing::Values(Route::Url, Route::Second), RouteName);

std::string Lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The server holds files under these names (Unix has no devices by those
// names); fetched, each would land in a device and be reported done.
TEST_F(EngineTest, DeviceNamesAreRefusedInFtpModeBeforeTheServerIsAsked) {
    const char *names[] = {"nul.txt", "aux.txt", "CON", "Nul.Bin", "com1.log"};
    for (const char *name : names) {
        // "\\?\" reaches the Unix file rather than the device of that name.
        ASSERT_TRUE(WriteBytes("\\\\?\\" + WindowsPath(servedUnix + "/" + name), "served")) << name;
    }
    TestServer server(ServerKind::Ftp, servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Ftp, server.port(), server.user(), server.password()));

    int tag = 40;
    for (const char *name : names) {
        SCOPED_TRACE(name);
        ++tag;
        ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
        EXPECT_EQ(library->AddFile(name, tag, localWin.c_str()), XFER_OK);
        EXPECT_EQ(library->WaitAll(), XFER_E_LOCAL_DIR);
        window.PumpUntilCount(XFER_MSG_FILE_FAILED, 2);
        EXPECT_EQ(window.messages(),
                  (Messages{{XFER_MSG_FILE_FAILED, XFER_E_LOCAL_DIR, tag}, {XFER_MSG_FILE_FAILED, XFER_E_LOCAL_DIR, 0}}))
            << Describe(window.messages());
        library->Close();
        window.Clear();
    }
    // No command named any of them: no listing, no retrieval.
    const std::string log = server.Log();
    for (size_t at = log.find("<- "); at != std::string::npos; at = log.find("<- ", at + 1)) {
        const std::string command = Lower(log.substr(at, log.find('\n', at) - at));
        for (const char *name : names) EXPECT_EQ(command.find(Lower(name)), std::string::npos) << command;
    }
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((localWin + "\\*").c_str(), &found);
    bool written = false;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string entry = found.cFileName;
            if (entry != "." && entry != "..") {
                ADD_FAILURE() << "written: " << entry;
                written = true;
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    EXPECT_FALSE(written);
}

} // namespace
} // namespace xfer::test
