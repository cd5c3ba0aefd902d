// Soak and load in one process: many open/close cycles, many batches, a long
// queue, and cancel or close from a window procedure in every state. The
// layer's books must read the same after the run as before it.
#include "torture/harness.h"

#include <atomic>
#include <cstdio>

namespace xfer::test {
namespace {

// main clears quick only for --sample=1, so in any other run a full count of 1000 becomes 100.
long Scaled(long full) { return TheOptions().quick ? full / 10 : full; }

// A long run in real time: the fast clock would bring XferWaitAll's
// watchdog on in the middle of a big batch.
class RealClock {
public:
    // With a factor of 1 WarpedTicks adds no speed-up. The torture warp comes back in the
    // destructor, so it is set again even when an ASSERT leaves the test early.
    RealClock() { SetClockWarp(0, 1); }
    ~RealClock() { RestoreClockWarp(); }
};

std::string Describe(const Outstanding &o) {
    return std::to_string(o.handles) + " handles, " + std::to_string(o.blocks) + " blocks, " +
           std::to_string(o.threads) + " threads";
}

// Compares totals, not identities: one handle closed and another opened in its place still counts
// as the same.
bool Same(const Outstanding &a, const Outstanding &b) {
    return a.handles == b.handles && a.blocks == b.blocks && a.threads == b.threads;
}

// Even cycles open asynchronously and odd ones synchronously, on one engine, so whatever a cycle
// leaves behind adds up over the count.
TEST(Soak, OpenCloseCyclesLeaveNothingBehind) {
    Site site(Mode::Ftp, false);
    ASSERT_TRUE(site.ok()) << site.error();
    HostWindow window;
    RealClock clock;
    BeginRun(0);
    const long cycles = Scaled(1000);
    Outstanding before, after;
    {
        JobQueue queue;
        TransferEngine engine(queue);
        for (long i = 0; i < cycles; ++i) {
            const bool sync = i % 2 == 1;
            ASSERT_EQ(engine.Open(window.hwnd(), kSection, sync ? 1 : 0, site.settingsPath().c_str()), XFER_OK)
                << "cycle " << i << ": " << test::Describe(window.messages());
            engine.Close();
            ASSERT_EQ(engine.GetState(), XFER_STATE_CLOSED);
            window.Pump(0);
            window.Clear();
            // The baseline is taken after the first cycle, so what the engine sets up once and
            // keeps is in both counts and only growth from cycle to cycle shows.
            if (i == 0) before = Count();
        }
        // The result is dropped: the call is here to give ending workers up to 3 s, because Count
        // would enter a thread that still runs.
        ThreadsAlive(3000);
        after = Count();
    }
    EXPECT_TRUE(Same(before, after)) << "before: " << Describe(before) << "; after: " << Describe(after);
    // The engine and the queue are destroyed by now, so the books must be empty here, not merely
    // level.
    EXPECT_TRUE(StillOpen().empty());
    EXPECT_TRUE(Misuse().empty());
    AddFigure("open/close cycles (ftp, both modes)", std::to_string(cycles) + ", books equal: " +
                                                         (Same(before, after) ? "yes" : "no"));
}

// Over HTTP (the second mode): an FTP listing and data connection per file
// make a batch of 50 take most of a minute under Wine.
TEST(Soak, ManyBatchesOfSmallFilesLeaveNothingBehind) {
    Site site(Mode::Http, false);
    ASSERT_TRUE(site.ok()) << site.error();
    constexpr int kFiles = 50;
    for (int i = 0; i < kFiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.bin", i);
        // Sizes and tags differ from file to file: f00.bin has 64 bytes and tag 1, f49.bin has 113
        // bytes and tag 50.
        site.Serve(name, 64 + i, i + 1);
    }
    HostWindow window;
    RealClock clock;
    BeginRun(0);
    // The quick run takes 4 batches, fewer than the 20 that Scaled would give.
    const long batches = TheOptions().quick ? 4 : 200;
    Outstanding before, after;
    long fetched = 0;
    {
        JobQueue queue;
        TransferEngine engine(queue);
        Driver d(engine, window, site);
        ASSERT_EQ(d.Open(false), XFER_OK);
        d.WaitIdle();
        for (long b = 0; b < batches; ++b) {
            // Emptied so that no batch finds the files of the one before it.
            site.ResetLocal({});
            for (int i = 0; i < kFiles; ++i) {
                char name[16];
                std::snprintf(name, sizeof name, "f%02d.bin", i);
                ASSERT_EQ(engine.AddFile(name, i + 1, site.localDir().c_str()), XFER_OK);
            }
            ASSERT_EQ(engine.WaitAll(), XFER_OK) << "batch " << b;
            window.Pump(0);
            // FILE_DONE messages may still be on their way when WaitAll returns, so they get up to
            // 5 s. The exact count checked next also catches a file reported twice.
            window.PumpUntil([&] { return window.Count(XFER_MSG_FILE_DONE) >= kFiles; }, 5000);
            ASSERT_EQ(window.Count(XFER_MSG_FILE_DONE), static_cast<size_t>(kFiles)) << "batch " << b;
            fetched += kFiles;
            window.Clear();
            // Taken with the connection open, as is the count after the loop. Moving either one
            // past Close would compare an open session with a closed one.
            if (b == 0) before = Count();
        }
        after = Count();
        engine.Close();
    }
    EXPECT_TRUE(Same(before, after)) << "before: " << Describe(before) << "; after: " << Describe(after);
    ThreadsAlive(3000);
    EXPECT_TRUE(StillOpen().empty());
    AddFigure("batches of 50 files (http)", std::to_string(batches) + ", files fetched: " + std::to_string(fetched));
}

TEST(Load, TenThousandJobsArriveInOrderAndGiveTheirMemoryBack) {
    BeginRun(0);
    constexpr int kJobs = 10000;
    {
        JobQueue queue;
        const Outstanding before = Count();
        for (int i = 0; i < kJobs; ++i) {
            const std::string name = "file" + std::to_string(i) + ".bin";
            ASSERT_EQ(queue.PushJob(name.c_str(), i, "C:\\local"), XFER_OK);
        }
        // A push must cost exactly one block; a change to how PushJob allocates has to change this
        // figure too.
        EXPECT_EQ(Count().blocks, before.blocks + kJobs);
        for (int i = 0; i < kJobs; ++i) {
            const TransferJob *job = queue.PopJob();
            ASSERT_NE(job, nullptr);
            ASSERT_EQ(job->tag, i);
            ASSERT_EQ(std::string(job->remoteName), "file" + std::to_string(i) + ".bin");
            ASSERT_STREQ(job->localDirectory, L"C:\\local");
        }
        // The test frees no job itself. By the time this empty pop returns, the queue must have
        // given back all 10000 blocks, the last popped job's included, or the comparison below
        // fails.
        EXPECT_EQ(queue.PopJob(), nullptr);
        EXPECT_TRUE(Same(Count(), before)) << Describe(Count()) << " vs " << Describe(before);
    }
    EXPECT_TRUE(StillOpen().empty());
    AddFigure("jobs queued at once, then drained", std::to_string(kJobs) + ", in order, memory back: yes");
}

// Calls XferCancel or XferClose from the host's window procedure once the
// engine is in the target state: a helper thread watches the state and posts
// to the window, whose procedure runs inside whichever call is pumping.
class Probe {
public:
    static constexpr UINT kPoke = WM_APP + 77;

    Probe(TransferEngine &engine, HWND window, int target, bool close)
        : engine_(engine), window_(window), target_(target), close_(close) {
        // Set before the procedure is installed, which finds its probe through this static; hence
        // only one Probe may exist at a time. The thread starts last, when a poke can already be
        // handled.
        self_ = this;
        previous_ = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Probe::Procedure)));
        thread_ = CreateThread(nullptr, 0, &Probe::Watch, this, 0, nullptr);
    }
    // The watcher is joined before the old procedure returns, so nothing is posted after that. A
    // poke already in the queue then goes to the old procedure, or to the next Probe, which checks
    // the state again.
    ~Probe() {
        stop_ = true;
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
        self_ = nullptr;
    }
    bool fired() const { return fired_.load(); }

private:
    static DWORD WINAPI Watch(void *context) {
        auto *probe = static_cast<Probe *>(context);
        while (!probe->stop_.load() && !probe->fired_.load()) {
            // pending_ keeps at most one poke in the queue; without it a slow pump would find one
            // for each millisecond spent in the state.
            if (probe->engine_.GetState() == probe->target_ && !probe->pending_.exchange(true))
                PostMessageA(probe->window_, kPoke, 0, 0);
            Sleep(1);
        }
        return 0;
    }
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        Probe *probe = self_;
        if (message == kPoke && probe != nullptr) {
            probe->pending_ = false;
            // The engine may have moved on between the post and its dispatch. Then nothing fires,
            // and the cleared pending_ lets the watcher post again when the state returns.
            if (!probe->fired_.load() && probe->engine_.GetState() == probe->target_) {
                // Set before the call, so that a poke dispatched while Close or Cancel is still
                // running does not call it a second time.
                probe->fired_ = true;
                if (probe->close_) {
                    probe->engine_.Close();
                } else {
                    probe->engine_.Cancel();
                }
            }
            return 0;
        }
        return CallWindowProcA(probe != nullptr ? probe->previous_ : DefWindowProcA, hwnd, message, wParam, lParam);
    }

    static inline Probe *self_ = nullptr;
    TransferEngine &engine_;
    HWND window_;
    int target_;
    bool close_;
    WNDPROC previous_ = nullptr;
    HANDLE thread_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<bool> fired_{false};
    std::atomic<bool> pending_{false};
};

// Makes 2 x 2 x 7 = 28 runs. A state that is not reached in time is no failure, it only lowers the
// reported hits; broken rules do fail the test.
TEST(WindowProcedure, CancelAndCloseInEveryStateKeepTheRules) {
    Site site(Mode::Ftp, false);
    ASSERT_TRUE(site.ok()) << site.error();
    site.Serve("big.bin", 1u << 20, 1);
    site.Serve("small.bin", 3000, 2);
    HostWindow window;
    std::string hits;
    long runs = 0, hit = 0;
    for (bool sync : {false, true}) {
        for (bool close : {false, true}) {
            for (int target : {1, 2, 3, 7, 8, 9, 10}) {
                bool fired = false;
                Scenario s{std::string(close ? "close" : "cancel") + " in state " + std::to_string(target) +
                               (sync ? " (sync)" : ""),
                           Mode::Ftp, sync, false, {}, {},
                           [&](Driver &d) {
                               // Made before Open so that the opening states are watched too; its
                               // destructor ends the watch when the body returns, after WaitAll.
                               Probe probe(d.engine, d.window.hwnd(), target, close);
                               if (d.Open(sync) == XFER_OK && !sync) d.WaitIdle(3000);
                               if (!sync) d.window.Pump(100); // the idle state, seen from the host's own loop
                               // These results are not checked, because a cancel or close may
                               // already have happened.
                               d.Add("small.bin", 2);
                               d.Add("big.bin", 1);
                               d.WaitAll();
                               fired = probe.fired();
                           },
                           false};
                const Outcome o = RunOnce(s, site, window, 0);
                ++runs;
                if (fired) {
                    ++hit;
                    // Each hit is written as state, action and mode: "3ca" is a close in state 3
                    // of an asynchronous run, "7xs" a cancel in state 7 of a synchronous one.
                    hits += " " + std::to_string(target) + (close ? "c" : "x") + (sync ? "s" : "a");
                }
                for (const std::string &b : o.breaks) ADD_FAILURE() << s.name << ": " << b;
            }
        }
    }
    std::printf("window procedure: %ld runs, %ld reached their state:%s\n", runs, hit, hits.c_str());
    AddFigure("cancel/close from a window procedure", std::to_string(runs) + " runs, " + std::to_string(hit) +
                                                          " in their target state");
}

} // namespace
} // namespace xfer::test
