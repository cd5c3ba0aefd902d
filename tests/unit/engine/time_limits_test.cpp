// The time limits on a scripted platform: ReceiveTimeout and ConnectTimeout
// as the platform's options, and StallTimeout's watch over a read that waits
// on a server that sends nothing, where closing the request ends the read (as
// WinINet's does on Windows).
#include <algorithm>
#include <string>

#include "support/wininet_fake.h"

namespace xfer::test {
namespace {

std::string Dword(DWORD value) { return std::string(reinterpret_cast<const char *>(&value), sizeof value); }

TEST(TimeLimits, ReachThePlatformAsItsOptions) {
    struct Case {
        const char *label;
        DWORD receive, connect;
        std::vector<std::pair<DWORD, std::string>> options;
    } cases[] = {
        {"the defaults: the platform's connect time-out is left alone", 180000, 0, {}},
        {"both set", 45000, 7000, {{INTERNET_OPTION_CONNECT_TIMEOUT, Dword(7000)}}},
        {"the bounds", 3600000, 1000, {{INTERNET_OPTION_CONNECT_TIMEOUT, Dword(1000)}}},
    };
    for (const Case &c : cases) {
        for (int ftpMode : {0, 1}) {
            SCOPED_TRACE(std::string(c.label) + (ftpMode ? ", FTP mode" : ", URL mode"));
            FakePlatform fake;
            EngineUnderTest t(ftpMode);
            t.options.receiveTimeout = c.receive;
            t.options.connectTimeout = c.connect;
            const std::string dir = FreshDirectory(std::string("limits-") + std::to_string(c.receive));
            ASSERT_EQ(t.engine.Open(kHostWindow, "main", 1, UnitSettings()), XFER_OK);
            ASSERT_EQ(t.engine.AddFile("a.bin", 1, dir.c_str()), XFER_OK);
            t.engine.Close();
            // On the session, before any connection; the receive time-outs on each request.
            EXPECT_EQ(fake.script.options, c.options);
            const std::vector<std::pair<DWORD, DWORD>> timeouts = {{INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, c.receive},
                                                                   {INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT, c.receive},
                                                                   {INTERNET_OPTION_CONTROL_SEND_TIMEOUT, c.receive}};
            EXPECT_EQ(fake.script.timeouts, timeouts);
        }
    }
}

class StallWatch : public testing::Test {
protected:
    FakePlatform fake;
    EngineUnderTest t{1};

    // Opens with StallTimeout 1000 and Retries as given, and fetches a file
    // whose every read waits; XferWaitAll's code, and how long it took.
    int FetchStalled(DWORD retries, DWORD *took) {
        fake.script.blockRead = true;
        t.options.stallTimeout = 1000;
        t.options.retries = retries;
        t.options.retryDelay = 10;
        const std::string dir = FreshDirectory("stall-watch");
        EXPECT_EQ(t.engine.Open(kHostWindow, "main", 0, UnitSettings()), XFER_OK);
        EXPECT_TRUE(WaitForState(t.engine, XFER_STATE_IDLE));
        const DWORD start = GetTickCount();
        EXPECT_EQ(t.engine.AddFile("stall.bin", 9, dir.c_str()), XFER_OK);
        const int result = t.engine.WaitAll();
        *took = GetTickCount() - start;
        EXPECT_FALSE(FileExists(dir + "\\stall.bin"));
        return result;
    }
};

// The worker gets its read back and gives the verdict itself, with a time-out
// as the detail and no reply.
TEST_F(StallWatch, EndsTheReadAndTheFileFailsAsTimedOut) {
    DWORD took = 0;
    EXPECT_EQ(FetchStalled(0, &took), XFER_E_READ);
    EXPECT_GE(took, 1000u);
    EXPECT_LE(took, 2000u);
    EXPECT_EQ(t.engine.DetailError(), DWORD{ERROR_INTERNET_TIMEOUT});
    EXPECT_EQ(t.engine.CopyResponse(nullptr, 0), 0);
    const std::vector<Posted> messages = fake.Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), Msg(XFER_MSG_FILE_FAILED, XFER_E_READ, 9)), messages.end());
    EXPECT_EQ(fake.script.ftpOpenCalls, 1);
}

// A stall is transient: the file is asked for once more.
TEST_F(StallWatch, IsTriedAgainWithRetries) {
    DWORD took = 0;
    EXPECT_EQ(FetchStalled(1, &took), XFER_E_READ);
    EXPECT_EQ(fake.script.ftpOpenCalls, 2);
    EXPECT_EQ(fake.script.connectCalls.load(), 2) << "each retry of FTP mode connects again";
}

// A cancel still ends the wait at once, long before the watch would.
TEST_F(StallWatch, ACancelStillEndsTheReadAtOnce) {
    fake.script.blockRead = true;
    t.options.stallTimeout = 3600000;
    const std::string dir = FreshDirectory("stall-cancel");
    ASSERT_EQ(t.engine.Open(kHostWindow, "main", 0, UnitSettings()), XFER_OK);
    ASSERT_TRUE(WaitForState(t.engine, XFER_STATE_IDLE));
    ASSERT_EQ(t.engine.AddFile("stall.bin", 9, dir.c_str()), XFER_OK);
    ASSERT_TRUE(WaitForState(t.engine, XFER_STATE_RECEIVING));
    const DWORD start = GetTickCount();
    t.engine.Cancel();
    EXPECT_EQ(t.engine.WaitAll(), XFER_E_CANCELLED);
    EXPECT_LT(GetTickCount() - start, 1000u);
}

} // namespace
} // namespace xfer::test
