// Opening the engine: the worker's start-up, the failures before it runs,
// the deadlines and the already-open path.
#include <thread>

#include "support/wininet_fake.h"

namespace xfer::test {
namespace {

using Messages = std::vector<Posted>;

// One combination of modes: synchronous goes to Open, ftpMode to the engine's constructor, and
// name becomes the suffix of the test's name.
struct OpenCase {
    const char *name;
    int synchronous;
    int ftpMode;
};

class OpenModes : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenModes, OpensGoesIdleAndClosesEveryHandle) {
    FakePlatform fake;
    EngineUnderTest t(GetParam().ftpMode);
    ASSERT_EQ(t.engine.Open(kHostWindow, "main", GetParam().synchronous, UnitSettings()), XFER_OK);
    if (GetParam().synchronous) {
        // Ready means idle: a file may be queued at once.
        EXPECT_EQ(t.engine.GetState(), XFER_STATE_IDLE);
    }
    ASSERT_TRUE(WaitForState(t.engine, XFER_STATE_IDLE));
    EXPECT_EQ(fake.Messages(), (Messages{Msg(XFER_MSG_OPENED, 0, 0)}));
    EXPECT_EQ(fake.script.connectCalls, GetParam().ftpMode ? 1 : 0);

    t.engine.Close();
    EXPECT_EQ(t.engine.GetState(), XFER_STATE_CLOSED);
    EXPECT_EQ(fake.Closes(kSession), 1);
    EXPECT_EQ(fake.Closes(kConnection), GetParam().ftpMode ? 1 : 0);
    EXPECT_EQ(t.engine.Handles().WorkerThread().load(), nullptr);
    EXPECT_EQ(t.engine.Events().Jobs(), nullptr);
    EXPECT_EQ(t.engine.Events().Finished(), nullptr);
    EXPECT_EQ(fake.script.terminateCalls, 0);
}

// The generator returns bare words such as AsyncUrl because GoogleTest accepts only letters,
// digits and underscores in the names of parameterized tests.
INSTANTIATE_TEST_SUITE_P(Modes, OpenModes,
                         ::testing::Values(OpenCase{"AsyncUrl", 0, 0}, OpenCase{"SyncUrl", 1, 0},
                                           OpenCase{"AsyncFtp", 0, 1}, OpenCase{"SyncFtp", 1, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Open, SessionFailureReachesTheHostTwiceAndCloses) {
    FakePlatform fake;
    fake.script.openError = ERROR_INTERNET_CANNOT_CONNECT;
    EngineUnderTest t;
    EXPECT_EQ(t.engine.Open(kHostWindow, "main", 0, UnitSettings()), XFER_E_INTERNET_OPEN);
    EXPECT_EQ(fake.Messages(), (Messages{Msg(XFER_MSG_OPENED, XFER_E_INTERNET_OPEN, 0),
                                         Msg(XFER_MSG_OPENED, XFER_E_INTERNET_OPEN, 0)}));
    EXPECT_EQ(t.engine.GetState(), XFER_STATE_CLOSED);
    EXPECT_EQ(t.engine.Status().PlatformError(), static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
}

TEST(Open, FailedFtpConnection) {
    {
        // Asynchronous: open succeeds at the session; the wait reports the rest.
        FakePlatform fake;
        fake.script.connectError = ERROR_INTERNET_CANNOT_CONNECT;
        // The delay puts the connection failure well after the session's success. Open can then
        // return XFER_OK, and WaitAll is the call that gets XFER_E_CONNECT.
        fake.script.connectDelayMs = 300; // a real connection attempt takes a while
        EngineUnderTest t(1);
        EXPECT_EQ(t.engine.Open(kHostWindow, "main", 0, UnitSettings()), XFER_OK);
        EXPECT_EQ(t.engine.WaitAll(), XFER_E_CONNECT);
        EXPECT_EQ(fake.Messages(),
                  (Messages{Msg(XFER_MSG_OPENED, 0, 0), Msg(XFER_MSG_FAILED, XFER_E_CONNECT, 0),
                            Msg(XFER_MSG_FAILED, XFER_E_CONNECT, 0)}));
        EXPECT_EQ(t.engine.GetState(), XFER_STATE_CLOSED);
    }
    {
        // A new fake starts with no messages and no counted calls, so the synchronous half is
        // checked on its own.
        FakePlatform fake;
        fake.script.connectError = ERROR_INTERNET_CANNOT_CONNECT;
        EngineUnderTest t(1);
        // A synchronous Open waits for the connection as well, so the failure is its return value.
        // The host has already been told of the opened session by then, and the last message
        // corrects that with the error.
        EXPECT_EQ(t.engine.Open(kHostWindow, "main", 1, UnitSettings()), XFER_E_CONNECT);
        EXPECT_EQ(fake.Messages(),
                  (Messages{Msg(XFER_MSG_OPENED, 0, 0), Msg(XFER_MSG_FAILED, XFER_E_CONNECT, 0),
                            Msg(XFER_MSG_OPENED, XFER_E_CONNECT, 0)}));
        EXPECT_EQ(t.engine.GetState(), XFER_STATE_CLOSED);
        // The session was opened before the connection failed, so it still has to be closed, and
        // only once.
        EXPECT_EQ(fake.Closes(kSession), 1);
    }
}

// How many more event creations may succeed. It is set before the override is installed.
int g_eventsLeft = 0;
HANDLE WINAPI CreateEventUntilExhausted(LPSECURITY_ATTRIBUTES sa, BOOL manual, BOOL initial, LPCSTR name) {
    // The test looks at the value before the decrement. Starting from 2, the calls see 2, 1 and 0:
    // two events are created and the third call gets null, as does each later one.
    if (g_eventsLeft-- <= 0) return nullptr;
    return CreateEventA(sa, manual, initial, name);
}

TEST(Open, EventFailureLeavesStateOneUntilClosed) {
    FakePlatform fake;
    EngineUnderTest t;
    {
        g_eventsLeft = 2;
        SysOverride<decltype(SysCalls::CreateEventA)> guard(&SysCalls::CreateEventA, &CreateEventUntilExhausted);
        EXPECT_EQ(t.engine.Open(kHostWindow, "main", 0, UnitSettings()), XFER_E_EVENT);
    }
    EXPECT_EQ(fake.Messages(), (Messages{Msg(XFER_MSG_FAILED, XFER_E_EVENT, 0)}));
    EXPECT_EQ(t.engine.GetState(), XFER_STATE_OPENING);
    // Until closed, opening again only repeats the last result.
    EXPECT_EQ(t.engine.Open(kHostWindow, "main", 0, UnitSettings()), XFER_OK);
    EXPECT_EQ(fake.Messages().back(), Msg(XFER_MSG_OPENED, 0, 0));
    EXPECT_EQ(fake.script.openCalls, 0);
    t.engine.Close();
    EXPECT_EQ(t.engine.GetState(), XFER_STATE_CLOSED);
    EXPECT_EQ(t.engine.Events().Jobs(), nullptr);
    EXPECT_EQ(t.engine.Open(kHostWindow, "main", 0, UnitSettings()), XFER_OK);
}

// Fails the way _beginthreadex does, with a return value of 0 and the reason in errno.
uintptr_t __cdecl NoThread(void *, unsigned, unsigned(__stdcall *)(void *), void *, unsigned, unsigned *) {
    errno = EAGAIN;
    return 0;
}

// With no worker to report anything, the host gets a single message, and the engine goes back to
// closed without needing a Close.
TEST(Open, ThreadThatCannotStart) {
    FakePlatform fake;
    EngineUnderTest t;
    SysOverride<platform::BeginThreadFn> guard(&SysCalls::beginthreadex, &NoThread);
    EXPECT_EQ(t.engine.Open(kHostWindow, "main", 0, UnitSettings()), XFER_E_THREAD);
    EXPECT_EQ(fake.Messages(), (Messages{Msg(XFER_MSG_OPENED, XFER_E_THREAD, 0)}));
    EXPECT_EQ(t.engine.GetState(), XFER_STATE_CLOSED);
}

LPVOID WINAPI NoHeap(HANDLE, DWORD, SIZE_T) { return nullptr; }

TEST(Open, NoMemoryForTheSettingsRecord) {
    FakePlatform fake;
    EngineUnderTest t;
    {
        SysOverride<decltype(SysCalls::HeapAlloc)> guard(&SysCalls::HeapAlloc, &NoHeap);
        EXPECT_EQ(t.engine.Open(kHostWindow, "main", 0, UnitSettings()), XFER_E_SETTINGS_MEMORY);
    }
    EXPECT_TRUE(fake.Messages().empty());
    EXPECT_EQ(t.engine.GetState(), XFER_STATE_OPENING);
    EXPECT_EQ(HostOf(t.engine).settings, nullptr);
}

// A slow exit-code query lets a worker that fails at once finish before
// Open looks at it; started suspended, the worker cannot.
BOOL WINAPI SlowExitCode(HANDLE thread, LPDWORD code) {
    Sleep(150);
    return GetExitCodeThread(thread, code);
}

// The result must be the worker's own XFER_E_INTERNET_OPEN. XFER_E_THREAD would mean that Open
// took a worker that had already ended for one that never started.
TEST(Open, WorkerThatFailsAtOnceIsNotMistakenForAFailedStart) {
    FakePlatform fake;
    fake.script.openError = ERROR_INTERNET_NAME_NOT_RESOLVED;
    EngineUnderTest t;
    SysOverride<decltype(SysCalls::GetExitCodeThread)> guard(&SysCalls::GetExitCodeThread, &SlowExitCode);
    EXPECT_EQ(t.engine.Open(kHostWindow, "main", 0, UnitSettings()), XFER_E_INTERNET_OPEN);
}

TEST(Open, AlreadyOpenRepeatsTheResultWithoutReadingAnything) {
    FakePlatform fake;
    EngineUnderTest t;
    ASSERT_EQ(t.engine.Open(kHostWindow, "main", 1, UnitSettings()), XFER_OK);
    HANDLE worker = t.engine.Handles().WorkerThread().load();
    EXPECT_EQ(t.engine.Open(nullptr, "other", 0, "C:\\elsewhere.ini"), XFER_OK);
    EXPECT_EQ(t.engine.Handles().WorkerThread().load(), worker);
    EXPECT_EQ(fake.Messages(), (Messages{Msg(XFER_MSG_OPENED, 0, 0), Msg(XFER_MSG_OPENED, 0, 0)}));
    EXPECT_EQ(fake.script.openCalls, 1);
}

TEST(Open, WorkerSilentPastBothDeadlinesIsLeftRunning) {
    FakePlatform fake;
    fake.script.blockOpen = true;
    fake.script.pinClock = true;
    fake.script.clockStep = 7000;
    EngineUnderTest t;
    EXPECT_EQ(t.engine.Open(kHostWindow, "main", 0, UnitSettings()), XFER_E_CONNECT);
    EXPECT_EQ(fake.Messages(), (Messages{Msg(XFER_MSG_OPENED, XFER_E_CONNECT, 0)}));
    EXPECT_EQ(t.engine.GetState(), XFER_STATE_OPENING);
    EXPECT_EQ(t.engine.Status().LastResult(), XFER_E_WORKER_LOST);
    EXPECT_TRUE(t.engine.Status().Cancel().Requested());
    fake.script.pinClock = false;
    SetEvent(fake.script.gate);
    t.engine.Close();
    EXPECT_EQ(t.engine.GetState(), XFER_STATE_CLOSED);
    EXPECT_EQ(fake.script.terminateCalls, 0);
}

// Lets the blocked session open go on once the clock passes a mark.
DWORD g_releaseAt = 0;
DWORD WINAPI ReleasingTick() {
    // The gate is set before the tick is returned, so the worker is already released when the
    // engine sees a time at or past the mark. Setting it again on later reads changes nothing.
    const DWORD now = FakeTickCount();
    if (now >= g_releaseAt) SetEvent(g_script->gate);
    return now;
}

TEST(Open, WorkerThatEndsWithinTheGracePeriodGivesWorkerLost) {
    FakePlatform fake;
    fake.script.blockOpen = true;
    fake.script.pinClock = true;
    fake.script.clockStep = 1000;
    // The 22nd tick read is the one taken right after the first deadline's
    // cancel; five more slices of grace follow.
    g_releaseAt = 1000 + 22 * 1000;
    // Declared after the fake and before the engine, so it is in place for the engine's whole life
    // and is undone before the fake goes away.
    SysOverride<decltype(SysCalls::GetTickCount)> tick(&SysCalls::GetTickCount, &ReleasingTick);
    EngineUnderTest t;
    // A worker that does end during the grace period lets the engine close fully. One that stays
    // silent gives XFER_E_CONNECT and leaves the state at XFER_STATE_OPENING.
    EXPECT_EQ(t.engine.Open(kHostWindow, "main", 0, UnitSettings()), XFER_E_WORKER_LOST);
    EXPECT_EQ(fake.Messages().back(), Msg(XFER_MSG_OPENED, XFER_E_WORKER_LOST, 0));
    EXPECT_EQ(t.engine.GetState(), XFER_STATE_CLOSED);
}

TEST(Open, DeadlineHoldsAcrossTheTickCountWrap) {
    FakePlatform fake;
    fake.script.pinClock = true;
    fake.script.clock = 0xFFFFFFFFu - 3000;
    fake.script.clockStep = 50;
    EngineUnderTest t;
    EXPECT_EQ(t.engine.Open(kHostWindow, "main", 1, UnitSettings()), XFER_OK);
    EXPECT_FALSE(t.engine.Status().Cancel().Requested());
    EXPECT_EQ(t.engine.Status().LastResult(), XFER_OK);
}

// A missing settings file, section or server value reads as an empty server,
// which the platform would take for this machine: refused before any network
// call, with the engine closed and ready to open again.
TEST(Open, NoServerInTheSettingsIsRefusedBeforeAnyConnection) {
    FakePlatform fake;
    EngineUnderTest t(1);
    struct Case {
        const char *path;
        const char *section;
    } cases[] = {{kNoSettings, "main"}, {UnitSettings(), "no-such-section"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " [" + c.section + "]");
        EXPECT_EQ(t.engine.Open(kHostWindow, c.section, 1, c.path), XFER_E_NO_SERVER);
        EXPECT_EQ(t.engine.GetState(), XFER_STATE_CLOSED);
        EXPECT_EQ(t.engine.Handles().WorkerThread().load(), nullptr);
        EXPECT_EQ(t.engine.AddFile("a.bin", 1, nullptr), XFER_E_NOT_READY);
    }
    EXPECT_EQ(fake.script.openCalls, 0);
    EXPECT_EQ(fake.script.connectCalls, 0);
    EXPECT_EQ(fake.Messages(), (Messages{Msg(XFER_MSG_OPENED, XFER_E_NO_SERVER, 0),
                                         Msg(XFER_MSG_FILE_FAILED, XFER_E_NOT_READY, 1),
                                         Msg(XFER_MSG_OPENED, XFER_E_NO_SERVER, 0),
                                         Msg(XFER_MSG_FILE_FAILED, XFER_E_NOT_READY, 1)}));
    EXPECT_EQ(t.engine.Open(kHostWindow, "main", 1, UnitSettings()), XFER_OK);
    EXPECT_STREQ(SessionOf(t.engine).server, "files.example");
}

// --- Each session's own codes ---------------------------------------------------

// How a session before the open under test ends.
enum class Before {
    RefusedOpen,    // an open refused for want of a server, then XferClose
    FailedFile,     // a file that failed (-84), then XferClose
    CancelledClose, // XferCancel while idle, then XferClose
};

struct SessionCase {
    const char *name;
    Before before;
    bool settingsMemory; // the open under test fails for memory, else for no server
};

class SessionStart : public ::testing::TestWithParam<SessionCase> {};

void EndASession(TransferEngine &engine, FakePlatform &fake, Before how) {
    switch (how) {
    case Before::RefusedOpen:
        ASSERT_EQ(engine.Open(kHostWindow, "main", 0, kNoSettings), XFER_E_NO_SERVER);
        break;
    case Before::FailedFile:
        fake.script.findError = ERROR_INTERNET_EXTENDED_ERROR;
        ASSERT_EQ(engine.Open(kHostWindow, "main", 1, UnitSettings()), XFER_OK);
        ASSERT_EQ(engine.AddFile("gone.bin", 1, nullptr), XFER_E_REMOTE_FILE);
        ASSERT_NE(engine.DetailError(), 0u);
        break;
    case Before::CancelledClose:
        ASSERT_EQ(engine.Open(kHostWindow, "main", 1, UnitSettings()), XFER_OK);
        engine.Cancel();
        break;
    }
    engine.Close();
}

struct Answers {
    int open, waitAll, addFile;
    DWORD detail;
};

Answers FailedOpen(TransferEngine &engine, bool settingsMemory) {
    Answers a{};
    if (settingsMemory) {
        SysOverride<decltype(SysCalls::HeapAlloc)> guard(&SysCalls::HeapAlloc, &NoHeap);
        a.open = engine.Open(kHostWindow, "main", 0, UnitSettings());
    } else {
        a.open = engine.Open(kHostWindow, "main", 0, kNoSettings);
    }
    a.waitAll = engine.WaitAll();
    a.addFile = engine.AddFile("a.bin", 2, nullptr);
    a.detail = engine.DetailError();
    return a;
}

// An open that fails before any worker runs starts its session clean: the
// calls after it answer as they do on an engine never opened before, never
// with what the last session ended with (its close's cancel, its failure).
TEST_P(SessionStart, AFailedOpenAnswersAsOnAFreshEngine) {
    const SessionCase &c = GetParam();
    FakePlatform fake;
    Answers fresh{};
    {
        EngineUnderTest never;
        fresh = FailedOpen(never.engine, c.settingsMemory);
    }
    EXPECT_EQ(fresh.open, c.settingsMemory ? XFER_E_SETTINGS_MEMORY : XFER_E_NO_SERVER);
    EXPECT_EQ(fresh.waitAll, c.settingsMemory ? XFER_OK : XFER_E_NO_SERVER);

    EngineUnderTest t(1);
    ASSERT_NO_FATAL_FAILURE(EndASession(t.engine, fake, c.before));
    fake.script.findError = 0;
    const Answers again = FailedOpen(t.engine, c.settingsMemory);
    EXPECT_EQ(again.open, fresh.open);
    EXPECT_EQ(again.waitAll, fresh.waitAll) << "the last session's end leaked into this one";
    EXPECT_EQ(again.addFile, fresh.addFile);
    EXPECT_EQ(again.detail, 0u);
    EXPECT_FALSE(t.engine.IsCancelled());
}

INSTANTIATE_TEST_SUITE_P(
    Open, SessionStart,
    ::testing::Values(SessionCase{"NoServerAfterARefusedOpen", Before::RefusedOpen, false},
                      SessionCase{"NoServerAfterAFailedFile", Before::FailedFile, false},
                      SessionCase{"NoServerAfterACancel", Before::CancelledClose, false},
                      SessionCase{"NoMemoryAfterARefusedOpen", Before::RefusedOpen, true},
                      SessionCase{"NoMemoryAfterAFailedFile", Before::FailedFile, true},
                      SessionCase{"NoMemoryAfterACancel", Before::CancelledClose, true}),
    [](const auto &info) { return std::string(info.param.name); });

// A console handler's XferCancel, on its own thread, while the open is still
// setting up: the open ends with the cancel, whichever call it came during.
TransferEngine *g_opening = nullptr;
void CancelFromAnotherThread() {
    std::thread handler([] { g_opening->Cancel(); });
    handler.join();
}
DWORD WINAPI CancelledSettingsRead(LPCWSTR section, LPCWSTR key, LPCWSTR fallback, LPWSTR out, DWORD size,
                                   LPCWSTR path) {
    CancelFromAnotherThread();
    return GetPrivateProfileStringW(section, key, fallback, out, size, path);
}
HINTERNET WINAPI CancelledSessionOpen(LPCSTR agent, DWORD access, LPCSTR proxy, LPCSTR bypass, DWORD flags) {
    CancelFromAnotherThread();
    return FakeInternetOpen(agent, access, proxy, bypass, flags);
}

struct SetUpCancelCase {
    const char *name;
    bool duringSettingsRead; // else while the worker opens the session
    int synchronous;
};

class CancelDuringOpen : public ::testing::TestWithParam<SetUpCancelCase> {};

TEST_P(CancelDuringOpen, EndsTheOpenWithCancelled) {
    const SetUpCancelCase &c = GetParam();
    FakePlatform fake;
    EngineUnderTest t(1);
    g_opening = &t.engine;
    t.engine.Cancel(); // pending from before: cleared by the open, as always
    int result = XFER_OK;
    if (c.duringSettingsRead) {
        SysOverride<decltype(SysCalls::GetPrivateProfileStringW)> guard(&SysCalls::GetPrivateProfileStringW,
                                                                      &CancelledSettingsRead);
        result = t.engine.Open(kHostWindow, "main", c.synchronous, UnitSettings());
    } else {
        SysOverride<decltype(SysCalls::InternetOpenA)> guard(&SysCalls::InternetOpenA, &CancelledSessionOpen);
        result = t.engine.Open(kHostWindow, "main", c.synchronous, UnitSettings());
    }
    EXPECT_EQ(result, XFER_E_CANCELLED);
    EXPECT_EQ(fake.Messages().back(), Msg(XFER_MSG_OPENED, XFER_E_CANCELLED, 0));
    EXPECT_EQ(t.engine.AddFile("a.bin", 1, nullptr), XFER_E_CANCELLED);
    EXPECT_EQ(t.engine.WaitAll(), XFER_E_CANCELLED);
    EXPECT_EQ(fake.script.connectCalls, 0);
    if (c.duringSettingsRead) {
        EXPECT_EQ(fake.script.openCalls, 0) << "a worker started for a cancelled open";
    }
    t.engine.Close();
    // The next open is a new session: the cancel has ended with this one.
    EXPECT_EQ(t.engine.Open(kHostWindow, "main", 1, UnitSettings()), XFER_OK);
    g_opening = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Open, CancelDuringOpen,
                         ::testing::Values(SetUpCancelCase{"SettingsReadAsync", true, 0},
                                           SetUpCancelCase{"SettingsReadSync", true, 1},
                                           SetUpCancelCase{"SessionOpenAsync", false, 0},
                                           SetUpCancelCase{"SessionOpenSync", false, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace xfer::test
