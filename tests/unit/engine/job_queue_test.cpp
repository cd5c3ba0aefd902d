// The job queue: order, bounds of the texts, and the life of handed-out jobs.
#include <gtest/gtest.h>

#include <string>

#include "platform/sys_calls.h"
#include "engine/job_queue.h"
#include "xfer.h"

namespace xfer::test {
namespace {

// Pushes three jobs and reads them back in the same order. The 259-character texts must come out
// whole, and a job pushed with null texts hands out empty strings, so a reader of the outputs
// never has to handle null there.
TEST(JobQueue, JobsComeOutInOrderWithTheirTagsAndBoundedTexts) {
    JobQueue queue;
    const std::string exact(259, 'e');
    ASSERT_EQ(queue.PushJob("first", 1, "C:\\dir"), XFER_OK);
    ASSERT_EQ(queue.PushJob(exact.c_str(), 2, exact.c_str()), XFER_OK);
    ASSERT_EQ(queue.PushJob(nullptr, 3, nullptr), XFER_OK);

    const char *name = nullptr;
    const char *dir = nullptr;
    int tag = 0;
    ASSERT_EQ(queue.PopJob(&name, &tag, &dir), 1);
    EXPECT_STREQ(name, "first");
    EXPECT_STREQ(dir, "C:\\dir");
    EXPECT_EQ(tag, 1);
    ASSERT_EQ(queue.PopJob(&name, &tag, &dir), 1);
    // One side is a std::string, so this compares the characters, not the addresses.
    EXPECT_EQ(name, exact);
    EXPECT_EQ(dir, exact);
    EXPECT_EQ(tag, 2);
    ASSERT_EQ(queue.PopJob(&name, &tag, &dir), 1);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(dir, nullptr);
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(dir, "");
    EXPECT_EQ(tag, 3);
    EXPECT_FALSE(queue.HasWaitingJob());

    // Empty: nothing handed out, outputs untouched; then a fresh list starts.
    const char *untouched = "kept";
    name = untouched;
    EXPECT_EQ(queue.PopJob(&name, &tag, &dir), 0);
    // Both sides are plain pointers here, so this compares addresses: the failed pop must not have
    // written to the output at all.
    EXPECT_EQ(name, untouched);
    ASSERT_EQ(queue.PushJob("again", 4, nullptr), XFER_OK);
    EXPECT_TRUE(queue.HasWaitingJob());
    ASSERT_EQ(queue.PopJob(&name, &tag, &dir), 1);
    EXPECT_STREQ(name, "again");
}

int g_frees = 0;
// Counts each free and passes it to the real HeapFree by its API name. Going through the table
// entry instead would call this function again without end.
BOOL WINAPI CountingFree(HANDLE heap, DWORD flags, LPVOID block) {
    ++g_frees;
    return HeapFree(heap, flags, block);
}
LPVOID WINAPI NoHeap(HANDLE, DWORD, SIZE_T) { return nullptr; }

TEST(JobQueue, FreesHandedOutAndWaitingJobs) {
    JobQueue queue;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(queue.PushJob("f", i, nullptr), XFER_OK);
    const char *name;
    const char *dir;
    int tag;
    // Installed after the pushes and declared after the queue, so it ends first and the queue's
    // destructor runs with the restored entry.
    platform::SysOverride<decltype(platform::SysCalls::HeapFree)> guard(&platform::SysCalls::HeapFree,
                                                                          &CountingFree);
    g_frees = 0;
    // A popped job stays allocated until the next pop or clear, which is what keeps the name and
    // directory pointers usable in between.
    ASSERT_EQ(queue.PopJob(&name, &tag, &dir), 1);
    EXPECT_EQ(g_frees, 0);
    ASSERT_EQ(queue.PopJob(&name, &tag, &dir), 1); // frees the first
    EXPECT_EQ(g_frees, 1);
    // One job was freed by the second pop; the clear adds the job now handed out and the waiting
    // one, 1 + 2 = 3.
    queue.ClearJobs(); // the handed-out one and the one still waiting
    EXPECT_EQ(g_frees, 3);
    EXPECT_FALSE(queue.HasWaitingJob());
    EXPECT_EQ(queue.PopJob(&name, &tag, &dir), 0);
}

// A text cut to its buffer could name another, existing directory.
TEST(JobQueue, TextsThatDoNotFitAreRefusedNotCut) {
    JobQueue queue;
    const std::string fits(259, 'f');
    const std::string tooLong(260, 'l');
    EXPECT_EQ(queue.PushJob(tooLong.c_str(), 1, nullptr), XFER_E_PATH_TOO_LONG);
    EXPECT_EQ(queue.PushJob("a.bin", 2, tooLong.c_str()), XFER_E_PATH_TOO_LONG);
    // One text that is too long refuses the whole job, even when the other one fits.
    EXPECT_EQ(queue.PushJob(std::string(3000, 'x').c_str(), 3, fits.c_str()), XFER_E_PATH_TOO_LONG);
    EXPECT_FALSE(queue.HasWaitingJob());
    // The refusals leave the queue usable: 259 characters, the longest length taken, still goes in
    // for both texts.
    EXPECT_EQ(queue.PushJob(fits.c_str(), 4, fits.c_str()), XFER_OK);
}

// Once a run is over nothing more is taken, and a new session starts empty.
TEST(JobQueue, StopAcceptingDropsAndRefusesUntilReopened) {
    JobQueue queue;
    ASSERT_EQ(queue.PushJob("old", 1, nullptr), XFER_OK);
    queue.StopAccepting();
    EXPECT_FALSE(queue.HasWaitingJob());
    EXPECT_EQ(queue.PushJob("late", 2, nullptr), XFER_E_NOT_READY);
    EXPECT_FALSE(queue.HasWaitingJob());
    queue.Reopen();
    ASSERT_EQ(queue.PushJob("new", 3, nullptr), XFER_OK);
    const char *name = nullptr;
    const char *dir = nullptr;
    int tag = 0;
    ASSERT_EQ(queue.PopJob(&name, &tag, &dir), 1);
    EXPECT_STREQ(name, "new");
    // Only "new" was there, so neither the dropped "old" nor the refused "late" came back with the
    // reopening.
    EXPECT_EQ(queue.PopJob(&name, &tag, &dir), 0);
    // Reopening also drops what a session that ended without clearing left.
    ASSERT_EQ(queue.PushJob("left", 4, nullptr), XFER_OK);
    queue.Reopen();
    EXPECT_FALSE(queue.HasWaitingJob());
}

TEST(JobQueue, NoMemoryQueuesNothing) {
    JobQueue queue;
    // The queue is built before the heap starts to fail, so the failure hits the push alone.
    platform::SysOverride<decltype(platform::SysCalls::HeapAlloc)> guard(&platform::SysCalls::HeapAlloc, &NoHeap);
    EXPECT_EQ(queue.PushJob("f", 1, nullptr), XFER_E_QUEUE_MEMORY);
    EXPECT_FALSE(queue.HasWaitingJob());
}

} // namespace
} // namespace xfer::test
