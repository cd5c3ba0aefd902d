// The second mode against an HTTP server that misbehaves on purpose
// (tests/fixtures/http_misbehave.py): a body that ends short of what was
// announced, or whose end cannot be told from a cut, never passes for the
// file; chunks frame a body whatever length comes beside them, and lengths
// that disagree fail it; redirects are followed only within their scheme and
// a bounded number of times, and the credentials of the settings reach no
// other server than the configured one.
#include "integration/engine_test.h"

#include <wininet.h>

namespace xfer::test {
namespace {

using Messages = std::vector<XferMessage>;

constexpr const char *kOlder = "the older a.bin";
constexpr size_t kServedSize = 30000;

enum class Left { Fetched, Older, Nothing };

struct OddCase {
    const char *name;
    const char *serverPath; // after the host in the server text; the request is serverPath + "/a.bin"
    int result;
    Left left;
    size_t stored; // bytes of the served file that make up the fetched one
    int started;   // lParam of FILE_STARTED: the Content-Length's low 32 bits, 15000 without one
};

std::ostream &operator<<(std::ostream &os, const OddCase &c) { return os << c.name; }

class HttpIntegrity : public EngineTest {
protected:
    // Fetches a.bin over the second mode from `server` (the settings' server
    // text), as user "ann" with password "pw", and returns XferWaitAll's code.
    int Fetch(unsigned short port, const std::string &server) {
        UseRoute(Route::Second, port);
        return FetchAsAnn(server);
    }

    void ExpectLeft(Left left, const std::string &served, size_t stored) {
        std::string got;
        const bool there = ReadBytes(LocalFile("a.bin"), got);
        switch (left) {
        case Left::Fetched:
            EXPECT_TRUE(there && got == served.substr(0, stored))
                << got.size() << " bytes, not the first " << stored << " served";
            break;
        case Left::Older: EXPECT_TRUE(there && got == kOlder) << "the older copy is gone"; break;
        case Left::Nothing: EXPECT_FALSE(there) << "a partial file of " << got.size() << " bytes was left"; break;
        }
    }
};

class OddBodies : public HttpIntegrity, public testing::WithParamInterface<OddCase> {};

TEST_P(OddBodies, EndWithTheirCodeAndKeepOnlyAWholeFile) {
    const OddCase &c = GetParam();
    const std::string served = Serve("a.bin", kServedSize, 3);
    ASSERT_TRUE(WriteBytes(LocalFile("a.bin"), kOlder));
    TestServer odd(ServerKind::OddHttp, servedUnix);
    ASSERT_TRUE(odd.ok()) << odd.error();

    const int result = Fetch(odd.port(), std::string("127.0.0.1") + c.serverPath);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(result, c.result) << odd.Log();
    ExpectLeft(c.left, served, c.stored);
    if (c.result == XFER_OK) {
        window.PumpUntilCount(XFER_MSG_FILE_DONE, 1);
        ExpectBatch(window.messages(), {{7, c.started, c.stored}});
    } else {
        window.PumpUntilCount(XFER_MSG_FILE_FAILED, 2);
        Messages expected = {{XFER_MSG_FILE_FAILED, c.result, 7}, {XFER_MSG_FILE_FAILED, c.result, 0}};
        if (c.left == Left::Nothing) expected.insert(expected.begin(), {XFER_MSG_FILE_STARTED, 7, c.started});
        EXPECT_EQ(WithoutProgress(window.messages()), expected) << Describe(window.messages());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Server, OddBodies,
    testing::Values(OddCase{"Behaves", "/plain", XFER_OK, Left::Fetched, kServedSize, kServedSize},
                    // Ends short of a length beyond 4 GiB whose low 32 bits are
                    // just what came (2^32 + 30000). The disk here has room for it.
                    OddCase{"ShortOfALengthBeyond4GiB", "/length/4294997296", XFER_E_READ, Left::Nothing, 0, 30000},
                    OddCase{"ShortOfAnotherLengthBeyond4GiB", "/length/4295000000", XFER_E_READ, Left::Nothing, 0,
                            32704},
                    OddCase{"ShortOfItsLength", "/length/30001", XFER_E_READ, Left::Nothing, 0, 30001},
                    // 1000 announced, 30000 sent: the body is the first 1000.
                    OddCase{"MoreThanItsLength", "/length/1000", XFER_OK, Left::Fetched, 1000, 1000},
                    OddCase{"LengthThatIsNoNumber", "/length/12abc", XFER_E_REMOTE_FILE, Left::Older, 0, 0},
                    // 2^50 bytes announced, nothing sent: no disk has room for it,
                    // and that is known before the older copy is touched.
                    OddCase{"LengthBeyondAnyFreeSpace", "/announce/1125899906842624", XFER_E_DISK_FULL, Left::Older, 0,
                            0},
                    // A whole chunked body arrives whole, its size unknown. (One cut
                    // inside a chunk ends through WinINet exactly as a whole one: not
                    // tested, as nothing the library can see tells the two apart.)
                    OddCase{"ChunkedAndWhole", "/chunked", XFER_OK, Left::Fetched, kServedSize, 15000},
                    // Chunks frame the body themselves: a Content-Length beside
                    // them is no size, neither to stop at, to wait for, nor to
                    // check the disk with.
                    OddCase{"ChunkedWithASmallerLength", "/chunked/1000", XFER_OK, Left::Fetched, kServedSize, 15000},
                    OddCase{"ChunkedWithALargerLength", "/chunked/40000", XFER_OK, Left::Fetched, kServedSize, 15000},
                    OddCase{"ChunkedWithALengthBeyondAnyFreeSpace", "/chunked/1125899906842624", XFER_OK,
                            Left::Fetched, kServedSize, 15000},
                    // Two lengths that differ leave the body's end a guess, in
                    // either order; the same one twice leaves none.
                    OddCase{"TwoLengthsTheSmallerFirst", "/lengths/5000,30000", XFER_E_REMOTE_FILE, Left::Older, 0, 0},
                    OddCase{"TwoLengthsTheLargerFirst", "/lengths/30000,5000", XFER_E_REMOTE_FILE, Left::Older, 0, 0},
                    OddCase{"OneLengthTwice", "/lengths/30000,30000", XFER_OK, Left::Fetched, kServedSize, kServedSize},
                    // A coding that is not undone on the way would be stored as it came.
                    OddCase{"AnotherTransferCoding", "/coding/gzip%2C%20chunked", XFER_E_REMOTE_FILE, Left::Older, 0, 0},
                    OddCase{"ChunkedInCapitals", "/coding/CHUNKED", XFER_OK, Left::Fetched, kServedSize, 15000},
                    // Three redirects, each in another form of Location, then the file.
                    OddCase{"ThreeRedirects", "/hop/3", XFER_OK, Left::Fetched, kServedSize, kServedSize},
                    OddCase{"FiveRedirects", "/hop/5", XFER_OK, Left::Fetched, kServedSize, kServedSize},
                    OddCase{"SixRedirects", "/hop/6", XFER_E_REMOTE_FILE, Left::Older, 0, 0},
                    OddCase{"RedirectToFtp", "/to/ftp%3A%2F%2F127.0.0.1", XFER_E_REMOTE_FILE, Left::Older, 0, 0},
                    OddCase{"RedirectToAFile", "/to/file%3A%2F%2F%2Ftmp", XFER_E_REMOTE_FILE, Left::Older, 0, 0}),
    [](const testing::TestParamInfo<OddCase> &info) { return std::string(info.param.name); });

// A server that reads the request and sends no status line: it closes,
// resets, or sends bytes that are none. WinINet makes a 200 of that; the
// file fails as a connection that gave no answer (which Retries tries
// again), before anything is stored or the older copy touched.
struct NoAnswerCase {
    const char *name;
    const char *serverPath;
    bool older;     // an older a.bin is there before
    DWORD retries;
};

std::ostream &operator<<(std::ostream &os, const NoAnswerCase &c) { return os << c.name; }

class NoAnswer : public HttpIntegrity, public testing::WithParamInterface<NoAnswerCase> {};

TEST_P(NoAnswer, FailsAsNoConnectionAndStoresNothing) {
    const NoAnswerCase &c = GetParam();
    Serve("a.bin", kServedSize, 3);
    if (c.older) {
        ASSERT_TRUE(WriteBytes(LocalFile("a.bin"), kOlder));
    }
    TestServer odd(ServerKind::OddHttp, servedUnix);
    ASSERT_TRUE(odd.ok()) << odd.error();
    connection_options::SetNumber(XFER_VALUE_RETRIES, c.retries);
    connection_options::SetNumber(XFER_VALUE_RETRY_DELAY, 50);

    const int result = Fetch(odd.port(), std::string("127.0.0.1") + c.serverPath);
    ASSERT_FALSE(HasFatalFailure());
    const std::string log = odd.Log();
    if (std::string(c.serverPath) == "/reset") {
        // WinINet fails the send (12030) itself; a reset that races the read
        // of the answer may end as a failed read instead.
        EXPECT_TRUE(result == XFER_E_NO_CONNECTION || result == XFER_E_READ) << result << log;
        EXPECT_NE(library->GetLastError(), 0u);
    } else {
        EXPECT_EQ(result, XFER_E_NO_CONNECTION) << log;
        EXPECT_EQ(library->GetLastError(), static_cast<DWORD>(ERROR_HTTP_INVALID_SERVER_RESPONSE)) << log;
    }
    ExpectLeft(c.older ? Left::Older : Left::Nothing, "", 0);
    // One GET per try: a retry is made, and only one.
    EXPECT_EQ(Occurrences(log, std::string("< GET ") + c.serverPath + "/a.bin"), c.retries + 1) << log;
    window.PumpUntilCount(XFER_MSG_FILE_FAILED, 2);
    EXPECT_EQ(window.messages(),
              (Messages{{XFER_MSG_FILE_FAILED, result, 7}, {XFER_MSG_FILE_FAILED, result, 0}}))
        << Describe(window.messages());
}

INSTANTIATE_TEST_SUITE_P(
    Server, NoAnswer,
    testing::Values(NoAnswerCase{"Silent", "/silent", true, 0}, NoAnswerCase{"SilentNoOlder", "/silent", false, 0},
                    NoAnswerCase{"SilentRetried", "/silent", true, 1}, NoAnswerCase{"Garbage", "/garbage", true, 0},
                    NoAnswerCase{"GarbageNoOlder", "/garbage", false, 0},
                    NoAnswerCase{"GarbageRetried", "/garbage", true, 1}, NoAnswerCase{"Reset", "/reset", true, 0},
                    NoAnswerCase{"ResetRetried", "/reset", false, 1}),
    [](const testing::TestParamInfo<NoAnswerCase> &info) { return std::string(info.param.name); });

// A length no disk can hold, with no older copy: the job fails before the
// local file is made, after one request.
TEST_F(HttpIntegrity, ALengthBeyondAnyFreeSpaceLeavesNoFile) {
    Serve("a.bin", kServedSize, 3);
    TestServer odd(ServerKind::OddHttp, servedUnix);
    ASSERT_TRUE(odd.ok()) << odd.error();
    const int result = Fetch(odd.port(), "127.0.0.1/announce/1125899906842624");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(result, XFER_E_DISK_FULL) << odd.Log();
    ExpectLeft(Left::Nothing, "", 0);
    EXPECT_EQ(Occurrences(odd.Log(), "< GET /announce/1125899906842624/a.bin"), 1u) << odd.Log();
    window.PumpUntilCount(XFER_MSG_FILE_FAILED, 2);
    EXPECT_EQ(window.messages(), (Messages{{XFER_MSG_FILE_FAILED, XFER_E_DISK_FULL, 7},
                                           {XFER_MSG_FILE_FAILED, XFER_E_DISK_FULL, 0}}))
        << Describe(window.messages());
}

// A server that sends every request to itself: the job ends after five
// redirects followed, and the older copy stays.
TEST_F(HttpIntegrity, ARedirectToItselfForeverEndsTheJob) {
    Serve("a.bin", kServedSize, 3);
    ASSERT_TRUE(WriteBytes(LocalFile("a.bin"), kOlder));
    TestServer odd(ServerKind::OddHttp, servedUnix);
    ASSERT_TRUE(odd.ok()) << odd.error();
    const int result = Fetch(odd.port(), "127.0.0.1/loop");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(result, XFER_E_REMOTE_FILE);
    EXPECT_EQ(Occurrences(odd.Log(), "< GET /loop/a.bin"), 6u) << odd.Log();
    ExpectLeft(Left::Older, "", 0);
}

struct ElsewhereCase {
    const char *name;
    const char *host; // where the second server listens
};

class RedirectElsewhere : public HttpIntegrity, public testing::WithParamInterface<ElsewhereCase> {};

// To another port or another host: followed, but the Authorization header
// built from the settings goes only to the configured server.
TEST_P(RedirectElsewhere, IsFollowedWithoutTheCredentials) {
    const ElsewhereCase &c = GetParam();
    const std::string served = Serve("a.bin", kServedSize, 4);
    ASSERT_TRUE(WriteBytes(LocalFile("a.bin"), kOlder));
    TestServer other(ServerKind::OddHttp, servedUnix, "", "", std::string("--host ") + c.host);
    ASSERT_TRUE(other.ok()) << other.error();
    TestServer home(ServerKind::OddHttp, servedUnix);
    ASSERT_TRUE(home.ok()) << home.error();

    const std::string location = std::string("http%3A%2F%2F") + c.host + "%3A" + std::to_string(other.port()) +
                                 "%2Fplain";
    const int result = Fetch(home.port(), "127.0.0.1/to/" + location);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(result, XFER_OK) << home.Log() << other.Log();
    ExpectLeft(Left::Fetched, served, kServedSize);
    const std::string homeLog = home.Log(), otherLog = other.Log();
    // "ann:pw" in Basic credentials.
    EXPECT_EQ(Occurrences(homeLog, "< Authorization: Basic YW5uOnB3"), 1u) << homeLog;
    EXPECT_EQ(Occurrences(otherLog, "< GET /plain/a.bin"), 1u) << otherLog;
    EXPECT_EQ(Occurrences(otherLog, "Authorization"), 0u) << otherLog;
}

INSTANTIATE_TEST_SUITE_P(Servers, RedirectElsewhere,
                         testing::Values(ElsewhereCase{"OtherPort", "127.0.0.1"},
                                         ElsewhereCase{"OtherHost", "127.0.0.2"}),
                         [](const testing::TestParamInfo<ElsewhereCase> &info) {
                             return std::string(info.param.name);
                         });

// Redirects through a proxy that asks for credentials: each request is
// answered once with them, and the file arrives.
TEST_F(HttpIntegrity, RedirectsThroughAProxyThatAsksForCredentials) {
    const std::string served = Serve("a.bin", kServedSize, 5);
    TestServer odd(ServerKind::OddHttp, servedUnix);
    ASSERT_TRUE(odd.ok()) << odd.error();
    TestServer proxy(ServerKind::Proxy, "");
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    connection_options::SetNumber("AccessType", 3);
    connection_options::SetText("ProxyServer", "127.0.0.1:" + std::to_string(proxy.port()));
    connection_options::SetText("ProxyUser", proxy.user());
    ASSERT_TRUE(connection_options::SetProxyPassword(proxy.password()));
    const int result = Fetch(odd.port(), "127.0.0.1/hop/2");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(result, XFER_OK) << odd.Log();
    ExpectLeft(Left::Fetched, served, kServedSize);
    EXPECT_EQ(Occurrences(odd.Log(), "< GET /hop/0/a.bin"), 1u) << odd.Log();
}

} // namespace
} // namespace xfer::test
