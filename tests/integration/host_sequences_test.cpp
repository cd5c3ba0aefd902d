// Sequences that host programs written by others make, against real servers:
// files queued too early and too late, more work after a failure, unloading
// with the engine open, a window procedure that closes and opens again inside
// a wait, and settings that name no server.
#include "integration/engine_test.h"

namespace xfer::test {
namespace {

using Messages = std::vector<XferMessage>;

class HostSequenceTest : public EngineTest {
protected:
    std::unique_ptr<TestServer> server;

    // pyftpdlib in FTP mode; the DLL loaded with settings naming `host`.
    void StartFtp(const std::string &host = "127.0.0.1") {
        server = std::make_unique<TestServer>(ServerKind::Ftp, servedUnix);
        ASSERT_TRUE(server->ok()) << server->error();
        ASSERT_NO_FATAL_FAILURE(Load(UseRoute(Route::Ftp, server->port(), host), server->user(), server->password()));
    }

    bool Fetched(const std::string &name, const std::string &content) {
        std::string got;
        return ReadBytes(LocalFile(name), got) && got == content;
    }

    // Messages with this tag, as the host would filter them.
    Messages Tagged(int tag) const {
        Messages out;
        for (const XferMessage &m : window.messages()) {
            const bool startOrProgress = m.message == XFER_MSG_FILE_STARTED || m.message == XFER_MSG_FILE_PROGRESS;
            if ((startOrProgress ? m.wParam : m.lParam) == tag &&
                (startOrProgress || m.message == XFER_MSG_FILE_DONE || m.message == XFER_MSG_FILE_FAILED))
                out.push_back(m);
        }
        return out;
    }
};

// The README's sample without the first XferWaitAll: a host that queues right
// after an asynchronous open and tries again on XFER_E_NOT_READY.
TEST_F(HostSequenceTest, FileQueuedBeforeIdleCanBeQueuedAgainOnceIdle) {
    const std::string content = Serve("a.bin", 5000);
    ASSERT_NO_FATAL_FAILURE(StartFtp());
    ASSERT_EQ(Open(false), XFER_OK);
    int result = library->AddFile("a.bin", 1, localWin.c_str());
    const bool refusedFirst = result == XFER_E_NOT_READY;
    for (int tries = 0; result == XFER_E_NOT_READY && tries < 200; ++tries) {
        window.Pump(20);
        result = library->AddFile("a.bin", 1, localWin.c_str());
    }
    EXPECT_EQ(result, XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK);
    EXPECT_TRUE(Fetched("a.bin", content));
    window.Pump(50);
    EXPECT_EQ(window.Count(XFER_MSG_FAILED), 0u) << Describe(window.messages());
    if (!refusedFirst) std::cout << "note: the worker was idle before the first XferAddFile\n";
}

struct AfterFailureCase {
    const char *name;
    bool synchronous;
};

class AfterFailure : public HostSequenceTest, public testing::WithParamInterface<AfterFailureCase> {};

// One failed file ends the run: a later file is refused at once with that
// failure, is never fetched by a later session, and after closing and opening
// the engine takes files again.
TEST_P(AfterFailure, LaterFileIsRefusedAndTheNextSessionWorks) {
    const bool synchronous = GetParam().synchronous;
    const std::string late = Serve("late.bin", 1000, 2);
    const std::string next = Serve("next.bin", 1000, 3);
    ASSERT_NO_FATAL_FAILURE(StartFtp());
    ASSERT_EQ(Open(synchronous), XFER_OK);
    ASSERT_TRUE(WaitUntilIdle());
    window.Clear();

    const int first = library->AddFile("missing.bin", 1, localWin.c_str());
    EXPECT_EQ(first, synchronous ? XFER_E_REMOTE_FILE : XFER_OK);
    ASSERT_TRUE(window.PumpUntilCount(XFER_MSG_FILE_FAILED, 1)) << Describe(window.messages());
    EXPECT_EQ(library->AddFile("late.bin", 2, localWin.c_str()), XFER_E_REMOTE_FILE);
    window.Pump(50);
    EXPECT_EQ(Tagged(2), (Messages{{XFER_MSG_FILE_FAILED, XFER_E_REMOTE_FILE, 2}})) << Describe(window.messages());
    EXPECT_EQ(library->WaitAll(), XFER_E_REMOTE_FILE);
    library->Close();

    window.Clear();
    ASSERT_EQ(Open(synchronous), XFER_OK);
    ASSERT_TRUE(WaitUntilIdle());
    EXPECT_EQ(library->AddFile("next.bin", 3, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK);
    window.Pump(100);
    EXPECT_TRUE(Tagged(2).empty()) << "the refused file came back: " << Describe(window.messages());
    EXPECT_FALSE(FileExists(LocalFile("late.bin")));
    EXPECT_TRUE(Fetched("next.bin", next));
}

INSTANTIATE_TEST_SUITE_P(Modes, AfterFailure,
                         testing::Values(AfterFailureCase{"Synchronous", true}, AfterFailureCase{"Asynchronous", false}),
                         [](const testing::TestParamInfo<AfterFailureCase> &info) { return std::string(info.param.name); });

// FreeLibrary with the engine still open: under the loader lock the worker
// cannot finish ending its thread, so only its own "finished" signal can tell
// the library that it is done.
TEST_F(HostSequenceTest, UnloadingWithTheEngineOpenIsPrompt) {
    Serve("large.bin", kLargeFileSize);
    ASSERT_NO_FATAL_FAILURE(StartFtp());
    ASSERT_EQ(Open(true), XFER_OK);
    ASSERT_TRUE(WaitUntilIdle());
    DWORD start = GetTickCount();
    library.reset();
    const DWORD idleUnload = GetTickCount() - start;

    // Once more with a file arriving: the cancel ends it and its partial file goes.
    window.Pump(20);
    window.Clear();
    ASSERT_NO_FATAL_FAILURE(Load("127.0.0.1", server->user(), server->password()));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    ASSERT_EQ(library->AddFile("large.bin", 1, localWin.c_str()), XFER_OK);
    ASSERT_TRUE(window.PumpUntil([&] { return State() == XFER_STATE_RECEIVING; }, 10000)) << State();
    start = GetTickCount();
    library.reset();
    const DWORD busyUnload = GetTickCount() - start;

    // Bounds far above the few tens of milliseconds it takes, and far below
    // the 3 s of a wait for a thread that cannot end.
    EXPECT_LT(idleUnload, 1500u);
    EXPECT_LT(busyUnload, 1500u);
    std::cout << "unload: " << idleUnload << " ms idle, " << busyUnload << " ms receiving\n";
    EXPECT_FALSE(FileExists(LocalFile("large.bin")));
}

// A worker stuck in its connection (a server that accepts and never greets)
// is ended by closing its handles, not killed: unloading stays prompt.
TEST_F(HostSequenceTest, UnloadingWhileTheConnectionHangsIsPrompt) {
    SilentListener silent;
    ASSERT_NO_FATAL_FAILURE(LoadRoute(Route::Ftp, silent.port(), "user", "password"));
    ASSERT_EQ(Open(false), XFER_OK);
    window.Pump(200);
    ASSERT_EQ(State(), XFER_STATE_ONLINE) << "the connection did not hang";
    const DWORD start = GetTickCount();
    library.reset();
    const DWORD unload = GetTickCount() - start;
    EXPECT_LT(unload, 1500u);
    std::cout << "unload with a hanging connection: " << unload << " ms\n";
}

class ReopenInsideWait : public HostSequenceTest, public testing::WithParamInterface<Wait> {};

// A "reconnect" button: the window procedure closes the engine and opens a
// new session while the library pumps inside one of its waits. The outer
// wait reports the closed session's end and leaves the new session alone.
TEST_P(ReopenInsideWait, LeavesTheNewSessionWorking) {
    const Wait wait = GetParam();
    Serve("large.bin", kLargeFileSize);
    const std::string small = Serve("small.bin", 3000);
    ASSERT_NO_FATAL_FAILURE(StartFtp());
    const bool synchronous = wait != Wait::WaitAll;
    bool reopened = false;
    int reopenResult = 1;
    auto reopen = [&] {
        reopened = true;
        library->Close();
        reopenResult = library->Open(window.hwnd(), kSection, synchronous ? 1 : 0, settingsWin.c_str());
    };

    int outer;
    if (wait == Wait::Open) {
        window.onMessage = [&](const XferMessage &m) {
            if (!reopened && m.message == XFER_MSG_OPENED && m.wParam == 0) reopen();
        };
        outer = Open(true);
        // Either the outer wait saw its session go (-101), or it had already
        // seen it ready and the close came in its last pump.
        EXPECT_TRUE(outer == XFER_E_CANCELLED || outer == XFER_OK) << outer;
    } else {
        ASSERT_EQ(Open(synchronous), XFER_OK);
        ASSERT_TRUE(WaitUntilIdle());
        window.onMessage = [&](const XferMessage &m) {
            if (!reopened && m.message == XFER_MSG_FILE_PROGRESS) reopen();
        };
        outer = library->AddFile("large.bin", 1, localWin.c_str());
        if (wait == Wait::WaitAll) {
            EXPECT_EQ(outer, XFER_OK);
            outer = library->WaitAll();
        }
        EXPECT_EQ(outer, XFER_E_CANCELLED);
    }
    window.onMessage = nullptr;
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopenResult, XFER_OK);

    // The new session is open and takes files.
    ASSERT_TRUE(WaitUntilIdle()) << "state " << State() << "; " << Describe(window.messages());
    EXPECT_EQ(library->AddFile("small.bin", 2, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK);
    EXPECT_TRUE(Fetched("small.bin", small));
    EXPECT_FALSE(FileExists(LocalFile("large.bin")));
}

INSTANTIATE_TEST_SUITE_P(Waits, ReopenInsideWait, testing::Values(Wait::Open, Wait::AddFile, Wait::WaitAll),
                         WaitName);

// A window procedure that waits for the batch itself, inside the library's
// own wait for it: both waits end as the worker goes idle, with the batch's
// result, and the outer one does not sit out its watchdog.
TEST_F(HostSequenceTest, WaitAllInsideWaitAllEndsBothWhenTheBatchIsDone) {
    const std::string large = Serve("large.bin", kLargeFileSize);
    ASSERT_NO_FATAL_FAILURE(StartFtp());
    ASSERT_EQ(Open(false), XFER_OK);
    ASSERT_TRUE(WaitUntilIdle());
    bool entered = false;
    int inner = 1;
    window.onMessage = [&](const XferMessage &m) {
        if (entered || m.message != XFER_MSG_FILE_PROGRESS) return;
        entered = true;
        EXPECT_EQ(State(), XFER_STATE_RECEIVING);
        inner = library->WaitAll();
    };
    ASSERT_EQ(library->AddFile("large.bin", 1, localWin.c_str()), XFER_OK);
    const DWORD start = GetTickCount();
    EXPECT_EQ(library->WaitAll(), XFER_OK);
    const DWORD waited = GetTickCount() - start;
    window.onMessage = nullptr;
    EXPECT_EQ(inner, XFER_OK);
    EXPECT_LT(waited, 60000u) << "the outer wait missed the worker's going idle";
    EXPECT_TRUE(Fetched("large.bin", large));
    EXPECT_EQ(State(), XFER_STATE_IDLE);
}

// Settings that name no server are refused before any connection: handed to
// the platform, the empty text would mean this machine.
TEST_F(HostSequenceTest, SettingsWithoutAServerAreRefusedAtOpen) {
    ASSERT_NO_FATAL_FAILURE(StartFtp(""));  // a settings file whose server value is empty
    struct Case {
        const char *name;
        std::string path;
        const char *section;
    };
    const Case cases[] = {
        {"EmptyServerValue", settingsWin, kSection},
        {"MissingSection", settingsWin, "other"},
        {"MissingFile", dir.Win("absent.ini"), kSection},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        window.Clear();
        EXPECT_EQ(library->Open(window.hwnd(), c.section, 1, c.path.c_str()), XFER_E_NO_SERVER);
        EXPECT_EQ(State(), XFER_STATE_CLOSED);
        window.Pump(50);
        EXPECT_EQ(window.messages(), (Messages{{XFER_MSG_OPENED, XFER_E_NO_SERVER, 0}})) << Describe(window.messages());
    }
    EXPECT_EQ(server->Log().find("USER"), std::string::npos) << server->Log();
}

// A host that closes after a refused open and tries again: the close's cancel
// ends with that session, and the calls after the second refusal answer as
// after the first.
TEST_F(HostSequenceTest, ACloseBetweenTwoRefusedOpensLeavesNoCancelBehind) {
    ASSERT_NO_FATAL_FAILURE(StartFtp(""));
    EXPECT_EQ(Open(false), XFER_E_NO_SERVER);
    EXPECT_EQ(library->WaitAll(), XFER_E_NO_SERVER);
    library->Close();
    EXPECT_EQ(Open(false), XFER_E_NO_SERVER);
    EXPECT_EQ(library->WaitAll(), XFER_E_NO_SERVER) << "the close's cancel outlived its session";
    EXPECT_EQ(library->AddFile("a.bin", 1, localWin.c_str()), XFER_E_NOT_READY);
    EXPECT_EQ(library->GetLastError(), 0u);
}

} // namespace
} // namespace xfer::test
