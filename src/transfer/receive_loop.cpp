#include "transfer/receive_loop.h"

#include <windows.h>
#include <wininet.h>

#include <cstring>

#include "platform/heap.h"
#include "platform/sys_calls.h"
#include "platform/tick_deadline.h"
#include "platform/wide_path.h"
#include "transfer/download_context.h"
#include "transfer/rate_limit.h"

namespace xfer {

using platform::sys;

namespace {

constexpr DWORD kDeadlineMove = 240000;

// Called only once the remote file is open and its data is about to be
// written: a job that fails before that keeps the older copy. Removed, not
// written over: a link standing there is cut, its target left alone. What
// stood there was looked up as the job began; one that could not be looked
// up is removed all the same.
void RemoveOldFile(const wchar_t *localPath, const LocalEntry &older) {
    // A directory standing there is not removed; the creation then fails.
    if (older.known && (!older.found || older.directory)) return;
    platform::DeleteLocalFile(localPath);
}

// While data arrives the host's watchdog must not expire. Pushed to "now
// plus the period"; 0 would mean "not armed", so a sum that wraps onto 0
// moves one tick on.
void MoveDeadline(Watchdog &watchdog, DWORD now) { watchdog.MoveOn(DeadlineAfter(now, kDeadlineMove)); }

// An ftp:// URL request's data ends the same way whether the server sent
// the whole file or broke off (426, 451, a reset), and no size comes with
// it. The transfer's final reply tells them apart: the Internet library
// reads it when the request's handle is closed and keeps it as this
// thread's last response. A reply that says the transfer failed (4xx, 5xx)
// refutes the file; one that cannot be read, or is still the preliminary
// 150, tells nothing either way (not every Internet library reads the final
// reply at the close), and the file stands as it did before.
bool FinalReplyRefutesTheFile(const DownloadContext &context) {
    char reply[1024];
    DWORD length = sizeof reply;
    DWORD code = 0;
    if (!sys.InternetGetLastResponseInfoA(&code, reply, &length) || length < 3 || length > sizeof reply) return false;
    const bool refutes = (reply[0] == '4' || reply[0] == '5') && reply[1] >= '0' && reply[1] <= '9' &&
                         reply[2] >= '0' && reply[2] <= '9';
    if (refutes) context.notes.ReplyText(reply); // the failure's detail
    return refutes;
}

// The read buffer of one file, BlockSize bytes from the heap and freed on
// every way out (after a forced stop, by whoever stopped the worker); should
// the heap refuse them, the download goes on in the 2048-byte blocks it had
// always used.
class ReadBuffer {
public:
    ReadBuffer(void *&slot, DWORD size) : slot_(slot), heap_(static_cast<char *>(platform::HeapNew(size))) {
        data_ = heap_ != nullptr ? heap_ : fallback_;
        size_ = heap_ != nullptr ? size : static_cast<DWORD>(sizeof fallback_);
        slot_ = heap_;
    }
    ~ReadBuffer() {
        slot_ = nullptr;
        platform::HeapDelete(heap_);
    }
    ReadBuffer(const ReadBuffer &) = delete;
    ReadBuffer &operator=(const ReadBuffer &) = delete;
    char *data() const { return data_; }
    DWORD size() const { return size_; }

private:
    void *&slot_;
    char *heap_;
    char *data_;
    DWORD size_;
    char fallback_[kBlockSize];
};

// Through the Internet library an HTTP read waits until the whole block has
// come or the body has ended, so against a slow server one read could hold a
// cancel for as long as the body takes. The second mode therefore reads only
// what the library says it has received (it waits for that only when it has
// nothing), at most a block. The library takes an HTTP body into a buffer of
// its own, 8 KiB at a time, and reports no more than that: larger blocks are
// read whole, straight from the connection, as in the other routes (whose
// FTP reads return what has come).
constexpr DWORD kWaitingReadLimit = 8192;

bool ReadsWhatHasCome(const DownloadContext &context, DWORD block) {
    return context.options.SecondMode() && block <= kWaitingReadLimit;
}

// Puts the whole temporary file in place of the target, in one step that
// either replaces the older copy or leaves it as it was. XFER_OK or -17.
int PutInPlace(const DownloadContext &context, const LocalFiles &local) {
    // The move keeps the attributes: the file must not stay hidden.
    const wchar_t *data = local.partial->data.get();
    if (!platform::SetLocalAttributes(data, FILE_ATTRIBUTE_NORMAL) ||
        !platform::MoveLocalFile(data, local.target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        context.notes.Error(sys.GetLastError());
        return XFER_E_LOCAL_CREATE;
    }
    return XFER_OK;
}

// Whether a failed transfer leaves its partial data for the next attempt:
// only a cut (the read failed or the data ended short) or a cancel, after
// data came, of a file the record can name.
bool KeepsPartial(const LocalFiles &local, int result, uint64_t total) {
    // A part that holds the whole recorded size leaves nothing to ask for.
    return local.keepable && total != 0 && total < local.record.size &&
           (result == XFER_E_READ || result == XFER_E_CANCELLED);
}

// The kept part's bytes into the digest, read from its start: the digest is
// of the whole file. False when they cannot be read (the last error says
// why) or hashed (the digest's status does).
bool HashKeptPart(HANDLE file, uint64_t bytes, ContentDigest &digest, const ReadBuffer &buffer) {
    LARGE_INTEGER start;
    start.QuadPart = 0;
    if (!sys.SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
    while (bytes != 0) {
        const DWORD want = bytes < buffer.size() ? static_cast<DWORD>(bytes) : buffer.size();
        DWORD got = 0;
        if (!sys.ReadFile(file, buffer.data(), want, &got, nullptr)) return false;
        if (got == 0) {
            sys.SetLastError(ERROR_HANDLE_EOF);
            return false;
        }
        if (!digest.Add(buffer.data(), got)) return false;
        bytes -= got;
    }
    return true;
}

// The local file the data goes into: created (or, when a kept partial file
// goes on, opened at its end, its last overlap bytes read into tail, and
// with a digest its bytes hashed first).
// INVALID_HANDLE_VALUE with the error noted.
HANDLE OpenLocalFile(LocalFiles &local, const ReadBuffer &buffer) {
    if (local.partial == nullptr) {
        return platform::CreateLocalFile(local.target, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    }
    // A new part never opens what stands at a temporary name; a kept one is
    // opened only while it is still the file its record names.
    if (local.offset == 0) return CreatePart(local.target, local.partial, &local.record.file);
    HANDLE file = OpenOwnPart(*local.partial, local.record.file, GENERIC_READ | GENERIC_WRITE);
    if (file == INVALID_HANDLE_VALUE) return file;
    if (local.digest != nullptr && !HashKeptPart(file, local.offset, *local.digest, buffer)) {
        const DWORD error = sys.GetLastError();
        sys.CloseHandle(file);
        sys.SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(local.offset - local.overlap);
    DWORD got = 0;
    if (!sys.SetFilePointerEx(file, at, nullptr, FILE_BEGIN) ||
        (local.overlap != 0 && (!sys.ReadFile(file, local.tail, static_cast<DWORD>(local.overlap), &got, nullptr) ||
                                got != local.overlap))) {
        const DWORD error = got != local.overlap ? ERROR_HANDLE_EOF : sys.GetLastError();
        sys.CloseHandle(file);
        sys.SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    // The record belongs to a partial file at rest; one is written again
    // should this transfer be cut too. A kept part that could not be opened
    // keeps its record for a later attempt.
    platform::DeleteLocalFile(local.partial->record.get());
    return file;
}

// How the block loop ended.
enum class LoopEnd {
    DataEnded,   // the read said so, or the announced length is in
    ReadFailed,  // the query or the read failed
    Cancelled,
    WriteFailed, // the error is noted
    NotThePart,  // the bytes that came again differ from the kept part's
    Stalled,     // no byte came for StallTimeout: the watch closed the request
    HashFailed,  // the platform's hashing failed: the file cannot be proven
};

// One file's copy, from the opening of the local file to its end.
class FileReceiver {
public:
    FileReceiver(const DownloadContext &context, LocalFiles &local, const Expected &expected)
        : context_(context), local_(local), expected_(expected), total_(local.offset), overlapLeft_(local.overlap) {}
    ReceiveResult Run();

private:
    int StartWriting(const ReadBuffer &buffer);
    // The path a forced stop must remove, in the form the system takes: its
    // removal then asks the heap for nothing (a thread ended by force may
    // have held its lock). A path too long for the system is noted as none,
    // never cut: cut, it could name another file.
    void NoteWritingPath(const wchar_t *path) {
        platform::SystemPath form(path);
        const wchar_t *text = form.get() != nullptr ? form.get() : path;
        wchar_t *slot = context_.slots.writingPath;
        const size_t length = platform::WideLength(text);
        if (length >= static_cast<size_t>(kWritingPathSize)) {
            slot[0] = L'\0';
            return;
        }
        for (size_t i = 0; i <= length; ++i) slot[i] = text[i];
    }
    LoopEnd CopyBlocks(const ReadBuffer &buffer);
    bool ProveOverlap(const char **data, DWORD *got);
    void ReportStart() {
        context_.progress.FileStarted(context_.job.tag, expected_.size, expected_.sizeKnown, local_.offset);
    }
    bool Write(const char *data, DWORD size);
    int Judge(LoopEnd end, bool *spoilt);
    int Verify();
    int Finish(int result, bool spoilt);

    const DownloadContext &context_;
    LocalFiles &local_;
    const Expected &expected_;
    HINTERNET remote_ = nullptr;
    const wchar_t *writePath_ = nullptr;
    // A transfer that goes on counts from what the kept file holds.
    uint64_t total_;
    // Where bytes come again, the file starts only once they proved the part.
    uint64_t overlapLeft_;
    DWORD readError_ = 0;
    bool hashFailed_ = false;
};

ReceiveResult FileReceiver::Run() {
    const int stopped = context_.cancel.RunResult();
    if (stopped != XFER_OK) {
        context_.slots.CloseRequest();
        return ReceiveResult{ReceiveOutcome::Failed, stopped};
    }
    remote_ = context_.slots.request.load();
    // ReceiveTimeout, for each request as it is opened.
    DWORD timeout = context_.options.receiveTimeout;
    sys.InternetSetOptionExA(remote_, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &timeout, sizeof timeout, 0);
    sys.InternetSetOptionExA(remote_, INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT, &timeout, sizeof timeout, 0);
    sys.InternetSetOptionExA(remote_, INTERNET_OPTION_CONTROL_SEND_TIMEOUT, &timeout, sizeof timeout, 0);

    // Taken before anything on disk changes: the buffer cannot fail the job.
    ReadBuffer buffer(context_.slots.readBuffer, context_.options.blockSize);
    // Each copy hashes from the file's first byte: one that starts over
    // starts its digest over too.
    if (local_.digest != nullptr && !local_.digest->Begin()) {
        context_.notes.ErrorWithoutReply(static_cast<DWORD>(local_.digest->Status()));
        context_.slots.CloseRequest();
        return ReceiveResult{ReceiveOutcome::Failed, XFER_E_CHECKSUM};
    }
    const int started = StartWriting(buffer);
    if (started != XFER_OK) return ReceiveResult{ReceiveOutcome::Failed, started};
    if (overlapLeft_ == 0) ReportStart();

    const LoopEnd end = CopyBlocks(buffer);
    // The bytes that came again are no part of this file: it starts over,
    // and the kept part is spoilt.
    bool spoilt = end == LoopEnd::NotThePart;
    const int judged = spoilt ? XFER_E_READ : Judge(end, &spoilt);
    const int result = Finish(judged, spoilt);
    if (end == LoopEnd::NotThePart) return ReceiveResult{ReceiveOutcome::StartOver, XFER_E_READ};
    return ReceiveResult{result == XFER_OK ? ReceiveOutcome::Done : ReceiveOutcome::Failed, result};
}

// The local file open for writing in its slot, its path recorded for a
// forced stop; otherwise the code, with the request closed and the error
// noted.
int FileReceiver::StartWriting(const ReadBuffer &buffer) {
    // Written in place, the older copy goes now; beside it, it stays until
    // the new one is whole.
    if (local_.partial == nullptr) {
        RemoveOldFile(local_.target, local_.older);
        // Recorded before the creation: a worker stopped by force right after
        // it must not leave the file behind either. A temporary name is only
        // recorded once it is the library's own.
        NoteWritingPath(local_.target);
    }
    HANDLE file = OpenLocalFile(local_, buffer);
    if (file == INVALID_HANDLE_VALUE) {
        // The kept part could be read but not hashed: the platform's failure.
        const bool unhashed = local_.digest != nullptr && local_.digest->Status() != 0;
        if (unhashed) {
            context_.notes.ErrorWithoutReply(static_cast<DWORD>(local_.digest->Status()));
        } else {
            context_.notes.Error(sys.GetLastError());
        }
        context_.slots.writingPath[0] = L'\0';
        context_.slots.CloseRequest();
        return unhashed ? XFER_E_CHECKSUM : XFER_E_LOCAL_CREATE;
    }
    writePath_ = local_.partial != nullptr ? local_.partial->data.get() : local_.target;
    NoteWritingPath(writePath_);
    context_.slots.localFile = file;
    context_.progress.Receiving();
    return XFER_OK;
}

LoopEnd FileReceiver::CopyBlocks(const ReadBuffer &buffer) {
    const DWORD block = buffer.size();
    const bool readWhatHasCome = ReadsWhatHasCome(context_, block);
    // Progress goes out at most once per interval (0: after every block), the
    // first block at once, and always with the final total before the file
    // is reported done.
    const bool timedProgress = context_.hostWindow && context_.options.progressInterval != 0;
    // StallTimeout's watch dates each block.
    const bool watched = context_.options.stallTimeout != 0;
    DWORD waiting = 0; // bytes the Internet library has said it holds, not read yet
    // MaxBytesPerSecond; without it the loop makes exactly the calls it always made.
    const DWORD cap = context_.options.maxBytesPerSecond;
    RatePacer pacer(cap, cap != 0 ? sys.GetTickCount() : 0);
    for (;;) {
        if (expected_.stopAtRequired && total_ >= expected_.required) return LoopEnd::DataEnded;
        DWORD want = block;
        if (readWhatHasCome) {
            if (waiting == 0 && !sys.InternetQueryDataAvailable(remote_, &waiting, 0, 0)) break;
            // Nothing held means the body has ended: the read says so.
            if (waiting != 0 && waiting < want) want = waiting;
        }
        if (cap != 0) want = pacer.ReadLimit(want);
        DWORD got = 0;
        if (!sys.InternetReadFile(remote_, buffer.data(), want, &got)) break;
        waiting = waiting > got ? waiting - got : 0;
        const DWORD now = timedProgress || watched || context_.watchdog.Armed() ? sys.GetTickCount() : 0;
        MoveDeadline(context_.watchdog, now);
        // Memory only while no cancel is pending: this runs for every block.
        if (context_.cancel.IsCancelled()) return LoopEnd::Cancelled;
        // Ended by the stall watch, the request may still say the data ended.
        if (watched && context_.progress.Stalled()) return LoopEnd::Stalled;
        if (got == 0) return LoopEnd::DataEnded;
        const char *data = buffer.data();
        if (overlapLeft_ != 0) {
            if (!ProveOverlap(&data, &got)) return LoopEnd::NotThePart;
            if (got == 0) continue;
        }
        if (expected_.stopAtRequired && got > expected_.required - total_) {
            got = static_cast<DWORD>(expected_.required - total_);
        }
        if (!Write(data, got)) return hashFailed_ ? LoopEnd::HashFailed : LoopEnd::WriteFailed;
        context_.progress.Received(total_, now);
        // The wait on the cancel event: a cancel ends it, and the file, at once.
        if (cap != 0 && !PaceReceive(context_.cancel, pacer, got, context_.watchdog, &MoveDeadline)) {
            return LoopEnd::Cancelled;
        }
    }
    readError_ = sys.GetLastError();
    return watched && context_.progress.Stalled() ? LoopEnd::Stalled : LoopEnd::ReadFailed;
}

// Compares what came again with the kept part's last bytes, and moves *data
// past them; the file starts once all of them came. False when they differ.
bool FileReceiver::ProveOverlap(const char **data, DWORD *got) {
    const DWORD compared = *got < overlapLeft_ ? *got : static_cast<DWORD>(overlapLeft_);
    if (std::memcmp(*data, local_.tail + (local_.overlap - overlapLeft_), compared) != 0) return false;
    overlapLeft_ -= compared;
    *data += compared;
    *got -= compared;
    if (overlapLeft_ == 0) ReportStart();
    return true;
}

bool FileReceiver::Write(const char *data, DWORD size) {
    // Taken afresh: a host that tore the session down has closed it.
    HANDLE out = context_.slots.localFile.load();
    DWORD written = 0;
    if (out == INVALID_HANDLE_VALUE || !sys.WriteFile(out, data, size, &written, nullptr) || written != size) {
        // A short write lost part of the block just as a failed one.
        context_.notes.Error(sys.GetLastError());
        return false;
    }
    total_ += written;
    // Hashed as written: what the digest proves is what the file holds.
    if (local_.digest != nullptr && !local_.digest->Add(data, written)) {
        hashFailed_ = true;
        return false;
    }
    return true;
}

// The file's result once the loop has ended: whether the data is the whole
// file. *spoilt: a kept part it went on from is no start of it.
int FileReceiver::Judge(LoopEnd end, bool *spoilt) {
    int result = end == LoopEnd::Cancelled ? XFER_E_CANCELLED : end == LoopEnd::WriteFailed ? XFER_E_WRITE : XFER_OK;
    if (end == LoopEnd::ReadFailed) {
        result = XFER_E_READ;
        context_.notes.Error(readError_);
    } else if (end == LoopEnd::HashFailed) {
        result = XFER_E_CHECKSUM;
        context_.notes.ErrorWithoutReply(static_cast<DWORD>(local_.digest->Status()));
    } else if (end == LoopEnd::Stalled) {
        // Timed out, as the platform's own time-outs report it; no reply behind it.
        result = XFER_E_READ;
        context_.notes.ErrorWithoutReply(ERROR_INTERNET_TIMEOUT);
    } else if (result == XFER_OK && expected_.checkRequired && total_ < expected_.required) {
        // The data ended early: the file is not what the server holds.
        result = XFER_E_READ;
        context_.notes.Error(ERROR_HANDLE_EOF);
    }
    // Data that ended within the overlap added nothing.
    if (result == XFER_OK && overlapLeft_ != 0) {
        result = XFER_E_READ;
        context_.notes.Error(ERROR_HANDLE_EOF);
    }
    // Gone on from a kept part, the file must come to its size exactly: more
    // means the server sent something else than the rest (an FTP server that
    // took the restart and then ignored it), and the kept part is spoilt.
    if (result == XFER_OK && local_.offset != 0 && total_ != expected_.required) {
        result = XFER_E_READ;
        context_.notes.Error(ERROR_HANDLE_EOF);
        *spoilt = true;
    }
    // The host's cancel closes the request under a blocked read, and its
    // close the local file too: that is why the call failed.
    if ((result == XFER_E_READ || result == XFER_E_WRITE) && context_.cancel.HostCancelled()) {
        result = XFER_E_CANCELLED;
    }
    return result;
}

// The digest of the data against the one asked for: XFER_OK, or
// XFER_E_CHECKSUM with the detail the host reads (no platform error for a
// mismatch: the library's own text names both digests).
int FileReceiver::Verify() {
    uint8_t received[kDigestBytes];
    if (!local_.digest->Finish(received)) {
        context_.notes.ErrorWithoutReply(static_cast<DWORD>(local_.digest->Status()));
        return XFER_E_CHECKSUM;
    }
    uint8_t expected[kDigestBytes];
    for (int i = 0; i < kDigestBytes; ++i) expected[i] = local_.expectedDigest[i];
    if (std::memcmp(received, expected, kDigestBytes) == 0) return XFER_OK;
    char text[kMismatchTextSize];
    DescribeMismatch(expected, received, text);
    context_.notes.Clear();
    context_.notes.ReplyText(text);
    return XFER_E_CHECKSUM;
}

// Closes both ends and settles the local file: in place when whole, kept
// for Resume when cut, removed otherwise.
int FileReceiver::Finish(int result, bool spoilt) {
    // The server's time, set last: a write after it would move it again.
    // Not set, the file keeps the time of its writing, which no later
    // comparison takes for older than the server's.
    if (result == XFER_OK && local_.serverTimeKnown) {
        HANDLE out = context_.slots.localFile.load();
        if (out != INVALID_HANDLE_VALUE) sys.SetFileTime(out, nullptr, nullptr, &local_.serverTime);
    }
    context_.slots.CloseLocalFile();
    // Closed before the file is kept or deleted: the close reads the final reply.
    context_.slots.CloseRequest();
    if (result == XFER_OK && expected_.replyRequired && FinalReplyRefutesTheFile(context_)) {
        result = XFER_E_READ;
        context_.notes.Error(ERROR_INTERNET_EXTENDED_ERROR);
    }
    // Data with another digest never takes the older copy's place, nor is
    // it kept to go on from.
    if (result == XFER_OK && local_.digest != nullptr) {
        result = Verify();
        if (result != XFER_OK) spoilt = true;
    }
    if (result == XFER_OK && local_.partial != nullptr) result = PutInPlace(context_, local_);
    if (result != XFER_OK) {
        const bool kept = !spoilt && KeepsPartial(local_, result, total_) && SaveRecord(*local_.partial, local_.record);
        if (!kept) platform::DeleteLocalFile(writePath_);
    }
    context_.slots.writingPath[0] = L'\0';
    // The last total, unless it went out with the last block: the host's
    // final figure is the file's size.
    if (result == XFER_OK) context_.progress.FinalTotal(total_);
    // From here on the ticker posts nothing for this file: its outcome follows.
    context_.progress.FileEnded();
    return result;
}

} // namespace

ReceiveResult ReceiveFile(const DownloadContext &context, LocalFiles &local, const Expected &expected) {
    FileReceiver receiver(context, local, expected);
    return receiver.Run();
}

} // namespace xfer
