// Faults the torture runs found in the engine, each pinned by a test that
// fails without its fix.
#include "torture/harness.h"

#include <atomic>

namespace xfer::test {
namespace {

// A file that fails at once (its local directory does not exist), then the
// host's next XferAddFile: it used to store its own success over the
// worker's failure, so the batch ended with a code that hid the real one, or
// the worker went on with the next files and XferWaitAll returned 0. Now the
// run is over at the failure, and the next file is refused with it.
TEST(Faults, AFileThatFailsAtOnceIsNotHiddenByTheNextQueuedFile) {
    Site site(Mode::Url, false);
    ASSERT_TRUE(site.ok()) << site.error();
    site.Serve("b.bin", 3000, 2);
    site.ResetLocal({});
    HostWindow window;
    BeginRun(0);
    {
        JobQueue queue;
        TransferEngine engine(queue);
        Driver d(engine, window, site);
        ASSERT_EQ(d.Open(false), XFER_OK);
        d.WaitIdle();
        const std::string missing = site.localDir() + "\\no-such-folder";
        ASSERT_EQ(engine.AddFile("a.bin", 1, missing.c_str()), XFER_OK);
        ASSERT_TRUE(window.PumpUntil([&] { return window.Count(XFER_MSG_FILE_FAILED) > 0; }, 10000))
            << test::Describe(window.messages());
        EXPECT_EQ(engine.AddFile("b.bin", 2, site.localDir().c_str()), XFER_E_LOCAL_DIR);
        EXPECT_EQ(engine.WaitAll(), XFER_E_LOCAL_DIR) << test::Describe(window.messages());
        engine.Close();
    }
    window.Pump(50);
    EXPECT_EQ(window.Count(XFER_MSG_FILE_DONE), 0u) << test::Describe(window.messages());
    EXPECT_FALSE(test::FileExists(site.LocalFile("b.bin")));
    EXPECT_TRUE(StillOpen().empty());
}

BOOL WINAPI NoStatus(HINTERNET, DWORD, LPVOID, LPDWORD, LPDWORD) {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return FALSE;
}

const platform::SysCalls *g_before = nullptr;

DWORD g_refusedOption = INTERNET_OPTION_PROXY_USERNAME;

BOOL WINAPI NoProxyUser(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
    if (option == g_refusedOption) {
        SetLastError(ERROR_INTERNET_BAD_OPTION_LENGTH);
        return FALSE;
    }
    return g_before->InternetSetOptionA(handle, option, buffer, length);
}

Outcome FetchThroughRefusingProxy(HostWindow &window, Site &site) {
    Scenario s{"refusing proxy", Mode::Http, false, false, {}, {},
               [](Driver &d) {
                   if (d.Open(false) == XFER_OK) d.WaitIdle();
                   d.Add("a.bin", 1);
                   d.WaitAll();
               },
               false};
    return RunOnce(s, site, window, 0);
}

// On the HTTP route a status that cannot be read was taken for success: the
// proxy's 407 page was stored as the file and reported done.
TEST(Faults, AnUnreadableHttpStatusFailsTheFile) {
    Site site(Mode::Http, false, "proxy-407");
    ASSERT_TRUE(site.ok()) << site.error();
    site.Serve("a.bin", 3000, 1);
    HostWindow window;
    Outcome o;
    {
        platform::SysOverride<decltype(&::HttpQueryInfoA)> guard(&platform::SysCalls::HttpQueryInfoA, &NoStatus);
        o = FetchThroughRefusingProxy(window, site);
    }
    for (const std::string &b : o.breaks) ADD_FAILURE() << b;
    ASSERT_FALSE(o.ops.empty());
    EXPECT_EQ(o.ops.back().result, XFER_E_REMOTE_FILE) << test::Describe(o.messages);
    EXPECT_FALSE(test::FileExists(site.LocalFile("a.bin")));
}

// When the proxy user name or password cannot be set, the other one alone was
// set and the request sent again; the Internet library crashed on that. No
// re-send now.
TEST(Faults, AProxyCredentialThatCannotBeSetEndsTheJobWithoutResending) {
  for (DWORD refused : {INTERNET_OPTION_PROXY_USERNAME, INTERNET_OPTION_PROXY_PASSWORD}) {
    g_refusedOption = refused;
    Site site(Mode::Http, false, "proxy-407");
    ASSERT_TRUE(site.ok()) << site.error();
    site.Serve("a.bin", 3000, 1);
    HostWindow window;
    platform::SysCalls before = platform::sys;
    g_before = &before;
    Outcome o;
    {
        platform::SysOverride<decltype(&::InternetSetOptionA)> guard(&platform::SysCalls::InternetSetOptionA,
                                                                     &NoProxyUser);
        o = FetchThroughRefusingProxy(window, site);
    }
    for (const std::string &b : o.breaks) ADD_FAILURE() << b;
    ASSERT_FALSE(o.ops.empty());
    EXPECT_EQ(o.ops.back().result, XFER_E_CONNECT) << test::Describe(o.messages);
    EXPECT_EQ(site.odd()->Log().find("Proxy-Authorization"), std::string::npos) << site.odd()->Log();
  }
}

TransferEngine *g_engine = nullptr;
std::atomic<bool> g_failJobsSignal{false};
std::atomic<bool> g_failReadySignal{false};

BOOL WINAPI SignalThatMayFail(HANDLE event) {
    if (g_engine != nullptr && ((g_failJobsSignal && event == g_engine->Events().Jobs()) ||
                                (g_failReadySignal && event == g_engine->Events().Ready()))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return g_before->SetEvent(event);
}

// A synchronous XferAddFile waits for the worker without a deadline: when
// the worker could not be woken, or could not say it was idle again, the host
// hung for good.
TEST(Faults, ASynchronousAddFileDoesNotHangOnASignalThatCannotBeGiven) {
    Site site(Mode::Url, false);
    ASSERT_TRUE(site.ok()) << site.error();
    site.Serve("a.bin", 3000, 1);
    site.ResetLocal({});
    HostWindow window;
    platform::SysCalls before = platform::sys;
    g_before = &before;
    BeginRun(0);
    for (bool jobsSignal : {true, false}) {
        SCOPED_TRACE(jobsSignal ? "the jobs signal fails" : "the ready signal fails");
        JobQueue queue;
        TransferEngine engine(queue);
        g_engine = &engine;
        platform::SysOverride<decltype(&::SetEvent)> guard(&platform::SysCalls::SetEvent, &SignalThatMayFail);
        ASSERT_EQ(engine.Open(window.hwnd(), kSection, 1, site.settingsPath().c_str()), XFER_OK);
        (jobsSignal ? g_failJobsSignal : g_failReadySignal) = true;
        const int added = engine.AddFile("a.bin", 1, site.localDir().c_str());
        g_failJobsSignal = g_failReadySignal = false;
        if (jobsSignal) {
            EXPECT_EQ(added, XFER_E_THREAD);
            EXPECT_EQ(engine.GetState(), XFER_STATE_CLOSED);
        } else {
            // The file was fetched; the worker ended after it.
            EXPECT_EQ(added, XFER_OK);
            EXPECT_TRUE(test::FileExists(site.LocalFile("a.bin")));
        }
        engine.Close();
        g_engine = nullptr;
    }
    ThreadsAlive(3000);
    EXPECT_TRUE(StillOpen().empty());
}

} // namespace
} // namespace xfer::test
