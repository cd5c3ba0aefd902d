// MaxBytesPerSecond: the pacer on a clock the test moves, its wait on the
// cancel event, and the receive loop under a cap.
#include <numeric>

#include "platform/tick_deadline.h"
#include "transfer/rate_limit.h"
#include "support/wininet_fake.h"

namespace xfer::test {
namespace {

// --- The pacer alone -----------------------------------------------------------

struct Step {
    DWORD advance; // ms the clock moves before the block is counted
    DWORD bytes;
    DWORD delay; // what the pacer must answer
};

struct PacerCase {
    const char *name;
    DWORD cap;
    DWORD start;
    std::vector<Step> steps;
};

class Pacer : public testing::TestWithParam<PacerCase> {};

TEST_P(Pacer, AnswersTheWaitOfEachBlock) {
    const PacerCase &c = GetParam();
    RatePacer pacer(c.cap, c.start);
    DWORD now = c.start;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        now += c.steps[i].advance;
        EXPECT_EQ(pacer.DelayAfter(c.steps[i].bytes, now), c.steps[i].delay) << "step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    RateLimit, Pacer,
    testing::Values(
        // A second's worth waits a second, and once that second has passed
        // the next second's worth waits as long again: no credit was lost.
        PacerCase{"secondsworth", 2048, 1000, {{0, 2048, 1000}, {1000, 2048, 1000}, {1000, 0, 0}}},
        // 1024 bytes at 200 KiB/s is 5 ms: the first debt is carried, the
        // second makes it 10 ms, worth a wait.
        PacerCase{"smalldebtscarry", 204800, 0, {{0, 1024, 0}, {0, 1024, 10}}},
        // A link slower than the cap never waits.
        PacerCase{"slowlink", 10000, 0, {{100, 500, 0}, {100, 500, 0}, {100, 500, 0}}},
        // Five seconds without data earn 100 ms, not five seconds of burst.
        PacerCase{"stallearnsaburstonly", 10000, 0, {{5000, 1000, 0}, {0, 1000, 100}}},
        // Across the wrap of the tick count the gap is 200 ms, not 4 billion.
        PacerCase{"tickwrap", 10000, 0xFFFFFF9C, {{0, 0, 0}, {200, 1000, 0}, {0, 1000, 100}}},
        // Time that went into a wait is credited at the next block.
        PacerCase{"overslept", 1000, 0, {{0, 100, 100}, {116, 100, 84}}}),
    [](const testing::TestParamInfo<PacerCase> &info) { return std::string(info.param.name); });

TEST(RateLimit, AReadAsksForATenthOfASecondAtMost) {
    struct Case {
        DWORD cap, want, limit;
    };
    const Case cases[] = {{2097152, 2048, 2048},       {100000, 65536, 10000}, {1000, 2048, 100},
                          {5, 2048, 1},                {0xFFFFFFFF, 1048576, 1048576}};
    for (const Case &c : cases) EXPECT_EQ(RatePacer(c.cap, 0).ReadLimit(c.want), c.limit) << c.cap;
}

// A run of 20 s on a virtual clock: reads take readMs, and every wait
// oversleeps to the next 16 ms tick, as Windows' default timer does. The mean
// rate holds to the cap, and no read is followed by a wait longer than its
// own worth (a tenth of a second, or one byte's at the slowest caps).
TEST(RateLimit, HoldsTheCapOverARunWhateverTheBlockAndTheTimer) {
    struct Case {
        DWORD cap, block, readMs;
    };
    const Case cases[] = {{2u << 20, 2048, 0}, {2u << 20, 65536, 1}, {100000, 1048576, 0},
                          {1000, 2048, 0},     {50000, 8192, 3},     {7, 2048, 0}};
    for (const Case &c : cases) {
        RatePacer pacer(c.cap, 0);
        uint64_t bytes = 0;
        DWORD now = 0, longest = 0;
        // A read's worth, and a debt carried from below the shortest wait.
        const DWORD bound = pacer.ReadLimit(c.block) * 1000 / c.cap + 1 + kPaceMinWaitMs;
        while (now < 20000) {
            now += c.readMs;
            const DWORD got = pacer.ReadLimit(c.block);
            bytes += got;
            const DWORD delay = pacer.DelayAfter(got, now);
            longest = delay > longest ? delay : longest;
            now += (delay + 15) / 16 * 16;
        }
        const double rate = static_cast<double>(bytes) * 1000.0 / now;
        EXPECT_NEAR(rate, c.cap, c.cap * 0.02 + 1) << c.cap << " B/s, blocks of " << c.block;
        EXPECT_LE(longest, bound) << c.cap << " B/s, blocks of " << c.block;
    }
}

// --- The wait ------------------------------------------------------------------

// The pinned clock of the script moves with each wait or sleep by what it
// was asked for; waitAnswers, when not empty, says how each wait ends.
std::vector<DWORD> g_waits, g_sleeps, g_moves;
std::vector<DWORD> g_waitAnswers;
TransferEngine *g_cancelled = nullptr; // cancelled by the wait answering WAIT_OBJECT_0
DWORD WINAPI ClockWait(HANDLE, DWORD ms) {
    const size_t i = g_waits.size();
    g_waits.push_back(ms);
    const DWORD answer = i < g_waitAnswers.size() ? g_waitAnswers[i] : WAIT_TIMEOUT;
    if (answer == WAIT_OBJECT_0) {
        // As SignalCancel does: the flag, then the event.
        g_cancelled->Status().Cancel().NoteSignal();
        return answer;
    }
    if (answer == WAIT_TIMEOUT) g_script->clock += ms;
    return answer;
}
VOID WINAPI ClockSleep(DWORD ms) {
    g_sleeps.push_back(ms);
    g_script->clock += ms;
}
void NoteMove(Watchdog &, DWORD now) { g_moves.push_back(now); }

// The engine's cancel flags and event, as the receive loop hands them on.
struct EngineCancel final : CancelToken {
    explicit EngineCancel(TransferEngine &engine)
        : CancelToken(engine.Status().Cancel(), engine.Events().CancelSlot()) {}
    int RunResult() override { return XFER_OK; }
};

class PacedWait : public DownloadFixture {
protected:
    PacedWait() {
        g_waits.clear();
        g_sleeps.clear();
        g_moves.clear();
        g_waitAnswers.clear();
        g_cancelled = &engine;
        event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        CancelEventOf(engine) = event_;
    }
    ~PacedWait() override { g_cancelled = nullptr; }
    HANDLE event_;
    EngineCancel cancel_{engine};
    SysOverride<decltype(SysCalls::WaitForSingleObject)> wait_{&SysCalls::WaitForSingleObject, &ClockWait};
    SysOverride<decltype(SysCalls::Sleep)> sleep_{&SysCalls::Sleep, &ClockSleep};
};

TEST_F(PacedWait, GoesInSlicesOnTheCancelEventAndMovesTheWatchdogAfterEach) {
    RatePacer pacer(1000, net.clock);
    EXPECT_TRUE(PaceReceive(cancel_, pacer, 2500, engine.Status().Watch(), &NoteMove));
    EXPECT_EQ(g_waits, (std::vector<DWORD>{1000, 1000, 500}));
    EXPECT_EQ(g_moves, (std::vector<DWORD>{2000, 3000, 3500}));
    EXPECT_TRUE(g_sleeps.empty());
    // Paid off: the next block within its own time waits for itself only.
    g_waits.clear();
    EXPECT_TRUE(PaceReceive(cancel_, pacer, 100, engine.Status().Watch(), &NoteMove));
    EXPECT_EQ(g_waits, (std::vector<DWORD>{100}));
}

TEST_F(PacedWait, NothingOwedMakesNoCall) {
    RatePacer pacer(1000000, net.clock);
    EXPECT_TRUE(PaceReceive(cancel_, pacer, 2048, engine.Status().Watch(), &NoteMove));
    EXPECT_TRUE(g_waits.empty());
    EXPECT_TRUE(g_moves.empty());
}

TEST_F(PacedWait, ACancelEndsItAtOnce) {
    RatePacer pacer(1000, net.clock);
    g_waitAnswers = {WAIT_TIMEOUT, WAIT_OBJECT_0};
    EXPECT_FALSE(PaceReceive(cancel_, pacer, 5000, engine.Status().Watch(), &NoteMove));
    EXPECT_EQ(g_waits.size(), 2u);
    EXPECT_EQ(g_moves.size(), 1u);
}

// A wait that cannot be made (no event, or the call fails) sleeps in short
// pieces instead of spinning, and still sees a cancel between them.
TEST_F(PacedWait, WithoutAnEventItSleepsInShortPieces) {
    CancelEventOf(engine).release();
    RatePacer pacer(1000, net.clock);
    EXPECT_TRUE(PaceReceive(cancel_, pacer, 120, engine.Status().Watch(), &NoteMove));
    EXPECT_EQ(g_sleeps, (std::vector<DWORD>{50, 50, 20}));
    EXPECT_TRUE(g_waits.empty());

    CancelEventOf(engine) = event_;
    g_sleeps.clear();
    g_waitAnswers = {WAIT_FAILED, WAIT_FAILED};
    EXPECT_TRUE(PaceReceive(cancel_, pacer, 200, engine.Status().Watch(), &NoteMove));
    EXPECT_EQ(g_sleeps, (std::vector<DWORD>{50, 50}));
    EXPECT_EQ(g_waits, (std::vector<DWORD>{200, 150, 100}));

    g_sleeps.clear();
    CancelEventOf(engine).release();
    engine.Status().Cancel().Request();
    EXPECT_FALSE(PaceReceive(cancel_, pacer, 1000, engine.Status().Watch(), &NoteMove));
    EXPECT_EQ(g_sleeps.size(), 1u);
    CancelEventOf(engine) = event_;
}

// --- The receive loop under a cap ------------------------------------------------

enum class Route { Ftp, Http };

class CappedDownload : public PacedWait, public testing::WithParamInterface<Route> {
protected:
    void ServeOnTheRoute(size_t size) {
        net.data = Pattern(size);
        if (GetParam() == Route::Http) {
            HttpMode();
            net.statuses = {200};
            net.lengthKnown = true;
            net.contentLength = static_cast<DWORD>(size);
            // The whole body held at once: every read is the pacer's size.
            net.heldAtOnce = static_cast<DWORD>(size);
        } else {
            net.listSize = static_cast<DWORD>(size);
        }
    }
};

// 20,000 bytes at 10,000 a second: reads of a tenth of a second's worth, each
// waited for, two seconds of waits in all, a progress message per block (the
// first at once, the others 100 ms apart), the watchdog moved on by the last
// wait.
TEST_P(CappedDownload, ArrivesWholeInReadsOfATenthOfASecond) {
    const std::string dir = FreshDirectory(std::string("rate-capped-") + (GetParam() == Route::Http ? "http" : "ftp"));
    ServeOnTheRoute(20000);
    options.maxBytesPerSecond = 10000;
    engine.Status().Watch().Arm(5);
    ASSERT_EQ(DownloadOn(engine, "c.bin", 1, dir.c_str()), XFER_OK);
    EXPECT_EQ(ReadText(dir + "\\c.bin"), net.data);
    for (DWORD size : net.readSizes) EXPECT_EQ(size, 1000u);
    EXPECT_EQ(std::accumulate(g_waits.begin(), g_waits.end(), 0u), 2000u);
    std::vector<DWORD> totals;
    for (DWORD t = 1000; t <= 20000; t += 1000) totals.push_back(t);
    EXPECT_EQ(ProgressTotals(), totals);
    EXPECT_EQ(engine.Status().Watch().Deadline(), DeadlineAfter(net.clock, 240000));
}

// A cancel in the wait after the third block: no fourth read, three blocks
// written, and no partial file.
TEST_P(CappedDownload, ACancelInTheWaitEndsTheFileBeforeTheNextRead) {
    const std::string dir = FreshDirectory(std::string("rate-cancel-") + (GetParam() == Route::Http ? "http" : "ftp"));
    ServeOnTheRoute(20000);
    options.maxBytesPerSecond = 10000;
    g_waitAnswers = {WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_OBJECT_0};
    EXPECT_EQ(DownloadOn(engine, "c.bin", 1, dir.c_str()), XFER_E_CANCELLED);
    EXPECT_EQ(net.readSizes.size(), 3u);
    EXPECT_EQ(net.writes, 3);
    EXPECT_FALSE(FileExists(dir + "\\c.bin"));
    EXPECT_EQ(WorkerOf(engine).writingPath[0], '\0');
}

INSTANTIATE_TEST_SUITE_P(RateLimit, CappedDownload, testing::Values(Route::Ftp, Route::Http),
                         [](const testing::TestParamInfo<Route> &info) {
                             return std::string(info.param == Route::Ftp ? "FtpMode" : "SecondMode");
                         });

} // namespace
} // namespace xfer::test
