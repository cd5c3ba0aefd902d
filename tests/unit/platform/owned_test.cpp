// The owners close what they hold exactly once, through the call table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/owned.h"

namespace xfer::test {
namespace {

using platform::EventPolicy;
using platform::FilePolicy;
using platform::HeapSecretPolicy;
using platform::InternetPolicy;
using platform::Owned;
using platform::SharedSlot;
using platform::SysCalls;
using platform::SysOverride;
using platform::ThreadPolicy;

// Counts the closes of made-up handles; none of them reaches the system.
std::mutex g_lock;
std::map<void *, int> g_closes;
std::vector<void *> g_order;

void Record(void *handle) {
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_closes[handle];
    g_order.push_back(handle);
}
BOOL WINAPI FakeCloseHandle(HANDLE handle) {
    Record(handle);
    return TRUE;
}
BOOL WINAPI FakeInternetCloseHandle(HINTERNET handle) {
    Record(handle);
    return TRUE;
}

class Owners : public ::testing::Test {
protected:
    Owners() {
        g_closes.clear();
        g_order.clear();
    }
    static int Closes(void *handle) { return g_closes.count(handle) != 0 ? g_closes[handle] : 0; }

    SysOverride<decltype(SysCalls::CloseHandle)> closeHandle{&SysCalls::CloseHandle, &FakeCloseHandle};
    SysOverride<decltype(SysCalls::InternetCloseHandle)> closeInternet{&SysCalls::InternetCloseHandle,
                                                                       &FakeInternetCloseHandle};
};

HANDLE Fake(uintptr_t n) { return reinterpret_cast<HANDLE>(n); }

// Each policy closes through its own entry of the table, and its "none" is
// never closed.
TEST_F(Owners, EachPolicyClosesOnceThroughItsEntryAndNeverItsNone) {
    {
        Owned<EventPolicy> event(Fake(0x11));
        Owned<FilePolicy> file(Fake(0x12));
        Owned<InternetPolicy> request(Fake(0x13));
        Owned<ThreadPolicy> thread(Fake(0x14));
        Owned<EventPolicy> noEvent;
        Owned<FilePolicy> noFile;
        Owned<FilePolicy> failedCreate(INVALID_HANDLE_VALUE);
        EXPECT_FALSE(noEvent);
        EXPECT_FALSE(noFile);
        EXPECT_FALSE(failedCreate);
        EXPECT_EQ(noFile.get(), INVALID_HANDLE_VALUE);
        EXPECT_TRUE(g_order.empty());
    }
    // Destroyed in reverse order of declaration.
    EXPECT_EQ(g_order, (std::vector<void *>{Fake(0x14), Fake(0x13), Fake(0x12), Fake(0x11)}));

    SharedSlot<FilePolicy> slot;
    EXPECT_EQ(slot.load(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(slot.Close());
    EXPECT_TRUE(g_order.size() == 4) << "a slot's none was closed";
}

TEST_F(Owners, MoveLeavesTheSourceEmptyAndResetClosesWhatWasHeld) {
    Owned<EventPolicy> first(Fake(0x21));
    Owned<EventPolicy> second(std::move(first));
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_EQ(second.get(), Fake(0x21));

    Owned<EventPolicy> third(Fake(0x22));
    third = std::move(second); // 0x22 is closed, 0x21 moves on
    EXPECT_EQ(second.get(), nullptr);
    EXPECT_EQ(Closes(Fake(0x22)), 1);
    EXPECT_EQ(Closes(Fake(0x21)), 0);

    third.reset(Fake(0x23));
    EXPECT_EQ(Closes(Fake(0x21)), 1);
    third.reset();
    third.reset();
    EXPECT_EQ(Closes(Fake(0x23)), 1);
    EXPECT_EQ(g_order.size(), 3u);
}

TEST_F(Owners, ReleaseHandsTheHandleOutWithoutClosingIt) {
    HANDLE out = nullptr;
    {
        Owned<InternetPolicy> owned(Fake(0x31));
        out = owned.release();
        EXPECT_FALSE(owned);
    }
    SharedSlot<InternetPolicy> slot;
    slot = Fake(0x32);
    EXPECT_EQ(slot.release(), Fake(0x32));
    EXPECT_EQ(out, Fake(0x31));
    EXPECT_TRUE(g_order.empty());
}

// A slot reads and writes as the atomic it replaces: a store or an exchange
// hands the old handle back rather than closing it; what is left at the
// slot's end is closed.
TEST_F(Owners, ASlotStoresLikeAnAtomicAndClosesWhatItHoldsAtItsEnd) {
    {
        SharedSlot<InternetPolicy> slot;
        slot = Fake(0x41);
        slot.store(Fake(0x42));
        EXPECT_EQ(slot.exchange(Fake(0x43)), Fake(0x42));
        const HINTERNET read = slot;
        EXPECT_EQ(read, Fake(0x43));
        EXPECT_TRUE(g_order.empty());
    }
    EXPECT_EQ(g_order, (std::vector<void *>{Fake(0x43)}));
}

// Giving an owner a handle closes the one it held, once; giving it the
// handle it holds already, or filling an empty one, closes nothing.
struct Assignment {
    const char *name;
    uintptr_t held;  // 0: empty
    uintptr_t given; // 0: none
    std::vector<uintptr_t> closed;
};

const Assignment kAssignments[] = {
    {"a live handle replaced", 0x51, 0x52, {0x51}},
    {"an empty owner filled", 0, 0x53, {}},
    {"the same handle again", 0x54, 0x54, {}},
    {"emptied", 0x55, 0, {0x55}},
};

std::vector<void *> AsHandles(const std::vector<uintptr_t> &values) {
    std::vector<void *> handles;
    for (uintptr_t value : values) handles.push_back(Fake(value));
    return handles;
}

TEST_F(Owners, AssigningToASlotClosesWhatItHeldExactlyOnce) {
    for (const Assignment &row : kAssignments) {
        SCOPED_TRACE(row.name);
        g_order.clear();
        SharedSlot<InternetPolicy> slot;
        if (row.held != 0) slot = Fake(row.held);
        EXPECT_TRUE(g_order.empty()) << "filling an empty slot closed something";
        slot = Fake(row.given);
        EXPECT_EQ(g_order, AsHandles(row.closed));
        EXPECT_EQ(slot.load(), Fake(row.given));
        slot.release();
    }
}

TEST_F(Owners, ResettingOrMovingIntoAnOwnerClosesWhatItHeldExactlyOnce) {
    for (const Assignment &row : kAssignments) {
        SCOPED_TRACE(row.name);
        g_order.clear();
        Owned<ThreadPolicy> reset(Fake(row.held));
        reset.reset(Fake(row.given));
        EXPECT_EQ(g_order, AsHandles(row.closed));
        EXPECT_EQ(reset.get(), Fake(row.given));
        reset.release();

        // A move cannot bring the handle already held: the same row is
        // only a fill or a replacement.
        if (row.held == row.given) continue;
        g_order.clear();
        Owned<EventPolicy> moved(Fake(row.held));
        moved = Owned<EventPolicy>(Fake(row.given));
        EXPECT_EQ(g_order, AsHandles(row.closed));
        EXPECT_EQ(moved.get(), Fake(row.given));
        moved.release();
    }
}

TEST_F(Owners, CloseFromTwoThreadsAtOnceClosesOnce) {
    SharedSlot<InternetPolicy> slot;
    std::atomic<int> closedHere{0};
    for (uintptr_t round = 1; round <= 300; ++round) {
        slot = Fake(0x1000 + round);
        std::thread other([&] { closedHere += slot.Close() ? 1 : 0; });
        closedHere += slot.Close() ? 1 : 0;
        other.join();
        EXPECT_EQ(Closes(Fake(0x1000 + round)), 1) << "round " << round;
    }
    EXPECT_EQ(closedHere.load(), 300) << "exactly one of the two reported the close";
}

// --- Heap blocks ------------------------------------------------------------

std::vector<std::string> g_freed; // each freed block's bytes, as they were at the free
decltype(SysCalls::HeapFree) g_realHeapFree = nullptr;
SIZE_T g_watchedSize = 0;

BOOL WINAPI WatchingHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
    g_freed.emplace_back(static_cast<const char *>(block), g_watchedSize);
    return g_realHeapFree(heap, flags, block);
}

TEST(HeapSecretPolicy, TheTextIsWipedBeforeItsBlockIsFreed) {
    g_freed.clear();
    g_realHeapFree = platform::sys.HeapFree;
    g_watchedSize = 6;
    SysOverride<decltype(SysCalls::HeapFree)> free(&SysCalls::HeapFree, &WatchingHeapFree);
    {
        Owned<HeapSecretPolicy> secret(platform::HeapCopyText("s3cret"));
        ASSERT_TRUE(secret);
    }
    ASSERT_EQ(g_freed.size(), 1u);
    EXPECT_EQ(g_freed[0], std::string(6, '\0'));
}

// An object built on the heap is destroyed, then its block given back; no
// memory gives an empty owner and builds nothing.
struct Counted {
    explicit Counted(int *live) : live_(live) { ++*live_; }
    ~Counted() { --*live_; }
    int *live_;
};

LPVOID WINAPI NoHeap(HANDLE, DWORD, SIZE_T) { return nullptr; }

TEST(MakeOnHeap, BuildsInAHeapBlockAndDestroysBeforeTheFree) {
    int live = 0;
    {
        auto owned = platform::MakeOnHeap<Counted>(&live);
        ASSERT_NE(owned, nullptr);
        EXPECT_EQ(live, 1);
        EXPECT_EQ(owned->live_, &live);
    }
    EXPECT_EQ(live, 0);
    SysOverride<decltype(SysCalls::HeapAlloc)> noHeap(&SysCalls::HeapAlloc, &NoHeap);
    auto none = platform::MakeOnHeap<Counted>(&live);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(live, 0);
}

TEST(ScopeExit, RunsOnEveryWayOutUnlessDismissed) {
    int runs = 0;
    auto leaveEarly = [&](bool early) {
        platform::ScopeExit count([&] { ++runs; });
        if (early) return;
        ++runs;
    };
    leaveEarly(true);
    leaveEarly(false);
    EXPECT_EQ(runs, 3);
    {
        platform::ScopeExit count([&] { ++runs; });
        count.Dismiss();
    }
    EXPECT_EQ(runs, 3);
}

} // namespace
} // namespace xfer::test
