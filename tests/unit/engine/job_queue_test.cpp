// The job queue: order, bounds of the texts, and the life of handed-out jobs.
#include <gtest/gtest.h>

#include <string>

#include "platform/sys_calls.h"
#include "engine/job_queue.h"
#include "support/wide_text.h"
#include "xfer.h"

namespace xfer::test {
namespace {

TEST(JobQueue, JobsComeOutInOrderWithTheirTagsAndBoundedTexts) {
    JobQueue queue;
    const std::string exact(259, 'e');
    ASSERT_EQ(queue.PushJob("first", 1, "C:\\dir"), XFER_OK);
    ASSERT_EQ(queue.PushJob(exact.c_str(), 2, exact.c_str()), XFER_OK);
    ASSERT_EQ(queue.PushJob(static_cast<const char *>(nullptr), 3, nullptr), XFER_OK);

    const TransferJob *job = queue.PopJob();
    ASSERT_NE(job, nullptr);
    EXPECT_STREQ(job->remoteName, "first");
    EXPECT_STREQ(job->localName, L"first");
    EXPECT_STREQ(job->localDirectory, L"C:\\dir");
    EXPECT_EQ(job->tag, 1);
    ASSERT_NE(job = queue.PopJob(), nullptr);
    EXPECT_EQ(job->remoteName, exact);
    EXPECT_EQ(job->localDirectory, Wide(exact));
    EXPECT_EQ(job->tag, 2);
    ASSERT_NE(job = queue.PopJob(), nullptr);
    EXPECT_STREQ(job->remoteName, "");
    EXPECT_STREQ(job->localName, L"");
    EXPECT_STREQ(job->localDirectory, L"");
    EXPECT_EQ(job->tag, 3);
    EXPECT_FALSE(queue.HasWaitingJob());

    // Empty: nothing handed out; then a fresh list starts.
    EXPECT_EQ(queue.PopJob(), nullptr);
    ASSERT_EQ(queue.PushJob("again", 4, nullptr), XFER_OK);
    EXPECT_TRUE(queue.HasWaitingJob());
    ASSERT_NE(job = queue.PopJob(), nullptr);
    EXPECT_STREQ(job->remoteName, "again");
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
    platform::SysOverride<decltype(platform::SysCalls::HeapFree)> guard(&platform::SysCalls::HeapFree,
                                                                          &CountingFree);
    g_frees = 0;
    ASSERT_NE(queue.PopJob(), nullptr);
    EXPECT_EQ(g_frees, 0);
    ASSERT_NE(queue.PopJob(), nullptr); // frees the first
    EXPECT_EQ(g_frees, 1);
    queue.ClearJobs(); // the handed-out one and the one still waiting
    EXPECT_EQ(g_frees, 3);
    EXPECT_FALSE(queue.HasWaitingJob());
    EXPECT_EQ(queue.PopJob(), nullptr);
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
    const TransferJob *job = queue.PopJob();
    ASSERT_NE(job, nullptr);
    EXPECT_STREQ(job->remoteName, "new");
    EXPECT_EQ(queue.PopJob(), nullptr);
    // Reopening also drops what a session that ended without clearing left.
    ASSERT_EQ(queue.PushJob("left", 4, nullptr), XFER_OK);
    queue.Reopen();
    EXPECT_FALSE(queue.HasWaitingJob());
}

// The wide texts are bounded by the wide path bound, each refused, never
// cut; the local side keeps them as given, and the remote text is the code
// page's, marked when the code page cannot hold the name.
TEST(JobQueue, WideJobsKeepTheirTextsAndSayWhetherTheCodePageHoldsTheName) {
    ASSERT_EQ(GetACP(), 1252u);
    JobQueue queue;
    const std::wstring longest(32000, L'w');
    EXPECT_EQ(queue.PushJob(std::wstring(32001, L'n').c_str(), 1, L"C:\\dir"), XFER_E_PATH_TOO_LONG);
    EXPECT_EQ(queue.PushJob(L"a.bin", 1, std::wstring(32001, L'd').c_str()), XFER_E_PATH_TOO_LONG);
    EXPECT_FALSE(queue.HasWaitingJob());
    ASSERT_EQ(queue.PushJob(longest.c_str(), 1, longest.c_str()), XFER_OK);
    ASSERT_EQ(queue.PushJob(L"caf\u00e9.bin", 2, L"C:\\\u65e5\u672c"), XFER_OK);
    ASSERT_EQ(queue.PushJob(L"\u03b1\u03b2.bin", 3, nullptr), XFER_OK);
    // A character that only looks like one of the code page's is none of its.
    ASSERT_EQ(queue.PushJob(L"\u0101.bin", 4, nullptr), XFER_OK);

    const TransferJob *job = queue.PopJob();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->localName, longest);
    EXPECT_EQ(job->localDirectory, longest);
    EXPECT_EQ(job->pathLimit, 32000);
    ASSERT_NE(job = queue.PopJob(), nullptr);
    EXPECT_STREQ(job->remoteName, "caf\xe9.bin");
    EXPECT_STREQ(job->localName, L"caf\u00e9.bin");
    EXPECT_STREQ(job->localDirectory, L"C:\\\u65e5\u672c");
    EXPECT_TRUE(job->remoteExact);
    EXPECT_EQ(job->boundExtra, 0);
    ASSERT_NE(job = queue.PopJob(), nullptr);
    EXPECT_STREQ(job->localName, L"\u03b1\u03b2.bin");
    EXPECT_STREQ(job->localDirectory, L"");
    EXPECT_FALSE(job->remoteExact);
    ASSERT_NE(job = queue.PopJob(), nullptr);
    EXPECT_FALSE(job->remoteExact) << job->remoteName;
}

// The narrow texts come to the local side through the code page, and keep
// their bound in its bytes.
TEST(JobQueue, NarrowJobsKeepTheirBoundInBytes) {
    JobQueue queue;
    ASSERT_EQ(queue.PushJob("caf\xe9.bin", 1, "C:\\in"), XFER_OK);
    const TransferJob *job = queue.PopJob();
    ASSERT_NE(job, nullptr);
    EXPECT_STREQ(job->localName, Wide("caf\xe9.bin").c_str());
    EXPECT_STREQ(job->localDirectory, L"C:\\in");
    EXPECT_EQ(job->pathLimit, 261);
    EXPECT_EQ(job->boundExtra, 0);
    EXPECT_TRUE(job->remoteExact);
}

TEST(JobQueue, NoMemoryQueuesNothing) {
    JobQueue queue;
    platform::SysOverride<decltype(platform::SysCalls::HeapAlloc)> guard(&platform::SysCalls::HeapAlloc, &NoHeap);
    EXPECT_EQ(queue.PushJob("f", 1, nullptr), XFER_E_QUEUE_MEMORY);
    EXPECT_EQ(queue.PushJob(L"f", 1, nullptr), XFER_E_QUEUE_MEMORY);
    EXPECT_FALSE(queue.HasWaitingJob());
}

} // namespace
} // namespace xfer::test
