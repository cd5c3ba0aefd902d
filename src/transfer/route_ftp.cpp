#include "transfer/route_ftp.h"

#include <windows.h>
#include <wininet.h>

#include "platform/sys_calls.h"
#include "transfer/download_context.h"
#include "transfer/ftp_restart.h"
#include "transfer/remote_request.h"

namespace xfer {

using platform::sys;

namespace {

// Without NO_CACHE_WRITE the Internet library copies every FTP download
// into the user's URL cache: each file written twice, and the cache grown
// by its size. Not every Internet library honours it for FTP (Wine does
// not): NotePlatformCopy finds the copy made anyway.
constexpr DWORD kFtpFlags = FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;

bool OpenFile(const DownloadContext &context, const char *remoteName) {
    HINTERNET file = sys.FtpOpenFileA(context.slots.ftpConnection.load(), remoteName, GENERIC_READ, kFtpFlags, 0);
    context.slots.request = file;
    if (file == nullptr) return false;
    // A binary transfer leaves the connection in binary mode.
    context.ftp.typeBinary = true;
    NotePlatformCopy(context, file);
    return true;
}

} // namespace

FtpOpenOutcome OpenOverFtp(const DownloadContext &context, const char *remoteName, uint64_t keptBytes,
                           FtpStart *start) {
    *start = FtpStart();
    // A restart the server does not take leaves the file to start over.
    bool restarted = false;
    if (keptBytes != 0) {
        const uint64_t overlap = keptBytes < kFtpOverlap ? keptBytes : kFtpOverlap;
        const uint64_t from = keptBytes - overlap;
        const Restart restart = from != 0 ? FtpRestartAt(context, from) : Restart::Taken;
        // A restart that may have been taken unseen would shift the data of
        // a transfer that counts from 0: it is taken back, or the file cannot
        // be placed at all.
        if (restart == Restart::Unknown && FtpRestartAt(context, 0) == Restart::Unknown) {
            context.notes.ServerReply();
            return FtpOpenOutcome::Unplaced;
        }
        restarted = from != 0 && restart == Restart::Taken;
        if (restart == Restart::Taken) *start = FtpStart{keptBytes, overlap};
    }
    if (OpenFile(context, remoteName)) return FtpOpenOutcome::Open;
    // The restart must not carry over to the next file's transfer.
    if (restarted) FtpRestartAt(context, 0);
    *start = FtpStart();
    return FtpOpenOutcome::NotOpen;
}

} // namespace xfer
