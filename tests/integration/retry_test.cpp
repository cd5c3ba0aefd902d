// Retries against real servers on 127.0.0.1: a server that fails the first
// tries of a file and then heals gives the file once Retries reaches past
// them, and the last try's failure when it does not; a failure that cannot
// heal is tried once; a cancel or a close during the wait before a retry
// ends the file at once; in FTP mode each retry comes over a new connection.
#include "integration/engine_test.h"

#include <wininet.h>

#include "support/fault_server.h"

namespace xfer::test {
namespace {

using Messages = std::vector<XferMessage>;

constexpr size_t kServedSize = 30000;
constexpr DWORD kShortDelay = 50;

struct RetryCase {
    const char *name;
    const char *serverPath; // the requests go to serverPath + "/a.bin"
    DWORD retries;
    bool sync;
    int result;
    size_t requests; // GETs the server saw
    size_t started;  // FILE_STARTED messages: one per try that reached the data
    DWORD lastError; // XferGetLastError after a failure
};

std::ostream &operator<<(std::ostream &os, const RetryCase &c) { return os << c.name; }

class Retried : public EngineTest, public testing::WithParamInterface<RetryCase> {};

TEST_P(Retried, GivesTheFileOrTheLastTrysFailure) {
    const RetryCase &c = GetParam();
    const std::string served = Serve("a.bin", kServedSize, 5);
    TestServer odd(ServerKind::OddHttp, servedUnix);
    ASSERT_TRUE(odd.ok()) << odd.error();
    connection_options::SetNumber(XFER_VALUE_RETRIES, c.retries);
    connection_options::SetNumber(XFER_VALUE_RETRY_DELAY, kShortDelay);
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Second, odd.port(), "ann", "pw", c.serverPath));

    int result = 0;
    if (c.sync) {
        ASSERT_EQ(Open(true), XFER_OK);
        window.Pump(20);
        window.Clear();
        result = library->AddFile("a.bin", 7, localWin.c_str());
    } else {
        ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
        EXPECT_EQ(library->AddFile("a.bin", 7, localWin.c_str()), XFER_OK);
        result = library->WaitAll();
    }
    const std::string log = odd.Log();
    EXPECT_EQ(result, c.result) << log;
    EXPECT_EQ(Occurrences(log, std::string("< GET ") + c.serverPath + "/a.bin"), c.requests) << log;

    window.PumpUntilCount(c.result == XFER_OK ? XFER_MSG_FILE_DONE : XFER_MSG_FILE_FAILED, 1);
    window.Pump(100);
    const Messages &messages = window.messages();
    EXPECT_EQ(Only(messages, XFER_MSG_FILE_STARTED).size(), c.started) << Describe(messages);
    std::string got;
    if (c.result == XFER_OK) {
        EXPECT_TRUE(ReadBytes(LocalFile("a.bin"), got) && got == served) << got.size() << " bytes";
        EXPECT_EQ(Only(messages, XFER_MSG_FILE_FAILED), Messages{}) << "no failure for a try that was retried";
        // The last try's messages are a whole file's.
        size_t last = 0;
        for (size_t i = 0; i < messages.size(); ++i) {
            if (messages[i].message == XFER_MSG_FILE_STARTED) last = i;
        }
        ExpectBatch(Messages(messages.begin() + static_cast<long>(last), messages.end()),
                    {{7, static_cast<int>(kServedSize), kServedSize}});
    } else {
        EXPECT_FALSE(FileExists(LocalFile("a.bin")));
        // One failure for the file, the last try's, and its detail.
        Messages failed = {{XFER_MSG_FILE_FAILED, c.result, 7}};
        if (!c.sync) failed.push_back({XFER_MSG_FILE_FAILED, c.result, 0});
        EXPECT_EQ(Only(messages, XFER_MSG_FILE_FAILED), failed) << Describe(messages);
        EXPECT_EQ(library->GetLastError(), c.lastError) << library->LastResponse();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Server, Retried,
    testing::Values(
        // 503, twice: the file with three retries, the last 503 with one,
        // the first with none (as without the option).
        RetryCase{"BusyTwiceThreeRetries", "/busy/2", 3, false, XFER_OK, 3, 1, 0},
        RetryCase{"BusyTwiceOneRetry", "/busy/2", 1, false, XFER_E_REMOTE_FILE, 2, 0, 503},
        RetryCase{"BusyOnceNoRetries", "/busy/1", 0, false, XFER_E_REMOTE_FILE, 1, 0, 503},
        // Cut halfway through the body, twice: STARTED again for each try.
        RetryCase{"CutTwiceThreeRetries", "/cut/2", 3, false, XFER_OK, 3, 3, 0},
        RetryCase{"CutTwiceOneRetry", "/cut/2", 1, false, XFER_E_READ, 2, 2, ERROR_HANDLE_EOF},
        // The synchronous call returns once the last try is over.
        RetryCase{"BusyTwiceThreeRetriesSync", "/busy/2", 3, true, XFER_OK, 3, 1, 0},
        RetryCase{"BusyTwiceOneRetrySync", "/busy/2", 1, true, XFER_E_REMOTE_FILE, 2, 0, 503},
        // A 404 cannot heal: one request, whatever Retries says.
        RetryCase{"NotFoundIsTriedOnce", "/gone", 3, false, XFER_E_REMOTE_FILE, 1, 0, 404}),
    [](const testing::TestParamInfo<RetryCase> &info) { return std::string(info.param.name); });

// The wait before a retry (30 s here) ends as soon as the host cancels or
// closes: the worker reports the file cancelled itself, long before the
// wait would have run out.
enum class Stop { Cancel, Close };

class StoppedDuringTheWait : public EngineTest, public testing::WithParamInterface<Stop> {};

TEST_P(StoppedDuringTheWait, EndsTheFileAtOnce) {
    Serve("a.bin", kServedSize, 5);
    TestServer odd(ServerKind::OddHttp, servedUnix);
    ASSERT_TRUE(odd.ok()) << odd.error();
    connection_options::SetNumber(XFER_VALUE_RETRIES, 2);
    connection_options::SetNumber(XFER_VALUE_RETRY_DELAY, 30000);
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Second, odd.port(), "ann", "pw", "/busy/5"));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    EXPECT_EQ(library->AddFile("a.bin", 7, localWin.c_str()), XFER_OK);
    // The first try fails at once; then the worker waits.
    ASSERT_TRUE(window.PumpUntil([&] { return Occurrences(odd.Log(), "< GET /busy/5/a.bin") == 1; }, 10000))
        << odd.Log();
    window.Pump(500);

    const DWORD before = GetTickCount();
    if (GetParam() == Stop::Cancel) {
        library->Cancel();
    } else {
        library->Close();
    }
    // Only the worker posts the file's own outcome, and only once its wait
    // is over; a worker that had to be ended by force posts nothing.
    EXPECT_TRUE(window.PumpUntil([&] { return window.Count(XFER_MSG_FILE_FAILED) > 0; }, 10000))
        << Describe(window.messages());
    EXPECT_LT(GetTickCount() - before, 10000u) << "the wait before the retry held the stop";
    EXPECT_EQ(Only(window.messages(), XFER_MSG_FILE_FAILED), (Messages{{XFER_MSG_FILE_FAILED, XFER_E_CANCELLED, 7}}))
        << Describe(window.messages());
    if (GetParam() == Stop::Cancel) {
        EXPECT_EQ(library->WaitAll(), XFER_E_CANCELLED);
        library->Close();
    }
    EXPECT_EQ(Occurrences(odd.Log(), "< GET /busy/5/a.bin"), 1u) << odd.Log();
    EXPECT_EQ(State(), XFER_STATE_CLOSED);
}

INSTANTIATE_TEST_SUITE_P(Host, StoppedDuringTheWait, testing::Values(Stop::Cancel, Stop::Close),
                         [](const testing::TestParamInfo<Stop> &info) {
                             return std::string(info.param == Stop::Cancel ? "XferCancel" : "XferClose");
                         });

// FTP mode: a server that cuts every transfer. Each retry logs in again
// over a new connection (the old one may be the one that was lost) and asks
// for the file again; after the last, the file fails with the read's code.
TEST_F(EngineTest, FtpModeRetriesOverANewConnection) {
    Serve("big.bin", 200000, 3);
    FaultServer server("cut", servedUnix, 70000);
    ASSERT_TRUE(server.ok()) << server.error();
    connection_options::SetNumber(XFER_VALUE_RETRIES, 2);
    connection_options::SetNumber(XFER_VALUE_RETRY_DELAY, kShortDelay);
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Ftp, server.port(), FaultServer::kUser, FaultServer::kPassword));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());

    EXPECT_EQ(library->AddFile("big.bin", 81, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_E_READ) << server.Log();
    const std::string log = server.Log();
    EXPECT_EQ(Occurrences(log, "< RETR big.bin"), 3u) << log;
    EXPECT_EQ(Occurrences(log, "< USER "), 3u) << log;
    window.PumpUntilCount(XFER_MSG_FILE_FAILED, 2);
    EXPECT_EQ(Only(window.messages(), XFER_MSG_FILE_STARTED).size(), 3u) << Describe(window.messages());
    EXPECT_EQ(Only(window.messages(), XFER_MSG_FILE_FAILED),
              (Messages{{XFER_MSG_FILE_FAILED, XFER_E_READ, 81}, {XFER_MSG_FILE_FAILED, XFER_E_READ, 0}}))
        << Describe(window.messages());
    EXPECT_FALSE(FileExists(LocalFile("big.bin")));
}

} // namespace
} // namespace xfer::test
