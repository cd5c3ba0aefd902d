// Resume over the run's FTP connection: the file's modification time as its
// validator, and a restart of the next transfer at an offset.
#pragma once

#include <cstdint>

#include "transfer/partial_file.h"

namespace xfer {

struct DownloadContext;

// "MDTM <time>" from the server's 213 reply to MDTM, into validator
// (kValidatorSize bytes); false (and "") when the server gives none.
bool FtpValidator(const DownloadContext &context, const char *remoteName, char *validator);
// Where the time starts in that validator.
constexpr int kMdtmPrefixLength = 5;

// What the server made of a restart.
enum class Restart {
    Taken,   // 350: the next transfer starts at the offset
    Refused, // another reply: it starts at 0
    Unknown, // no reply could be read: either may be so
};

// "REST <offset>".
Restart FtpRestartAt(const DownloadContext &context, uint64_t offset);

} // namespace xfer
