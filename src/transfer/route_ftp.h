// The FTP route: the file over the run's FTP connection, and for Resume from
// a little before the end of a kept part, when the server takes a restart.
// (Its size comes first, from ftp_size; its validator from ftp_restart.)
#pragma once

#include <cstdint>

namespace xfer {

struct DownloadContext;

// In FTP mode nothing proves that a server which took a restart sends from
// there; so a kept part is gone on from a little before its end, and only
// when the bytes that come again are the part's own.
constexpr uint64_t kFtpOverlap = 65536;

// Where the data of the transfer starts.
struct FtpStart {
    uint64_t offset = 0;  // the bytes of the kept part the data goes on from; 0: the whole file
    uint64_t overlap = 0; // of them, the last ones, which come again first and must match
};

enum class FtpOpenOutcome {
    Open,     // the file is open in the request slot, from *start
    NotOpen,  // the connection did not open it (its error is not kept); no restart carries over
    Unplaced, // no reply told whether a restart was taken, so no data could be placed (the reply is noted)
};

// remoteName over the connection; keptBytes: a kept part to go on from (0:
// none, the whole file).
FtpOpenOutcome OpenOverFtp(const DownloadContext &context, const char *remoteName, uint64_t keptBytes,
                           FtpStart *start);

} // namespace xfer
