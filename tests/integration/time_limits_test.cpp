// StallTimeout against servers that send part of a file and then nothing,
// without closing: the library's own watch ends the file with a time-out.
// (That Retries then tries it again, where the platform gives the read back
// as its request is closed, is tested on the faked platform: Wine does not.)
#include "integration/engine_test.h"

namespace xfer::test {
namespace {

constexpr DWORD kStallLimit = 1500;
constexpr size_t kSize = 100000;

struct StallCase {
    const char *name;
    Route route;
};

class StallTimeout : public EngineTest, public testing::WithParamInterface<StallCase> {
protected:
    StallingServer server;

    // Serves half of stall.bin and then nothing, the option set in code.
    void StartStallingServer(Route route) {
        Serve("stall.bin", kSize, 17);
        ASSERT_NO_FATAL_FAILURE(LoadStallingServer(route, server));
        ASSERT_EQ(library->SetOption(XFER_VALUE_STALL_TIMEOUT, kStallLimit), XFER_OK);
        ASSERT_EQ(library->SetOption(XFER_VALUE_PROGRESS_INTERVAL, 0), XFER_OK);
    }
};

// The half that came is the last data: from its progress message to the
// file's failure, the limit and at most a second more.
TEST_P(StallTimeout, EndsAFileThatStopsReceivingWithAReadFailure) {
    ASSERT_NO_FATAL_FAILURE(StartStallingServer(GetParam().route));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    DWORD lastDataAt = 0;
    window.onMessage = [&](const XferMessage &m) {
        if (m.message == XFER_MSG_FILE_PROGRESS) lastDataAt = GetTickCount();
    };
    const DWORD queuedAt = GetTickCount();
    EXPECT_EQ(library->AddFile("stall.bin", 3, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_E_READ) << Describe(window.messages());
    const DWORD endedAt = GetTickCount();
    window.onMessage = nullptr;
    ASSERT_NE(lastDataAt, 0u) << Describe(window.messages());
    std::printf("%s: stalled after %lu ms of data, ended %lu ms after the last block\n", GetParam().name,
                static_cast<unsigned long>(lastDataAt - queuedAt), static_cast<unsigned long>(endedAt - lastDataAt));
    EXPECT_GE(endedAt - lastDataAt, kStallLimit - 200) << "ended before the limit";
    EXPECT_LE(endedAt - lastDataAt, kStallLimit + 1000);
    EXPECT_EQ(library->GetLastError(), 12002u) << "ERROR_INTERNET_TIMEOUT";
    EXPECT_EQ(library->LastResponse(), "");
    EXPECT_EQ(window.Count(XFER_MSG_FILE_DONE), 0u);
    EXPECT_FALSE(FileExists(LocalFile("stall.bin"))) << "the partial file stays";
    library->Close();
}

INSTANTIATE_TEST_SUITE_P(Routes, StallTimeout,
                         testing::Values(StallCase{"FtpMode", Route::Ftp}, StallCase{"UrlMode", Route::Url},
                                         StallCase{"SecondMode", Route::Second}),
                         [](const testing::TestParamInfo<StallCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace xfer::test
