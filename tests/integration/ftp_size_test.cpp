// FTP mode takes a file's size from a SIZE reply in binary mode, without a
// listing, where the server has SIZE (pyftpdlib refuses it in ASCII mode,
// vsftpd does not), and from the listing where it has not; the host sees
// the same sizes either way.
#include "integration/engine_test.h"
#include "support/fault_server.h"

namespace xfer::test {
namespace {

// How many commands starting with `command` the server's log shows.
size_t CountCommands(const std::string &log, const std::string &command) {
    size_t n = 0;
    for (const std::string &marker : {"<- " + command, "\"" + command, "< " + command}) {
        for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) ++n;
    }
    return n;
}

class FtpSizeSource : public EngineTest, public testing::WithParamInterface<ServerKind> {};

// Two files in one session and one in the next: three SIZE replies, no
// listing. A session that kept the last one's binary mode would send its
// first SIZE in ASCII mode, which pyftpdlib refuses (and a listing shows).
TEST_P(FtpSizeSource, IsOneSizeReplyPerFileInEverySession) {
    const std::string first = Serve("first.bin", 10000, 1);
    const std::string third = Serve("third.bin", 70001, 3);
    Serve("empty.bin", 0, 2);
    TestServer server(GetParam(), servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Ftp, server.port(), server.user(), server.password()));

    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    EXPECT_EQ(library->AddFile("first.bin", 1, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->AddFile("empty.bin", 2, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK);
    window.PumpUntilCount(XFER_MSG_FILE_DONE, 2);
    library->Close();
    ExpectBatch(window.messages(), {{1, 10000, 10000}, {2, 0, 0}});
    window.Clear();
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    EXPECT_EQ(library->AddFile("third.bin", 3, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK);
    window.PumpUntilCount(XFER_MSG_FILE_DONE, 1);
    library->Close();
    ExpectBatch(window.messages(), {{3, 70001, 70001}});

    std::string got;
    EXPECT_TRUE(ReadBytes(LocalFile("first.bin"), got) && got == first);
    EXPECT_TRUE(ReadBytes(LocalFile("third.bin"), got) && got == third);
    const std::string log = server.Log();
    EXPECT_EQ(CountCommands(log, "SIZE"), 3u) << log;
    EXPECT_EQ(CountCommands(log, "LIST"), 0u) << log;
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpSizeSource, testing::Values(ServerKind::Ftp, ServerKind::Vsftpd),
                         [](const testing::TestParamInfo<ServerKind> &info) {
                             return std::string(ServerKindName(info.param));
                         });

// A server without SIZE: asked once, then every file is listed, and the
// listed sizes travel as before.
TEST_F(EngineTest, AServerWithoutSizeListsEveryFile) {
    const std::string a = Serve("a.bin", 9000, 4);
    const std::string b = Serve("b.bin", 3, 5);
    FaultServer server("no-size", servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Ftp, server.port(), FaultServer::kUser, FaultServer::kPassword));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());

    EXPECT_EQ(library->AddFile("a.bin", 1, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->AddFile("b.bin", 2, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK) << server.Log();
    window.PumpUntilCount(XFER_MSG_FILE_DONE, 2);
    ExpectBatch(window.messages(), {{1, 9000, 9000}, {2, 3, 3}});
    std::string got;
    EXPECT_TRUE(ReadBytes(LocalFile("a.bin"), got) && got == a);
    EXPECT_TRUE(ReadBytes(LocalFile("b.bin"), got) && got == b);
    const std::string log = server.Log();
    EXPECT_EQ(CountCommands(log, "SIZE"), 1u) << log;
    EXPECT_EQ(CountCommands(log, "LIST"), 2u) << log;
}

} // namespace
} // namespace xfer::test
