// What the host hears of each file, and what XferGetFileInfo tells of it.
//
// Progress is coalesced to one message per ProgressInterval. The worker posts
// as blocks arrive, but a read that blocks (a stalled server, a slow link)
// would hold back whatever came in the last interval for as long as it
// blocks; so a small ticker thread of the session's own, which never waits on
// the server, posts a pending total once it is an interval old. Both post
// under reportLock, so the host never gets a total twice or out of order.
#include "engine/file_report.h"

#include "engine/host_wait.h"
#include "engine/transfer_engine.h"
#include "platform/sys_calls.h"
#include "platform/tick_deadline.h"

namespace xfer {

using platform::sys;

namespace {

// What the messages carry: the low 32 bits of a size that may be larger.
LPARAM Low32(uint64_t bytes) { return static_cast<LPARAM>(static_cast<DWORD>(bytes)); }

// The ticker's period never goes below this, whatever ProgressInterval says.
constexpr DWORD kShortestTick = 10;
// Nor above this while StallTimeout is watched: a stall ends well within a
// second of its limit.
constexpr DWORD kStallTick = 100;
// How long a worker whose stalled request was closed has to come back from
// its read before the host's wait gives up on it.
constexpr DWORD kStallGrace = 250;
// How long a stop waits for the ticker to leave its loop.
constexpr DWORD kTickerStopMs = 1000;

} // namespace

void TransferEngine::ResetFileReports() {
    sys.EnterCriticalSection(&reportLock);
    report = FileReportState{};
    stalled_ = 0;
    sys.LeaveCriticalSection(&reportLock);
}

void TransferEngine::ReportReceiving() {
    status_.SetState(XFER_STATE_RECEIVING);
    if (options.stallTimeout == 0) return;
    sys.EnterCriticalSection(&reportLock);
    stalled_ = 0;
    report.watching = true;
    report.lastDataAt = sys.GetTickCount();
    sys.LeaveCriticalSection(&reportLock);
}

void TransferEngine::ReportFileStarted(int tag, uint64_t expected, bool expectedKnown, uint64_t resumedFrom) {
    sys.EnterCriticalSection(&reportLock);
    report.newest = (report.newest + 1) % kFilesRemembered;
    FileRecord &file = report.files[report.newest];
    file = FileRecord{};
    file.tag = tag;
    file.known = true;
    file.received = resumedFrom;
    file.expected = expected;
    file.expectedKnown = expectedKnown;
    file.resumedFrom = resumedFrom;
    report.underWay = false;
    // A kept part is no news: the first total the host gets is past it.
    report.reported = resumedFrom;
    report.anyReported = false;
    sys.LeaveCriticalSection(&reportLock);
    // Not under the lock: the start is an outcome the post may retry for.
    NotifyAndPump(XFER_MSG_FILE_STARTED, static_cast<WPARAM>(tag), Low32(expected));
    sys.EnterCriticalSection(&reportLock);
    report.underWay = true;
    sys.LeaveCriticalSection(&reportLock);
}

// Under reportLock: posts the file's received total when it is new.
bool TransferEngine::PostPendingTotal(DWORD now) {
    const FileRecord &file = report.files[report.newest];
    if (file.received <= report.reported) return false;
    if (session_.hostWindow == nullptr) return false;
    // Dropped when the queue is full: the next message carries the total too.
    sys.PostMessageA(session_.hostWindow, XFER_MSG_FILE_PROGRESS, static_cast<WPARAM>(file.tag), Low32(file.received));
    report.reported = file.received;
    report.anyReported = true;
    report.reportedAt = now;
    return true;
}

void TransferEngine::ReportReceived(uint64_t total, DWORD now) {
    sys.EnterCriticalSection(&reportLock);
    bool posted = false;
    report.lastDataAt = now;
    if (report.newest >= 0) {
        report.files[report.newest].received = total;
        // The first block at once; then at most one message per interval.
        const DWORD interval = options.progressInterval;
        if (!report.anyReported || interval == 0 || now - report.reportedAt >= interval) {
            posted = PostPendingTotal(now);
        }
    }
    sys.LeaveCriticalSection(&reportLock);
    if (posted) PumpMessages();
}

void TransferEngine::ReportFinalTotal(uint64_t total) {
    sys.EnterCriticalSection(&reportLock);
    bool posted = false;
    if (report.newest >= 0) {
        report.files[report.newest].received = total;
        posted = PostPendingTotal(sys.GetTickCount());
    }
    sys.LeaveCriticalSection(&reportLock);
    if (posted) PumpMessages();
}

void TransferEngine::ReportFileEnded() {
    sys.EnterCriticalSection(&reportLock);
    report.underWay = false;
    report.watching = false;
    sys.LeaveCriticalSection(&reportLock);
}

int TransferEngine::GetFileInfo(int tag, XFER_FILE_INFO *info) {
    if (info == nullptr || info->cbSize < sizeof(XFER_FILE_INFO)) return XFER_E_BAD_ARGUMENT;
    sys.EnterCriticalSection(&reportLock);
    const FileRecord *found = nullptr;
    for (int i = 0; i < kFilesRemembered && report.newest >= 0 && found == nullptr; ++i) {
        const FileRecord &file = report.files[(report.newest - i + kFilesRemembered) % kFilesRemembered];
        if (file.known && file.tag == tag) found = &file;
    }
    XFER_FILE_INFO answer = {};
    if (found != nullptr) {
        answer.tag = tag;
        answer.received = found->received;
        answer.expected = found->expected;
        answer.expectedKnown = found->expectedKnown ? TRUE : FALSE;
        answer.resumedFrom = found->resumedFrom;
    }
    sys.LeaveCriticalSection(&reportLock);
    if (found == nullptr) return XFER_E_NOT_READY;
    // Only the fields of this version: a later, larger struct keeps the rest.
    answer.cbSize = info->cbSize;
    *info = answer;
    return XFER_OK;
}

// --- The ticker -----------------------------------------------------------------

unsigned __stdcall TransferEngine::TickerThreadProc(void *engine) {
    auto *self = static_cast<TransferEngine *>(engine);
    self->RunTicker();
    // Last: a stop waits for this, not for the thread's end, which the
    // loader lock may hold up while the library is being unloaded.
    sys.SetEvent(self->tickerFinished);
    return 0;
}

// Closes the request the worker reads from, as the host's cancel does: under
// reportLock, so that it is this file's, whose end waits for the lock. Where
// the platform does not give the read back then, the host's wait (its
// watchdog, pulled in to a grace period) settles the file with the same
// verdict and closes the engine; a worker that did get its read back has
// moved the watchdog on by then.
void TransferEngine::EndStalledFile(DWORD now) {
    report.watching = false;
    stalled_ = 1;
    CloseRequestHandles();
    status_.Watch().PullIn(DeadlineAfter(now, kStallGrace));
}

void TransferEngine::RunTicker() {
    const bool posting = session_.hostWindow != nullptr && options.progressInterval != 0;
    DWORD tick = options.progressInterval > kShortestTick ? options.progressInterval : kShortestTick;
    if (options.stallTimeout != 0 && (!posting || tick > kStallTick)) tick = kStallTick;
    // Any wait that does not time out, its own failure included, ends it.
    while (sys.WaitForSingleObject(tickerStop, tick) == WAIT_TIMEOUT) {
        // Never waits for the lock: the worker holds it only to post.
        if (!sys.TryEnterCriticalSection(&reportLock)) continue;
        const DWORD now = sys.GetTickCount();
        if (posting && report.underWay && now - report.reportedAt >= options.progressInterval) PostPendingTotal(now);
        if (report.watching && now - report.lastDataAt >= options.stallTimeout) EndStalledFile(now);
        sys.LeaveCriticalSection(&reportLock);
    }
}

void TransferEngine::StartProgressTicker() {
    // Nothing to keep fresh without a window, or when every block is posted;
    // nothing to watch without StallTimeout.
    const bool posting = session_.hostWindow != nullptr && options.progressInterval != 0;
    if (!posting && options.stallTimeout == 0) return;
    tickerStop = sys.CreateEventA(nullptr, TRUE, FALSE, nullptr);
    tickerFinished = sys.CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (tickerStop == nullptr || tickerFinished == nullptr) {
        StopProgressTicker();
        return;
    }
    // Without it progress still comes as blocks arrive, as it always did.
    tickerThread = reinterpret_cast<HANDLE>(
        sys.beginthreadex(nullptr, 0, &TransferEngine::TickerThreadProc, this, 0, nullptr));
    if (tickerThread == nullptr) StopProgressTicker();
}

void TransferEngine::StopProgressTicker() {
    HANDLE thread = tickerThread.load();
    if (thread != nullptr) {
        sys.SetEvent(tickerStop);
        HANDLE ends[2] = {tickerFinished, thread};
        if (sys.WaitForMultipleObjects(2, ends, FALSE, kTickerStopMs) == WAIT_OBJECT_0) {
            // Out of its loop; a slice more lets it leave the library's code.
            sys.WaitForSingleObject(thread, kSliceMs);
        }
    }
    tickerThread.Close();
    tickerStop.Close();
    tickerFinished.Close();
}

} // namespace xfer
