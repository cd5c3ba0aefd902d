// The download of one queued file: its expected size, the local path, the
// disk check, the remote side (remote_open), and the copy into the local
// file, which replaces an older one only once the data is there. With
// ReplaceWhenDone the copy goes to a hidden temporary file beside the target
// that takes its place after the last block; with Resume (second mode and FTP
// mode) a cut transfer keeps that file for the next attempt to go on from.
#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <cstring>

#include "config/install_path.h"
#include "engine/transfer_engine.h"
#include "platform/heap.h"
#include "platform/owned.h"
#include "platform/sys_calls.h"
#include "platform/tick_deadline.h"
#include "transfer/disk_space_check.h"
#include "transfer/ftp_restart.h"
#include "transfer/ftp_size.h"
#include "transfer/local_path.h"
#include "transfer/partial_file.h"
#include "transfer/rate_limit.h"
#include "transfer/remote_open.h"
#include "transfer/request_headers.h"
#include "transfer/url_parts.h"

namespace xfer {

using platform::sys;

namespace {

// A directory and a name of 260 characters together, the backslash between
// them and the terminator.
constexpr int kLocalPathSize = kPathSize + 2;
// The expected size when nothing tells the real one: URL requests, and
// HTTP answers without a Content-Length.
constexpr DWORD kSizeOutsideFtp = 15000;
constexpr DWORD kDeadlineMove = 240000;
constexpr DWORD kTransferTimeout = 180000;
// In FTP mode nothing proves that a server which took a restart sends from
// there; so a kept part is gone on from a little before its end, and only
// when the bytes that come again are the part's own.
constexpr uint64_t kFtpOverlap = 65536;
// ReceiveData's answer when the overlap differs: the part is no start of the
// served file, and the file is to start over.
constexpr int kStartOver = 2;

// The local path: directory, a backslash unless it ends in one, the name;
// or the name alone, into kLocalPathSize bytes. XFER_OK, -108 or -18, with
// nothing on disk touched.
int BuildLocalPath(const char *remoteName, const char *localDirectory, char *localPath) {
    if (IsSet(localDirectory)) {
        if (!RemoteNameStaysInside(remoteName)) return XFER_E_LOCAL_DIR;
        if (!CheckLocalDirectory(localDirectory)) return XFER_E_LOCAL_DIR;
        if (sys.lstrlenA(remoteName) + sys.lstrlenA(localDirectory) > kPathSize) return XFER_E_PATH_TOO_LONG;
        sys.lstrcpyA(localPath, localDirectory);
        AppendPathPart(localPath, remoteName, kLocalPathSize);
    } else {
        if (sys.lstrlenA(remoteName) > kPathSize) return XFER_E_PATH_TOO_LONG;
        sys.lstrcpyA(localPath, remoteName);
    }
    return XFER_OK;
}

// Called only once the remote file is open and its data is about to be
// written: a job that fails before that keeps the older copy. Removed, not
// written over: a link standing there is cut, its target left alone. What
// stood there was looked up as the job began; one that could not be looked
// up is removed all the same.
void RemoveOldFile(const char *localPath, const LocalEntry &older) {
    // A directory standing there is not removed; the creation then fails.
    if (older.known && (!older.found || older.directory)) return;
    sys.DeleteFileA(localPath);
}

// While data arrives the host's watchdog must not expire. Pushed to "now
// plus the period"; 0 would mean "not armed", so a sum that wraps onto 0
// moves one tick on.
void MoveDeadline(TransferEngine &engine, DWORD now) {
    if (engine.watchdogDeadline.load() == 0) return;
    engine.watchdogDeadline = DeadlineAfter(now, kDeadlineMove);
}

struct Expected {
    uint64_t size;      // checked against the disk; its low 32 bits go in XFER_MSG_FILE_STARTED
    uint64_t required;  // fewer bytes than this is a cut-off transfer
    bool checkRequired;
    bool stopAtRequired = false; // the body ends there: what comes after it is no part of the file
    bool replyRequired = false;  // an ftp:// URL request: its final reply must not refute the file
    bool sizeKnown = false;      // size is the file's, not a placeholder
};

// An ftp:// URL request's data ends the same way whether the server sent
// the whole file or broke off (426, 451, a reset), and no size comes with
// it. The transfer's final reply tells them apart: the Internet library
// reads it when the request's handle is closed and keeps it as this
// thread's last response. A reply that says the transfer failed (4xx, 5xx)
// refutes the file; one that cannot be read, or is still the preliminary
// 150, tells nothing either way (not every Internet library reads the final
// reply at the close), and the file stands as it did before.
bool FinalReplyRefutesTheFile(TransferEngine &engine) {
    char reply[1024];
    DWORD length = sizeof reply;
    DWORD code = 0;
    if (!sys.InternetGetLastResponseInfoA(&code, reply, &length) || length < 3 || length > sizeof reply) return false;
    const bool refutes = (reply[0] == '4' || reply[0] == '5') && reply[1] >= '0' && reply[1] <= '9' &&
                         reply[2] >= '0' && reply[2] <= '9';
    if (refutes) engine.NoteReplyText(reply); // the failure's detail
    return refutes;
}

// The read buffer of one file, BlockSize bytes from the heap and freed on
// every way out (a worker stopped by force leaves it to StopWorker); should
// the heap refuse them, the download goes on in the 2048-byte blocks it had
// always used.
class ReadBuffer {
public:
    ReadBuffer(TransferEngine &engine, DWORD size)
        : engine_(engine), heap_(static_cast<char *>(platform::HeapNew(size))) {
        data_ = heap_ != nullptr ? heap_ : fallback_;
        size_ = heap_ != nullptr ? size : static_cast<DWORD>(sizeof fallback_);
        engine_.readBuffer = heap_;
    }
    ~ReadBuffer() {
        engine_.readBuffer = nullptr;
        platform::HeapDelete(heap_);
    }
    ReadBuffer(const ReadBuffer &) = delete;
    ReadBuffer &operator=(const ReadBuffer &) = delete;
    char *data() const { return data_; }
    DWORD size() const { return size_; }

private:
    TransferEngine &engine_;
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

bool ReadsWhatHasCome(const TransferEngine &engine, DWORD block) {
    return engine.options.SecondMode() && block <= kWaitingReadLimit;
}

// Where the data of one file goes.
struct LocalFiles {
    const char *target;
    PartialPaths *partial = nullptr; // ReplaceWhenDone: written there, moved onto target when whole
    LocalEntry older;                // what stood at target as the job began (written in place only)
    uint64_t offset = 0;             // bytes of a kept partial file that the data goes on from
    bool keepable = false;           // Resume: a cut after data came keeps the partial file
    PartialRecord record;            // what a kept partial file belongs to
    // FTP Resume: the data comes from offset - overlap, and these first bytes
    // must equal the kept part's last ones (read into tail) before any is added.
    uint64_t overlap = 0;
    char *tail = nullptr;
};

// Puts the whole temporary file in place of the target, in one step that
// either replaces the older copy or leaves it as it was. XFER_OK or -17.
int PutInPlace(TransferEngine &engine, const LocalFiles &local) {
    // The move keeps the attributes: the file must not stay hidden.
    if (!sys.SetFileAttributesA(local.partial->data, FILE_ATTRIBUTE_NORMAL) ||
        !sys.MoveFileExA(local.partial->data, local.target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        engine.lastPlatformError = sys.GetLastError();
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

// The local file the data goes into: created (or, when a kept partial file
// goes on, opened at its end, its last overlap bytes read into tail).
// INVALID_HANDLE_VALUE with the error noted.
HANDLE OpenLocalFile(LocalFiles &local) {
    if (local.partial == nullptr) {
        return sys.CreateFileA(local.target, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // A new part never opens what stands at a temporary name; a kept one is
    // opened only while it is still the file its record names.
    if (local.offset == 0) return CreatePart(local.target, local.partial, &local.record.file);
    HANDLE file = OpenOwnPart(*local.partial, local.record.file, GENERIC_READ | GENERIC_WRITE);
    if (file == INVALID_HANDLE_VALUE) return file;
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
    sys.DeleteFileA(local.partial->record);
    return file;
}

// Copies the open remote file into a new local file. Leaves both closed.
int ReceiveData(TransferEngine &engine, LocalFiles &local, int tag, const Expected &expected) {
    engine.NoteCancel();
    if (engine.lastResult.load() != XFER_OK) {
        engine.CloseRequestHandles();
        return engine.lastResult.load();
    }

    HINTERNET remote = engine.remoteFile.load();
    DWORD timeout = kTransferTimeout;
    sys.InternetSetOptionExA(remote, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &timeout, sizeof timeout, 0);
    sys.InternetSetOptionExA(remote, INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT, &timeout, sizeof timeout, 0);
    sys.InternetSetOptionExA(remote, INTERNET_OPTION_CONTROL_SEND_TIMEOUT, &timeout, sizeof timeout, 0);

    // Taken before anything on disk changes: the buffer cannot fail the job.
    ReadBuffer buffer(engine, engine.options.blockSize);
    const DWORD block = buffer.size();
    const bool readWhatHasCome = ReadsWhatHasCome(engine, block);

    // Written in place, the older copy goes now; beside it, it stays until
    // the new one is whole.
    if (local.partial == nullptr) {
        RemoveOldFile(local.target, local.older);
        // Recorded before the creation: a worker stopped by force right after
        // it must not leave the file behind either. A temporary name is only
        // recorded once it is the library's own.
        sys.lstrcpyA(engine.writingPath, local.target);
    }
    HANDLE file = OpenLocalFile(local);
    if (file == INVALID_HANDLE_VALUE) {
        engine.lastPlatformError = sys.GetLastError();
        engine.writingPath[0] = '\0';
        engine.CloseRequestHandles();
        return XFER_E_LOCAL_CREATE;
    }
    const char *writePath = local.partial != nullptr ? local.partial->data : local.target;
    sys.lstrcpyA(engine.writingPath, writePath);
    engine.localFile = file;
    engine.state = XFER_STATE_RECEIVING;
    // Where bytes come again, the file starts only once they proved the part.
    uint64_t overlapLeft = local.overlap;
    if (overlapLeft == 0) engine.ReportFileStarted(tag, expected.size, expected.sizeKnown, local.offset);

    // Progress goes out at most once per interval (0: after every block), the
    // first block at once, and always with the final total before the file
    // is reported done (ReportReceived, ReportFinalTotal).
    const bool timedProgress = engine.hostWindow != nullptr && engine.options.progressInterval != 0;

    int result = XFER_OK;
    bool complete = false;
    // A transfer that goes on counts from what the kept file holds.
    uint64_t total = local.offset;
    DWORD readError = 0;
    DWORD waiting = 0; // bytes the Internet library has said it holds, not read yet
    // MaxBytesPerSecond; without it the loop makes exactly the calls it always made.
    const DWORD cap = engine.options.maxBytesPerSecond;
    RatePacer pacer(cap, cap != 0 ? sys.GetTickCount() : 0);
    while (result == XFER_OK && !complete) {
        if (expected.stopAtRequired && total >= expected.required) {
            complete = true;
            break;
        }
        DWORD want = block;
        if (readWhatHasCome) {
            if (waiting == 0 && !sys.InternetQueryDataAvailable(remote, &waiting, 0, 0)) {
                readError = sys.GetLastError();
                break;
            }
            // Nothing held means the body has ended: the read says so.
            if (waiting != 0 && waiting < want) want = waiting;
        }
        if (cap != 0) want = pacer.ReadLimit(want);
        DWORD got = 0;
        if (!sys.InternetReadFile(remote, buffer.data(), want, &got)) {
            readError = sys.GetLastError();
            break;
        }
        waiting = waiting > got ? waiting - got : 0;
        const DWORD now = timedProgress || engine.watchdogDeadline.load() != 0 ? sys.GetTickCount() : 0;
        MoveDeadline(engine, now);
        // Memory only while no cancel is pending: this runs for every block.
        if (engine.IsCancelled()) {
            result = XFER_E_CANCELLED;
            break;
        }
        if (got == 0) {
            complete = true;
            break;
        }
        const char *data = buffer.data();
        if (overlapLeft != 0) {
            const DWORD compared = got < overlapLeft ? got : static_cast<DWORD>(overlapLeft);
            if (std::memcmp(data, local.tail + (local.overlap - overlapLeft), compared) != 0) {
                result = kStartOver;
                break;
            }
            overlapLeft -= compared;
            data += compared;
            got -= compared;
            if (overlapLeft == 0) {
                engine.ReportFileStarted(tag, expected.size, expected.sizeKnown, local.offset);
            }
            if (got == 0) continue;
        }
        if (expected.stopAtRequired && got > expected.required - total) {
            got = static_cast<DWORD>(expected.required - total);
        }
        // Taken afresh: a host that tore the engine down has closed it.
        HANDLE out = engine.localFile.load();
        DWORD written = 0;
        if (out == INVALID_HANDLE_VALUE || !sys.WriteFile(out, data, got, &written, nullptr) ||
            written != got) {
            // A short write lost part of the block just as a failed one.
            result = XFER_E_WRITE;
            engine.lastPlatformError = sys.GetLastError();
            break;
        }
        total += written;
        engine.ReportReceived(total, now);
        // The wait on the cancel event: a cancel ends it, and the file, at once.
        if (cap != 0 && !PaceReceive(engine, pacer, written, &MoveDeadline)) {
            result = XFER_E_CANCELLED;
            break;
        }
    }
    if (result == XFER_OK && !complete) {
        result = XFER_E_READ;
        engine.lastPlatformError = readError;
    } else if (result == XFER_OK && expected.checkRequired && total < expected.required) {
        // The data ended early: the file is not what the server holds.
        result = XFER_E_READ;
        engine.lastPlatformError = ERROR_HANDLE_EOF;
    }
    // Gone on from a kept part, the file must come to its size exactly: more
    // means the server sent something else than the rest (an FTP server that
    // took the restart and then ignored it), and the kept part is spoilt.
    bool spoilt = result == kStartOver;
    // Data that ended within the overlap added nothing.
    if (result == XFER_OK && overlapLeft != 0) {
        result = XFER_E_READ;
        engine.lastPlatformError = ERROR_HANDLE_EOF;
    }
    if (result == XFER_OK && local.offset != 0 && total != expected.required) {
        result = XFER_E_READ;
        engine.lastPlatformError = ERROR_HANDLE_EOF;
        spoilt = true;
    }
    // The host's cancel closes the request under a blocked read, and its
    // close the local file too: that is why the call failed.
    if ((result == XFER_E_READ || result == XFER_E_WRITE) && engine.cancelRequested.load()) {
        result = XFER_E_CANCELLED;
    }

    engine.CloseLocalFile();
    // Closed before the file is kept or deleted: the close reads the final reply.
    engine.CloseRequestHandles();
    if (result == XFER_OK && expected.replyRequired && FinalReplyRefutesTheFile(engine)) {
        result = XFER_E_READ;
        engine.lastPlatformError = ERROR_INTERNET_EXTENDED_ERROR;
    }
    if (result == XFER_OK && local.partial != nullptr) result = PutInPlace(engine, local);
    if (result != XFER_OK) {
        const bool kept = !spoilt && KeepsPartial(local, result, total) && SaveRecord(*local.partial, local.record);
        if (!kept) sys.DeleteFileA(writePath);
    }
    engine.writingPath[0] = '\0';
    // The last total, unless it went out with the last block: the host's
    // final figure is the file's size.
    if (result == XFER_OK) engine.ReportFinalTotal(total);
    // From here on the ticker posts nothing for this file: its outcome follows.
    engine.ReportFileEnded();
    return result;
}

} // namespace

int TransferEngine::DownloadFile(const char *remoteName, int tag, const char *localDirectory) {
    if (remoteName == nullptr) remoteName = "";
    // A line break in the name would end the FTP command it goes into and
    // start one of the server's choosing: refused before anything is sent,
    // in every route.
    if (!RemoteNameIsOneLine(remoteName)) return XFER_E_LOGIN;
    // A name that would open a device or a stream is refused before any
    // request is made.
    if (!RemoteNameNamesAFile(remoteName, !IsSet(localDirectory))) return XFER_E_LOCAL_DIR;
    // Nor may a name produce the temporary names beside a target, which
    // would then be taken for another file's.
    const bool replacing = options.replaceWhenDone != 0;
    if (replacing && NameEndsInReservedSuffix(remoteName)) return XFER_E_LOCAL_DIR;

    Expected expected{kSizeOutsideFtp, 0, false, false};
    if (options.FtpMode()) {
        uint64_t listedSize = 0;
        const int listed = FtpListedSize(*this, remoteName, &listedSize);
        if (listed != XFER_OK) return listed;
        // A listing may be older than the file: more data than it says is kept.
        expected = Expected{listedSize, listedSize, true, false};
        expected.sizeKnown = true;
    }

    char localPath[kLocalPathSize];
    int result = BuildLocalPath(remoteName, localDirectory, localPath);
    if (result != XFER_OK) return result;
    PartialPaths partial;
    if (replacing && !MakePartialPaths(localPath, 0, &partial)) return XFER_E_PATH_TOO_LONG;
    LocalFiles local{localPath, replacing ? &partial : nullptr};

    // Resume goes on over HTTP, where a request asks for the rest and the
    // answer tells whether it is the same file, and over the FTP connection,
    // where the listed size and the modification time tell it and a restart
    // asks for the rest; not over an ftp:// URL. A kept partial file of the
    // library's that cannot be taken up again is discarded before anything
    // is asked; whatever else stands at the temporary names stays as it is.
    const bool resuming = replacing && options.resume != 0 && !options.UrlMode();
    PartialRecord kept;
    uint64_t keptBytes = 0;
    if (replacing && FindKeptPart(localPath, &partial, &kept, &keptBytes) && !resuming) {
        DiscardPartial(partial);
        keptBytes = 0;
    }
    if (resuming && options.FtpMode()) {
        PartialRecord now;
        now.size = expected.size;
        if (FtpValidator(*this, remoteName, now.validator) && now.size != 0) {
            local.keepable = true;
            local.record = now;
        }
        if (keptBytes != 0 && (!local.keepable || kept.size != now.size || !SameValidator(kept.validator, now.validator))) {
            // Another file than the one the part was kept from.
            DiscardPartial(partial);
            keptBytes = 0;
        }
        local.record.file = kept.file;
    }
    // The kept part's last bytes, which the server must send again first.
    platform::Owned<platform::HeapPolicy<char>> tail;
    if (keptBytes != 0 && options.FtpMode()) {
        tail.reset(static_cast<char *>(platform::HeapNew(kFtpOverlap)));
        if (!tail) {
            DiscardPartial(partial);
            keptBytes = 0;
        }
    }

    // The URL (it holds the password) or the HTTP path, made before the disk
    // check and any request, so that one that cannot be made refuses the job.
    char url[kUrlSize];
    url[0] = '\0';
    // The URL holds the password: wiped on every way out.
    platform::ScopeExit wipeUrl([&url] { SecureZeroMemory(url, sizeof url); });
    if (!options.FtpMode()) {
        result = options.SecondMode() ? BuildRequestPath(server, remoteName, userName, url)
                                      : BuildFileUrl(userName, password, server, remoteName, url);
        if (result != XFER_OK) return result;
    }

    // An older file at the local path stays until the data is about to be
    // written; the disk check counts its room as free. Replaced only when
    // the new one is whole, both are on the disk together, and a temporary
    // file is always a new one: then nothing counts as freed.
    // A local directory, when there is one, was just found on its drive.
    DiskSpaceCheck disk(localPath, IsSet(localDirectory), &localVolumes);
    if (disk.storedError != XFER_OK) return disk.storedError;
    if (!replacing) local.older = LookUpLocalEntry(localPath);
    const uint64_t roomFreed = local.older.found && !local.older.directory ? local.older.size : 0;
    // No request without room for the size the file is thought to have.
    result = disk.Check(expected.size, roomFreed);
    if (result < 0) return result;

    NoteCancel();
    if (lastResult.load() != XFER_OK) return lastResult.load();

    int opened;
    if (options.FtpMode()) {
        // A restart the server does not take leaves the file to start over.
        bool restarted = false;
        if (keptBytes != 0) {
            local.overlap = keptBytes < kFtpOverlap ? keptBytes : kFtpOverlap;
            local.tail = tail.get();
            const uint64_t from = keptBytes - local.overlap;
            const Restart restart = from != 0 ? FtpRestartAt(*this, from) : Restart::Taken;
            // A restart that may have been taken unseen would shift the data
            // of a transfer that counts from 0: it is taken back, or the file
            // cannot be placed at all.
            if (restart == Restart::Unknown && FtpRestartAt(*this, 0) == Restart::Unknown) {
                NoteServerReply();
                return XFER_E_NO_CONNECTION;
            }
            restarted = from != 0 && restart == Restart::Taken;
            if (restart == Restart::Taken) local.offset = keptBytes;
            else local.overlap = 0;
        }
        opened = OpenOverFtp(*this, remoteName);
        if (opened != kRemoteOpen) {
            // The restart must not carry over to the next file's transfer;
            // the URL request below starts from 0 and keeps nothing.
            if (restarted) FtpRestartAt(*this, 0);
            local.offset = 0;
            local.overlap = 0;
            local.keepable = false;
            // The listed file could not be opened over the connection: one
            // URL request for it instead, at the connection's port. Without
            // it the credentials would go to whatever listens on port 21.
            result = BuildFileUrl(userName, password, server, remoteName, url, ftpPort);
            if (result != XFER_OK) return result;
            opened = OpenUrl(*this, url);
            expected.replyRequired = true;
        }
    } else if (!options.SecondMode()) {
        opened = OpenUrl(*this, url);
        expected.replyRequired = true;
    } else {
        HttpLength length;
        HttpRange range;
        range.offset = keptBytes;
        range.validator = kept.validator;
        opened = OpenOverHttp(*this, url, &length, resuming ? &range : nullptr);
        if (resuming && keptBytes != 0 &&
            (opened == kRangeRefused ||
             (opened == kRemoteOpen && length.partial &&
              (!RangeIsTheRest(length.contentRange, length.known, length.bytes, keptBytes, kept) ||
               !SameValidator(length.validator, kept.validator))))) {
            // The answer is not the rest of the kept file: that is given up,
            // and the whole file asked for again at once (a part of a body
            // is no start of one). A 206 is the same file's only when its
            // validator, read as the record's was (strong ETag, else
            // Last-Modified), is the record's byte for byte: a server that
            // ignores If-Range sends the rest of whatever it holds now.
            CloseRequestHandles();
            DiscardPartial(partial);
            keptBytes = 0;
            range.offset = 0;
            length = HttpLength();
            opened = OpenOverHttp(*this, url, &length, &range);
        }
        // The answer tells what the disk must hold: what is missing of a
        // kept file, or the told size. Checked before the older copy is
        // replaced: a file that cannot fit fails at once and leaves that
        // copy as it was.
        uint64_t room = 0;
        uint64_t freed = roomFreed;
        if (opened == kRemoteOpen && length.partial) {
            // The rest of the kept file: the messages and the checks see
            // the whole file.
            local.offset = keptBytes;
            local.record = kept;
            local.keepable = true;
            expected = Expected{kept.size, kept.size, true, true};
            expected.sizeKnown = true;
            room = kept.size - keptBytes;
            freed = 0;
        } else if (opened == kRemoteOpen && length.known) {
            if (resuming && length.bytes != 0 && UsableValidator(length.validator)) {
                local.keepable = true;
                local.record.size = length.bytes;
                sys.lstrcpyA(local.record.validator, length.validator);
            }
            expected.size = length.bytes;
            expected.required = length.bytes;
            expected.checkRequired = true;
            expected.stopAtRequired = true;
            expected.sizeKnown = true;
            room = length.bytes;
        }
        if (opened == kRemoteOpen && (length.partial || length.known)) {
            result = disk.CheckAgain(room, freed);
            if (result < 0) {
                CloseRequestHandles();
                return result;
            }
        }
    }
    if (opened != kRemoteOpen) return opened;
    // Starting over: the library's kept part gives way to the new data.
    if (keptBytes != 0 && local.offset == 0) DiscardPartial(partial);
    result = ReceiveData(*this, local, tag, expected);
    if (result != kStartOver) return result;
    // The server took the restart but sent other bytes than the part's: the
    // part is gone, and the file comes whole over a new transfer.
    local.offset = 0;
    local.overlap = 0;
    if (OpenOverFtp(*this, remoteName) != kRemoteOpen) {
        lastPlatformError = sys.GetLastError();
        NoteServerReply();
        return XFER_E_READ;
    }
    return ReceiveData(*this, local, tag, expected);
}

} // namespace xfer
