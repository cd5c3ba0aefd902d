// Queueing, waiting, cancelling and closing, against the scripted network.
#include <algorithm>
#include <string>
#include <thread>

#include "engine/host_wait.h"
#include "support/wininet_fake.h"

namespace xfer::test {
namespace {

using Messages = std::vector<Posted>;

// A fresh local directory for the files that a test fetches.
std::string LocalDirectory(const char *name) { return FreshDirectory(std::string("engine-") + name); }

DWORD FileSize(const std::string &path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0xFFFFFFFF;
    return data.nFileSizeLow;
}

LPVOID WINAPI NoHeap(HANDLE, DWORD, SIZE_T) { return nullptr; }

// The faked platform and an engine in FTP mode built after it (so gone
// before it), with the states that the host's calls are tried from.
class EngineControl : public ::testing::Test {
protected:
    // Opened in the given mode and idle.
    static void OpenIdle(TransferEngine &engine, int synchronous) {
        ASSERT_EQ(engine.Open(kHostWindow, "main", synchronous, UnitSettings()), XFER_OK);
        ASSERT_TRUE(WaitForState(engine, XFER_STATE_IDLE));
    }
    void OpenIdle(int synchronous) { OpenIdle(t.engine, synchronous); }

    // Opened asynchronously with `name` queued for `dir`; returns once the
    // worker is receiving it, in a read that waits for the gate (or for a
    // close, unless the script ignores those).
    void ReceiveBlocked(const std::string &dir, const char *name, int tag) {
        fake.script.blockRead = true;
        ASSERT_NO_FATAL_FAILURE(OpenIdle(0));
        ASSERT_EQ(t.engine.AddFile(name, tag, dir.c_str()), XFER_OK);
        ASSERT_TRUE(WaitForState(t.engine, XFER_STATE_RECEIVING));
    }
    // The same, and the local file is made.
    void ReceiveBlockedIntoItsFile(const std::string &dir, const char *name, int tag) {
        ASSERT_NO_FATAL_FAILURE(ReceiveBlocked(dir, name, tag));
        ASSERT_TRUE(FileExists(dir + "\\" + name));
    }

    // Each look at the clock moves it `step` ms on, so that a watchdog runs
    // out within a few of the host's slices.
    void LeapingClock(DWORD step) {
        fake.script.clock = 5000;
        fake.script.clockStep = step;
        fake.script.pinClock = true;
    }

    // URL mode instead: the engine reads its options at Open.
    void UrlMode() { t.options.mode = ConnectionMode::Url; }

    // The script as a new test's, for a test that runs more than one case.
    void FreshScript() {
        HANDLE gate = fake.script.gate;
        fake.script = EngineScript();
        fake.script.gate = gate;
        ResetEvent(gate);
    }

    FakePlatform fake;
    EngineUnderTest t{1};
};

using AddFile = EngineControl;
using Batch = EngineControl;
using Cancel = EngineControl;
using WaitAll = EngineControl;
using Close = EngineControl;
using CloseTransferHandles = EngineControl;
using HostWait = EngineControl;
using Notify = EngineControl;

TEST_F(AddFile, RefusalsAreReportedWithTheTag) {
    SessionOf(t.engine).hostWindow = kHostWindow; // as a failed earlier open leaves it
    EXPECT_EQ(t.engine.AddFile("a.bin", 5, nullptr), XFER_E_NOT_READY);
    EXPECT_EQ(fake.Messages(), (Messages{Msg(XFER_MSG_FILE_FAILED, XFER_E_NOT_READY, 5)}));

    ASSERT_NO_FATAL_FAILURE(OpenIdle(1));
    {
        SysOverride<decltype(SysCalls::HeapAlloc)> guard(&SysCalls::HeapAlloc, &NoHeap);
        EXPECT_EQ(t.engine.AddFile("a.bin", 6, nullptr), XFER_E_QUEUE_MEMORY);
    }
    // In synchronous mode one job may wait at a time.
    ASSERT_EQ(t.queue.PushJob("waiting.bin", 1, nullptr), XFER_OK);
    EXPECT_EQ(t.engine.AddFile("a.bin", 7, nullptr), XFER_E_BUSY);
    EXPECT_EQ(fake.Messages(), (Messages{Msg(XFER_MSG_FILE_FAILED, XFER_E_NOT_READY, 5), Msg(XFER_MSG_OPENED, 0, 0),
                                         Msg(XFER_MSG_FILE_FAILED, XFER_E_QUEUE_MEMORY, 6),
                                         Msg(XFER_MSG_FILE_FAILED, XFER_E_BUSY, 7)}));
}

// A refusal is the call's own answer: the worker's start-up and run go on,
// and the same call succeeds once the engine is idle.
TEST_F(AddFile, RefusalsDoNotEndTheRun) {
    fake.script.connectDelayMs = 300; // still connecting when the host queues
    fake.script.Serve(100);
    const std::string dir = LocalDirectory("refusals");
    ASSERT_EQ(t.engine.Open(kHostWindow, "main", 0, UnitSettings()), XFER_OK);
    EXPECT_EQ(t.engine.AddFile("a.bin", 1, dir.c_str()), XFER_E_NOT_READY);
    EXPECT_EQ(t.engine.WaitAll(), XFER_OK);
    EXPECT_EQ(t.engine.AddFile(std::string(260, 'n').c_str(), 2, dir.c_str()), XFER_E_PATH_TOO_LONG);
    EXPECT_EQ(t.engine.AddFile("a.bin", 3, dir.c_str()), XFER_OK);
    EXPECT_EQ(t.engine.WaitAll(), XFER_OK);
    EXPECT_EQ(fake.Messages(),
              (Messages{Msg(XFER_MSG_OPENED, 0, 0), Msg(XFER_MSG_FILE_FAILED, XFER_E_NOT_READY, 1),
                        Msg(XFER_MSG_FILE_FAILED, XFER_E_PATH_TOO_LONG, 2), Msg(XFER_MSG_FILE_STARTED, 3, 100),
                        Msg(XFER_MSG_FILE_PROGRESS, 3, 100), Msg(XFER_MSG_FILE_DONE, 0, 3)}));
}

bool Posted(FakePlatform &fake, const Posted &wanted, DWORD ms = 5000) {
    for (DWORD waited = 0; waited < ms; waited += 5) {
        for (const auto &m : fake.Messages()) {
            if (m == wanted) return true;
        }
        Sleep(5);
    }
    return false;
}

// After a failed file the run is over: a later file is refused at once with
// that failure and never queued, so no later session fetches it, and both
// modes work again after closing and opening.
TEST_F(AddFile, AfterAFailedFileRefusesAndLeavesNothingForTheNextSession) {
    for (int synchronous : {1, 0}) {
        SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
        // Each mode from the start: a new script and an engine of its own.
        FreshScript();
        fake.script.Serve(100);
        fake.script.findError = ERROR_INTERNET_EXTENDED_ERROR;
        EngineUnderTest run(1);
        const std::string dir = LocalDirectory("after-failure");
        DeleteFileA((dir + "\\late.bin").c_str());
        ASSERT_NO_FATAL_FAILURE(OpenIdle(run.engine, synchronous));
        const int first = run.engine.AddFile("missing.bin", 1, dir.c_str());
        EXPECT_EQ(first, synchronous ? XFER_E_REMOTE_FILE : XFER_OK);
        ASSERT_TRUE(Posted(fake, Msg(XFER_MSG_FILE_FAILED, XFER_E_REMOTE_FILE, 1)));
        fake.script.findError = 0;
        EXPECT_EQ(run.engine.AddFile("late.bin", 2, dir.c_str()), XFER_E_REMOTE_FILE);
        EXPECT_EQ(fake.Messages().back(), Msg(XFER_MSG_FILE_FAILED, XFER_E_REMOTE_FILE, 2));
        EXPECT_FALSE(run.queue.HasWaitingJob());
        EXPECT_EQ(run.engine.WaitAll(), XFER_E_REMOTE_FILE);
        run.engine.Close();

        ASSERT_NO_FATAL_FAILURE(OpenIdle(run.engine, synchronous));
        EXPECT_EQ(run.engine.AddFile("next.bin", 3, dir.c_str()), XFER_OK);
        EXPECT_EQ(run.engine.WaitAll(), XFER_OK);
        for (const auto &m : fake.Messages()) {
            EXPECT_FALSE(m.message == XFER_MSG_FILE_STARTED && m.wParam == 2) << "the refused file was fetched";
        }
        EXPECT_FALSE(FileExists(dir + "\\late.bin"));
        EXPECT_EQ(FileSize(dir + "\\next.bin"), 100u);
    }
}

// Jobs left by a session that ended without clearing them (a worker stopped
// by force) are not fetched by the next one. (A plain test: the Open suite
// is open_test.cpp's, which has no fixture.)
TEST(Open, StartsWithAnEmptyQueue) {
    FakePlatform fake;
    EngineUnderTest t(1);
    ASSERT_EQ(t.queue.PushJob("stale.bin", 9, nullptr), XFER_OK);
    ASSERT_EQ(t.engine.Open(kHostWindow, "main", 1, UnitSettings()), XFER_OK);
    EXPECT_FALSE(t.queue.HasWaitingJob());
}

TEST_F(Batch, FilesArriveInOrderWithTheirMessages) {
    fake.script.Serve(5000);
    // The clock stands still: each file's progress is its first block and its final total.
    fake.script.pinClock = true;
    const std::string dir = LocalDirectory("batch");
    ASSERT_NO_FATAL_FAILURE(OpenIdle(0));
    ASSERT_EQ(t.engine.AddFile("one.bin", 11, dir.c_str()), XFER_OK);
    ASSERT_EQ(t.engine.AddFile("two.bin", 12, dir.c_str()), XFER_OK);
    EXPECT_EQ(t.engine.WaitAll(), XFER_OK);
    // The engine stays open; a second signal for jobs already taken may wake
    // the worker once more (8) on its way back to 7.
    const int after = t.engine.GetState();
    EXPECT_TRUE(after == XFER_STATE_IDLE || after == XFER_STATE_WOKEN) << after;
    EXPECT_TRUE(WaitForState(t.engine, XFER_STATE_IDLE));

    Messages expected{Msg(XFER_MSG_OPENED, 0, 0)};
    for (int tag : {11, 12}) {
        expected.push_back(Msg(XFER_MSG_FILE_STARTED, tag, 5000));
        expected.push_back(Msg(XFER_MSG_FILE_PROGRESS, tag, 2048));
        expected.push_back(Msg(XFER_MSG_FILE_PROGRESS, tag, 5000));
        expected.push_back(Msg(XFER_MSG_FILE_DONE, 0, tag));
    }
    EXPECT_EQ(fake.Messages(), expected);
    EXPECT_EQ(FileSize(dir + "\\one.bin"), 5000u);
    EXPECT_EQ(FileSize(dir + "\\two.bin"), 5000u);
    EXPECT_EQ(t.engine.Events().Idle(), nullptr);
}

TEST_F(Batch, FirstFailureDropsTheRestAndClosesAtTheWait) {
    fake.script.findError = ERROR_INTERNET_EXTENDED_ERROR;
    ASSERT_EQ(t.engine.Open(kHostWindow, "main", 1, UnitSettings()), XFER_OK);
    // Synchronous: the job is handled before the call returns.
    ASSERT_EQ(t.queue.PushJob("first.bin", 21, nullptr), XFER_OK);
    SessionOf(t.engine).syncMode = 0; // queue a second one behind it
    ASSERT_EQ(t.engine.AddFile("second.bin", 22, nullptr), XFER_OK);
    EXPECT_EQ(t.engine.WaitAll(), XFER_E_REMOTE_FILE);
    EXPECT_EQ(fake.Messages(),
              (Messages{Msg(XFER_MSG_OPENED, 0, 0), Msg(XFER_MSG_FILE_FAILED, XFER_E_REMOTE_FILE, 21),
                        Msg(XFER_MSG_FILE_FAILED, XFER_E_REMOTE_FILE, 0)}));
    EXPECT_EQ(t.engine.GetState(), XFER_STATE_CLOSED);
    EXPECT_FALSE(t.queue.HasWaitingJob());
}

TEST_F(Cancel, WhileIdleChangesNoResultButRefusesLaterCalls) {
    UrlMode();
    ASSERT_NO_FATAL_FAILURE(OpenIdle(1));
    t.engine.Cancel();
    Sleep(50);
    EXPECT_TRUE(WaitForState(t.engine, XFER_STATE_IDLE));
    EXPECT_EQ(t.engine.Status().LastResult(), XFER_OK);
    EXPECT_EQ(t.engine.AddFile("a.bin", 1, nullptr), XFER_E_CANCELLED);
    EXPECT_EQ(t.engine.WaitAll(), XFER_E_CANCELLED);
    EXPECT_EQ(fake.Messages(), (Messages{Msg(XFER_MSG_OPENED, 0, 0)}));
    EXPECT_TRUE(t.engine.IsCancelled());
}

TEST_F(Cancel, WhileClosedOnlySetsTheFlagUntilTheNextOpen) {
    UrlMode();
    t.engine.Cancel();
    EXPECT_EQ(t.engine.WaitAll(), XFER_E_CANCELLED);
    EXPECT_EQ(t.engine.Status().LastResult(), XFER_OK);
    ASSERT_EQ(t.engine.Open(kHostWindow, "main", 1, UnitSettings()), XFER_OK);
    EXPECT_FALSE(t.engine.Status().Cancel().Requested());
}

TEST_F(WaitAll, WatchdogEndsAStalledTransfer) {
    const std::string dir = LocalDirectory("watchdog");
    ASSERT_NO_FATAL_FAILURE(ReceiveBlocked(dir, "stall.bin", 31));
    LeapingClock(100000);
    EXPECT_EQ(t.engine.WaitAll(), XFER_E_READ);
    fake.script.pinClock = false;
    // The wait's own verdict is the file's: the worker posts none after it.
    const Messages messages = fake.Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), Msg(XFER_MSG_FILE_FAILED, XFER_E_READ, 0)), messages.end());
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const auto &m) {
                  return (m.message == XFER_MSG_FILE_DONE || m.message == XFER_MSG_FILE_FAILED) && m.lParam == 31;
              }),
              0);
    EXPECT_EQ(t.engine.GetState(), XFER_STATE_CLOSED);
    EXPECT_FALSE(FileExists(dir + "\\stall.bin"));
}

TEST_F(WaitAll, WatchdogComparesAcrossTheWrap) {
    fake.script.pinClock = true;
    fake.script.clock = 0xFFFFFF00u;
    t.engine.ArmWatchdog(0x200);
    EXPECT_EQ(t.engine.Status().Watch().Deadline(), 0x100u);
    EXPECT_FALSE(t.engine.WatchdogCheck()); // 0xFFFFFF00 is before 0x100
    fake.script.clock = 0x100;
    EXPECT_FALSE(t.engine.WatchdogCheck());
    fake.script.clock = 0x101;
    EXPECT_TRUE(t.engine.WatchdogCheck());
    // A deadline landing on 0 would read as "not armed".
    fake.script.clock = 0xFFFFFF00u;
    t.engine.ArmWatchdog(0x100);
    EXPECT_NE(t.engine.Status().Watch().Deadline(), 0u);
}

// A synchronous AddFile has the same watchdog as WaitAll: a transfer that
// stalls for good ends the call, closes the engine and leaves no file.
TEST_F(AddFile, SynchronousWaitIsBoundedByTheWatchdog) {
    fake.script.blockRead = true;
    const std::string dir = LocalDirectory("sync-watchdog");
    ASSERT_NO_FATAL_FAILURE(OpenIdle(1));
    // Each look at the clock moves it 50 s on: the 240 s watchdog runs out
    // after a few slices, long after the worker is stuck in its read.
    LeapingClock(50000);
    EXPECT_EQ(t.engine.AddFile("stall.bin", 32, dir.c_str()), XFER_E_READ);
    fake.script.pinClock = false;
    EXPECT_EQ(t.engine.GetState(), XFER_STATE_CLOSED);
    EXPECT_FALSE(FileExists(dir + "\\stall.bin"));
    EXPECT_EQ(fake.script.terminateCalls, 0);
    const Messages messages = fake.Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), Msg(XFER_MSG_FILE_FAILED, XFER_E_READ, 0)), messages.end());
}

// The file's read comes back just as the host's watchdog gives up on it: the
// worker then finishes the file. The wait's FILE_FAILED is the file's one
// verdict all the same, and the wait's result is the code it said.
std::atomic<TransferEngine *> g_watched{nullptr};
std::atomic<bool> g_readReleased{false};
BOOL WINAPI ReleaseReadOnTheWaitsVerdict(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const BOOL posted = FakePostMessage(window, message, wParam, lParam);
    if (message == XFER_MSG_FILE_FAILED && lParam == 0 && !g_readReleased.exchange(true)) {
        SetEvent(g_script->gate);
        // Until the worker is done with the file: its run ends, or it has
        // posted a verdict of its own.
        TransferEngine *engine = g_watched.load();
        for (int i = 0; i < 600 && WaitForSingleObject(engine->Events().Finished(), 0) != WAIT_OBJECT_0; ++i) {
            bool verdict = false;
            {
                std::lock_guard<std::mutex> guard(g_scriptLock);
                for (const auto &p : g_script->posted)
                    verdict |= p.lParam != 0 && (p.message == XFER_MSG_FILE_DONE || p.message == XFER_MSG_FILE_FAILED);
            }
            if (verdict) break;
            Sleep(5);
        }
    }
    return posted;
}

struct LateReadCase {
    const char *name;
    int synchronous; // the watchdog of a synchronous XferAddFile, else XferWaitAll's
};

class WatchdogVerdict : public EngineControl, public ::testing::WithParamInterface<LateReadCase> {};

TEST_P(WatchdogVerdict, IsTheFilesOnlyOneEvenWhenTheReadThenCompletes) {
    const LateReadCase &c = GetParam();
    fake.script.blockRead = true;
    fake.script.ignoreCloseWhileBlocked = true; // only the wait's verdict lets the read go on
    g_watched = &t.engine;
    g_readReleased = false;
    SysOverride<decltype(SysCalls::PostMessageA)> post(&SysCalls::PostMessageA, &ReleaseReadOnTheWaitsVerdict);
    const std::string dir = LocalDirectory(c.synchronous ? "late-read-sync" : "late-read");
    ASSERT_NO_FATAL_FAILURE(OpenIdle(c.synchronous));
    int result = XFER_OK;
    if (c.synchronous) {
        LeapingClock(50000);
        result = t.engine.AddFile("late.bin", 33, dir.c_str());
    } else {
        ASSERT_EQ(t.engine.AddFile("late.bin", 33, dir.c_str()), XFER_OK);
        ASSERT_TRUE(WaitForState(t.engine, XFER_STATE_RECEIVING));
        LeapingClock(100000);
        result = t.engine.WaitAll();
    }
    fake.script.pinClock = false;
    ASSERT_TRUE(g_readReleased.load()) << "the watchdog never gave up";
    EXPECT_EQ(result, XFER_E_READ);
    EXPECT_EQ(t.engine.GetState(), XFER_STATE_CLOSED);
    EXPECT_EQ(t.engine.WaitAll(), XFER_E_READ);
    Sleep(50); // anything the worker still had to post
    Messages verdicts;
    for (const auto &m : fake.Messages()) {
        if (m.message == XFER_MSG_FILE_DONE || m.message == XFER_MSG_FILE_FAILED) verdicts.push_back(m);
    }
    EXPECT_EQ(verdicts, (Messages{Msg(XFER_MSG_FILE_FAILED, XFER_E_READ, 0)}));
    EXPECT_EQ(fake.script.terminateCalls, 0);
    g_watched = nullptr;
}

INSTANTIATE_TEST_SUITE_P(WaitAll, WatchdogVerdict,
                         ::testing::Values(LateReadCase{"WaitAll", 0}, LateReadCase{"SynchronousAddFile", 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Close, EndsABlockedTransferByClosingItsHandlesNotByKillingIt) {
    const std::string dir = LocalDirectory("close-blocked");
    ASSERT_NO_FATAL_FAILURE(ReceiveBlockedIntoItsFile(dir, "blocked.bin", 41));
    t.engine.Close();
    EXPECT_EQ(fake.script.terminateCalls, 0);
    EXPECT_EQ(t.engine.GetState(), XFER_STATE_CLOSED);
    EXPECT_FALSE(FileExists(dir + "\\blocked.bin"));
    EXPECT_EQ(fake.Closes(kFtpFile), 1);
}

void *g_watchedBlock = nullptr;
bool g_watchedFreed = false;
BOOL WINAPI RecordingFree(HANDLE heap, DWORD flags, LPVOID block) {
    if (block != nullptr && block == g_watchedBlock) g_watchedFreed = true;
    return HeapFree(heap, flags, block);
}

TEST_F(Close, ForcedStopRemovesThePartlyWrittenFileAndFreesTheReadBuffer) {
    fake.script.ignoreCloseWhileBlocked = true; // a call that nothing ends
    const std::string dir = LocalDirectory("close-forced");
    ASSERT_NO_FATAL_FAILURE(ReceiveBlockedIntoItsFile(dir, "cut.bin", 42));
    void *buffer = WorkerOf(t.engine).readBuffer;
    ASSERT_NE(buffer, nullptr);
    g_watchedBlock = buffer;
    g_watchedFreed = false;
    {
        SysOverride<decltype(SysCalls::HeapFree)> free(&SysCalls::HeapFree, &RecordingFree);
        t.engine.Close();
    }
    EXPECT_EQ(fake.script.terminateCalls, 1);
    EXPECT_EQ(t.engine.GetState(), XFER_STATE_CLOSED);
    EXPECT_FALSE(FileExists(dir + "\\cut.bin"));
    EXPECT_EQ(t.engine.Handles().LocalFile().load(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(g_watchedFreed) << "the read buffer of the stopped worker was not given back";
    EXPECT_EQ(WorkerOf(t.engine).readBuffer, nullptr);
}

// The host's teardown closes the local file while the worker is still at it.
// The worker, finding the handle already taken, must not delete the file
// before that close is done: opened without sharing, the file would stay.
std::atomic<HANDLE> g_slowlyClosed{INVALID_HANDLE_VALUE};
TransferEngine *g_closingEngine = nullptr;
std::atomic<bool> g_deleteTried{false};
BOOL WINAPI SlowClose(HANDLE handle) {
    if (handle != INVALID_HANDLE_VALUE && g_slowlyClosed.exchange(INVALID_HANDLE_VALUE) == handle) {
        // Ends the worker's blocked read, then gives it time to reach its delete.
        g_closingEngine->CloseRequestHandles();
        for (int i = 0; i < 100 && !g_deleteTried; ++i) Sleep(10);
    }
    return CloseHandle(handle);
}
BOOL WINAPI NotedDelete(LPCWSTR path) {
    g_deleteTried = true;
    return DeleteFileW(path);
}

TEST_F(CloseTransferHandles, TheWorkerRemovesItsFileOnlyOnceTheOtherThreadsCloseIsDone) {
    const std::string dir = LocalDirectory("close-race");
    ASSERT_NO_FATAL_FAILURE(ReceiveBlockedIntoItsFile(dir, "raced.bin", 44));
    g_closingEngine = &t.engine;
    g_deleteTried = false;
    g_slowlyClosed = t.engine.Handles().LocalFile().load();
    {
        SysOverride<decltype(SysCalls::CloseHandle)> close(&SysCalls::CloseHandle, &SlowClose);
        SysOverride<decltype(SysCalls::DeleteFileW)> remove(&SysCalls::DeleteFileW, &NotedDelete);
        t.engine.CloseTransferHandles();
        EXPECT_EQ(WaitForSingleObject(t.engine.Events().Finished(), 5000), WAIT_OBJECT_0);
    }
    EXPECT_FALSE(FileExists(dir + "\\raced.bin"));
    EXPECT_TRUE(Posted(fake, Msg(XFER_MSG_FILE_FAILED, XFER_E_READ, 44)));
    t.engine.Close();
    EXPECT_EQ(fake.script.terminateCalls, 0);
}

// A cancel while the worker waits in a read that nothing else would end
// (a slow server): the request is closed under the read, the file ends as
// a cancel with no partial file, and the worker is not killed.
TEST_F(Cancel, WhileAReadWaitsClosesTheRequestAndEndsTheFileAsACancel) {
    const std::string dir = LocalDirectory("cancel-blocked");
    ASSERT_NO_FATAL_FAILURE(ReceiveBlockedIntoItsFile(dir, "slow.bin", 43));
    t.engine.Cancel();
    EXPECT_TRUE(Posted(fake, Msg(XFER_MSG_FILE_FAILED, XFER_E_CANCELLED, 43)))
        << "the read went on waiting after the cancel";
    EXPECT_EQ(t.engine.WaitAll(), XFER_E_CANCELLED);
    EXPECT_EQ(WaitForSingleObject(t.engine.Events().Finished(), 5000), WAIT_OBJECT_0);
    EXPECT_FALSE(FileExists(dir + "\\slow.bin"));
    EXPECT_EQ(fake.Closes(kFtpFile), 1);
    t.engine.Close();
    EXPECT_EQ(fake.script.terminateCalls, 0);
    for (const auto &m : fake.Messages()) {
        EXPECT_FALSE(m.message == XFER_MSG_FILE_FAILED && m.wParam == static_cast<WPARAM>(XFER_E_READ));
    }
}

// --- The host's wait ------------------------------------------------------------

// A host window on the test's thread, its procedure given by the test.
class TestWindow {
public:
    explicit TestWindow(WNDPROC procedure) {
        WNDCLASSA cls = {};
        cls.lpfnWndProc = procedure;
        cls.lpszClassName = kClass;
        UnregisterClassA(kClass, nullptr);
        RegisterClassA(&cls);
        hwnd = CreateWindowA(kClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    }
    ~TestWindow() {
        // Nothing posted to it is left for a later test's wait.
        MSG msg;
        while (PeekMessageA(&msg, hwnd, 0, 0, PM_REMOVE)) {
        }
        DestroyWindow(hwnd);
        UnregisterClassA(kClass, nullptr);
    }
    HWND hwnd = nullptr;

private:
    static constexpr const char *kClass = "XferWaitTest";
};

constexpr UINT kFlood = WM_USER + 7;
std::atomic<bool> g_flooding{false};
std::atomic<int> g_timersWhileFlooding{0};

LRESULT CALLBACK FloodedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && g_flooding) ++g_timersWhileFlooding;
    return message == WM_TIMER || message == kFlood ? 0 : DefWindowProcA(window, message, wParam, lParam);
}

// Posted messages come before timer messages: a wait that took a few of
// them per slice let a steady stream of them keep the host's timer out for
// as long as the stream lasted. Taking them as they come lets it through.
TEST_F(HostWait, LetsTheHostsTimerThroughWhilePostedMessagesStream) {
    TestWindow window(FloodedProc);
    ASSERT_NE(window.hwnd, nullptr);
    const std::string dir = LocalDirectory("wait-flood");
    ASSERT_NO_FATAL_FAILURE(ReceiveBlocked(dir, "held.bin", 44));

    g_timersWhileFlooding = 0;
    g_flooding = true;
    SetTimer(window.hwnd, 1, 10, nullptr);
    constexpr int kPosts = 2000;
    // About 2,000 a second, as a worker posting after every block did.
    std::thread poster([&] {
        for (int i = 0; i < kPosts; i += 10) {
            for (int j = 0; j < 10; ++j) PostMessageA(window.hwnd, kFlood, 0, 0);
            Sleep(5);
        }
        g_flooding = false;
        // Ends the wait: the read fails and the file with it.
        SetEvent(fake.script.gate);
    });
    EXPECT_EQ(t.engine.WaitAll(), XFER_E_READ);
    poster.join();
    KillTimer(window.hwnd, 1);
    EXPECT_GT(g_timersWhileFlooding.load(), 0) << "no timer message came while the stream lasted";
}

std::atomic<int> g_reposts{0};
LRESULT CALLBACK RepostingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kFlood) return DefWindowProcA(window, message, wParam, lParam);
    if (++g_reposts < 100000) PostMessageA(window, kFlood, 0, 0);
    return 0;
}

// Messages that never stop must not hold off the deadline of the wait.
TEST_F(HostWait, DeadlineHoldsWhileMessagesKeepComing) {
    TestWindow window(RepostingProc);
    const std::string dir = LocalDirectory("wait-deadline");
    ASSERT_NO_FATAL_FAILURE(ReceiveBlocked(dir, "stall.bin", 45));
    g_reposts = 0;
    PostMessageA(window.hwnd, kFlood, 0, 0);
    LeapingClock(100000);
    EXPECT_EQ(t.engine.WaitAll(), XFER_E_READ);
    fake.script.pinClock = false;
    EXPECT_LT(g_reposts.load(), 100000) << "the deadline was asked only once the messages stopped";
    EXPECT_FALSE(FileExists(dir + "\\stall.bin"));
}

std::atomic<int> g_waits{0};
DWORD WINAPI CountingMsgWait(DWORD count, const HANDLE *handles, DWORD ms, DWORD mask, DWORD flags) {
    ++g_waits;
    return MsgWaitForMultipleObjectsEx(count, handles, ms, mask, flags);
}
DWORD WINAPI CountingWaitMultiple(DWORD count, const HANDLE *handles, BOOL all, DWORD ms) {
    ++g_waits;
    return WaitForMultipleObjects(count, handles, all, ms);
}
LRESULT CALLBACK QuittingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kFlood) return DefWindowProcA(window, message, wParam, lParam);
    PostQuitMessage(3);
    return 0;
}

// A quit request made inside the wait stays for the host's loop, and the
// wait, which it would wake at once, goes on by slices instead of spinning.
TEST_F(HostWait, QuitRequestStaysQueuedAndTheWaitDoesNotSpin) {
    TestWindow window(QuittingProc);
    const std::string dir = LocalDirectory("wait-quit");
    ASSERT_NO_FATAL_FAILURE(ReceiveBlocked(dir, "held.bin", 46));
    SysOverride<decltype(SysCalls::MsgWaitForMultipleObjectsEx)> msgWait(&SysCalls::MsgWaitForMultipleObjectsEx,
                                                                        &CountingMsgWait);
    SysOverride<decltype(SysCalls::WaitForMultipleObjects)> plainWait(&SysCalls::WaitForMultipleObjects,
                                                                      &CountingWaitMultiple);
    g_waits = 0;
    PostMessageA(window.hwnd, kFlood, 0, 0);
    std::thread release([&] {
        Sleep(550);
        SetEvent(fake.script.gate);
    });
    EXPECT_EQ(t.engine.WaitAll(), XFER_E_READ);
    release.join();
    // About ten slices; a wait woken by the queued quit would count thousands.
    EXPECT_LT(g_waits.load(), 200);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(CloseTransferHandles, BothThreadsAtOnceCloseEachHandleOnce) {
    for (int round = 0; round < 300; ++round) {
        t.engine.Handles().RemoteFile() = kFtpFile;
        t.engine.Handles().FtpConnection() = kConnection;
        t.engine.Handles().InternetSession() = kSession;
        std::thread other([&] { t.engine.CloseTransferHandles(); });
        t.engine.CloseTransferHandles();
        other.join();
    }
    EXPECT_EQ(fake.Closes(kFtpFile), 300);
    EXPECT_EQ(fake.Closes(kConnection), 300);
    EXPECT_EQ(fake.Closes(kSession), 300);
}

// --- Notifications --------------------------------------------------------

int g_quotaFailures = 0;
BOOL WINAPI PostWithFullQueue(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (g_quotaFailures > 0) {
        --g_quotaFailures;
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    return FakePostMessage(window, message, wParam, lParam);
}

TEST_F(Notify, OutcomesSurviveAFullQueueWhileProgressMayDrop) {
    SessionOf(t.engine).hostWindow = kHostWindow;
    SysOverride<decltype(SysCalls::PostMessageA)> guard(&SysCalls::PostMessageA, &PostWithFullQueue);
    g_quotaFailures = 3;
    EXPECT_EQ(t.engine.Notify(XFER_MSG_FILE_DONE, 0, 9), 0u);
    g_quotaFailures = 1;
    EXPECT_EQ(t.engine.Notify(XFER_MSG_FILE_PROGRESS, 9, 100), 9u);
    EXPECT_EQ(fake.Messages(), (Messages{Msg(XFER_MSG_FILE_DONE, 0, 9)}));
    // No window: nothing is delivered and the code still comes back.
    SessionOf(t.engine).hostWindow = nullptr;
    EXPECT_EQ(static_cast<int>(t.engine.Notify(XFER_MSG_FAILED, static_cast<WPARAM>(XFER_E_EVENT), 0)),
              XFER_E_EVENT);
    EXPECT_EQ(fake.Messages().size(), 1u);
}

int g_sleeps = 0;
void WINAPI CountingSleep(DWORD ms) {
    ++g_sleeps;
    Sleep(ms > 1 ? 1 : ms);
}
BOOL WINAPI PostToFullQueue(HWND, UINT, WPARAM, LPARAM) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
}
DWORD WINAPI WindowOfThisThread(HWND, LPDWORD) { return GetCurrentThreadId(); }

// The window's own thread cannot drain its queue while it waits for room in
// it; and a close does not wait for a worker that keeps re-posting.
TEST_F(Notify, RetriesNeitherOnTheWindowsThreadNorOnceClosing) {
    SessionOf(t.engine).hostWindow = kHostWindow;
    SysOverride<decltype(SysCalls::PostMessageA)> post(&SysCalls::PostMessageA, &PostToFullQueue);
    SysOverride<decltype(SysCalls::Sleep)> sleep(&SysCalls::Sleep, &CountingSleep);
    {
        SysOverride<decltype(SysCalls::GetWindowThreadProcessId)> owner(&SysCalls::GetWindowThreadProcessId,
                                                                        &WindowOfThisThread);
        g_sleeps = 0;
        EXPECT_EQ(static_cast<int>(t.engine.Notify(XFER_MSG_FILE_FAILED, static_cast<WPARAM>(XFER_E_BUSY), 3)),
                  XFER_E_BUSY);
        EXPECT_EQ(g_sleeps, 0);
    }
    // Another thread retries, bounded: here until the engine closes.
    std::thread closer([&] {
        Sleep(100);
        t.engine.Status().MarkClosing();
    });
    g_sleeps = 0;
    const DWORD start = GetTickCount();
    t.engine.Notify(XFER_MSG_FILE_DONE, 0, 4);
    closer.join();
    EXPECT_GT(g_sleeps, 0);
    EXPECT_LT(GetTickCount() - start, 10000u);
}

int g_dispatched = 0;
LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER + 1) {
        ++g_dispatched;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(PumpMessages, DispatchesAtMostThirtyPerCall) {
    WNDCLASSA cls = {};
    cls.lpfnWndProc = CountingProc;
    cls.lpszClassName = "XferPumpTest";
    RegisterClassA(&cls);
    HWND window = CreateWindowA("XferPumpTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    for (int i = 0; i < 31; ++i) PostMessageA(window, WM_USER + 1, 0, 0);
    g_dispatched = 0;
    PumpMessages();
    EXPECT_EQ(g_dispatched, 30);
    PumpMessages();
    EXPECT_EQ(g_dispatched, 31);

    // A quit request made while the library pumps stays for the host's loop.
    PostQuitMessage(7);
    PumpMessages();
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 7u);
    DestroyWindow(window);
}

} // namespace
} // namespace xfer::test
