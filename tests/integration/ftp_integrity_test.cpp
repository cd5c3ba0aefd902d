// Transfer integrity in FTP mode and URL mode, against tests/torture/misbehave.py
// (a stand-in FTP server that logs every command and really deletes on DELE):
// a remote name cannot smuggle a command onto the control connection, a file
// whose data connection was cut is never reported done, and the URL fallback
// of FTP mode goes to the configured server, not to port 21 of its host.
#include "integration/engine_test.h"
#include "support/fault_server.h"

namespace xfer::test {
namespace {

using Messages = std::vector<XferMessage>;

// Every entry of a folder but "." and "..".
std::vector<std::string> Entries(const std::string &folderWin) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folderWin + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

// The commands the server got, one per line ("< " dropped).
std::vector<std::string> Commands(const std::string &log) {
    std::vector<std::string> commands;
    for (size_t at = log.find("< "); at != std::string::npos; at = log.find("< ", at + 1)) {
        if (at != 0 && log[at - 1] != '\n') continue;
        const size_t end = log.find('\n', at);
        commands.push_back(log.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2));
    }
    return commands;
}

size_t CountStartingWith(const std::vector<std::string> &commands, const std::string &prefix) {
    size_t n = 0;
    for (const std::string &c : commands) n += c.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
}

class FaultTest : public EngineTest {
protected:
    // Loads the DLL for this mode against the fault server.
    void LoadFor(Route route, const FaultServer &server) {
        LoadRoute(route, server.port(), FaultServer::kUser, FaultServer::kPassword);
    }
};

// --- A remote name with a line break -------------------------------------

class InjectedName : public FaultTest, public testing::WithParamInterface<Route> {};

// "a.bin;\r\nDELE victim.txt" sent as it is would make the server run
// DELE victim.txt. Refused with -89 before anything about it is sent.
TEST_P(InjectedName, IsRefusedBeforeAnyCommandAndTheServerKeepsItsFiles) {
    Serve("a.bin", 3000, 1);
    Serve("victim.txt", 100, 2);
    FaultServer server("none", servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_NO_FATAL_FAILURE(LoadFor(GetParam(), server));

    const char *names[] = {"a.bin;\r\nDELE victim.txt", "a.bin\nDELE victim.txt", "a.bin\rDELE victim.txt"};
    int tag = 60;
    for (const char *name : names) {
        SCOPED_TRACE(testing::PrintToString(std::string(name)));
        ++tag;
        ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
        EXPECT_EQ(library->AddFile(name, tag, localWin.c_str()), XFER_OK);
        EXPECT_EQ(library->WaitAll(), XFER_E_LOGIN);
        window.PumpUntilCount(XFER_MSG_FILE_FAILED, 2);
        EXPECT_EQ(window.messages(),
                  (Messages{{XFER_MSG_FILE_FAILED, XFER_E_LOGIN, tag}, {XFER_MSG_FILE_FAILED, XFER_E_LOGIN, 0}}))
            << Describe(window.messages());
        library->Close();
        window.Clear();
    }
    const std::string log = server.Log();
    const std::vector<std::string> commands = Commands(log);
    EXPECT_EQ(CountStartingWith(commands, "DELE"), 0u) << log;
    for (const std::string &c : commands) EXPECT_EQ(c.find("a.bin"), std::string::npos) << log;
    EXPECT_TRUE(FileExists(WindowsPath(servedUnix + "/victim.txt"))) << log;
    EXPECT_EQ(Entries(localWin), std::vector<std::string>{});

    // The same session still fetches a plain name.
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    EXPECT_EQ(library->AddFile("a.bin", 70, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK);
}

INSTANTIATE_TEST_SUITE_P(Modes, InjectedName, testing::Values(Route::Ftp, Route::Url), RouteName);

// --- A data connection cut short -----------------------------------------

struct CutCase {
    const char *name;
    const char *fault;  // of misbehave.py
    Route route;
    int result;
};

class CutTransfer : public FaultTest, public testing::WithParamInterface<CutCase> {};

constexpr size_t kCutFileSize = 200000;
constexpr long kCutAfter = 70000;

// The server sends 70,000 bytes of a 200,000-byte file, ends the data
// connection (closes it, or resets it) and answers 426 or 451. URL mode has
// no listed size: the final reply must say the file was sent. FTP mode
// compares with the listed size.
TEST_P(CutTransfer, IsAReadFailureWithNoFileLeft) {
    const CutCase &c = GetParam();
    const std::string content = Serve("big.bin", kCutFileSize, 3);
    ASSERT_TRUE(WriteBytes(LocalFile("big.bin"), "an older big.bin"));
    FaultServer server(c.fault, servedUnix, kCutAfter);
    ASSERT_TRUE(server.ok()) << server.error();
    // A message after every block: the last total is what was written.
    connection_options::SetNumber("ProgressInterval", 0);
    ASSERT_NO_FATAL_FAILURE(LoadFor(c.route, server));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());

    EXPECT_EQ(library->AddFile("big.bin", 81, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), c.result) << server.Log();
    const int started = c.route == Route::Ftp ? static_cast<int>(kCutFileSize) : 15000;
    std::string got;
    if (c.result == XFER_OK) {
        window.PumpUntilCount(XFER_MSG_FILE_DONE, 1);
        ExpectBatch(window.messages(), {{81, started, kCutFileSize}});
        EXPECT_TRUE(ReadBytes(LocalFile("big.bin"), got) && got == content);
        return;
    }
    window.PumpUntilCount(XFER_MSG_FILE_FAILED, 2);
    const Messages outcome = WithoutProgress(window.messages());
    EXPECT_EQ(outcome, (Messages{{XFER_MSG_FILE_STARTED, 81, started},
                                 {XFER_MSG_FILE_FAILED, c.result, 81},
                                 {XFER_MSG_FILE_FAILED, c.result, 0}}))
        << Describe(window.messages());
    // What came was counted and written, and it was short. A reset may
    // drop some of what was sent before it.
    const std::vector<XferMessage> progress = Only(window.messages(), XFER_MSG_FILE_PROGRESS);
    if (std::string(c.fault) == "reset") {
        if (!progress.empty()) {
            EXPECT_LE(progress.back().lParam, kCutAfter);
        }
    } else {
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back().lParam, kCutAfter);
    }
    EXPECT_FALSE(FileExists(LocalFile("big.bin"))) << "no partial file, and the older copy made way for the data";
    EXPECT_EQ(State(), XFER_STATE_CLOSED);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CutTransfer,
    testing::Values(CutCase{"UrlModeWhole", "none", Route::Url, XFER_OK},
                    CutCase{"UrlModeCutWith426", "cut", Route::Url, XFER_E_READ},
                    CutCase{"UrlModeCutWith451", "cut-451", Route::Url, XFER_E_READ},
                    CutCase{"UrlModeReset", "reset", Route::Url, XFER_E_READ},
                    CutCase{"FtpModeWhole", "none", Route::Ftp, XFER_OK},
                    CutCase{"FtpModeCutWith426", "cut", Route::Ftp, XFER_E_READ},
                    CutCase{"FtpModeCutWith451", "cut-451", Route::Ftp, XFER_E_READ},
                    CutCase{"FtpModeReset", "reset", Route::Ftp, XFER_E_READ}),
    [](const testing::TestParamInfo<CutCase> &info) { return std::string(info.param.name); });

// --- The URL fallback of FTP mode -----------------------------------------

// The server lists the file, then refuses its RETR over the FTP connection;
// the fallback URL request must reach the same server (at FtpPort), log in
// there once more and fetch the file from it. Without the port it went to
// port 21 of the host, with the user name and password.
TEST_F(FaultTest, FtpFallbackUrlReachesTheConfiguredServer) {
    const std::string content = Serve("a.bin", 9000, 4);
    FaultServer server("refuse-first", servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_NO_FATAL_FAILURE(LoadFor(Route::Ftp, server));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());

    EXPECT_EQ(library->AddFile("a.bin", 91, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK) << server.Log();
    window.PumpUntilCount(XFER_MSG_FILE_DONE, 1);
    // The listed size still travels in FILE_STARTED.
    ExpectBatch(window.messages(), {{91, 9000, 9000}});
    std::string got;
    EXPECT_TRUE(ReadBytes(LocalFile("a.bin"), got) && got == content);

    const std::string log = server.Log();
    const std::vector<std::string> commands = Commands(log);
    // The run's own login and the fallback's, both here; the refused RETR
    // and the one that was served.
    EXPECT_EQ(CountStartingWith(commands, "USER tester"), 2u) << log;
    EXPECT_EQ(CountStartingWith(commands, "RETR"), 2u) << log;
    EXPECT_NE(log.find("> 550"), std::string::npos) << log;
    EXPECT_NE(log.find("> 226 sent"), std::string::npos) << log;
}

} // namespace
} // namespace xfer::test
