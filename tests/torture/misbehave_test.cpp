// Servers that misbehave (tests/torture/misbehave.py): each case checks the
// code and the messages the host gets, that no partial file stays, what
// becomes of an older local file of the same name, and (through RunOnce)
// that the engine closes, opens again and leaks nothing.
#include "torture/harness.h"

namespace xfer::test {
namespace {

struct FaultCase {
    const char *fault;
    Mode mode;
    bool sync;
    int result;        // of XferWaitAll, or of XferOpen when openFails
    bool openFails;
    int failedTag;     // FILE_FAILED(result, tag) expected; 0: none
    bool dataBegan;    // the data of a.bin began to arrive: the older a.bin has made way
    int doneTag;       // a file that still arrives; 0: none
};

std::ostream &operator<<(std::ostream &os, const FaultCase &c) { return os << c.fault; }

class Misbehaving : public testing::TestWithParam<FaultCase> {};

TEST_P(Misbehaving, EndsWithTheDocumentedCodeAndLeavesNoPartialFile) {
    const FaultCase &c = GetParam();
    Site site(c.mode, false, c.fault);
    ASSERT_TRUE(site.ok()) << site.error();
    site.Serve("a.bin", 6000, 1);
    if (c.mode == Mode::Ftp) site.Serve("b.bin", 3000, 2);
    HostWindow window;
    const bool two = c.mode == Mode::Ftp;
    Scenario s{std::string("misbehaving/") + c.fault, c.mode, c.sync, false, {}, {{"a.bin", "an older a.bin"}},
               [&](Driver &d) {
                   if (d.Open(c.sync) == XFER_OK && !c.sync) d.WaitIdle();
                   d.Add("a.bin", 1);
                   if (two) d.Add("b.bin", 2);
                   d.WaitAll();
               },
               false, true};
    // A stalled server is given up on in a second, not minutes (and before
    // XferWaitAll's watchdog, which the fast clock brings on after 3 s).
    SetTransferTimeout(1000);
    const Outcome o = RunOnce(s, site, window, 0);
    SetTransferTimeout(0);
    const std::string trace = test::Describe(o.messages) + "\nserver log:\n" + site.odd()->Log();
    for (const std::string &b : o.breaks) ADD_FAILURE() << b << "\n" << trace;
    ASSERT_FALSE(o.ops.empty());
    if (c.openFails) {
        EXPECT_EQ(o.ops.front().result, c.result) << trace;
    } else {
        EXPECT_EQ(o.ops.back().kind, Op::WaitAll);
        EXPECT_EQ(o.ops.back().result, c.result) << trace;
    }
    if (c.failedTag != 0) {
        bool seen = false;
        for (const XferMessage &m : o.messages)
            seen |= m.message == XFER_MSG_FILE_FAILED && m.wParam == c.result && m.lParam == c.failedTag;
        EXPECT_TRUE(seen) << "no FILE_FAILED(" << c.result << ", " << c.failedTag << "): " << trace;
    }
    if (c.doneTag != 0) {
        bool seen = false;
        for (const XferMessage &m : o.messages) seen |= m.message == XFER_MSG_FILE_DONE && m.lParam == c.doneTag;
        EXPECT_TRUE(seen) << trace;
    }
    std::string older;
    const bool olderThere = test::ReadBytes(site.LocalFile("a.bin"), older) && older == "an older a.bin";
    if (c.doneTag == 1) {
        EXPECT_EQ(older, site.Find("a.bin")->content);
    } else if (c.dataBegan) {
        EXPECT_FALSE(test::FileExists(site.LocalFile("a.bin"))) << "the older a.bin must be gone, and no partial one";
    } else {
        EXPECT_TRUE(olderThere) << "a job that fails before its data leaves the older a.bin alone";
    }
    AddFigure(std::string("server fault tried: ") + (c.mode == Mode::Url ? "url " : "") + c.fault, o.breaks.empty() ? "rules kept" : "RULE BROKEN");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Misbehaving,
    testing::Values(FaultCase{"none", Mode::Ftp, false, XFER_OK, false, 0, true, 1},
                    FaultCase{"cut", Mode::Ftp, false, XFER_E_READ, false, 1, true, 0},
                    // The request time-outs do not bound a stalled FTP data read
                    // under Wine: XferWaitAll's watchdog ends it, stopping the
                    // worker before it can report (only XferWaitAll's own
                    // FILE_FAILED(-80, 0) comes).
                    FaultCase{"stall-data", Mode::Ftp, false, XFER_E_READ, false, 0, true, 0},
                    // The synchronous open waits for the login: its deadline
                    // passes (the clock runs fast), then the grace period.
                    FaultCase{"stall-login", Mode::Ftp, true, XFER_E_CONNECT, true, 0, false, 0},
                    // The FTP open fails, the URL route to the same server is
                    // tried and refused too (WinINet's extended error: -89).
                    FaultCase{"refuse-open", Mode::Ftp, false, XFER_E_LOGIN, false, 1, false, 0},
                    FaultCase{"short", Mode::Ftp, false, XFER_E_READ, false, 1, true, 0},
                    // The refused second file comes through the URL route.
                    FaultCase{"refuse-second", Mode::Ftp, false, XFER_OK, false, 0, true, 1},
                    // URL mode has no listed size: the final reply (426, 451)
                    // tells that the data stopped short.
                    FaultCase{"cut", Mode::Url, false, XFER_E_READ, false, 1, true, 0},
                    FaultCase{"cut-451", Mode::Url, false, XFER_E_READ, false, 1, true, 0},
                    FaultCase{"reset", Mode::Url, false, XFER_E_READ, false, 1, true, 0},
                    FaultCase{"http-500", Mode::Http, false, XFER_E_REMOTE_FILE, false, 1, false, 0},
                    FaultCase{"http-404", Mode::Http, false, XFER_E_REMOTE_FILE, false, 1, false, 0},
                    // Credentials are sent once; the second 407 ends the job.
                    FaultCase{"proxy-407", Mode::Http, false, XFER_E_CONNECT, false, 1, false, 0}),
    [](const testing::TestParamInfo<FaultCase> &info) {
        std::string name = std::string(info.param.mode == Mode::Url ? "url_" : "") + info.param.fault;
        for (char &ch : name) {
            if (ch == '-') ch = '_';
        }
        return name;
    });

// The proxy gets the credentials exactly once.
TEST(MisbehavingProxy, GetsTheCredentialsExactlyOnce) {
    Site site(Mode::Http, false, "proxy-407");
    ASSERT_TRUE(site.ok()) << site.error();
    site.Serve("a.bin", 100, 1);
    HostWindow window;
    Scenario s{"proxy-407 twice", Mode::Http, false, false, {}, {},
               [](Driver &d) {
                   if (d.Open(false) == XFER_OK) d.WaitIdle();
                   d.Add("a.bin", 1);
                   d.WaitAll();
               },
               false};
    const Outcome o = RunOnce(s, site, window, 0);
    EXPECT_TRUE(o.breaks.empty());
    const std::string log = site.odd()->Log();
    size_t requests = 0, credentials = 0;
    for (size_t at = log.find("< GET"); at != std::string::npos; at = log.find("< GET", at + 1)) ++requests;
    for (size_t at = log.find("Proxy-Authorization"); at != std::string::npos;
         at = log.find("Proxy-Authorization", at + 1))
        ++credentials;
    // WinINet may ask once more without credentials on its own; they are
    // sent exactly once.
    EXPECT_GE(requests, 2u) << log;
    EXPECT_EQ(credentials, 1u) << log;
}

} // namespace
} // namespace xfer::test
