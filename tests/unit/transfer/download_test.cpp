// One download, route by route, against the scripted server side.
#include <cstdlib>
#include <cstring>

#include "platform/heap.h"
#include "support/wininet_fake.h"

namespace xfer::test {
namespace {

using Messages = std::vector<Posted>;

class Download : public DownloadFixture {};

TEST_F(Download, FtpFileArrivesWithStartAndItsFinalTotal) {
    const std::string dir = FreshDirectory("ftp");
    net.data = Pattern(5000);
    net.listSize = 5000;
    WriteText(dir + "\\a.bin", "an older file");

    ASSERT_EQ(DownloadOn(engine, "a.bin", 7, dir.c_str()), XFER_OK);

    EXPECT_EQ(ReadText(dir + "\\a.bin"), net.data);
    // Three blocks within one progress interval: the first at once, then the final total.
    EXPECT_EQ(net.posted, (Messages{Msg(XFER_MSG_FILE_STARTED, 7, 5000), Msg(XFER_MSG_FILE_PROGRESS, 7, 2048),
                                    Msg(XFER_MSG_FILE_PROGRESS, 7, 5000)}));
    EXPECT_EQ(net.readSizes, (std::vector<DWORD>{2048, 2048, 2048, 2048}));
    EXPECT_EQ(net.ftpOpenFlags, static_cast<DWORD>(FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE));
    EXPECT_EQ(net.urlCalls, 0);
    EXPECT_EQ(net.timeouts, (std::vector<std::pair<DWORD, DWORD>>{{INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, 180000},
                                                                   {INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT, 180000},
                                                                   {INTERNET_OPTION_CONTROL_SEND_TIMEOUT, 180000}}));
    // While the data flowed the path was known for a forced stop; now it is not.
    EXPECT_EQ(net.writingPathSeen, dir + "\\a.bin");
    EXPECT_EQ(net.stateSeen, XFER_STATE_RECEIVING);
    EXPECT_EQ(WorkerOf(engine).writingPath[0], '\0');
    EXPECT_TRUE(Closed(kSearch));
    EXPECT_TRUE(Closed(kFtpFile));
    EXPECT_EQ(engine.Handles().RemoteFile().load(), nullptr);
    EXPECT_EQ(engine.Handles().LocalFile().load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(engine.Status().State(), XFER_STATE_RECEIVING);
}

TEST_F(Download, WithoutHostWindowNothingIsPostedAndTheFileIsTheSame) {
    const std::string dir = FreshDirectory("quiet");
    SessionOf(engine).hostWindow = nullptr;
    net.data = Pattern(4097);
    net.listSize = 4097;
    ASSERT_EQ(DownloadOn(engine, "q.bin", 1, dir.c_str()), XFER_OK);
    EXPECT_EQ(ReadText(dir + "\\q.bin"), net.data);
    EXPECT_TRUE(net.posted.empty());
}

TEST_F(Download, EmptyFileGivesStartOnlyAndAnEmptyFile) {
    const std::string dir = FreshDirectory("empty");
    ASSERT_EQ(DownloadOn(engine, "zero.bin", 3, dir.c_str()), XFER_OK);
    EXPECT_EQ(ReadText(dir + "\\zero.bin"), "");
    EXPECT_EQ(net.posted, (Messages{Msg(XFER_MSG_FILE_STARTED, 3, 0)}));
}

TEST_F(Download, UrlModeAnnounces15000WhateverTheSize) {
    const std::string dir = FreshDirectory("url");
    UrlMode();
    std::strcpy(SessionOf(engine).server, "host.example/pub");
    net.data = Pattern(100);
    ASSERT_EQ(DownloadOn(engine, "n.txt", 4, dir.c_str()), XFER_OK);
    EXPECT_EQ(net.url, "ftp://ann:pw@host.example/pub/n.txt");
    // Passive FTP is the default when the option is missing.
    EXPECT_EQ(net.urlFlags, static_cast<DWORD>(INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                               INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_PASSIVE));
    EXPECT_EQ(net.urlHeaders, "Accept: */*\r\n");
    EXPECT_EQ(net.posted.front(), Msg(XFER_MSG_FILE_STARTED, 4, 15000));
    EXPECT_EQ(ReadText(dir + "\\n.txt"), net.data);
}

TEST_F(Download, ExtraHeaderRidesOnEveryUrlRequest) {
    const std::string dir = FreshDirectory("extra");
    UrlMode();
    options.extraHeader.reset(platform::HeapCopyText("batch-7"));
    ASSERT_EQ(DownloadOn(engine, "n.txt", 4, dir.c_str()), XFER_OK);
    EXPECT_EQ(net.urlHeaders, "Accept: */*\r\nX-Xfer-Client: batch-7\r\n");
    EXPECT_STREQ(WorkerOf(engine).requestHeaders, "Accept: */*\r\nX-Xfer-Client: batch-7\r\n");
}

TEST_F(Download, RefusedFtpOpenFallsBackToTheUrlWithTheListedSize) {
    const std::string dir = FreshDirectory("fallback");
    net.ftpOpens = false;
    net.listSize = 300;
    net.data = Pattern(300);
    EngineTestAccess::FtpPort(engine) = 2121;
    ASSERT_EQ(DownloadOn(engine, "f.bin", 9, dir.c_str()), XFER_OK);
    // The same server the FTP connection reached, at its port, not port 21.
    EXPECT_EQ(net.url, "ftp://ann:pw@files.example.org:2121/f.bin");
    EXPECT_EQ(net.posted.front(), Msg(XFER_MSG_FILE_STARTED, 9, 300));
    EXPECT_EQ(ReadText(dir + "\\f.bin"), net.data);
}

TEST_F(Download, FtpListingMissIsReportedBeforeTheLocalDirectory) {
    net.findError = ERROR_INTERNET_EXTENDED_ERROR;
    EXPECT_EQ(DownloadOn(engine, "gone.bin", 1, "C:\\no\\such\\directory"), XFER_E_REMOTE_FILE);
    EXPECT_EQ(engine.Status().PlatformError(), static_cast<DWORD>(ERROR_INTERNET_EXTENDED_ERROR));
    EXPECT_EQ(net.ftpOpenCalls, 0);
}

// --- Progress ---------------------------------------------------------------

struct ProgressCase {
    const char *name;
    size_t size;
    DWORD interval;
    DWORD msPerRead; // how far the pinned clock moves with each read
    std::vector<DWORD> totals;
};

class ProgressMessages : public DownloadFixture, public ::testing::WithParamInterface<ProgressCase> {};

// The first block at once, then at most one message per interval, and the
// final total always last; 0 is one message per block.
TEST_P(ProgressMessages, AreCoalescedAndEndWithTheSize) {
    const ProgressCase &c = GetParam();
    const std::string dir = FreshDirectory(std::string("progress-") + c.name);
    net.data = Pattern(c.size);
    net.listSize = static_cast<DWORD>(c.size);
    net.clockPerRead = c.msPerRead;
    options.progressInterval = c.interval;
    ASSERT_EQ(DownloadOn(engine, "p.bin", 4, dir.c_str()), XFER_OK);
    EXPECT_EQ(ReadText(dir + "\\p.bin"), net.data);
    EXPECT_EQ(ProgressTotals(), c.totals);
    for (const Posted &p : net.posted) {
        if (p.message == XFER_MSG_FILE_PROGRESS) {
            EXPECT_EQ(p.wParam, 4u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Download, ProgressMessages,
    ::testing::Values(ProgressCase{"everyblock", 5000, 0, 0, {2048, 4096, 5000}},
                      ProgressCase{"withinoneinterval", 10 * 2048, 50, 0, {2048, 20480}},
                      // Reads 20 ms apart: the first, then every third block.
                      ProgressCase{"everythirdblock", 10 * 2048, 50, 20, {2048, 8192, 14336, 20480}},
                      // The last block's message carries the size: no second one.
                      ProgressCase{"lastblockposts", 2 * 2048, 50, 60, {2048, 4096}},
                      ProgressCase{"emptyfile", 0, 50, 20, {}},
                      ProgressCase{"emptyfileeveryblock", 0, 0, 0, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Download, TenMegabytesGiveFarFewerMessagesThanBlocks) {
    const std::string dir = FreshDirectory("progress-10mb");
    const size_t size = 10u << 20;
    net.data = Pattern(size);
    net.listSize = static_cast<DWORD>(size);
    net.clockPerRead = 1;
    ASSERT_EQ(DownloadOn(engine, "ten.bin", 1, dir.c_str()), XFER_OK);
    const std::vector<DWORD> totals = ProgressTotals();
    // 5,120 blocks a millisecond apart: the first, then a message per 50 ms.
    EXPECT_EQ(totals.size(), 104u);
    ASSERT_FALSE(totals.empty());
    for (size_t i = 1; i < totals.size(); ++i) EXPECT_GT(totals[i], totals[i - 1]) << i;
    EXPECT_EQ(totals.back(), size);
}

// --- The cancel check after each block ----------------------------------------

int g_waitPolls = 0;
DWORD WINAPI CountingWait(HANDLE handle, DWORD ms) {
    ++g_waitPolls;
    return WaitForSingleObject(handle, ms);
}

struct CancelCase {
    const char *name;
    bool hostCancel; // the host's XferCancel; otherwise the stop signal of a worker still at work
};

class CancelCheck : public DownloadFixture, public ::testing::WithParamInterface<CancelCase> {};

// The check after each block reads memory only; a cancel is seen at the next
// block, whose data is not written, and no partial file stays.
TEST_P(CancelCheck, IsSeenAtTheNextBlockWithoutAPollWhileNoneIsPending) {
    const std::string dir = FreshDirectory(std::string("cancel-check-") + GetParam().name);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CancelEventOf(engine) = event;
    SysOverride<decltype(SysCalls::WaitForSingleObject)> wait(&SysCalls::WaitForSingleObject, &CountingWait);
    net.data = Pattern(10 * 2048);
    net.listSize = 10 * 2048;
    g_waitPolls = 0;
    ASSERT_EQ(DownloadOn(engine, "whole.bin", 1, dir.c_str()), XFER_OK);
    EXPECT_EQ(g_waitPolls, 0) << "a system call per block while no cancel was pending";
    EXPECT_EQ(net.writes, 10);

    net = Script{};
    net.data = Pattern(10 * 2048);
    net.listSize = 10 * 2048;
    net.cancelAt = 4;
    net.cancelBySignal = !GetParam().hostCancel;
    EXPECT_EQ(DownloadOn(engine, "cut.bin", 2, dir.c_str()), XFER_E_CANCELLED);
    EXPECT_EQ(net.reads, 4);
    EXPECT_EQ(net.writes, 3) << "the block read with the cancel was written";
    EXPECT_FALSE(FileExists(dir + "\\cut.bin"));
    EXPECT_EQ(ProgressTotals(), std::vector<DWORD>{2048}) << "only the first block's: a cancelled file gets no final total";
    CancelEventOf(engine).release();
    CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(Download, CancelCheck,
                         ::testing::Values(CancelCase{"host", true}, CancelCase{"stopsignal", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// The host's cancel closes the request under a read that waits on a slow
// server: the read then fails, and the file ends as a cancel, not a read error.
TEST_F(Download, ReadFailingUnderTheHostsCancelIsACancel) {
    const std::string dir = FreshDirectory("cancel-close");
    net.data = Pattern(5000);
    net.listSize = 5000;
    net.readFailAt = 2;
    net.cancelBeforeFailing = true;
    EXPECT_EQ(DownloadOn(engine, "c.bin", 1, dir.c_str()), XFER_E_CANCELLED);
    EXPECT_FALSE(FileExists(dir + "\\c.bin"));
    EXPECT_EQ(engine.Handles().RemoteFile().load(), nullptr);
}

// --- The block size -------------------------------------------------------------

int g_bufferAllocations = 0, g_bufferFrees = 0;
DWORD g_bufferSize = 0;
void *g_buffer = nullptr;
bool g_refuseBuffer = false;
LPVOID WINAPI WatchedAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
    if (size != g_bufferSize) return HeapAlloc(heap, flags, size);
    ++g_bufferAllocations;
    if (g_refuseBuffer) return nullptr;
    g_buffer = HeapAlloc(heap, flags, size);
    return g_buffer;
}
BOOL WINAPI WatchedFree(HANDLE heap, DWORD flags, LPVOID block) {
    if (block != nullptr && block == g_buffer) {
        ++g_bufferFrees;
        g_buffer = nullptr;
    }
    return HeapFree(heap, flags, block);
}

struct BlockCase {
    const char *name;
    DWORD blockSize;
    bool heapRefuses;
    DWORD readSize; // what each read asks for
};

class BlockSizes : public DownloadFixture, public ::testing::WithParamInterface<BlockCase> {};

// One buffer of the block size per file, whatever the file's size, given
// back on success and failure alike; every read asks for a whole block.
TEST_P(BlockSizes, GiveOneBufferPerFileAndReadsOfThatSize) {
    const BlockCase &c = GetParam();
    const std::string dir = FreshDirectory(std::string("block-") + c.name);
    SysOverride<decltype(SysCalls::HeapAlloc)> alloc(&SysCalls::HeapAlloc, &WatchedAlloc);
    SysOverride<decltype(SysCalls::HeapFree)> free(&SysCalls::HeapFree, &WatchedFree);
    options.blockSize = c.blockSize;
    g_bufferSize = c.blockSize;
    g_refuseBuffer = c.heapRefuses;
    g_bufferAllocations = g_bufferFrees = 0;
    const size_t size = 3 * 1048576 + 1000;
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the write fails" : "the file arrives");
        net = Script{};
        net.data = Pattern(size);
        net.listSize = static_cast<DWORD>(size);
        net.failWriteAt = fails ? 2 : 0;
        EXPECT_EQ(DownloadOn(engine, "b.bin", 1, dir.c_str()), fails ? XFER_E_WRITE : XFER_OK);
        if (!fails) {
            EXPECT_EQ(ReadText(dir + "\\b.bin"), net.data);
        }
        ASSERT_FALSE(net.readSizes.empty());
        for (DWORD asked : net.readSizes) EXPECT_EQ(asked, c.readSize);
    }
    EXPECT_EQ(g_bufferAllocations, 2);
    EXPECT_EQ(g_bufferFrees, c.heapRefuses ? 0 : 2);
    EXPECT_EQ(g_buffer, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Download, BlockSizes,
                         ::testing::Values(BlockCase{"default", 2048, false, 2048},
                                           BlockCase{"64kib", 65536, false, 65536},
                                           BlockCase{"1mib", 1048576, false, 1048576},
                                           // No memory for a big block: the file comes in 2048-byte blocks.
                                           BlockCase{"noroom", 1048576, true, 2048}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Download, BigBlocksStillStopAtTheAnnouncedLengthAndMoveTheDeadline) {
    const std::string dir = FreshDirectory("block-http");
    HttpMode();
    options.blockSize = 1048576;
    net.statuses = {200};
    net.data = Pattern(3 * 1048576);
    net.lengthKnown = true;
    net.contentLength = 1048576 + 5;
    net.clock = 7000;
    engine.Status().Watch().Arm(5);
    ASSERT_EQ(DownloadOn(engine, "h.bin", 1, dir.c_str()), XFER_OK);
    EXPECT_EQ(ReadText(dir + "\\h.bin"), net.data.substr(0, 1048576 + 5));
    EXPECT_EQ(ProgressTotals(), (std::vector<DWORD>{1048576, 1048576 + 5}));
    EXPECT_EQ(engine.Status().Watch().Deadline(), 247000u);
    engine.Status().Watch().Disarm();
}

// --- The second mode reads what has come -----------------------------------------

struct WaitingCase {
    const char *name;
    DWORD blockSize;
    DWORD heldAtOnce;
    DWORD readSize; // of every read but the last, empty one
    bool queries;
};

class SecondModeReads : public DownloadFixture, public ::testing::WithParamInterface<WaitingCase> {};

// An HTTP read waits for a whole block: against a slow server it would hold
// a cancel until the block filled. Blocks up to 8 KiB are read as far as the
// data has come; bigger ones whole.
TEST_P(SecondModeReads, AskForNoMoreThanHasCome) {
    const WaitingCase &c = GetParam();
    const std::string dir = FreshDirectory(std::string("waiting-") + c.name);
    HttpMode();
    options.blockSize = c.blockSize;
    net.statuses = {200};
    net.data = Pattern(20480);
    net.heldAtOnce = c.heldAtOnce;
    ASSERT_EQ(DownloadOn(engine, "w.bin", 1, dir.c_str()), XFER_OK);
    EXPECT_EQ(ReadText(dir + "\\w.bin"), net.data);
    ASSERT_GE(net.readSizes.size(), 2u);
    for (size_t i = 0; i + 1 < net.readSizes.size(); ++i) EXPECT_EQ(net.readSizes[i], c.readSize) << i;
    EXPECT_EQ(net.dataQueries > 0, c.queries);
}

INSTANTIATE_TEST_SUITE_P(Download, SecondModeReads,
                         ::testing::Values(WaitingCase{"trickle", 2048, 1, 1, true},
                                           WaitingCase{"plenty", 2048, 8192, 2048, true},
                                           WaitingCase{"some", 8192, 1024, 1024, true},
                                           WaitingCase{"bigblocks", 65536, 1, 65536, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Failures in the data -----------------------------------------------

struct DataFailure {
    const char *name;
    DWORD listed;       // FTP listing
    size_t served;      // bytes the server sends
    int readFailAt, shortWriteAt, failWriteAt, cancelAt;
    int result;
    DWORD platformError;
    size_t progressMessages;
};

class DataFailures : public DownloadFixture, public ::testing::WithParamInterface<DataFailure> {};

TEST_P(DataFailures, EndWithTheCodeAndNoFileLeft) {
    const DataFailure &c = GetParam();
    const std::string dir = FreshDirectory(c.name);
    net.listSize = c.listed;
    net.data = Pattern(c.served);
    net.readFailAt = c.readFailAt;
    net.readError = ERROR_INTERNET_CONNECTION_RESET;
    net.shortWriteAt = c.shortWriteAt;
    net.failWriteAt = c.failWriteAt;
    net.cancelAt = c.cancelAt;
    engine.Status().SetPlatformError(0);
    // One message per block written: the count shows how far the data got.
    options.progressInterval = 0;

    EXPECT_EQ(DownloadOn(engine, "part.bin", 5, dir.c_str()), c.result);
    EXPECT_FALSE(FileExists(dir + "\\part.bin"));
    if (c.platformError != 0) {
        EXPECT_EQ(engine.Status().PlatformError(), c.platformError);
    }
    EXPECT_EQ(ProgressTotals().size(), c.progressMessages);
    EXPECT_EQ(engine.Handles().RemoteFile().load(), nullptr);
    EXPECT_EQ(engine.Handles().LocalFile().load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(WorkerOf(engine).writingPath[0], '\0');
    EXPECT_TRUE(Closed(kFtpFile));
}

INSTANTIATE_TEST_SUITE_P(
    Download, DataFailures,
    ::testing::Values(
        // The listing said 5000 and the data stopped at 3000: not a done file.
        DataFailure{"truncated", 5000, 3000, 0, 0, 0, 0, XFER_E_READ, ERROR_HANDLE_EOF, 2},
        DataFailure{"readfails", 5000, 5000, 2, 0, 0, 0, XFER_E_READ, ERROR_INTERNET_CONNECTION_RESET, 1},
        DataFailure{"shortwrite", 5000, 5000, 0, 2, 0, 0, XFER_E_WRITE, 0, 1},
        DataFailure{"writefails", 5000, 5000, 0, 0, 1, 0, XFER_E_WRITE, ERROR_DISK_FULL, 0},
        // The block read with the cancel is not written.
        DataFailure{"cancel", 5000, 5000, 0, 0, 0, 2, XFER_E_CANCELLED, 0, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// An ftp:// URL request ends its data the same way whether the server sent
// it all or broke off; a final reply, read as the request closes, that says
// the transfer failed refutes the file.
struct FinalReply {
    const char *name;
    bool fallback;      // FTP mode, its open refused: the URL route with the listed size
    const char *reply;  // "": the reply cannot be read
    int result;
};

class FinalReplies : public DownloadFixture, public ::testing::WithParamInterface<FinalReply> {};

TEST_P(FinalReplies, DecideWhetherAUrlFileIsDone) {
    const FinalReply &c = GetParam();
    const std::string dir = FreshDirectory(std::string("reply-") + c.name);
    if (c.fallback) {
        net.ftpOpens = false;
        net.listSize = 5000;
    } else {
        UrlMode();
    }
    net.data = Pattern(5000);
    net.finalReply = c.reply;
    engine.Status().SetPlatformError(0);
    options.progressInterval = 0; // a message per block, to see that the data came

    EXPECT_EQ(DownloadOn(engine, "r.bin", 2, dir.c_str()), c.result);
    EXPECT_EQ(net.replyQueries, 1);
    EXPECT_TRUE(net.replyAfterClose) << "the reply comes with the close";
    EXPECT_EQ(engine.Handles().RemoteFile().load(), nullptr);
    EXPECT_EQ(WorkerOf(engine).writingPath[0], '\0');
    if (c.result == XFER_OK) {
        EXPECT_EQ(ReadText(dir + "\\r.bin"), net.data);
    } else {
        EXPECT_FALSE(FileExists(dir + "\\r.bin"));
        EXPECT_EQ(engine.Status().PlatformError(), static_cast<DWORD>(ERROR_INTERNET_EXTENDED_ERROR));
        // The reply is the failure's detail.
        engine.Status().OverrideResult(c.result);
        char detail[256];
        engine.CopyResponse(detail, sizeof detail);
        EXPECT_STREQ(detail, c.reply);
        // Progress came, but no file is reported done: the worker reports the code.
        EXPECT_EQ(ProgressTotals().size(), 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Download, FinalReplies,
    ::testing::Values(FinalReply{"sent226", false, "226 Transfer complete.", XFER_OK},
                      FinalReply{"sent250", false, "250 Closing data connection.", XFER_OK},
                      FinalReply{"multiline226", false, "226-Statistics follow\r\n226 Done.", XFER_OK},
                      FinalReply{"aborted426", false, "426 Connection closed; transfer aborted.", XFER_E_READ},
                      FinalReply{"localError451", false, "451 Local error in processing.", XFER_E_READ},
                      FinalReply{"refused550", false, "550 Failed to read file.", XFER_E_READ},
                      // The close did not read a final reply (the RETR's own answer is
                      // still there), or none can be read: nothing refutes the file.
                      FinalReply{"noFinalReply", false, "150 Opening BINARY mode data connection.", XFER_OK},
                      FinalReply{"unreadable", false, "", XFER_OK},
                      FinalReply{"fallbackSent", true, "226 Transfer complete.", XFER_OK},
                      FinalReply{"fallbackAborted", true, "426 Connection closed; transfer aborted.", XFER_E_READ}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Download, FtpRouteKeepsToTheListedSizeWithoutAskingForTheReply) {
    const std::string dir = FreshDirectory("ftp-noreply");
    net.listSize = 100;
    net.data = Pattern(100);
    net.finalReply = "426 never asked";
    ASSERT_EQ(DownloadOn(engine, "f.bin", 1, dir.c_str()), XFER_OK);
    EXPECT_EQ(net.replyQueries, 0);
}

TEST_F(Download, MoreDataThanListedIsKept) {
    const std::string dir = FreshDirectory("grown");
    net.listSize = 10;
    net.data = Pattern(2500);
    ASSERT_EQ(DownloadOn(engine, "g.bin", 1, dir.c_str()), XFER_OK);
    EXPECT_EQ(ReadText(dir + "\\g.bin"), net.data);
}

// --- Before the data ----------------------------------------------------

TEST_F(Download, CancelBeforeOpeningStoresAndReturnsIt) {
    const std::string dir = FreshDirectory("cancel-early");
    engine.Status().Cancel().Request();
    EXPECT_EQ(DownloadOn(engine, "c.bin", 1, dir.c_str()), XFER_E_CANCELLED);
    EXPECT_EQ(engine.Status().LastResult(), XFER_E_CANCELLED);
    EXPECT_EQ(net.ftpOpenCalls, 0);
    EXPECT_TRUE(net.createdPaths.empty());
}

TEST_F(Download, LocalFileThatCannotBeCreatedGivesMinus17AndClosesTheRemote) {
    const std::string dir = FreshDirectory("blocked");
    // A directory stands at the local path: it is not removed.
    CreateDirectoryA((dir + "\\d.bin").c_str(), nullptr);
    EXPECT_EQ(DownloadOn(engine, "d.bin", 1, dir.c_str()), XFER_E_LOCAL_CREATE);
    EXPECT_NE(GetFileAttributesA((dir + "\\d.bin").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_TRUE(Closed(kFtpFile));
    EXPECT_EQ(engine.Handles().RemoteFile().load(), nullptr);
    EXPECT_EQ(WorkerOf(engine).writingPath[0], '\0');
    EXPECT_TRUE(net.posted.empty());
    RemoveDirectoryA((dir + "\\d.bin").c_str());
}

BOOL WINAPI NoFreeClusters(LPCWSTR, LPDWORD sectors, LPDWORD bytes, LPDWORD free, LPDWORD total) {
    *sectors = 8;
    *bytes = 512;
    *free = 0;
    *total = 100;
    return TRUE;
}

BOOL WINAPI PlentyOfRoom(LPCWSTR, LPDWORD sectors, LPDWORD bytes, LPDWORD free, LPDWORD total) {
    *sectors = 8;
    *bytes = 512;
    *free = 0xFFFFFFFFu; // 16 TiB of 4096-byte clusters
    *total = 0xFFFFFFFFu;
    return TRUE;
}

enum class Route { Ftp, Url, Http };

struct OldFileCase {
    const char *name;
    Route route;
    bool listFails;
    bool diskFull;
    DWORD urlError;              // URL route: InternetOpenUrlA fails with it
    DWORD connectError;          // HTTP route: InternetConnectA fails with it
    std::vector<DWORD> statuses; // URL and HTTP routes
    bool cancelled;              // before anything is opened
    bool cancelOnOpen;           // as the remote file opens, before the data
    int result;
};

class OldFile : public DownloadFixture, public ::testing::WithParamInterface<OldFileCase> {};

// A server outage, a full disk or a cancel must not cost the host its older
// good copy: it is replaced only once new data is about to be written.
TEST_P(OldFile, IsKeptWhenTheJobFailsBeforeItsData) {
    const OldFileCase &c = GetParam();
    const std::string dir = FreshDirectory(std::string("old-") + c.name);
    WriteText(dir + "\\o.bin", "old");
    if (c.route == Route::Url) UrlMode();
    if (c.route == Route::Http) HttpMode();
    net.findError = c.listFails ? ERROR_INTERNET_EXTENDED_ERROR : 0;
    net.listSize = 100000;
    net.urlError = c.urlError;
    net.connectError = c.connectError;
    net.statuses = c.statuses;
    net.cancelOnOpen = c.cancelOnOpen;
    net.data = Pattern(100000);
    if (c.cancelled) engine.Status().Cancel().Request();
    SysOverride<decltype(SysCalls::GetDiskFreeSpaceW)> space(&SysCalls::GetDiskFreeSpaceW,
                                                             c.diskFull ? &NoFreeClusters : &PlentyOfRoom);
    EXPECT_EQ(DownloadOn(engine, "o.bin", 1, dir.c_str()), c.result);
    EXPECT_EQ(ReadText(dir + "\\o.bin"), "old");
    EXPECT_TRUE(net.createdPaths.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Download, OldFile,
    ::testing::Values(
        OldFileCase{"listingfails", Route::Ftp, true, false, 0, 0, {}, false, false, XFER_E_REMOTE_FILE},
        OldFileCase{"diskfull", Route::Ftp, false, true, 0, 0, {}, false, false, XFER_E_DISK_FULL},
        OldFileCase{"cancelled", Route::Ftp, false, false, 0, 0, {}, true, false, XFER_E_CANCELLED},
        OldFileCase{"cancelledasitopens", Route::Ftp, false, false, 0, 0, {}, false, true, XFER_E_CANCELLED},
        OldFileCase{"urlfails", Route::Url, false, false, ERROR_INTERNET_LOGIN_FAILURE, 0, {}, false, false,
                    XFER_E_LOGIN},
        OldFileCase{"urlnotfound", Route::Url, false, false, 0, 0, {404}, false, false, XFER_E_REMOTE_FILE},
        OldFileCase{"httprefused", Route::Http, false, false, 0, ERROR_INTERNET_CANNOT_CONNECT, {}, false, false,
                    XFER_E_NO_CONNECTION},
        OldFileCase{"httpnotfound", Route::Http, false, false, 0, 0, {404}, false, false, XFER_E_REMOTE_FILE},
        OldFileCase{"httploginrefused", Route::Http, false, false, 0, 0, {401}, false, false, XFER_E_LOGIN}),
    [](const auto &info) { return std::string(info.param.name); });

// One cluster free, an older copy of two: a new file of three clusters fits
// only because the older copy is still there to be counted.
BOOL WINAPI OneFreeCluster(LPCWSTR, LPDWORD sectors, LPDWORD bytes, LPDWORD free, LPDWORD total) {
    *sectors = 1;
    *bytes = 4096;
    *free = 1;
    *total = 100;
    return TRUE;
}
UINT WINAPI SystemOnAnotherDrive(LPWSTR out, UINT size) {
    lstrcpynW(out, L"Q:\\windows\\system32", static_cast<int>(size));
    return 19;
}

TEST_F(Download, OlderCopyCountsAsFreeRoom) {
    const std::string dir = FreshDirectory("old-room");
    SysOverride<decltype(SysCalls::GetDiskFreeSpaceW)> space(&SysCalls::GetDiskFreeSpaceW, &OneFreeCluster);
    SysOverride<decltype(SysCalls::GetSystemDirectoryW)> system(&SysCalls::GetSystemDirectoryW,
                                                                &SystemOnAnotherDrive);
    net.listSize = 3 * 4096;
    net.data = Pattern(3 * 4096);
    WriteText(dir + "\\r.bin", Pattern(2 * 4096));
    ASSERT_EQ(DownloadOn(engine, "r.bin", 1, dir.c_str()), XFER_OK);
    EXPECT_EQ(ReadText(dir + "\\r.bin"), net.data);
    // With no older copy the same file does not fit.
    net = Script{};
    net.listSize = 3 * 4096;
    EXPECT_EQ(DownloadOn(engine, "s.bin", 1, dir.c_str()), XFER_E_DISK_FULL);
}

// A drive that another program fills while a batch runs: the room is asked
// for every file, the volume and the older file looked up once each.
struct FillingDrive {
    DWORD freeClusters = 1000;
    int spaceQueries = 0;
    int volumeQueries = 0;
    int lookups = 0;
} g_filling;

BOOL WINAPI FillingSpace(LPCWSTR, LPDWORD sectors, LPDWORD bytes, LPDWORD free, LPDWORD total) {
    ++g_filling.spaceQueries;
    *sectors = 1;
    *bytes = 4096;
    *free = g_filling.freeClusters;
    *total = 100000;
    return TRUE;
}
BOOL WINAPI CountedVolumePath(LPCWSTR path, LPWSTR root, DWORD size) {
    ++g_filling.volumeQueries;
    return GetVolumePathNameW(path, root, size);
}
BOOL WINAPI CountedAttributes(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID data) {
    ++g_filling.lookups;
    return GetFileAttributesExW(path, level, data);
}

class FillingBatch : public DownloadFixture, public ::testing::WithParamInterface<Route> {};

TEST_P(FillingBatch, StillGivesDiskFullOrAWriteFailureAndLeavesNoPartialFile) {
    const Route route = GetParam();
    const std::string dir = FreshDirectory("filling-" + std::to_string(static_cast<int>(route)));
    g_filling = FillingDrive{};
    SysOverride<decltype(SysCalls::GetDiskFreeSpaceW)> space(&SysCalls::GetDiskFreeSpaceW, &FillingSpace);
    SysOverride<decltype(SysCalls::GetSystemDirectoryW)> system(&SysCalls::GetSystemDirectoryW,
                                                                &SystemOnAnotherDrive);
    SysOverride<decltype(SysCalls::GetVolumePathNameW)> volume(&SysCalls::GetVolumePathNameW, &CountedVolumePath);
    SysOverride<decltype(SysCalls::GetFileAttributesExW)> lookups(&SysCalls::GetFileAttributesExW,
                                                                  &CountedAttributes);
    if (route == Route::Url) UrlMode();
    if (route == Route::Http) HttpMode();
    const auto script = [&] {
        net = Script{};
        net.listSize = 8000;
        net.statuses = {200};
        net.lengthKnown = true;
        net.contentLength = 8000;
        net.data = Pattern(8000);
    };
    WriteText(dir + "\\b.bin", "older b");
    WriteText(dir + "\\c.bin", "older c");

    script();
    ASSERT_EQ(DownloadOn(engine, "a.bin", 1, dir.c_str()), XFER_OK);
    EXPECT_EQ(ReadText(dir + "\\a.bin"), net.data);
    const int volumesAsked = g_filling.volumeQueries;
    EXPECT_GT(volumesAsked, 0);

    // Filled between two files: refused before the older copy is touched.
    g_filling.freeClusters = 0;
    script();
    EXPECT_EQ(DownloadOn(engine, "b.bin", 2, dir.c_str()), XFER_E_DISK_FULL);
    EXPECT_TRUE(ReadText(dir + "\\b.bin") == "older b");
    EXPECT_TRUE(net.createdPaths.empty());

    // Filled while the data comes: the write fails, and nothing is left.
    g_filling.freeClusters = 1000;
    script();
    net.failWriteAt = 2;
    EXPECT_EQ(DownloadOn(engine, "c.bin", 3, dir.c_str()), XFER_E_WRITE);
    EXPECT_EQ(engine.Status().PlatformError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_FALSE(FileExists(dir + "\\c.bin"));
    EXPECT_EQ(WorkerOf(engine).writingPath[0], '\0');

    EXPECT_EQ(g_filling.spaceQueries, 3);
    EXPECT_EQ(g_filling.lookups, 3);
    EXPECT_EQ(g_filling.volumeQueries, volumesAsked);
}

INSTANTIATE_TEST_SUITE_P(Download, FillingBatch, ::testing::Values(Route::Ftp, Route::Url, Route::Http),
                         [](const auto &info) {
                             return std::string(info.param == Route::Ftp   ? "ftp"
                                                : info.param == Route::Url ? "url"
                                                                           : "http");
                         });

// --- ReplaceWhenDone -------------------------------------------------------

BOOL WINAPI MoveRefused(LPCWSTR, LPCWSTR, DWORD) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

struct ReplaceFailure {
    const char *name;
    int readFailAt, failWriteAt, cancelAt;
    bool moveFails;
    int result;
};

class ReplaceFailures : public DownloadFixture, public ::testing::WithParamInterface<ReplaceFailure> {};

// However the job ends short of a whole file, the older copy stays byte for
// byte and the temporary file is gone.
TEST_P(ReplaceFailures, KeepTheOlderCopyAndLeaveNoTemporaryFile) {
    const ReplaceFailure &c = GetParam();
    const std::string dir = FreshDirectory(std::string("replace-") + c.name);
    options.replaceWhenDone = 1;
    net.listSize = 5000;
    net.data = Pattern(5000);
    net.readFailAt = c.readFailAt;
    net.readError = ERROR_INTERNET_CONNECTION_RESET;
    net.failWriteAt = c.failWriteAt;
    net.cancelAt = c.cancelAt;
    WriteText(dir + "\\r.bin", "the older r.bin");
    auto move = c.moveFails ? &MoveRefused : &MoveFileExW;
    SysOverride<decltype(SysCalls::MoveFileExW)> refuse(&SysCalls::MoveFileExW, move);

    EXPECT_EQ(DownloadOn(engine, "r.bin", 1, dir.c_str()), c.result);
    EXPECT_EQ(ReadText(dir + "\\r.bin"), "the older r.bin");
    EXPECT_FALSE(FileExists(dir + "\\r.bin.xfer-part"));
    EXPECT_EQ(net.createdPaths, std::vector<std::string>{dir + "\\r.bin.xfer-part"});
    EXPECT_EQ(net.writingPathSeen, dir + "\\r.bin.xfer-part");
    EXPECT_EQ(WorkerOf(engine).writingPath[0], '\0');
    if (c.moveFails) {
        EXPECT_EQ(engine.Status().PlatformError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Download, ReplaceFailures,
    ::testing::Values(ReplaceFailure{"readfails", 2, 0, 0, false, XFER_E_READ},
                      ReplaceFailure{"writefails", 0, 2, 0, false, XFER_E_WRITE},
                      ReplaceFailure{"cancel", 0, 0, 2, false, XFER_E_CANCELLED},
                      // The whole file that cannot take the target's place.
                      ReplaceFailure{"movefails", 0, 0, 0, true, XFER_E_LOCAL_CREATE}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Download, ReplaceWhenDoneMovesTheWholeFileOverTheOlderOne) {
    const std::string dir = FreshDirectory("replace-done");
    options.replaceWhenDone = 1;
    net.listSize = 5000;
    net.data = Pattern(5000);
    WriteText(dir + "\\r.bin", "the older r.bin");
    ASSERT_EQ(DownloadOn(engine, "r.bin", 1, dir.c_str()), XFER_OK);
    EXPECT_EQ(ReadText(dir + "\\r.bin"), net.data);
    EXPECT_FALSE(FileExists(dir + "\\r.bin.xfer-part"));
    EXPECT_EQ(GetFileAttributesA((dir + "\\r.bin").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(net.posted, (Messages{Msg(XFER_MSG_FILE_STARTED, 1, 5000), Msg(XFER_MSG_FILE_PROGRESS, 1, 2048),
                                    Msg(XFER_MSG_FILE_PROGRESS, 1, 5000)}));
}

// Both files are on the disk until the swap: the older one's room is not
// free, and a temporary name that would not fit the path bound is refused.
TEST_F(Download, ReplaceWhenDoneCountsTheOlderCopyAsTakenAndNeedsRoomForTheSuffix) {
    const std::string dir = FreshDirectory("replace-room");
    SysOverride<decltype(SysCalls::GetDiskFreeSpaceW)> space(&SysCalls::GetDiskFreeSpaceW, &OneFreeCluster);
    SysOverride<decltype(SysCalls::GetSystemDirectoryW)> system(&SysCalls::GetSystemDirectoryW,
                                                                &SystemOnAnotherDrive);
    options.replaceWhenDone = 1;
    net.listSize = 3 * 4096;
    net.data = Pattern(3 * 4096);
    WriteText(dir + "\\r.bin", Pattern(2 * 4096));
    EXPECT_EQ(DownloadOn(engine, "r.bin", 1, dir.c_str()), XFER_E_DISK_FULL);
    EXPECT_EQ(ReadText(dir + "\\r.bin"), Pattern(2 * 4096));

    // Refused before the listing is asked.
    net = Script{};
    EXPECT_EQ(DownloadOn(engine, "x.XFER-PART", 1, dir.c_str()), XFER_E_LOCAL_DIR);
    EXPECT_EQ(DownloadOn(engine, "x.xfer-info.", 1, dir.c_str()), XFER_E_LOCAL_DIR);
    EXPECT_EQ(net.listCalls, 0);
    const std::string name(static_cast<size_t>(kPathSize) - dir.size() - 5, 'n');
    EXPECT_EQ(DownloadOn(engine, name.c_str(), 1, dir.c_str()), XFER_E_PATH_TOO_LONG);
}

// --- Sizes beyond 4 GiB ---------------------------------------------------

BOOL WINAPI FourGiBFree(LPCWSTR, LPDWORD sectors, LPDWORD bytes, LPDWORD free, LPDWORD total) {
    *sectors = 8;
    *bytes = 512;
    *free = 1048576; // 4 GiB of 4096-byte clusters
    *total = 0xFFFFFFFFu;
    return TRUE;
}

TEST_F(Download, ListedSizeBeyond4GiBIsCheckedInFull) {
    const std::string dir = FreshDirectory("big-nofit");
    SysOverride<decltype(SysCalls::GetDiskFreeSpaceW)> space(&SysCalls::GetDiskFreeSpaceW, &FourGiBFree);
    WriteText(dir + "\\big.bin", "old");
    net.listSizeHigh = 1; // 5 GiB: its low part alone, 1 GiB, would fit
    net.listSize = 1u << 30;
    EXPECT_EQ(DownloadOn(engine, "big.bin", 1, dir.c_str()), XFER_E_DISK_FULL);
    EXPECT_EQ(net.ftpOpenCalls, 0);
    EXPECT_EQ(ReadText(dir + "\\big.bin"), "old");
}

TEST_F(Download, DataShortOfAListedSizeBeyond4GiBFails) {
    const std::string dir = FreshDirectory("big-short");
    SysOverride<decltype(SysCalls::GetDiskFreeSpaceW)> space(&SysCalls::GetDiskFreeSpaceW, &PlentyOfRoom);
    net.listSizeHigh = 1; // 4 GiB + 3000 bytes listed; 5000 arrive
    net.listSize = 3000;
    net.data = Pattern(5000);
    options.progressInterval = 0;
    EXPECT_EQ(DownloadOn(engine, "big.bin", 1, dir.c_str()), XFER_E_READ);
    EXPECT_EQ(engine.Status().PlatformError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
    EXPECT_FALSE(FileExists(dir + "\\big.bin"));
    // The messages carry the low 32 bits.
    EXPECT_EQ(net.posted.front(), Msg(XFER_MSG_FILE_STARTED, 1, 3000));
    EXPECT_EQ(ProgressTotals(), (std::vector<DWORD>{2048, 4096, 5000}));
}

// --- What XferGetFileInfo tells ---------------------------------------------

XFER_FILE_INFO InfoOf(TransferEngine &engine, int tag, int *result) {
    XFER_FILE_INFO info = {};
    info.cbSize = sizeof info;
    *result = engine.GetFileInfo(tag, &info);
    return info;
}

// A Content-Length of 5 GiB (the free space faked to hold it): the message
// carries its low 32 bits, the info all of them, and what was written.
TEST_F(Download, FileInfoGivesSizesBeyond4GiBInFull) {
    const std::string dir = FreshDirectory("info-5gib");
    SysOverride<decltype(SysCalls::GetDiskFreeSpaceW)> space(&SysCalls::GetDiskFreeSpaceW, &PlentyOfRoom);
    HttpMode();
    net.statuses = {200};
    const uint64_t fiveGiB = 5ull << 30;
    net.lengthKnown = true;
    net.lengthText = std::to_string(fiveGiB);
    net.data = Pattern(6000);
    net.readFailAt = 3;
    net.readError = ERROR_INTERNET_CONNECTION_RESET;
    EXPECT_EQ(DownloadOn(engine, "huge.bin", 8, dir.c_str()), XFER_E_READ);
    ASSERT_FALSE(net.posted.empty());
    EXPECT_EQ(net.posted.front(), Msg(XFER_MSG_FILE_STARTED, 8, static_cast<LPARAM>(1u << 30)));
    int result = 0;
    const XFER_FILE_INFO info = InfoOf(engine, 8, &result);
    ASSERT_EQ(result, XFER_OK);
    EXPECT_EQ(info.cbSize, sizeof info);
    EXPECT_EQ(info.tag, 8);
    EXPECT_EQ(info.expected, fiveGiB);
    EXPECT_TRUE(info.expectedKnown);
    EXPECT_EQ(info.received, 4096u);
    EXPECT_EQ(info.resumedFrom, 0u);
}

struct KnownSizeCase {
    const char *name;
    int route; // 0 FTP mode, 1 URL mode, 2 second mode with a length, 3 without one
    bool known;
};

class FileInfoSize : public DownloadFixture, public ::testing::WithParamInterface<KnownSizeCase> {};

// Only a size the server gave counts as known: the placeholder of URL mode
// and of an answer without a length does not.
TEST_P(FileInfoSize, IsKnownOnlyWhereTheServerGaveIt) {
    const KnownSizeCase &c = GetParam();
    const std::string dir = FreshDirectory(std::string("info-") + c.name);
    net.data = Pattern(5000);
    net.listSize = 5000;
    if (c.route == 1) UrlMode();
    if (c.route >= 2) {
        HttpMode();
        net.statuses = {200};
    }
    net.lengthKnown = c.route == 2;
    net.contentLength = 5000;
    ASSERT_EQ(DownloadOn(engine, "k.bin", 3, dir.c_str()), XFER_OK);
    int result = 0;
    const XFER_FILE_INFO info = InfoOf(engine, 3, &result);
    ASSERT_EQ(result, XFER_OK);
    EXPECT_EQ(info.expectedKnown != FALSE, c.known);
    EXPECT_EQ(info.expected, c.known ? 5000u : 15000u);
    EXPECT_EQ(info.received, 5000u);
}

INSTANTIATE_TEST_SUITE_P(Download, FileInfoSize,
                         ::testing::Values(KnownSizeCase{"ftp", 0, true}, KnownSizeCase{"url", 1, false},
                                           KnownSizeCase{"httplength", 2, true}, KnownSizeCase{"httpnolength", 3, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// The latest file of a tag, the ones before it while remembered, nothing
// once the session is new; a null or too small struct is refused.
TEST_F(Download, FileInfoAnswersForTheLatestFileOfATag) {
    const std::string dir = FreshDirectory("info-tags");
    int result = 0;
    InfoOf(engine, 1, &result);
    EXPECT_EQ(result, XFER_E_NOT_READY);
    for (size_t size : {3000u, 4000u}) {
        net = Script{};
        net.data = Pattern(size);
        net.listSize = static_cast<DWORD>(size);
        ASSERT_EQ(DownloadOn(engine, "t.bin", 1, dir.c_str()), XFER_OK);
    }
    net = Script{};
    net.data = Pattern(1000);
    net.listSize = 1000;
    ASSERT_EQ(DownloadOn(engine, "u.bin", 2, dir.c_str()), XFER_OK);
    EXPECT_EQ(InfoOf(engine, 1, &result).received, 4000u);
    EXPECT_EQ(result, XFER_OK);
    EXPECT_EQ(InfoOf(engine, 2, &result).received, 1000u);
    InfoOf(engine, 3, &result);
    EXPECT_EQ(result, XFER_E_NOT_READY);

    EXPECT_EQ(engine.GetFileInfo(1, nullptr), XFER_E_BAD_ARGUMENT);
    XFER_FILE_INFO shortInfo = {};
    shortInfo.cbSize = sizeof shortInfo - 8;
    EXPECT_EQ(engine.GetFileInfo(1, &shortInfo), XFER_E_BAD_ARGUMENT);
    EXPECT_EQ(shortInfo.received, 0u) << "written into a struct too small";

    engine.ResetFileReports();
    InfoOf(engine, 1, &result);
    EXPECT_EQ(result, XFER_E_NOT_READY);
}

// --- URL open failures ------------------------------------------------------

class UrlOpenFailures : public DownloadFixture, public ::testing::WithParamInterface<std::pair<DWORD, int>> {};

TEST_P(UrlOpenFailures, MapToLoginNoConnectionOrRemoteFile) {
    const std::string dir = FreshDirectory("url-open-failures");
    UrlMode();
    net.urlError = GetParam().first;
    engine.Status().SetPlatformError(77);
    EXPECT_EQ(DownloadOn(engine, "a.bin", 1, dir.c_str()), GetParam().second);
    // Kept as the failure's detail.
    EXPECT_EQ(engine.Status().PlatformError(), GetParam().first);
    EXPECT_TRUE(net.createdPaths.empty());
    // No reply of this request's: the thread's last one (the fake's "226")
    // belongs to an earlier request.
    if (GetParam().second == XFER_E_NO_CONNECTION) {
        engine.Status().OverrideResult(XFER_E_NO_CONNECTION);
        EXPECT_EQ(engine.CopyResponse(nullptr, 0), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Download, UrlOpenFailures,
                         ::testing::Values(std::make_pair(12003, XFER_E_LOGIN), std::make_pair(12005, XFER_E_LOGIN),
                                           std::make_pair(12009, XFER_E_LOGIN), std::make_pair(12010, XFER_E_LOGIN),
                                           std::make_pair(12013, XFER_E_LOGIN), std::make_pair(12014, XFER_E_LOGIN),
                                           std::make_pair(12016, XFER_E_LOGIN),
                                           // The server refused the login (FTP 530).
                                           std::make_pair(12015, XFER_E_LOGIN),
                                           // The server was not reached, or the link to it was lost.
                                           std::make_pair(12002, XFER_E_NO_CONNECTION),
                                           std::make_pair(12007, XFER_E_NO_CONNECTION),
                                           std::make_pair(12029, XFER_E_NO_CONNECTION),
                                           std::make_pair(12030, XFER_E_NO_CONNECTION),
                                           std::make_pair(12031, XFER_E_NO_CONNECTION),
                                           std::make_pair(12111, XFER_E_REMOTE_FILE),
                                           std::make_pair(2, XFER_E_REMOTE_FILE)));

// --- The status check ----------------------------------------------------

struct StatusCase {
    const char *name;
    std::vector<DWORD> statuses; // empty: the status cannot be read
    bool credentials;
    bool resendFails;
    int result;
    int resends;
};

class StatusCheck : public DownloadFixture, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusCheck, DecidesTheRequest) {
    const StatusCase &c = GetParam();
    const std::string dir = FreshDirectory(std::string("status-") + c.name);
    UrlMode();
    net.statuses = c.statuses;
    net.resendFails = c.resendFails;
    if (c.credentials) {
        std::strcpy(options.proxyUserText, "proxy-user");
        WorkerOf(engine).proxyPassword = "proxy-secret";
    }
    EXPECT_EQ(DownloadOn(engine, "s.bin", 1, dir.c_str()), c.result);
    EXPECT_EQ(net.resends, c.resends);
    if (c.resends > 0) {
        // The proxy's own options; the server's (28, 29) would be asked again.
        EXPECT_EQ(net.options, (std::vector<std::pair<DWORD, std::string>>{
                                   {INTERNET_OPTION_PROXY_USERNAME, "proxy-user"},
                                   {INTERNET_OPTION_PROXY_PASSWORD, "proxy-secret"}}));
    } else {
        EXPECT_TRUE(net.options.empty());
    }
    if (c.result == XFER_OK) {
        EXPECT_TRUE(FileExists(dir + "\\s.bin"));
    } else {
        // Left for the worker's teardown.
        EXPECT_EQ(engine.Handles().RemoteFile().load(), kRequest);
        EXPECT_TRUE(net.createdPaths.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Download, StatusCheck,
    ::testing::Values(StatusCase{"ok", {200}, false, false, XFER_OK, 0},
                      StatusCase{"unreadable", {}, false, false, XFER_OK, 0},
                      StatusCase{"zero", {0}, false, false, XFER_OK, 0},
                      StatusCase{"notfound", {404}, true, false, XFER_E_REMOTE_FILE, 0},
                      StatusCase{"proxyonce", {407, 200}, true, false, XFER_OK, 1},
                      StatusCase{"proxytwice", {407, 407}, true, false, XFER_E_CONNECT, 1},
                      StatusCase{"proxynocreds", {407}, false, false, XFER_E_CONNECT, 0},
                      StatusCase{"proxyresendfails", {407}, true, true, XFER_E_REMOTE_FILE, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Texts that would change what the URL addresses ----------------------

struct UrlTexts {
    const char *name;
    const char *user, *password, *server, *remote;
    int result;
};

class UrlRefusals : public DownloadFixture, public ::testing::WithParamInterface<UrlTexts> {};

TEST_P(UrlRefusals, RefuseBeforeTheDiskIsTouched) {
    const UrlTexts &c = GetParam();
    const std::string dir = FreshDirectory(std::string("urltext-") + c.name);
    UrlMode();
    std::strcpy(SessionOf(engine).userName, c.user);
    std::strcpy(SessionOf(engine).password, c.password);
    std::strcpy(SessionOf(engine).server, c.server);
    // Remote names with a control character cannot exist on disk: a fixed
    // local name stands for the old file.
    WriteText(dir + "\\" + "old.bin", "old");
    const std::string local = std::strpbrk(c.remote, "?#\t") ? "old.bin" : c.remote;
    if (local != "old.bin") WriteText(dir + "\\" + local, "old");

    EXPECT_EQ(DownloadOn(engine, c.remote, 1, dir.c_str()), c.result);
    if (c.result == XFER_E_LOGIN) {
        EXPECT_EQ(net.urlCalls, 0);
        EXPECT_EQ(ReadText(dir + "\\" + local), "old");
    } else {
        EXPECT_EQ(net.urlCalls, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Download, UrlRefusals,
    ::testing::Values(UrlTexts{"plain", "ann", "p:w", "h.example/dir", "file name.bin", XFER_OK},
                      UrlTexts{"userColon", "a:b", "pw", "h", "f.bin", XFER_E_LOGIN},
                      UrlTexts{"userAt", "a@b", "pw", "h", "f.bin", XFER_E_LOGIN},
                      UrlTexts{"userSlash", "a/b", "pw", "h", "f.bin", XFER_E_LOGIN},
                      UrlTexts{"userQuery", "a?b", "pw", "h", "f.bin", XFER_E_LOGIN},
                      UrlTexts{"userHash", "a#b", "pw", "h", "f.bin", XFER_E_LOGIN},
                      UrlTexts{"userSpace", "a b", "pw", "h", "f.bin", XFER_E_LOGIN},
                      UrlTexts{"passAt", "ann", "p@w", "h", "f.bin", XFER_E_LOGIN},
                      UrlTexts{"passSlash", "ann", "p/w", "h", "f.bin", XFER_E_LOGIN},
                      UrlTexts{"passQuery", "ann", "p?w", "h", "f.bin", XFER_E_LOGIN},
                      UrlTexts{"passHash", "ann", "p#w", "h", "f.bin", XFER_E_LOGIN},
                      UrlTexts{"passTab", "ann", "p\tw", "h", "f.bin", XFER_E_LOGIN},
                      UrlTexts{"serverAt", "ann", "pw", "evil@h", "f.bin", XFER_E_LOGIN},
                      UrlTexts{"serverQuery", "ann", "pw", "h/x?y", "f.bin", XFER_E_LOGIN},
                      UrlTexts{"serverHash", "ann", "pw", "h#x", "f.bin", XFER_E_LOGIN},
                      UrlTexts{"serverSpace", "ann", "pw", "h x", "f.bin", XFER_E_LOGIN},
                      UrlTexts{"serverNewline", "ann", "pw", "h\n", "f.bin", XFER_E_LOGIN},
                      UrlTexts{"remoteQuery", "ann", "pw", "h", "f?x", XFER_E_LOGIN},
                      UrlTexts{"remoteHash", "ann", "pw", "h", "f#x", XFER_E_LOGIN},
                      UrlTexts{"remoteTab", "ann", "pw", "h", "f\tx", XFER_E_LOGIN}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Download, UrlThatDoesNotFitIsRefusedBeforeTheDisk) {
    const std::string dir = FreshDirectory("longurl");
    UrlMode();
    WriteText(dir + "\\f.bin", "old");
    struct {
        size_t serverLength;
        int result;
    } cases[] = {
        {2057, XFER_E_LOGIN}, // far beyond the buffer: never expanded into it
        {512 - 8 - 5 - 1, XFER_E_LOGIN}, // "ftp://ann:pw@" + server fills it; no room for the name
        {512 - 13 - 1 - 5 - 1, XFER_OK},  // exactly 511 characters with "/f.bin"
    };
    for (const auto &c : cases) {
        net = Script{};
        std::memset(SessionOf(engine).server, 0, sizeof SessionOf(engine).server);
        std::memset(SessionOf(engine).server, 'h', c.serverLength);
        EXPECT_EQ(DownloadOn(engine, "f.bin", 1, dir.c_str()), c.result) << c.serverLength;
        if (c.result == XFER_OK) {
            EXPECT_EQ(net.url.size(), 511u);
        } else {
            EXPECT_EQ(net.urlCalls, 0);
            EXPECT_EQ(ReadText(dir + "\\f.bin"), "old");
        }
    }
}

// Each name, in each route, with and without a local directory: the code,
// and no listing, request or local file.
// Narrow names as XferAddFile takes them, wide ones as XferAddFileW does.
template <typename Char>
void ExpectRefusedInEveryRouteBeforeAnyRequest(TransferEngine &engine, ConnectionOptions &options, Script &net,
                                               const std::string &dir, std::initializer_list<const Char *> names,
                                               int code,
                                               std::initializer_list<Route> routes = {Route::Ftp, Route::Url,
                                                                                      Route::Http}) {
    std::basic_string<Char> directoryText;
    if constexpr (sizeof(Char) == 1) {
        directoryText = dir;
    } else {
        directoryText = Wide(dir);
    }
    for (const Route route : routes) {
        options.mode = route == Route::Ftp   ? ConnectionMode::Ftp
                       : route == Route::Url ? ConnectionMode::Url
                                             : ConnectionMode::Second;
        for (const Char *name : names) {
            for (const Char *directory : {directoryText.c_str(), static_cast<const Char *>(nullptr)}) {
                net = Script{};
                net.statuses = {200};
                EXPECT_EQ(DownloadOn(engine, name, 1, directory), code) << name;
                EXPECT_EQ(net.listCalls + net.ftpOpenCalls + net.urlCalls + net.connectCalls, 0) << name;
                EXPECT_TRUE(net.createdPaths.empty()) << name;
            }
        }
    }
}

// A CR or LF would end the FTP command the name goes into ("LIST a\r\nDELE b"
// runs DELE b); no Windows file name holds a control character either.
// Refused alike in every route, before the listing or any request.
TEST_F(Download, RemoteNamesWithControlCharactersAreRefusedBeforeAnyRequest) {
    const std::string dir = FreshDirectory("control");
    ExpectRefusedInEveryRouteBeforeAnyRequest(engine, options, net, dir,
                                              {"a.bin;\r\nDELE victim.txt", "a.bin\r\n", "a\nb", "a\rb", "a\tb",
                                               "a\x1b.bin", "\x81\n.bin"},
                                              XFER_E_LOGIN);
    // Bytes from 0x7F up are no control characters: they go in UTF-8.
    options.mode = ConnectionMode::Ftp;
    net = Script{};
    net.utf8Reply = "200 Always in UTF8 mode.";
    EXPECT_EQ(DownloadOn(engine, "a\x7f\xe9.bin", 1, dir.c_str()), XFER_OK);
    EXPECT_EQ(net.ftpOpenCalls, 1);
    EXPECT_EQ(net.ftpOpenNames.back(), "a\x7f\xc3\xa9.bin");
}

// A wide name that the code page cannot hold has no remote text that names
// it over FTP to a server that does not take UTF-8 (nor in URL mode; the
// second mode sends it in UTF-8, below); the rules of the
// local side hold for wide names as for narrow ones.
TEST_F(Download, WideNamesTheCodePageCannotHoldAreRefusedBeforeAnyRequest) {
    const std::string dir = FreshDirectory("wide-refused");
    ExpectRefusedInEveryRouteBeforeAnyRequest(engine, options, net, dir,
                                              {L"\u03b1.bin", L"sub\\\u65e5\u672c.txt", L"\u0101.bin"},
                                              XFER_E_LOCAL_DIR, {Route::Ftp, Route::Url});
    // Nor is a lone surrogate any UTF-8.
    ExpectRefusedInEveryRouteBeforeAnyRequest(engine, options, net, dir, {L"\xd800.bin"}, XFER_E_LOCAL_DIR);
    ExpectRefusedInEveryRouteBeforeAnyRequest(engine, options, net, dir,
                                              {L"nul.txt", L"COM\u00b9", L"lpt\u00b3.log", L"a.bin:s", L"Aux .bin"},
                                              XFER_E_LOCAL_DIR);
    options.replaceWhenDone = 1;
    ExpectRefusedInEveryRouteBeforeAnyRequest(engine, options, net, dir, {L"a.xfer-part", L"a.XFER-2-INFO. "},
                                              XFER_E_LOCAL_DIR);
}

// The second mode asks for a wide name in UTF-8, percent-encoded but for
// the unreserved characters and '/'; a narrow name goes as it always has.
TEST_F(Download, TheSecondModeSendsAWideNameInUtf8) {
    const std::string dir = FreshDirectory("wide-http");
    options.mode = ConnectionMode::Second;
    const struct {
        const wchar_t *name;
        const char *object;
    } cases[] = {
        {L"\u03b1\u03b2.bin", "/%CE%B1%CE%B2.bin"},
        {L"caf\u00e9 & more?#%.bin", "/caf%C3%A9%20%26%20more%3F%23%25.bin"},
        {L"Az09-._~", "/Az09-._~"},
        {L"\U0001f600", "/%F0%9F%98%80"},
    };
    for (const auto &c : cases) {
        net = Script{};
        net.statuses = {200};
        net.createFails = true; // the name need not be one the folder takes
        EXPECT_EQ(DownloadOn(engine, c.name, 1, Wide(dir).c_str()), XFER_E_LOCAL_CREATE) << c.object;
        EXPECT_EQ(net.object, c.object);
    }
    net = Script{};
    net.statuses = {200};
    net.createFails = true;
    EXPECT_EQ(DownloadOn(engine, "caf\xe9.bin", 1, dir.c_str()), XFER_E_LOCAL_CREATE);
    EXPECT_EQ(net.object, "/caf\xe9.bin");
    // An encoded name that does not fit the request is refused as a URL is.
    net = Script{};
    EXPECT_EQ(DownloadOn(engine, std::wstring(200, L'\u03b1').c_str(), 1, Wide(dir).c_str()), XFER_E_LOGIN);
    EXPECT_EQ(net.object, "");
}

TEST_F(Download, WideJobsWriteIntoFoldersTheCodePageCannotHold) {
    const std::wstring folder = Wide(FreshDirectory("wide")) + L"\\\u65e5\u672c";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    net.data = Pattern(3000);
    net.listSize = 3000;
    net.utf8Reply = "200 OK";
    ASSERT_EQ(DownloadOn(engine, L"caf\u00e9.bin", 1, folder.c_str()), XFER_OK);
    ASSERT_FALSE(net.ftpOpenNames.empty());
    EXPECT_EQ(net.ftpOpenNames.back(), "caf\xc3\xa9.bin") << "the remote text is UTF-8";
    const std::wstring target = folder + L"\\caf\u00e9.bin";
    EXPECT_NE(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
    // With ReplaceWhenDone beside it, under its temporary name first.
    options.replaceWhenDone = 1;
    net = Script{};
    net.data = Pattern(3000);
    net.listSize = 3000;
    net.utf8Reply = "200 OK";
    ASSERT_EQ(DownloadOn(engine, L"caf\u00e9.bin", 1, folder.c_str()), XFER_OK);
    const std::string written = net.writingPathSeen;
    EXPECT_EQ(written.substr(written.size() - 19), "\\caf\xe9.bin.xfer-part") << written;
    EXPECT_NE(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((target + L".xfer-part").c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileW(target.c_str());
    RemoveDirectoryW(folder.c_str());
}

// What a forced stop would remove is noted in the form the system takes,
// so that its removal needs nothing of the heap.
// The code page as a double-byte one (932) for the platform's conversions.
BOOL WINAPI Cp932Info(UINT page, LPCPINFO info) { return GetCPInfo(page == CP_ACP ? 932 : page, info); }
int WINAPI Cp932ToWide(UINT page, DWORD flags, LPCSTR text, int length, LPWSTR out, int size) {
    return MultiByteToWideChar(page == CP_ACP ? 932 : page, flags, text, length, out, size);
}
int WINAPI Cp932ToBytes(UINT page, DWORD flags, LPCWSTR text, int length, LPSTR out, int size, LPCCH fill,
                        LPBOOL filled) {
    if (page == CP_UTF8) return WideCharToMultiByte(page, flags, text, length, out, size, nullptr, nullptr);
    return WideCharToMultiByte(page == CP_ACP ? 932 : page, flags, text, length, out, size, fill, filled);
}

// FTP mode sends a name beyond ASCII in UTF-8 once the server agrees to
// "OPTS UTF8 ON", asked once a connection and only for such a name; else
// the name is refused and no command names it.
TEST_F(Download, FtpNamesBeyondAsciiGoInUtf8OnlyWhenTheServerAgrees) {
    const std::string dir = FreshDirectory("ftp-utf8");
    const struct {
        const char *what;
        std::vector<std::wstring> names;
        std::string utf8Reply;
        DWORD utf8Error;
        std::vector<int> codes;
        std::vector<std::string> commands; // what is sent, TYPE and SIZE aside
        std::vector<std::string> opened;
    } cases[] = {
        {"ASCII asks nothing", {L"plain.bin"}, "", 0, {XFER_OK}, {}, {"plain.bin"}},
        {"agreed, asked once",
         {L"caf\u00e9.bin", L"\u65e5\u672c.txt", L"plain.bin"},
         "200 Always in UTF8 mode.",
         0,
         {XFER_OK, XFER_OK, XFER_OK},
         {"OPTS UTF8 ON"},
         {"caf\xc3\xa9.bin", "\xe6\x97\xa5\xe6\x9c\xac.txt", "plain.bin"}},
        {"refused, asked once",
         {L"caf\u00e9.bin", L"\u03b1.bin", L"plain.bin"},
         "501 Invalid argument.",
         0,
         {XFER_E_LOCAL_DIR, XFER_E_LOCAL_DIR, XFER_OK},
         {"OPTS UTF8 ON"},
         {"plain.bin"}},
        {"a 3xx is no agreement", {L"caf\u00e9.bin"}, "331 More please.", 0, {XFER_E_LOCAL_DIR}, {"OPTS UTF8 ON"}, {}},
        {"the connection lost on asking",
         {L"caf\u00e9.bin"},
         "",
         ERROR_INTERNET_CONNECTION_ABORTED,
         {XFER_E_NO_CONNECTION},
         {"OPTS UTF8 ON"},
         {}},
    };
    for (const auto &c : cases) {
        WorkerOf(engine).ftpState = FtpConnectionState(); // a new connection
        std::vector<int> codes;
        std::vector<std::string> commands;
        std::vector<std::string> opened;
        for (const std::wstring &name : c.names) {
            net = Script{};
            net.utf8Reply = c.utf8Reply;
            net.utf8Error = c.utf8Error;
            net.sizeKnown = true;
            net.data = Pattern(10);
            net.listSize = 10;
            codes.push_back(DownloadOn(engine, name.c_str(), 1, Wide(dir).c_str()));
            for (const std::string &command : net.commands) {
                const bool size = command.rfind("SIZE ", 0) == 0;
                if (command != "TYPE I" && !size) commands.push_back(command);
                // SIZE names the file as the transfer does.
                if (size) {
                    ASSERT_FALSE(net.ftpOpenNames.empty()) << c.what;
                    EXPECT_EQ(command.substr(5), net.ftpOpenNames.front()) << c.what;
                }
            }
            opened.insert(opened.end(), net.ftpOpenNames.begin(), net.ftpOpenNames.end());
            EXPECT_EQ(net.listCalls + net.urlCalls, 0) << c.what;
        }
        EXPECT_EQ(codes, c.codes) << c.what;
        EXPECT_EQ(commands, c.commands) << c.what;
        EXPECT_EQ(opened, c.opened) << c.what;
    }
    // A narrow name is taken from the code page first.
    WorkerOf(engine).ftpState = FtpConnectionState();
    net = Script{};
    net.utf8Reply = "200 OK";
    EXPECT_EQ(DownloadOn(engine, "caf\xe9.bin", 1, dir.c_str()), XFER_OK);
    EXPECT_EQ(net.ftpOpenNames, std::vector<std::string>{"caf\xc3\xa9.bin"});
    // A double-byte code page would turn the UTF-8 bytes into other
    // characters on the way: refused before the server is asked.
    WorkerOf(engine).ftpState = FtpConnectionState();
    net = Script{};
    net.utf8Reply = "200 OK";
    {
        SysOverride<decltype(SysCalls::GetCPInfo)> info(&SysCalls::GetCPInfo, &Cp932Info);
        SysOverride<decltype(SysCalls::MultiByteToWideChar)> toWide(&SysCalls::MultiByteToWideChar, &Cp932ToWide);
        SysOverride<decltype(SysCalls::WideCharToMultiByte)> toBytes(&SysCalls::WideCharToMultiByte, &Cp932ToBytes);
        EXPECT_EQ(DownloadOn(engine, L"\u65e5\u672c.txt", 1, Wide(dir).c_str()), XFER_E_LOCAL_DIR);
    }
    EXPECT_TRUE(net.commands.empty());
    EXPECT_EQ(net.ftpOpenCalls, 0);
    // Nor does a file the connection cannot open come by a URL request,
    // whose new connection never agreed to UTF-8.
    WorkerOf(engine).ftpState = FtpConnectionState();
    net = Script{};
    net.utf8Reply = "200 OK";
    net.ftpOpens = false;
    EXPECT_EQ(DownloadOn(engine, L"caf\u00e9.bin", 1, Wide(dir).c_str()), XFER_E_REMOTE_FILE);
    EXPECT_EQ(net.urlCalls, 0);
}

TEST_F(Download, TheWritingPathIsNotedInTheSystemsForm) {
    // Each level within the 255 bytes a Unix name may take.
    const std::wstring level(120, L'\u03b4');
    const std::wstring folder = Wide(FreshDirectory("noted")) + L"\\" + level + L"\\" + level;
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder.substr(0, folder.size() - 121)).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr));
    net.data = Pattern(3000);
    net.listSize = 3000;
    ASSERT_EQ(DownloadOn(engine, L"a.bin", 1, folder.c_str()), XFER_OK);
    EXPECT_EQ(net.writingPathSeen.substr(0, 4), "\\\\?\\") << net.writingPathSeen;
    EXPECT_EQ(WorkerOf(engine).writingPath[0], L'\0');
    const std::wstring target = L"\\\\?\\" + folder + L"\\a.bin";
    EXPECT_NE(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileW(target.c_str());
    RemoveDirectoryW((L"\\\\?\\" + folder).c_str());
    RemoveDirectoryW((L"\\\\?\\" + folder.substr(0, folder.size() - 121)).c_str());
}

// A directory that exists, as long as the test needs it.
std::wstring g_deepFolder;
DWORD WINAPI DeepFolderExists(LPCWSTR path) {
    if (g_deepFolder == path || L"\\\\?\\" + g_deepFolder == path) return FILE_ATTRIBUTE_DIRECTORY;
    return GetFileAttributesW(path);
}

// The wide bound counts the whole path, the temporary suffix included.
TEST_F(Download, WidePathsReach32000CharactersWithTheirSuffix) {
    SysOverride<decltype(SysCalls::GetFileAttributesW)> exists(&SysCalls::GetFileAttributesW, &DeepFolderExists);
    g_deepFolder = L"C:\\" + std::wstring(31000, L'd');
    const size_t room = 32000 - g_deepFolder.size() - 1; // for the name
    const struct {
        bool replacing;
        size_t nameLength;
        int result;
    } cases[] = {
        {false, room, XFER_E_LOCAL_CREATE},
        {false, room + 1, XFER_E_PATH_TOO_LONG},
        {true, room - 10, XFER_E_LOCAL_CREATE},
        {true, room - 9, XFER_E_PATH_TOO_LONG},
    };
    for (const auto &c : cases) {
        options.replaceWhenDone = c.replacing ? 1 : 0;
        net = Script{};
        net.createFails = true;
        const std::wstring name(c.nameLength, L'n');
        EXPECT_EQ(DownloadOn(engine, name.c_str(), 1, g_deepFolder.c_str()), c.result) << c.nameLength;
        if (c.result == XFER_E_LOCAL_CREATE) {
            ASSERT_FALSE(net.createdPaths.empty());
            EXPECT_EQ(net.createdPaths[0].substr(0, 7), "\\\\?\\C:\\");
            EXPECT_EQ(net.createdPaths[0].size(), 4 + 32000u) << "the longest path, in its long form";
        }
    }
}

TEST_F(Download, FtpModeTakesAnyTextsButItsUrlFallbackDoesNot) {
    const std::string dir = FreshDirectory("ftptexts");
    std::strcpy(SessionOf(engine).userName, "a@b");
    ASSERT_EQ(DownloadOn(engine, "f.bin", 1, dir.c_str()), XFER_OK);
    net = Script{};
    net.ftpOpens = false;
    EXPECT_EQ(DownloadOn(engine, "f.bin", 1, dir.c_str()), XFER_E_LOGIN);
    EXPECT_EQ(net.urlCalls, 0);
}

// --- The local path -------------------------------------------------------

TEST_F(Download, RemoteNamesThatLeaveTheDirectoryAreRefused) {
    const std::string parent = FreshDirectory("escape");
    CreateDirectoryA((parent + "\\inner").c_str(), nullptr);
    const std::string dir = parent + "\\inner";
    WriteText(parent + "\\victim.bin", "keep");
    const char *refused[] = {"..\\victim.bin", "../victim.bin", "sub\\..\\..\\victim.bin", "sub/../../victim.bin",
                             ".. \\victim.bin", "...\\victim.bin", "\\victim.bin", "/victim.bin",
                             "\\\\server\\share\\victim.bin", "C:victim.bin", "C:\\victim.bin", ".."};
    for (const char *name : refused) {
        net = Script{};
        EXPECT_EQ(DownloadOn(engine, name, 1, dir.c_str()), XFER_E_LOCAL_DIR) << name;
        EXPECT_TRUE(net.createdPaths.empty()) << name;
    }
    EXPECT_EQ(ReadText(parent + "\\victim.bin"), "keep");
    for (const char *name : {"a..b", "..a", ".hidden", "x.."}) {
        net = Script{};
        EXPECT_EQ(DownloadOn(engine, name, 1, dir.c_str()), XFER_OK) << name;
    }
}

// Such a name would write into a device (and report a file done that is
// nowhere) or into a hidden stream: refused before the listing or any
// request, in every route, with or without a local directory.
TEST_F(Download, NamesThatOpenADeviceOrAStreamAreRefusedBeforeAnyRequest) {
    const std::string dir = FreshDirectory("devices");
    ExpectRefusedInEveryRouteBeforeAnyRequest(
        engine, options, net, dir, {"nul.txt", "CON", "Aux", "com1.log", "sub\\lpt9", "Nul .bin", "a.bin:hidden"},
        XFER_E_LOCAL_DIR);
}

TEST_F(Download, LocalDirectoryMustExistAsADirectory) {
    const std::string dir = FreshDirectory("notadir");
    WriteText(dir + "\\plain", "a file");
    EXPECT_EQ(DownloadOn(engine, "a.bin", 1, (dir + "\\plain").c_str()), XFER_E_LOCAL_DIR);
    EXPECT_EQ(DownloadOn(engine, "a.bin", 1, (dir + "\\missing").c_str()), XFER_E_LOCAL_DIR);
    EXPECT_EQ(DownloadOn(engine, "a.bin", 1, dir.c_str()), XFER_OK);
}

TEST_F(Download, PathLengthLimits) {
    CreateDirectoryA("C:\\xfer-d10", nullptr);  // 11 characters
    CreateDirectoryA("C:\\xfer-d9", nullptr);   // 10 characters
    const std::string name(250, 'n');
    struct {
        const char *dir;
        int result;
        size_t pathLength;
    } cases[] = {
        {"C:\\xfer-d10", XFER_E_PATH_TOO_LONG, 0},
        {"C:\\xfer-d9", XFER_E_LOCAL_CREATE, 261},
    };
    for (const auto &c : cases) {
        net = Script{};
        net.createFails = true;
        EXPECT_EQ(DownloadOn(engine, name.c_str(), 1, c.dir), c.result) << c.dir;
        if (c.pathLength == 0) {
            EXPECT_TRUE(net.createdPaths.empty());
        } else {
            // A path of 260 characters or more goes to the system in its long form.
            ASSERT_EQ(net.createdPaths.size(), 1u);
            EXPECT_EQ(net.createdPaths[0], std::string("\\\\?\\C:\\xfer-d9\\") + name);
            EXPECT_EQ(net.createdPaths[0].size(), c.pathLength + 4);
        }
    }
    // A directory that ends in a backslash gets no second one.
    net = Script{};
    net.createFails = true;
    const std::string shorter(249, 'n');
    EXPECT_EQ(DownloadOn(engine, shorter.c_str(), 1, "C:\\xfer-d9\\"), XFER_E_LOCAL_CREATE);
    ASSERT_EQ(net.createdPaths.size(), 1u);
    EXPECT_EQ(net.createdPaths[0], "\\\\?\\C:\\xfer-d9\\" + shorter);
    // Without a directory the name alone is the path.
    net = Script{};
    net.createFails = true;
    EXPECT_EQ(DownloadOn(engine, std::string(261, 'n').c_str(), 1, nullptr), XFER_E_PATH_TOO_LONG);
    EXPECT_EQ(DownloadOn(engine, std::string(260, 'n').c_str(), 1, ""), XFER_E_LOCAL_CREATE);
    char current[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, current), 0u);
    EXPECT_EQ(net.createdPaths.back(), std::string("\\\\?\\") + current + "\\" + std::string(260, 'n'));
    RemoveDirectoryA("C:\\xfer-d10");
    RemoveDirectoryA("C:\\xfer-d9");
}

// --- The watchdog deadline ------------------------------------------------

TEST_F(Download, EveryReadMovesAnArmedDeadline) {
    const std::string dir = FreshDirectory("deadline");
    net.data = Pattern(3000);
    net.listSize = 3000;
    net.pinClock = true;
    struct {
        DWORD armed, now, expected;
    } cases[] = {
        {5, 1000, 241000},
        {0, 1000, 0},                    // not armed: left alone
        {5, 0xFFFFFFFFu - 1000, 238999}, // across the wrap
        {5, 0xFFFFFFFFu - 239999, 1},    // landing on 0 would disarm it
    };
    for (const auto &c : cases) {
        net.offset = 0;
        net.clock = c.now;
        engine.Status().Watch().Arm(c.armed);
        ASSERT_EQ(DownloadOn(engine, "w.bin", 1, dir.c_str()), XFER_OK);
        EXPECT_EQ(engine.Status().Watch().Deadline(), c.expected) << c.now;
    }
    engine.Status().Watch().Disarm();
}

// --- The second mode --------------------------------------------------------

TEST_F(Download, HttpRouteGetsThePathWithBasicCredentials) {
    const std::string dir = FreshDirectory("http");
    HttpMode(8080);
    std::strcpy(SessionOf(engine).server, "www.example.org/pub");
    std::strcpy(SessionOf(engine).userName, "Aladdin");
    std::strcpy(SessionOf(engine).password, "open sesame");
    net.statuses = {200};
    net.data = Pattern(3000);
    net.lengthKnown = true;
    net.contentLength = 3000;

    ASSERT_EQ(DownloadOn(engine, "r.bin", 2, dir.c_str()), XFER_OK);
    EXPECT_EQ(net.host, "www.example.org");
    EXPECT_EQ(net.port, 8080);
    EXPECT_EQ(net.service, static_cast<DWORD>(INTERNET_SERVICE_HTTP));
    EXPECT_EQ(net.verb, "GET");
    EXPECT_EQ(net.object, "/pub/r.bin");
    EXPECT_EQ(net.requestFlags & INTERNET_FLAG_SECURE, 0u);
    EXPECT_EQ(net.requestFlags & (INTERNET_FLAG_IGNORE_CERT_CN_INVALID | INTERNET_FLAG_IGNORE_CERT_DATE_INVALID), 0u);
    EXPECT_EQ(net.sentHeaders, "Accept: */*\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n");
    // The credentials are not kept in the engine's header block.
    EXPECT_STREQ(WorkerOf(engine).requestHeaders, "Accept: */*\r\n");
    // The length the server sent.
    EXPECT_EQ(net.posted.front(), Msg(XFER_MSG_FILE_STARTED, 2, 3000));
    EXPECT_EQ(ReadText(dir + "\\r.bin"), net.data);
    EXPECT_TRUE(Closed(kRequest));
    EXPECT_TRUE(Closed(kHttp));
    EXPECT_EQ(engine.Handles().HttpConnection().load(), nullptr);
}

TEST_F(Download, HttpCredentialsAndTls) {
    const std::string dir = FreshDirectory("http-auth");
    HttpMode(443);
    net.statuses = {200};
    struct {
        const char *user, *password, *server, *authorization, *object;
        int tls;
    } cases[] = {
        {"a", "", "h", "YTo=", "/x.bin", 0},
        {"ab", "", "h/", "YWI6", "/x.bin", 1},
        {"a", "bc", "h/d/", "YTpiYw==", "/d/x.bin", 1},
        {"", "ignored", "h", nullptr, "/x.bin", 0},
    };
    for (const auto &c : cases) {
        net = Script{};
        net.statuses = {200};
        std::strcpy(SessionOf(engine).userName, c.user);
        std::strcpy(SessionOf(engine).password, c.password);
        std::strcpy(SessionOf(engine).server, c.server);
        options.httpTls = c.tls;
        ASSERT_EQ(DownloadOn(engine, "x.bin", 1, dir.c_str()), XFER_OK) << c.user;
        EXPECT_EQ(net.object, c.object);
        EXPECT_EQ(net.port, 443);
        EXPECT_EQ((net.requestFlags & INTERNET_FLAG_SECURE) != 0, c.tls != 0);
        if (c.authorization != nullptr) {
            EXPECT_EQ(net.sentHeaders, std::string("Accept: */*\r\nAuthorization: Basic ") + c.authorization + "\r\n");
        } else {
            EXPECT_EQ(net.sentHeaders, "Accept: */*\r\n");
        }
    }
    options.httpTls = 0;
}

TEST_F(Download, HttpDataShorterThanAnnouncedFails) {
    const std::string dir = FreshDirectory("http-short");
    HttpMode();
    net.statuses = {200};
    net.data = Pattern(3000);
    net.lengthKnown = true;
    net.contentLength = 5000;
    EXPECT_EQ(DownloadOn(engine, "t.bin", 1, dir.c_str()), XFER_E_READ);
    EXPECT_FALSE(FileExists(dir + "\\t.bin"));
    // With no length announced the data's end is the file's end.
    net = Script{};
    net.statuses = {200};
    net.data = Pattern(3000);
    EXPECT_EQ(DownloadOn(engine, "t.bin", 1, dir.c_str()), XFER_OK);
    EXPECT_EQ(ReadText(dir + "\\t.bin"), net.data);
}

TEST_F(Download, HttpStatusAndProxyAuthentication) {
    const std::string dir = FreshDirectory("http-status");
    HttpMode();
    std::strcpy(options.proxyUserText, "pu");
    WorkerOf(engine).proxyPassword = "pp";
    net.statuses = {407, 200};
    EXPECT_EQ(DownloadOn(engine, "p.bin", 1, dir.c_str()), XFER_OK);
    EXPECT_EQ(net.resends, 1);
    // The server's own refusals: of the credentials, and of the file.
    const std::pair<DWORD, int> refusals[] = {
        {401, XFER_E_LOGIN}, {403, XFER_E_REMOTE_FILE}, {404, XFER_E_REMOTE_FILE}, {500, XFER_E_REMOTE_FILE}};
    for (const auto &[status, result] : refusals) {
        net = Script{};
        net.statuses = {status};
        EXPECT_EQ(DownloadOn(engine, "p.bin", 1, dir.c_str()), result) << status;
        EXPECT_TRUE(net.createdPaths.empty()) << status;
    }
}

// --- The second mode: redirects and the announced length -------------------

struct HttpRedirectCase {
    const char *name;
    int tls;
    std::vector<DWORD> statuses;
    std::vector<std::string> locations;
    int result;
    // Each request made, "host:port object", and whether it had the credentials.
    std::vector<std::pair<std::string, bool>> requests;
};

class HttpRedirects : public DownloadFixture, public ::testing::WithParamInterface<HttpRedirectCase> {};

TEST_P(HttpRedirects, AreFollowedByHandAndTheCredentialsStayHome) {
    const HttpRedirectCase &c = GetParam();
    const std::string dir = FreshDirectory(std::string("http-redirect-") + c.name);
    HttpMode(c.tls ? 443 : 8080);
    options.httpTls = c.tls;
    std::strcpy(SessionOf(engine).server, "files.example.org/pub");
    WriteText(dir + "\\r.bin", "older");
    net.statuses = c.statuses;
    net.locations = c.locations;
    net.data = Pattern(3000);
    EXPECT_EQ(DownloadOn(engine, "r.bin", 1, dir.c_str()), c.result);
    options.httpTls = 0;
    ASSERT_EQ(net.requests.size(), c.requests.size());
    for (size_t i = 0; i < c.requests.size(); ++i) {
        const std::string &sent = net.requests[i];
        EXPECT_EQ(sent.substr(0, sent.find('|')), c.requests[i].first) << i;
        EXPECT_EQ(sent.find("Authorization: Basic YW5uOnB3") != std::string::npos, c.requests[i].second) << sent;
    }
    // The Internet library never follows one itself.
    EXPECT_NE(net.requestFlags & INTERNET_FLAG_NO_AUTO_REDIRECT, 0u);
    if (c.result == XFER_OK) {
        EXPECT_EQ(ReadText(dir + "\\r.bin"), net.data);
    } else {
        EXPECT_EQ(ReadText(dir + "\\r.bin"), "older");
        EXPECT_TRUE(net.createdPaths.empty());
    }
}

const std::string kHome = "files.example.org:8080 ";

INSTANTIATE_TEST_SUITE_P(
    Download, HttpRedirects,
    ::testing::Values(
        HttpRedirectCase{"none", 0, {200}, {}, XFER_OK, {{kHome + "/pub/r.bin", true}}},
        HttpRedirectCase{"samehost",
                         0,
                         {302, 301, 200},
                         {"/b/r.bin", "http://FILES.example.org:8080/c/r.bin"},
                         XFER_OK,
                         {{kHome + "/pub/r.bin", true}, {kHome + "/b/r.bin", true}, {"FILES.example.org:8080 /c/r.bin", true}}},
        HttpRedirectCase{"fivefollowed",
                         0,
                         {307, 307, 307, 307, 307, 200},
                         {"1", "2", "3", "4", "5"},
                         XFER_OK,
                         {{kHome + "/pub/r.bin", true},
                          {kHome + "/pub/1", true},
                          {kHome + "/pub/2", true},
                          {kHome + "/pub/3", true},
                          {kHome + "/pub/4", true},
                          {kHome + "/pub/5", true}}},
        HttpRedirectCase{"sixrefused",
                         0,
                         {308},
                         {"1", "2", "3", "4", "5", "6"},
                         XFER_E_REMOTE_FILE,
                         {{kHome + "/pub/r.bin", true},
                          {kHome + "/pub/1", true},
                          {kHome + "/pub/2", true},
                          {kHome + "/pub/3", true},
                          {kHome + "/pub/4", true},
                          {kHome + "/pub/5", true}}},
        // Another port, another host: followed, without the credentials, and
        // not given them again on the way back.
        HttpRedirectCase{"otherport",
                         0,
                         {302, 200},
                         {"http://files.example.org:8081/r.bin"},
                         XFER_OK,
                         {{kHome + "/pub/r.bin", true}, {"files.example.org:8081 /r.bin", false}}},
        HttpRedirectCase{"otherhostandback",
                         0,
                         {302, 303, 200},
                         {"//mirror.example.net/r.bin", "http://files.example.org:8080/pub/r.bin"},
                         XFER_OK,
                         {{kHome + "/pub/r.bin", true},
                          {"mirror.example.net:80 /r.bin", false},
                          {kHome + "/pub/r.bin", true}}},
        HttpRedirectCase{"httpstohttp",
                         1,
                         {302, 200},
                         {"http://files.example.org/pub/r.bin"},
                         XFER_E_REMOTE_FILE,
                         {{"files.example.org:443 /pub/r.bin", true}}},
        HttpRedirectCase{"httptohttps",
                         0,
                         {302, 200},
                         {"https://files.example.org:8080/pub/r.bin"},
                         XFER_E_REMOTE_FILE,
                         {{kHome + "/pub/r.bin", true}}},
        HttpRedirectCase{"toftp", 0, {301, 200}, {"ftp://files.example.org/r.bin"}, XFER_E_REMOTE_FILE,
                         {{kHome + "/pub/r.bin", true}}},
        HttpRedirectCase{"nolocation", 0, {302, 200}, {}, XFER_E_REMOTE_FILE, {{kHome + "/pub/r.bin", true}}},
        // A status that names no new place is no success.
        HttpRedirectCase{"notmodified", 0, {304}, {"/b"}, XFER_E_REMOTE_FILE, {{kHome + "/pub/r.bin", true}}}),
    [](const auto &info) { return std::string(info.param.name); });

struct HttpLengthCase {
    const char *name;
    const char *contentLength;    // nullptr: none sent
    const char *transferEncoding; // nullptr: none sent
    size_t served;
    int result;
    size_t stored;  // bytes of the file kept when the result is 0
    DWORD started;  // lParam of FILE_STARTED: the length's low 32 bits, 15000 without one
};

class HttpLengths : public DownloadFixture, public ::testing::WithParamInterface<HttpLengthCase> {};

TEST_P(HttpLengths, DecideWhatIsStored) {
    const HttpLengthCase &c = GetParam();
    const std::string dir = FreshDirectory(std::string("http-length-") + c.name);
    HttpMode();
    WriteText(dir + "\\l.bin", "older");
    net.statuses = {200};
    net.data = Pattern(c.served);
    net.lengthKnown = c.contentLength != nullptr;
    if (c.contentLength != nullptr) net.lengthText = c.contentLength;
    if (c.transferEncoding != nullptr) net.transferEncoding = c.transferEncoding;
    // Room for any length here: the lengths beyond 4 GiB must reach the data.
    SysOverride<decltype(SysCalls::GetDiskFreeSpaceW)> space(&SysCalls::GetDiskFreeSpaceW, &PlentyOfRoom);
    EXPECT_EQ(DownloadOn(engine, "l.bin", 1, dir.c_str()), c.result);
    if (c.result == XFER_OK || c.result == XFER_E_READ) {
        ASSERT_FALSE(net.posted.empty());
        EXPECT_EQ(net.posted.front(), Msg(XFER_MSG_FILE_STARTED, 1, c.started));
    }
    if (c.result == XFER_OK) {
        EXPECT_EQ(ReadText(dir + "\\l.bin"), net.data.substr(0, c.stored));
        EXPECT_EQ(ProgressTotals().empty() ? 0u : ProgressTotals().back(), c.stored);
    } else if (c.result == XFER_E_READ) {
        EXPECT_FALSE(FileExists(dir + "\\l.bin"));
    } else {
        // Refused before the data: the older copy stays.
        EXPECT_EQ(ReadText(dir + "\\l.bin"), "older");
        EXPECT_TRUE(net.createdPaths.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Download, HttpLengths,
    ::testing::Values(HttpLengthCase{"exact", "30000", nullptr, 30000, XFER_OK, 30000, 30000},
                      HttpLengthCase{"none", nullptr, nullptr, 30000, XFER_OK, 30000, 15000},
                      HttpLengthCase{"zero", "0", nullptr, 0, XFER_OK, 0, 0},
                      // More than announced: the rest is no part of the body.
                      HttpLengthCase{"more", "1000", nullptr, 100000, XFER_OK, 1000, 1000},
                      HttpLengthCase{"moreinablock", "2049", nullptr, 5000, XFER_OK, 2049, 2049},
                      HttpLengthCase{"short", "30001", nullptr, 30000, XFER_E_READ, 0, 30001},
                      // Beyond 4 GiB, whose low 32 bits are just what came.
                      HttpLengthCase{"beyond4gib", "4295000000", nullptr, 30000, XFER_E_READ, 0, 32704},
                      HttpLengthCase{"lowbitsbeyond4gib", "4294997296", nullptr, 30000, XFER_E_READ, 0, 30000},
                      HttpLengthCase{"garbage", "12abc", nullptr, 30000, XFER_E_REMOTE_FILE, 0, 0},
                      HttpLengthCase{"negative", "-1", nullptr, 30000, XFER_E_REMOTE_FILE, 0, 0},
                      HttpLengthCase{"twovalues", "30000, 30000", nullptr, 30000, XFER_E_REMOTE_FILE, 0, 0},
                      HttpLengthCase{"beyond64bits", "18446744073709551616", nullptr, 30000, XFER_E_REMOTE_FILE, 0, 0},
                      HttpLengthCase{"toolong", "000000000000000000000000000000000000000000000000000000000000000000030000",
                                     nullptr, 30000, XFER_E_REMOTE_FILE, 0, 0},
                      // No length to check against: taken as it comes.
                      HttpLengthCase{"chunked", nullptr, "chunked", 30000, XFER_OK, 30000, 15000}),
    [](const auto &info) { return std::string(info.param.name); });

// Ten 4096-byte clusters free, off the system drive.
BOOL WINAPI TenFreeClusters(LPCWSTR, LPDWORD sectors, LPDWORD bytes, LPDWORD free, LPDWORD total) {
    *sectors = 1;
    *bytes = 4096;
    *free = 10;
    *total = 100;
    return TRUE;
}

struct RoomCase {
    const char *name;
    bool tenClusters;        // else 16 TiB free
    const char *length;      // Content-Length sent; nullptr: none
    size_t older;            // bytes of an older copy at the local path
    int result;
    bool requested;          // the request was made (the first check passed)
};

std::ostream &operator<<(std::ostream &os, const RoomCase &c) { return os << c.name; }

class HttpLengthAndRoom : public DownloadFixture, public ::testing::WithParamInterface<RoomCase> {};

// The disk is checked once more when the length is known, before the older
// copy is replaced: a file that cannot fit fails at once, with nothing
// written, the older copy kept and the request closed.
TEST_P(HttpLengthAndRoom, AreCheckedBeforeAnyData) {
    const RoomCase &c = GetParam();
    const std::string dir = FreshDirectory(std::string("http-room-") + c.name);
    SysOverride<decltype(SysCalls::GetDiskFreeSpaceW)> space(&SysCalls::GetDiskFreeSpaceW,
                                                             c.tenClusters ? &TenFreeClusters : &PlentyOfRoom);
    SysOverride<decltype(SysCalls::GetSystemDirectoryW)> system(&SysCalls::GetSystemDirectoryW,
                                                                &SystemOnAnotherDrive);
    HttpMode();
    const std::string older = Pattern(c.older);
    if (c.older != 0) WriteText(dir + "\\z.bin", older);
    net.statuses = {200};
    net.lengthKnown = c.length != nullptr;
    if (c.length != nullptr) net.lengthText = c.length;
    net.data = Pattern(c.length != nullptr ? std::strtoull(c.length, nullptr, 10) % 100000 : 20000);
    EXPECT_EQ(DownloadOn(engine, "z.bin", 1, dir.c_str()), c.result);
    EXPECT_EQ(net.connectCalls.load(), c.requested ? 1 : 0);
    if (c.result == XFER_OK) {
        EXPECT_EQ(ReadText(dir + "\\z.bin"), net.data);
        return;
    }
    EXPECT_EQ(net.reads, 0);
    EXPECT_TRUE(net.createdPaths.empty());
    EXPECT_TRUE(net.posted.empty());
    EXPECT_EQ(ReadText(dir + "\\z.bin"), c.older != 0 ? older : "<missing>");
    if (c.requested) {
        EXPECT_TRUE(Closed(kRequest));
        EXPECT_EQ(engine.Handles().RemoteFile().load(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Download, HttpLengthAndRoom,
    ::testing::Values(
        RoomCase{"fits", true, "40960", 0, XFER_OK, true},
        RoomCase{"onebytetoomany", true, "40961", 0, XFER_E_DISK_FULL, true},
        // The older copy's room counts: it goes only once the data comes.
        RoomCase{"fitsinplaceoftheolder", true, "45000", 8192, XFER_OK, true},
        RoomCase{"toobigevenwiththeolder", true, "60000", 8192, XFER_E_DISK_FULL, true},
        // Without a length nothing is known beyond the first guess.
        RoomCase{"nolength", true, nullptr, 0, XFER_OK, true},
        // 2^50 bytes, beyond the 16 TiB free: refused, not truncated to 32 bits.
        RoomCase{"petabyte", false, "1125899906842624", 4096, XFER_E_DISK_FULL, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Download, HttpRequestIsNotMadeWithoutRoomForTheGuessedSize) {
    const std::string dir = FreshDirectory("http-noroom");
    SysOverride<decltype(SysCalls::GetDiskFreeSpaceW)> space(&SysCalls::GetDiskFreeSpaceW, &NoFreeClusters);
    HttpMode();
    net.statuses = {200};
    net.lengthKnown = true;
    net.contentLength = 10;
    EXPECT_EQ(DownloadOn(engine, "z.bin", 1, dir.c_str()), XFER_E_DISK_FULL);
    EXPECT_EQ(net.connectCalls.load(), 0);
}

class HttpSendFailures : public DownloadFixture, public ::testing::WithParamInterface<std::pair<DWORD, int>> {};

TEST_P(HttpSendFailures, MapToNoConnectionOrRemoteFile) {
    const std::string dir = FreshDirectory("http-send-failures");
    HttpMode();
    net.sendError = GetParam().first;
    EXPECT_EQ(DownloadOn(engine, "b.bin", 1, dir.c_str()), GetParam().second);
    EXPECT_EQ(engine.Status().PlatformError(), GetParam().first);
    EXPECT_EQ(engine.Handles().RemoteFile().load(), nullptr);
    EXPECT_TRUE(Closed(kRequest));
    EXPECT_TRUE(net.createdPaths.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Download, HttpSendFailures,
    ::testing::Values(std::make_pair(12001, XFER_E_NO_CONNECTION), std::make_pair(12002, XFER_E_NO_CONNECTION),
                      std::make_pair(12003, XFER_E_NO_CONNECTION), std::make_pair(12007, XFER_E_NO_CONNECTION),
                      std::make_pair(12015, XFER_E_NO_CONNECTION), std::make_pair(12029, XFER_E_NO_CONNECTION),
                      std::make_pair(12030, XFER_E_NO_CONNECTION), std::make_pair(12031, XFER_E_NO_CONNECTION),
                      std::make_pair(12110, XFER_E_NO_CONNECTION), std::make_pair(12111, XFER_E_NO_CONNECTION),
                      // A certificate or secure channel the platform rejects fails the
                      // connection, never waved through and never taken for a missing file.
                      std::make_pair(12037, XFER_E_CONNECT), std::make_pair(12038, XFER_E_CONNECT),
                      std::make_pair(12044, XFER_E_CONNECT), std::make_pair(12045, XFER_E_CONNECT),
                      std::make_pair(12055, XFER_E_CONNECT), std::make_pair(12056, XFER_E_CONNECT),
                      std::make_pair(12057, XFER_E_CONNECT), std::make_pair(12062, XFER_E_CONNECT),
                      std::make_pair(12157, XFER_E_CONNECT), std::make_pair(12169, XFER_E_CONNECT),
                      std::make_pair(12170, XFER_E_CONNECT),
                      // A body that cannot be decoded is no certificate fault.
                      std::make_pair(12175, XFER_E_REMOTE_FILE), std::make_pair(12013, XFER_E_REMOTE_FILE)));

TEST_F(Download, HttpConnectFailureIsNoConnection) {
    const std::string dir = FreshDirectory("http-connect");
    HttpMode();
    net.connectError = ERROR_INTERNET_NAME_NOT_RESOLVED;
    EXPECT_EQ(DownloadOn(engine, "b.bin", 1, dir.c_str()), XFER_E_NO_CONNECTION);
    EXPECT_EQ(engine.Status().PlatformError(), static_cast<DWORD>(ERROR_INTERNET_NAME_NOT_RESOLVED));
}

// What the Internet library makes of an answer that has no HTTP/1.x status
// line: a 200 (or a 0) that must not store an empty or garbage file.
TEST_F(Download, HttpAnswerWithoutStatusLineIsNoConnection) {
    const std::string dir = FreshDirectory("http-no-status-line");
    HttpMode();
    struct Case {
        const char *name;
        DWORD status;
        const char *version;
        const char *raw;
    };
    const Case cases[] = {
        {"HTTP/0.9 body", 200, "HTTP/0.9", "HTTP/0.9 200 OK\r\n\r\n"},
        {"closed before any byte", 0, "HTTP/1.1", "\r\n"},
        {"bytes that are no status line", 200, "HTTP/1.0", "HTTP/1.0 200 OK\r\n\r\n"},
        {"no version at all", 200, "", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n"},
    };
    for (const Case &c : cases) {
        net = Script{};
        net.statuses = {c.status};
        net.version = c.version;
        net.rawHeaders = c.raw;
        net.data = "garbage";
        EXPECT_EQ(DownloadOn(engine, "s.bin", 1, dir.c_str()), XFER_E_NO_CONNECTION) << c.name;
        EXPECT_EQ(engine.Status().PlatformError(), static_cast<DWORD>(ERROR_HTTP_INVALID_SERVER_RESPONSE)) << c.name;
        EXPECT_TRUE(net.createdPaths.empty()) << c.name;
        EXPECT_EQ(net.reads, 0) << c.name;
    }
    // A real HTTP/1.0 answer, and one whose headers do not fit the check's
    // buffer, are answers.
    const std::string longHeaders = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(400, 'p') + "\r\n\r\n";
    for (const std::string &raw : {std::string("HTTP/1.0 200 OK\r\nServer: old\r\n\r\n"), longHeaders}) {
        net = Script{};
        net.statuses = {200};
        net.version = raw.substr(0, 8);
        net.rawHeaders = raw;
        net.data = Pattern(100);
        EXPECT_EQ(DownloadOn(engine, "s.bin", 1, dir.c_str()), XFER_OK) << raw.size();
        EXPECT_EQ(ReadText(dir + "\\s.bin"), net.data);
    }
}

TEST_F(Download, HttpPathTextsThatChangeTheRequestAreRefused) {
    const std::string dir = FreshDirectory("http-texts");
    HttpMode();
    WriteText(dir + "\\k.bin", "old");
    struct {
        const char *user, *server, *remote;
    } cases[] = {
        {"a:b", "h", "k.bin"},        // ':' would end the user name inside the credentials
        {"ann", "h/x?y", "k.bin"},
        {"ann", "h/x#y", "k.bin"},
        {"ann", "h", "k.bin?x"},
        {"ann", "h", "k.bin\r\nX-Y"},
    };
    for (const auto &c : cases) {
        net = Script{};
        std::strcpy(SessionOf(engine).userName, c.user);
        std::strcpy(SessionOf(engine).server, c.server);
        EXPECT_EQ(DownloadOn(engine, c.remote, 1, dir.c_str()), XFER_E_LOGIN) << c.remote;
        EXPECT_EQ(net.connectCalls, 0);
    }
    EXPECT_EQ(ReadText(dir + "\\k.bin"), "old");
}

} // namespace
} // namespace xfer::test
