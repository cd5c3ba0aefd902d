// The download of one queued file: its expected size, the local path, the
// disk check, the remote side (remote_open), and the copy into the local
// file, which replaces an older one only once the data is there.
#include <windows.h>
#include <wininet.h>

#include <cstdint>

#include "config/install_path.h"
#include "engine/transfer_engine.h"
#include "platform/heap.h"
#include "platform/sys_calls.h"
#include "platform/tick_deadline.h"
#include "transfer/disk_space_check.h"
#include "transfer/ftp_size.h"
#include "transfer/local_path.h"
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
// written: a job that fails before that keeps the older copy.
void RemoveOldFile(const char *localPath) {
    WIN32_FIND_DATAA found;
    HANDLE search = sys.FindFirstFileA(localPath, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    sys.FindClose(search);
    // A directory standing there is not removed; the creation then fails.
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

// What the messages carry: the low 32 bits of a size that may be larger.
LPARAM Low32(uint64_t bytes) { return static_cast<LPARAM>(static_cast<DWORD>(bytes)); }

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
    return engine.secondMode != 0 && block <= kWaitingReadLimit;
}

// Copies the open remote file into a new local file. Leaves both closed.
int ReceiveData(TransferEngine &engine, const char *localPath, int tag, const Expected &expected) {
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
    ReadBuffer buffer(engine, engine.blockSize);
    const DWORD block = buffer.size();
    const bool readWhatHasCome = ReadsWhatHasCome(engine, block);

    RemoveOldFile(localPath);
    // Recorded before the creation: a worker stopped by force right after it
    // must not leave the file behind either.
    sys.lstrcpyA(engine.writingPath, localPath);
    HANDLE file = sys.CreateFileA(localPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        engine.lastPlatformError = sys.GetLastError();
        engine.writingPath[0] = '\0';
        engine.CloseRequestHandles();
        return XFER_E_LOCAL_CREATE;
    }
    engine.localFile = file;
    engine.state = XFER_STATE_RECEIVING;
    engine.NotifyAndPump(XFER_MSG_FILE_STARTED, static_cast<WPARAM>(tag), Low32(expected.size));

    // Progress goes out at most once per interval (0: after every block),
    // timed from the start of the data, and always with the final total
    // before the file is reported done.
    const bool reportProgress = engine.hostWindow != nullptr;
    const DWORD interval = engine.progressInterval;
    const bool timedProgress = reportProgress && interval != 0;
    DWORD lastReport = timedProgress ? sys.GetTickCount() : 0;
    uint64_t reported = 0;

    int result = XFER_OK;
    bool complete = false;
    uint64_t total = 0;
    DWORD readError = 0;
    DWORD waiting = 0; // bytes the Internet library has said it holds, not read yet
    // MaxBytesPerSecond; without it the loop makes exactly the calls it always made.
    const DWORD cap = engine.maxBytesPerSecond;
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
        if (expected.stopAtRequired && got > expected.required - total) {
            got = static_cast<DWORD>(expected.required - total);
        }
        // Taken afresh: a host that tore the engine down has closed it.
        HANDLE out = engine.localFile.load();
        DWORD written = 0;
        if (out == INVALID_HANDLE_VALUE || !sys.WriteFile(out, buffer.data(), got, &written, nullptr) ||
            written != got) {
            // A short write lost part of the block just as a failed one.
            result = XFER_E_WRITE;
            engine.lastPlatformError = sys.GetLastError();
            break;
        }
        total += written;
        if (reportProgress && (!timedProgress || now - lastReport >= interval)) {
            engine.NotifyAndPump(XFER_MSG_FILE_PROGRESS, static_cast<WPARAM>(tag), Low32(total));
            lastReport = now;
            reported = total;
        }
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
    // The host's cancel closes the request under a blocked read, and its
    // close the local file too: that is why the call failed.
    if ((result == XFER_E_READ || result == XFER_E_WRITE) && engine.cancelRequested.load()) {
        result = XFER_E_CANCELLED;
    }

    engine.localFile.Close();
    // Closed before the file is kept or deleted: the close reads the final reply.
    engine.CloseRequestHandles();
    if (result == XFER_OK && expected.replyRequired && FinalReplyRefutesTheFile(engine)) {
        result = XFER_E_READ;
        engine.lastPlatformError = ERROR_INTERNET_EXTENDED_ERROR;
    }
    if (result != XFER_OK) sys.DeleteFileA(localPath);
    engine.writingPath[0] = '\0';
    // The last total, unless it went out with the last block: the host's
    // final figure is the file's size.
    if (result == XFER_OK && reportProgress && total > reported) {
        engine.NotifyAndPump(XFER_MSG_FILE_PROGRESS, static_cast<WPARAM>(tag), Low32(total));
    }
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

    Expected expected{kSizeOutsideFtp, 0, false, false};
    if (ftpMode) {
        uint64_t listedSize = 0;
        const int listed = FtpListedSize(*this, remoteName, &listedSize);
        if (listed != XFER_OK) return listed;
        // A listing may be older than the file: more data than it says is kept.
        expected = Expected{listedSize, listedSize, true, false};
    }

    char localPath[kLocalPathSize];
    int result = BuildLocalPath(remoteName, localDirectory, localPath);
    if (result != XFER_OK) return result;

    // The URL (it holds the password) or the HTTP path, made before the disk
    // check and any request, so that one that cannot be made refuses the job.
    char url[kUrlSize];
    url[0] = '\0';
    // The URL holds the password: wiped on every way out.
    platform::ScopeExit wipeUrl([&url] { SecureZeroMemory(url, sizeof url); });
    if (!ftpMode) {
        result = secondMode ? BuildRequestPath(server, remoteName, userName, url)
                            : BuildFileUrl(userName, password, server, remoteName, url);
        if (result != XFER_OK) return result;
    }

    // An older file at the local path stays until the data is about to be
    // written; the disk check counts its room as free.
    // A local directory, when there is one, was just found on its drive.
    DiskSpaceCheck disk(localPath, IsSet(localDirectory));
    result = disk.Check(expected.size, localPath);
    if (result < 0) return result;

    NoteCancel();
    if (lastResult.load() != XFER_OK) return lastResult.load();

    int opened;
    if (ftpMode) {
        opened = OpenOverFtp(*this, remoteName);
        if (opened != kRemoteOpen) {
            // The listed file could not be opened over the connection: one
            // URL request for it instead, at the connection's port. Without
            // it the credentials would go to whatever listens on port 21.
            result = BuildFileUrl(userName, password, server, remoteName, url, ftpPort);
            if (result != XFER_OK) return result;
            opened = OpenUrl(*this, url);
            expected.replyRequired = true;
        }
    } else if (!secondMode) {
        opened = OpenUrl(*this, url);
        expected.replyRequired = true;
    } else {
        HttpLength length;
        opened = OpenOverHttp(*this, url, &length);
        if (opened == kRemoteOpen && length.known) {
            expected.size = length.bytes;
            expected.required = length.bytes;
            expected.checkRequired = true;
            expected.stopAtRequired = true;
            // The first check could only guess the size; this one knows it,
            // and comes before the older copy is replaced, so a file that
            // cannot fit fails at once and leaves that copy as it was.
            result = disk.Check(expected.size, localPath);
            if (result < 0) {
                CloseRequestHandles();
                return result;
            }
        }
    }
    if (opened != kRemoteOpen) return opened;
    return ReceiveData(*this, localPath, tag, expected);
}

} // namespace xfer
