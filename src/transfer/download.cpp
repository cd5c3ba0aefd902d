// The download of one queued file, step by step in the order it happens:
// the name checked, the expected size (FTP mode: from the server), the local
// path and a kept part to go on from, the address, the disk check, the
// remote file opened by the mode's route, then the receive loop, which
// replaces an older file only once the data is there. With ReplaceWhenDone
// the copy goes to a hidden temporary file beside the target that takes its
// place after the last block; with Resume (second mode and FTP mode) a cut
// transfer keeps that file for the next attempt to go on from. A file with a
// digest always goes through the temporary file, so that data with another
// digest never replaces the older copy; with IfNewer a local file as new as
// the server's is left as it is, before any data is asked for.
#include "transfer/download.h"

#include <windows.h>

#include <cstdint>

#include "config/install_path.h"
#include "platform/heap.h"
#include "platform/owned.h"
#include "platform/sys_calls.h"
#include "transfer/content_digest.h"
#include "transfer/disk_space_check.h"
#include "transfer/download_context.h"
#include "transfer/file_time.h"
#include "transfer/ftp_restart.h"
#include "transfer/ftp_size.h"
#include "transfer/ftp_utf8.h"
#include "transfer/http_range.h"
#include "transfer/local_path.h"
#include "transfer/partial_file.h"
#include "transfer/receive_loop.h"
#include "transfer/request_headers.h"
#include "transfer/route_ftp.h"
#include "transfer/route_http.h"
#include "transfer/route_url.h"
#include "transfer/url_parts.h"
#include "xfer.h"

namespace xfer {

using platform::sys;

namespace {

// The expected size when nothing tells the real one: URL requests, and
// HTTP answers without a Content-Length.
constexpr DWORD kSizeOutsideFtp = 15000;

bool IsSet(const wchar_t *text) { return text != nullptr && text[0] != L'\0'; }

// The local path: directory, a backslash unless it ends in one, the name;
// or the name alone. XFER_OK, -108, -18 (or -8, no room for a long one),
// with nothing on disk touched.
int BuildLocalPath(const DownloadJob &job, platform::WideText &localPath) {
    const wchar_t *name = job.localName != nullptr ? job.localName : L"";
    const size_t nameLength = platform::WideLength(name);
    // The directory and the name together: one less than a whole path.
    const size_t joined = static_cast<size_t>(job.pathLimit - 1 - job.boundExtra);
    if (!IsSet(job.localDirectory)) {
        if (nameLength > joined) return XFER_E_PATH_TOO_LONG;
        return localPath.Assign(name) ? XFER_OK : XFER_E_QUEUE_MEMORY;
    }
    if (!RemoteNameStaysInside(name)) return XFER_E_LOCAL_DIR;
    if (!CheckLocalDirectory(job.localDirectory)) return XFER_E_LOCAL_DIR;
    const size_t directoryLength = platform::WideLength(job.localDirectory);
    if (nameLength + directoryLength > joined) return XFER_E_PATH_TOO_LONG;
    const bool separator = job.localDirectory[directoryLength - 1] != L'\\';
    if (!localPath.Reserve(directoryLength + 1 + nameLength)) return XFER_E_QUEUE_MEMORY;
    wchar_t *out = localPath.data();
    for (size_t i = 0; i < directoryLength; ++i) *out++ = job.localDirectory[i];
    if (separator) *out++ = L'\\';
    for (size_t i = 0; i <= nameLength; ++i) *out++ = name[i];
    return XFER_OK;
}

// A kept partial file of the library's that the download may go on from.
struct KeptPart {
    PartialRecord record;
    uint64_t bytes = 0; // 0: none
    // FTP: the part's last bytes, which the server must send again first.
    platform::Owned<platform::HeapPolicy<char>> tail;
};

class FileDownload {
public:
    explicit FileDownload(const DownloadContext &context);
    // The URL holds the password: wiped on every way out.
    ~FileDownload() { SecureZeroMemory(url_, sizeof url_); }
    FileDownload(const FileDownload &) = delete;
    FileDownload &operator=(const FileDownload &) = delete;

    int Run();

private:
    int CheckName() const;
    int ChooseFtpName();
    // The run's FTP connection's MDTM of the file, asked once: Resume's
    // validator, IfNewer's comparison and the server's time. nullptr when
    // the server gives none.
    const char *FtpStamp();
    bool FtpCopyIsCurrent();
    void NoteServerTime();
    int LeaveUnchanged() {
        context_.progress.Unchanged();
        return XFER_OK;
    }
    int DigestFailed() {
        context_.notes.ErrorWithoutReply(static_cast<DWORD>(digest_.Status()));
        return XFER_E_CHECKSUM;
    }
    // The second mode's request for a name from the wide export.
    bool SendsUtf8() const { return options_.SecondMode() && context_.job.wideName; }
    int ExpectListedSize();
    void SettleKeptPart();
    int BuildAddress();
    int OpenFtpMode();
    int OpenSecondMode(DiskSpaceCheck &disk, uint64_t roomFreed, bool checkDeferred);
    bool IfModifiedSinceLine(char *out, int size) const;
    void ReadLastModified();
    int Receive();

    const DownloadContext &context_;
    const ConnectionOptions &options_;
    // The name as the route sends it; FTP mode may send UTF-8 (wireName_).
    const char *remoteName_;
    platform::Owned<platform::HeapPolicy<char>> wireName_;
    const wchar_t *localName_;
    const bool replacing_;
    const bool resuming_;
    const bool hashing_;
    // IfNewer: the local file the server's is compared with, as the job began.
    LocalEntry current_;
    bool mayBeCurrent_ = false;
    bool unchanged_ = false;
    ContentDigest digest_;
    char ftpStamp_[kValidatorSize] = {};
    bool ftpStampAsked_ = false;
    bool ftpStampKnown_ = false;
    Expected expected_{kSizeOutsideFtp, 0, false, false};
    platform::WideText localPath_;
    PartialPaths partial_;
    LocalFiles local_;
    KeptPart kept_;
    // The URL or the HTTP path.
    char url_[kUrlSize] = {};
};

// Resume goes on over HTTP, where a request asks for the rest and the
// answer tells whether it is the same file, and over the FTP connection,
// where the listed size and the modification time tell it and a restart
// asks for the rest; not over an ftp:// URL.
FileDownload::FileDownload(const DownloadContext &context)
    : context_(context), options_(context.options),
      remoteName_(context.job.remoteName != nullptr ? context.job.remoteName : ""),
      localName_(context.job.localName != nullptr ? context.job.localName : L""),
      replacing_(options_.replaceWhenDone != 0 || context.job.sha256 != nullptr),
      resuming_(replacing_ && options_.resume != 0 && !options_.UrlMode()), hashing_(context.job.sha256 != nullptr),
      local_{localPath_.get(), replacing_ ? &partial_ : nullptr} {
    partial_.limit = context.job.pathLimit - context.job.boundExtra;
    if (hashing_) {
        local_.digest = &digest_;
        local_.expectedDigest = context.job.sha256;
    }
}

int FileDownload::Run() {
    int result = CheckName();
    if (result != XFER_OK) return result;
    // A platform that cannot hash cannot prove the file: refused before
    // anything is asked of the server.
    if (hashing_ && !digest_.Open()) return DigestFailed();
    if (options_.FtpMode() && (result = ChooseFtpName()) != XFER_OK) return result;
    if (options_.FtpMode() && (result = ExpectListedSize()) != XFER_OK) return result;

    result = BuildLocalPath(context_.job, localPath_);
    if (result != XFER_OK) return result;
    local_.target = localPath_.get();
    if (replacing_ && !MakePartialPaths(local_.target, 0, &partial_)) return XFER_E_PATH_TOO_LONG;
    // IfNewer compares the complete local file, never a kept part: a part is
    // used only when the file is fetched. URL mode's ftp:// request tells
    // neither the server's time nor anything to compare it with.
    if (context_.job.ifNewer && !options_.UrlMode()) {
        current_ = LookUpLocalEntry(local_.target);
        mayBeCurrent_ = current_.found && !current_.directory;
    }
    if (options_.FtpMode()) {
        if (mayBeCurrent_ && FtpCopyIsCurrent()) return LeaveUnchanged();
        NoteServerTime();
    }
    if (replacing_) SettleKeptPart();

    // The address is made before the disk check and any request, so that one
    // that cannot be made refuses the job.
    result = BuildAddress();
    if (result != XFER_OK) return result;

    // An older file at the local path stays until the data is about to be
    // written; the disk check counts its room as free. Replaced only when
    // the new one is whole, both are on the disk together, and a temporary
    // file is always a new one: then nothing counts as freed.
    // A local directory, when there is one, was just found on its drive.
    DiskSpaceCheck disk(local_.target, IsSet(context_.job.localDirectory), &context_.volumes);
    if (disk.storedError != XFER_OK) return disk.storedError;
    if (!replacing_) local_.older = LookUpLocalEntry(local_.target);
    const uint64_t roomFreed = local_.older.found && !local_.older.directory ? local_.older.size : 0;
    // No request without room for the size the file is thought to have; in
    // the second mode a file that may be current is checked on the answer,
    // since a 304 needs no room at all.
    const bool checkDeferred = mayBeCurrent_ && options_.SecondMode();
    if (!checkDeferred) {
        result = disk.Check(expected_.size, roomFreed);
        if (result < 0) return result;
    }

    result = context_.cancel.RunResult();
    if (result != XFER_OK) return result;
    if (options_.FtpMode()) {
        result = OpenFtpMode();
    } else if (options_.SecondMode()) {
        result = OpenSecondMode(disk, roomFreed, checkDeferred);
    } else {
        expected_.replyRequired = true;
        result = OpenUrl(context_, url_).code;
    }
    if (result != XFER_OK) return result;
    if (unchanged_) return LeaveUnchanged();
    // Starting over: the library's kept part gives way to the new data.
    if (kept_.bytes != 0 && local_.offset == 0) DiscardPartial(partial_);
    return Receive();
}

int FileDownload::CheckName() const {
    // A line break in the name would end the FTP command it goes into and
    // start one of the server's choosing: refused before anything is sent,
    // in every route.
    if (!RemoteNameIsOneLine(remoteName_)) return XFER_E_LOGIN;
    // A wide name that the code page cannot hold has no remote text that
    // names it: the server would be asked for another file. The second mode
    // sends a wide name in UTF-8 instead, and FTP mode may (ChooseFtpName).
    if (!context_.job.remoteExact && !SendsUtf8() && !options_.FtpMode()) return XFER_E_LOCAL_DIR;
    // A name that would open a device or a stream is refused before any
    // request is made.
    if (!RemoteNameNamesAFile(localName_, !IsSet(context_.job.localDirectory))) return XFER_E_LOCAL_DIR;
    // Nor may a name produce the temporary names beside a target, which
    // would then be taken for another file's.
    if (replacing_ && NameEndsInReservedSuffix(localName_)) return XFER_E_LOCAL_DIR;
    return XFER_OK;
}

// Every FTP command for the file carries the same bytes for its name: the
// first is the only place to choose them.
int FileDownload::ChooseFtpName() { return FtpWireName(context_, localName_, remoteName_, wireName_, &remoteName_); }

int FileDownload::ExpectListedSize() {
    uint64_t listedSize = 0;
    const int listed = FtpListedSize(context_, remoteName_, &listedSize);
    if (listed != XFER_OK) return listed;
    // A listing may be older than the file: more data than it says is kept.
    expected_ = Expected{listedSize, listedSize, true, false};
    expected_.sizeKnown = true;
    return XFER_OK;
}

// A kept partial file of the library's that cannot be taken up again is
// discarded before anything is asked; whatever else stands at the temporary
// names stays as it is. Over FTP the part must be of the file the server
// lists now (its size and modification time).
void FileDownload::SettleKeptPart() {
    if (FindKeptPart(local_.target, &partial_, &kept_.record, &kept_.bytes) && !resuming_) {
        DiscardPartial(partial_);
        kept_.bytes = 0;
    }
    if (!resuming_ || !options_.FtpMode()) return;
    PartialRecord now;
    now.size = expected_.size;
    const char *stamp = FtpStamp();
    if (stamp != nullptr) sys.lstrcpyA(now.validator, stamp);
    if (stamp != nullptr && now.size != 0) {
        local_.keepable = true;
        local_.record = now;
    }
    if (kept_.bytes != 0 &&
        (!local_.keepable || kept_.record.size != now.size || !SameValidator(kept_.record.validator, now.validator))) {
        // Another file than the one the part was kept from.
        DiscardPartial(partial_);
        kept_.bytes = 0;
    }
    local_.record.file = kept_.record.file;
    if (kept_.bytes == 0) return;
    kept_.tail.reset(static_cast<char *>(platform::HeapNew(kFtpOverlap)));
    if (!kept_.tail) {
        DiscardPartial(partial_);
        kept_.bytes = 0;
    }
}

const char *FileDownload::FtpStamp() {
    if (!ftpStampAsked_) {
        ftpStampAsked_ = true;
        ftpStampKnown_ = FtpValidator(context_, remoteName_, ftpStamp_);
    }
    return ftpStampKnown_ ? ftpStamp_ : nullptr;
}

// The server's copy is not newer than the local one (to the second: MDTM
// has no finer unit everywhere) and has its size. A server that gives no
// time, or one that cannot be read, leaves the file to be fetched.
bool FileDownload::FtpCopyIsCurrent() {
    const char *stamp = FtpStamp();
    uint64_t server = 0;
    if (stamp == nullptr || !ParseMdtmTime(stamp + kMdtmPrefixLength, &server)) return false;
    return server <= SecondsOfFileTime(current_.lastWrite) && expected_.size == current_.size;
}

// FTP mode: the time MDTM gave, for KeepServerTime.
void FileDownload::NoteServerTime() {
    if (!context_.job.keepServerTime) return;
    const char *stamp = FtpStamp();
    uint64_t server = 0;
    if (stamp == nullptr || !ParseMdtmTime(stamp + kMdtmPrefixLength, &server)) return;
    local_.serverTimeKnown = true;
    local_.serverTime = FileTimeOfSeconds(server);
}

// "If-Modified-Since: <the local file's last-write time>\r\n".
bool FileDownload::IfModifiedSinceLine(char *out, int size) const {
    char date[kHttpDateSize];
    if (!FormatHttpDate(SecondsOfFileTime(current_.lastWrite), date)) return false;
    const char *head = "If-Modified-Since: ";
    if (sys.lstrlenA(head) + sys.lstrlenA(date) + 3 > size) return false;
    sys.lstrcpyA(out, head);
    sys.lstrcatA(out, date);
    sys.lstrcatA(out, "\r\n");
    return true;
}

// The second mode: the answer's Last-Modified, for KeepServerTime. None, or
// one that cannot be read, leaves the time the file gets as it writes.
void FileDownload::ReadLastModified() {
    if (!context_.job.keepServerTime) return;
    SYSTEMTIME time = {};
    DWORD size = sizeof time;
    uint64_t seconds = 0;
    if (!sys.HttpQueryInfoA(context_.slots.request.load(), HTTP_QUERY_LAST_MODIFIED | HTTP_QUERY_FLAG_SYSTEMTIME,
                            &time, &size, nullptr) ||
        !SecondsOfSystemTime(time, &seconds)) {
        return;
    }
    local_.serverTimeKnown = true;
    local_.serverTime = FileTimeOfSeconds(seconds);
}

// The ftp:// URL (URL mode) or the HTTP path (second mode); FTP mode makes
// its URL only should the connection not open the file.
int FileDownload::BuildAddress() {
    const ServerLogin &login = context_.login;
    if (options_.FtpMode()) return XFER_OK;
    if (SendsUtf8()) {
        // The name percent-encoded: no query, fragment or control character
        // is left in it to refuse.
        char encoded[kUrlSize];
        const int made = PercentEncodeName(localName_, encoded, kUrlSize);
        if (made != XFER_OK) return made;
        return BuildRequestPath(login.server, encoded, login.userName, url_);
    }
    if (options_.SecondMode()) return BuildRequestPath(login.server, remoteName_, login.userName, url_);
    return BuildFileUrl(login.userName, login.password, login.server, remoteName_, url_);
}

// FTP mode: the file over the run's connection, from where a kept part ends
// when the server takes the restart. A listed file the connection cannot
// open comes by one URL request instead, from 0 and kept nowhere, at the
// connection's port: without it the credentials would go to whatever
// listens on port 21.
int FileDownload::OpenFtpMode() {
    FtpStart start;
    const FtpOpenOutcome opened = OpenOverFtp(context_, remoteName_, kept_.bytes, &start);
    if (opened == FtpOpenOutcome::Unplaced) return XFER_E_NO_CONNECTION;
    local_.offset = start.offset;
    local_.overlap = start.overlap;
    local_.tail = kept_.tail.get();
    if (opened == FtpOpenOutcome::Open) return XFER_OK;
    local_.keepable = false;
    if (wireName_) {
        // A URL request would come over a new connection that never agreed
        // to UTF-8: the failed open is the answer.
        context_.notes.Error(sys.GetLastError());
        context_.notes.ServerReply();
        return XFER_E_REMOTE_FILE;
    }
    const ServerLogin &login = context_.login;
    const int built = BuildFileUrl(login.userName, login.password, login.server, remoteName_, url_, login.ftpPort);
    if (built != XFER_OK) return built;
    expected_.replyRequired = true;
    return OpenUrl(context_, url_).code;
}

// The second mode: one GET, which with Resume asks for the rest of a kept
// part. An answer that is not that rest gives the part up, and the whole
// file is asked for at once (a part of a body is no start of one). The
// answer tells what the disk must hold, checked before the older copy is
// replaced: a file that cannot fit fails at once and leaves that copy as it
// was.
int FileDownload::OpenSecondMode(DiskSpaceCheck &disk, uint64_t roomFreed, bool checkDeferred) {
    HttpLength length;
    HttpRange range{kept_.bytes, kept_.record.validator};
    // IfNewer: the server answers 304 when its file is not newer than the
    // local one. A time that cannot be written asks for the file as always.
    char condition[64] = {};
    const char *conditionLines = mayBeCurrent_ && IfModifiedSinceLine(condition, sizeof condition) ? condition : nullptr;
    OpenResult opened = OpenOverHttp(context_, url_, &length, resuming_ ? &range : nullptr, conditionLines);
    if (MissesThePart(opened.outcome, length, HttpResume{resuming_, kept_.bytes, kept_.record})) {
        context_.slots.CloseRequest();
        DiscardPartial(partial_);
        kept_.bytes = 0;
        range.offset = 0;
        length = HttpLength();
        opened = OpenOverHttp(context_, url_, &length, &range, conditionLines);
    }
    if (opened.outcome == OpenOutcome::NotModified) {
        context_.slots.CloseRequest();
        unchanged_ = true;
        return XFER_OK;
    }
    if (!opened.IsOpen()) return opened.code;
    ReadLastModified();
    const RoomNeeded room = TakeHttpAnswer(length, HttpResume{resuming_, kept_.bytes, kept_.record}, local_, expected_);
    if (!room.known && !checkDeferred) return XFER_OK;
    const int checked = room.known ? disk.CheckAgain(room.bytes, room.olderFreed ? roomFreed : 0)
                                   : disk.Check(expected_.size, roomFreed);
    if (checked >= 0) return XFER_OK;
    context_.slots.CloseRequest();
    return checked;
}

// The copy; should the bytes that come again not be the kept part's (the
// server took the restart but sent others), the part is gone, and the file
// comes whole over a new transfer.
int FileDownload::Receive() {
    const ReceiveResult received = ReceiveFile(context_, local_, expected_);
    if (received.outcome != ReceiveOutcome::StartOver) return received.code;
    local_.offset = 0;
    local_.overlap = 0;
    FtpStart start;
    if (OpenOverFtp(context_, remoteName_, 0, &start) != FtpOpenOutcome::Open) {
        context_.notes.Error(sys.GetLastError());
        context_.notes.ServerReply();
        return XFER_E_READ;
    }
    return ReceiveFile(context_, local_, expected_).code;
}

} // namespace

int Download(const DownloadContext &context) {
    FileDownload download(context);
    return download.Run();
}

} // namespace xfer
