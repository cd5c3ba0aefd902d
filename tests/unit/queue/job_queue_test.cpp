// The job queue: order, bounds of the texts, and the life of handed-out jobs.
#include <gtest/gtest.h>

#include <string>

#include "platform/sys_calls.h"
#include "transfer/job_queue.h"
#include "xfer.h"

namespace xfer {
namespace {

// Jobs come out in the order they went in, each with its own tag. Texts are bounded at 259
// characters, and null texts come out as empty strings, not as null pointers.
TEST(JobQueue, JobsComeOutInOrderWithTheirTagsAndBoundedTexts) {
    JobQueue queue;
    const std::string exact(259, 'e');
    const std::string longer(300, 'l');
    ASSERT_EQ(queue.PushJob("first", 1, "C:\\dir"), XFER_OK);
    ASSERT_EQ(queue.PushJob(exact.c_str(), 2, longer.c_str()), XFER_OK);
    ASSERT_EQ(queue.PushJob(nullptr, 3, nullptr), XFER_OK);

    const char *name = nullptr;
    const char *dir = nullptr;
    int tag = 0;
    ASSERT_EQ(queue.PopJob(&name, &tag, &dir), 1);
    EXPECT_STREQ(name, "first");
    EXPECT_STREQ(dir, "C:\\dir");
    EXPECT_EQ(tag, 1);
    ASSERT_EQ(queue.PopJob(&name, &tag, &dir), 1);
    EXPECT_EQ(name, exact);
    // The 300-character directory was accepted but cut: its first 259 characters are kept and the
    // last 41 are gone. The push still reported XFER_OK.
    EXPECT_EQ(dir, longer.substr(0, 259));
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
    // Compares addresses, so it proves that the pop from an empty queue left the pointer alone.
    EXPECT_EQ(name, untouched);
    ASSERT_EQ(queue.PushJob("again", 4, nullptr), XFER_OK);
    EXPECT_TRUE(queue.HasWaitingJob());
    ASSERT_EQ(queue.PopJob(&name, &tag, &dir), 1);
    EXPECT_STREQ(name, "again");
}

int g_frees = 0;
// Calls HeapFree by its API name, not through the table, where this function now stands in its
// place.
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
    platform::SysOverride<decltype(platform::SysCalls::HeapFree)> guard(&platform::SysCalls::HeapFree,
                                                                          &CountingFree);
    // The counter is a global, so it starts from zero here, after the pushes.
    g_frees = 0;
    // The first pop frees nothing: the job it hands out must outlive the call, because the caller
    // still reads its texts.
    ASSERT_EQ(queue.PopJob(&name, &tag, &dir), 1);
    EXPECT_EQ(g_frees, 0);
    ASSERT_EQ(queue.PopJob(&name, &tag, &dir), 1); // frees the first
    EXPECT_EQ(g_frees, 1);
    queue.ClearJobs(); // the handed-out one and the one still waiting
    // One free from the second pop plus two from the clear.
    EXPECT_EQ(g_frees, 3);
    EXPECT_FALSE(queue.HasWaitingJob());
    EXPECT_EQ(queue.PopJob(&name, &tag, &dir), 0);
}

// A push that gets no memory reports its own error code and leaves the queue empty, with no
// half-built job to pop.
TEST(JobQueue, NoMemoryQueuesNothing) {
    JobQueue queue;
    platform::SysOverride<decltype(platform::SysCalls::HeapAlloc)> guard(&platform::SysCalls::HeapAlloc, &NoHeap);
    EXPECT_EQ(queue.PushJob("f", 1, nullptr), XFER_E_QUEUE_MEMORY);
    EXPECT_FALSE(queue.HasWaitingJob());
}

} // namespace
} // namespace xfer
