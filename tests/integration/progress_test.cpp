// What a host receives while a file arrives: progress messages coalesced to
// a pace (or one per block when ProgressInterval is 0), ending with the
// file's size, in every block size; and a cancel that ends a file whose
// server trickles its data long before that data would have ended.
#include "integration/engine_test.h"
#include "support/fault_server.h"

namespace xfer::test {
namespace {

using Messages = std::vector<XferMessage>;

struct PaceCase {
    const char *name;
    Route route;
    size_t size;
    int progressInterval; // -1: not stored
    int blockSize;        // -1: not stored
    size_t most;          // progress messages, at most
    size_t largestStep;   // bytes between two messages, at most; 0: any
};

std::ostream &operator<<(std::ostream &os, const PaceCase &c) { return os << c.name; }

class ProgressPace : public EngineTest, public testing::WithParamInterface<PaceCase> {};

TEST_P(ProgressPace, FollowsTheOptionsAndEndsWithTheSize) {
    const PaceCase &c = GetParam();
    const std::string content = Serve("big.bin", c.size, 5);
    if (c.progressInterval >= 0) connection_options::SetNumber("ProgressInterval", c.progressInterval);
    if (c.blockSize >= 0) connection_options::SetNumber("BlockSize", c.blockSize);
    TestServer server(PlainServer(c.route), servedUnix);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_NO_FATAL_FAILURE(LoadRoute(c.route, server.port(), server.user(), server.password()));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());

    EXPECT_EQ(library->AddFile("big.bin", 3, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK);
    // Messages posted during the wait may still be queued: taken before looking.
    ASSERT_TRUE(window.PumpUntilCount(XFER_MSG_FILE_DONE, 1));
    // The listed size, or the Content-Length the HTTP server sends.
    const int started = static_cast<int>(c.size);
    ExpectBatch(window.messages(), {{3, started, c.size}});
    const std::vector<XferMessage> progress = Only(window.messages(), XFER_MSG_FILE_PROGRESS);
    if (c.most != 0) {
        EXPECT_LE(progress.size(), c.most);
    }
    if (c.largestStep != 0) {
        // Every block's total was posted: no step is larger than a block.
        size_t previous = 0;
        for (const XferMessage &m : progress) {
            const size_t total = static_cast<unsigned>(m.lParam);
            ASSERT_LE(total - previous, c.largestStep) << "a block's total was not posted";
            previous = total;
        }
    }
    std::string got;
    EXPECT_TRUE(ReadBytes(LocalFile("big.bin"), got) && got == content) << "the file differs";
}

constexpr size_t kTenMegabytes = 10u << 20;
constexpr size_t kTwoMegabytes = 2u << 20;

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressPace,
    testing::Values(
        // 5,120 blocks; at the default pace of one message per 50 ms a file
        // would have to crawl for a tenth of them to be posted.
        PaceCase{"FtpDefaults", Route::Ftp, kTenMegabytes, -1, -1, kTenMegabytes / 2048 / 10, 0},
        PaceCase{"HttpDefaults", Route::Second, kTenMegabytes, -1, -1, kTenMegabytes / 2048 / 10, 0},
        // The form of old: one message per 2048-byte block.
        PaceCase{"FtpEveryBlock", Route::Ftp, kTwoMegabytes, 0, -1, 0, 2048},
        PaceCase{"HttpEveryBlock", Route::Second, kTwoMegabytes, 0, -1, 0, 2048},
        PaceCase{"FtpEvery64KiBBlock", Route::Ftp, kTwoMegabytes, 0, 65536, 0, 65536},
        PaceCase{"HttpLargestBlocks", Route::Second, kTenMegabytes, -1, 1048576, kTenMegabytes / 2048 / 10, 0},
        // Out of bounds: 2048-byte blocks.
        PaceCase{"FtpBlockSizeTooLarge", Route::Ftp, kTwoMegabytes, 0, 1048577, 0, 2048}),
    [](const testing::TestParamInfo<PaceCase> &info) { return std::string(info.param.name); });

// --- A cancel against a server that trickles its data -----------------------

// 100 bytes at one byte per 0.3 s: the body would take 30 s.
constexpr size_t kTrickledSize = 100;
constexpr DWORD kFarFromTheEndMs = 10000;

class TrickleCancel : public EngineTest, public testing::WithParamInterface<Route> {};

TEST_P(TrickleCancel, EndsTheFileLongBeforeItsDataWouldEnd) {
    Serve("slow.bin", kTrickledSize, 6);
    std::unique_ptr<FaultServer> ftp;
    std::unique_ptr<TestServer> http;
    if (GetParam() == Route::Ftp) {
        ftp = std::make_unique<FaultServer>("trickle", servedUnix);
        ASSERT_TRUE(ftp->ok()) << ftp->error();
        ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Ftp, ftp->port(), FaultServer::kUser, FaultServer::kPassword));
    } else {
        http = std::make_unique<TestServer>(ServerKind::OddHttp, servedUnix);
        ASSERT_TRUE(http->ok()) << http->error();
        ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Second, http->port(), "ann", "pw", "/trickle"));
    }
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());

    // The cancel comes from the window procedure once the data flows.
    DWORD cancelledAt = 0;
    window.onMessage = [&](const XferMessage &m) {
        if (m.message == XFER_MSG_FILE_STARTED && cancelledAt == 0) {
            cancelledAt = GetTickCount();
            library->Cancel();
        }
    };
    EXPECT_EQ(library->AddFile("slow.bin", 9, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_E_CANCELLED);
    const DWORD ended = GetTickCount();
    ASSERT_NE(cancelledAt, 0u) << Describe(window.messages());
    EXPECT_LT(ended - cancelledAt, kFarFromTheEndMs) << "the cancel waited for the data";
    EXPECT_FALSE(FileExists(LocalFile("slow.bin"))) << "a partial file was left";
    window.PumpUntilCount(XFER_MSG_FILE_FAILED, 2, 2000);
    EXPECT_EQ(WithoutProgress(window.messages()),
              (Messages{{XFER_MSG_FILE_STARTED, 9, static_cast<int>(kTrickledSize)},
                        {XFER_MSG_FILE_FAILED, XFER_E_CANCELLED, 9},
                        {XFER_MSG_FILE_FAILED, XFER_E_CANCELLED, 0}}))
        << Describe(window.messages());
    library->Close();
    EXPECT_EQ(State(), XFER_STATE_CLOSED);
}

INSTANTIATE_TEST_SUITE_P(Routes, TrickleCancel, testing::Values(Route::Ftp, Route::Second), RouteName);

// --- A burst, then a stall ---------------------------------------------------

struct StallCase {
    const char *name;
    Route route;
    bool sizeKnown; // what XferGetFileInfo says of the announced size
};

std::ostream &operator<<(std::ostream &os, const StallCase &c) { return os << c.name; }

class BurstThenStall : public EngineTest, public testing::WithParamInterface<StallCase> {};

// Half of a file comes at once, then nothing: the host sees that half within
// one interval, though the worker sits in a read that does not return, and
// XferGetFileInfo tells the same total in full.
TEST_P(BurstThenStall, ShowsTheBurstWithinOneInterval) {
    const StallCase &c = GetParam();
    constexpr size_t kSize = 100000;
    constexpr DWORD kInterval = 400;
    Serve("burst.bin", kSize, 13);
    connection_options::SetNumber("ProgressInterval", kInterval);
    StallingServer server;
    ASSERT_NO_FATAL_FAILURE(LoadStallingServer(c.route, server));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());

    DWORD startedAt = 0;
    window.onMessage = [&](const XferMessage &m) {
        if (m.message == XFER_MSG_FILE_STARTED) startedAt = GetTickCount();
    };
    EXPECT_EQ(library->AddFile("burst.bin", 5, localWin.c_str()), XFER_OK);
    const auto burstShown = [&] {
        for (const XferMessage &m : window.messages()) {
            if (m.message == XFER_MSG_FILE_PROGRESS && m.lParam == static_cast<LPARAM>(kSize / 2)) return true;
        }
        return false;
    };
    // The burst takes a moment to come; from the start, at most an interval
    // and a margin for a loaded machine.
    EXPECT_TRUE(window.PumpUntil(burstShown, 10000)) << Describe(window.messages());
    const DWORD shownAt = GetTickCount();
    ASSERT_NE(startedAt, 0u) << Describe(window.messages());
    EXPECT_LT(shownAt - startedAt, kInterval + 2000) << "the burst's total was held back";

    int result = 0;
    const XFER_FILE_INFO info = library->FileInfo(5, &result);
    EXPECT_EQ(result, XFER_OK);
    EXPECT_EQ(info.tag, 5);
    EXPECT_EQ(info.received, kSize / 2);
    EXPECT_EQ(info.expectedKnown != FALSE, c.sizeKnown);
    if (c.sizeKnown) {
        EXPECT_EQ(info.expected, kSize);
    }
    EXPECT_EQ(info.resumedFrom, 0u);
    window.onMessage = nullptr;
    library->Close();
}

INSTANTIATE_TEST_SUITE_P(Routes, BurstThenStall,
                         testing::Values(StallCase{"FtpMode", Route::Ftp, true},
                                         // An ftp:// request announces no size.
                                         StallCase{"UrlMode", Route::Url, false},
                                         StallCase{"SecondMode", Route::Second, true}),
                         [](const testing::TestParamInfo<StallCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace xfer::test
