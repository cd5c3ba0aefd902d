// What the host hears of each file: its start, its progress (at most one
// message per ProgressInterval, yet never held back for longer than that,
// whatever the server does next), and what XferGetFileInfo tells of it in
// full 64-bit sizes.
#pragma once

#include <windows.h>

#include <cstdint>

namespace xfer {

// The files XferGetFileInfo still knows: the one under way and the last
// ones that ended, newest first.
constexpr int kFilesRemembered = 16;

// One file as the host may ask about it.
struct FileRecord {
    int tag = 0;
    bool known = false;
    uint64_t received = 0;
    uint64_t expected = 0;
    bool expectedKnown = false;
    uint64_t resumedFrom = 0;
};

// The reporting state of a session: guarded by the engine's reportLock.
struct FileReportState {
    FileRecord files[kFilesRemembered];
    int newest = -1;       // index into files; -1: none yet
    bool underWay = false; // files[newest] is receiving: the ticker may post for it
    uint64_t reported = 0; // the total the last progress message carried
    bool anyReported = false;
    DWORD reportedAt = 0;
    // StallTimeout's watch: on while files[newest]'s data may come, and
    // when the last of it came.
    bool watching = false;
    DWORD lastDataAt = 0;
};

} // namespace xfer
