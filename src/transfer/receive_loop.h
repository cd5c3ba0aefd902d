// The copy of the open remote file into the local one: the older file
// removed (or the temporary one opened, or a kept part opened at its end),
// then block by block the data written, its progress reported, the pace kept
// and the watchdog moved on; at the end the checks that the data is the whole
// file, before it is put in place, kept for Resume when cut, or removed.
#pragma once

#include <cstdint>

#include "transfer/content_digest.h"
#include "transfer/disk_space_check.h"
#include "transfer/partial_file.h"
#include "xfer.h"

namespace xfer {

struct DownloadContext;

// What the data of the file should come to.
struct Expected {
    uint64_t size;      // checked against the disk; its low 32 bits go in XFER_MSG_FILE_STARTED
    uint64_t required;  // fewer bytes than this is a cut-off transfer
    bool checkRequired;
    bool stopAtRequired = false; // the body ends there: what comes after it is no part of the file
    bool replyRequired = false;  // an ftp:// URL request: its final reply must not refute the file
    bool sizeKnown = false;      // size is the file's, not a placeholder
};

// Where the data of one file goes.
struct LocalFiles {
    const wchar_t *target;
    PartialPaths *partial = nullptr; // ReplaceWhenDone: written there, moved onto target when whole
    LocalEntry older;                // what stood at target as the job began (written in place only)
    uint64_t offset = 0;             // bytes of a kept partial file that the data goes on from
    bool keepable = false;           // Resume: a cut after data came keeps the partial file
    PartialRecord record;            // what a kept partial file belongs to
    // FTP Resume: the data comes from offset - overlap, and these first bytes
    // must equal the kept part's last ones (read into tail) before any is added.
    uint64_t overlap = 0;
    char *tail = nullptr;
    // The data, a kept part's included, must have this SHA-256 (kDigestBytes)
    // before it takes the target's place; digest is nullptr when none is asked.
    ContentDigest *digest = nullptr;
    const uint8_t *expectedDigest = nullptr;
    // KeepServerTime: the server's time, given to the file once it is whole.
    bool serverTimeKnown = false;
    FILETIME serverTime = {};
};

enum class ReceiveOutcome {
    Done,      // the file is in place
    StartOver, // the bytes that came again were not the kept part's: the part is gone, and the file is to come whole
    Failed,
};

struct ReceiveResult {
    ReceiveOutcome outcome;
    // XFER_OK when done; otherwise the result code, should the outcome end the file.
    int code;
};

// Copies the remote file open in the request slot into the local file.
// Leaves both closed; the progress sink hears of the file's start and end.
ReceiveResult ReceiveFile(const DownloadContext &context, LocalFiles &local, const Expected &expected);

} // namespace xfer
