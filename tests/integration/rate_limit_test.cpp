// MaxBytesPerSecond against real servers: capped files arrive whole with the
// usual notifications in every route, and a cancel of a file the cap holds
// back ends it at once, not when its data would have ended. The rate itself
// is the bench's figure, never asserted here.
#include "integration/engine_test.h"
#include "support/registry.h"

namespace xfer::test {
namespace {

using Messages = std::vector<XferMessage>;

class RateLimited : public EngineTest, public testing::WithParamInterface<Route> {
protected:
    std::unique_ptr<TestServer> server;

    void Start() {
        server = std::make_unique<TestServer>(PlainServer(GetParam()), servedUnix);
        ASSERT_TRUE(server->ok()) << server->error();
        ASSERT_NO_FATAL_FAILURE(LoadRoute(GetParam(), server->port(), server->user(), server->password()));
        ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    }
    // What FILE_STARTED announces for a file of `size` on this route.
    int Announced(size_t size) const { return GetParam() == Route::Url ? 15000 : static_cast<int>(size); }
};

// Two files at 400,000 bytes a second (about a second in all), with 64 KiB
// blocks so that the pacer, not the block, sizes the reads: each arrives
// byte for byte, with the exact notifications, the second paced afresh.
TEST_P(RateLimited, CappedFilesArriveWholeWithTheirNotifications) {
    const std::string first = Serve("first.bin", 300000, 3);
    const std::string second = Serve("second.bin", 100001, 4);
    connection_options::SetNumber("MaxBytesPerSecond", 400000);
    connection_options::SetNumber("BlockSize", 65536);
    ASSERT_NO_FATAL_FAILURE(Start());

    EXPECT_EQ(library->AddFile("first.bin", 1, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->AddFile("second.bin", 2, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK);
    ASSERT_TRUE(window.PumpUntilCount(XFER_MSG_FILE_DONE, 2));
    ExpectBatch(window.messages(), {{1, Announced(300000), 300000}, {2, Announced(100001), 100001}});
    std::string got;
    EXPECT_TRUE(ReadBytes(LocalFile("first.bin"), got) && got == first) << "first.bin differs";
    EXPECT_TRUE(ReadBytes(LocalFile("second.bin"), got) && got == second) << "second.bin differs";
    library->Close();
}

// 200 KB at 4096 bytes a second would take 50 s. The cancel comes from the
// window procedure at the first progress message, while the worker waits out
// its pace: the file ends within moments, at most one more block is reported,
// and no partial file stays.
constexpr size_t kHeldBackSize = 200000;
constexpr DWORD kFarFromTheEndMs = 10000;

TEST_P(RateLimited, ACancelEndsAHeldBackFileAtOnce) {
    Serve("held.bin", kHeldBackSize, 5);
    connection_options::SetNumber("MaxBytesPerSecond", 4096);
    ASSERT_NO_FATAL_FAILURE(Start());

    DWORD cancelledAt = 0;
    size_t progressAtCancel = 0;
    size_t progress = 0;
    window.onMessage = [&](const XferMessage &m) {
        if (m.message != XFER_MSG_FILE_PROGRESS) return;
        ++progress;
        if (cancelledAt != 0) return;
        progressAtCancel = progress;
        cancelledAt = GetTickCount();
        library->Cancel();
    };
    EXPECT_EQ(library->AddFile("held.bin", 9, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_E_CANCELLED);
    const DWORD ended = GetTickCount();
    ASSERT_NE(cancelledAt, 0u) << Describe(window.messages());
    EXPECT_LT(ended - cancelledAt, kFarFromTheEndMs) << "the cancel waited for the paced data";
    window.PumpUntilCount(XFER_MSG_FILE_FAILED, 2, 2000);
    EXPECT_LE(progress - progressAtCancel, 1u) << Describe(window.messages());
    EXPECT_EQ(WithoutProgress(window.messages()),
              (Messages{{XFER_MSG_FILE_STARTED, 9, Announced(kHeldBackSize)},
                        {XFER_MSG_FILE_FAILED, XFER_E_CANCELLED, 9},
                        {XFER_MSG_FILE_FAILED, XFER_E_CANCELLED, 0}}))
        << Describe(window.messages());
    EXPECT_FALSE(FileExists(LocalFile("held.bin"))) << "a partial file was left";
    library->Close();
    EXPECT_EQ(State(), XFER_STATE_CLOSED);
}

INSTANTIATE_TEST_SUITE_P(Routes, RateLimited, testing::Values(Route::Ftp, Route::Url, Route::Second), RouteName);

} // namespace
} // namespace xfer::test
