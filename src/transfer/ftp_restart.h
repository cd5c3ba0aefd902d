// Resume over the run's FTP connection: the file's modification time as its
// validator, and a restart of the next transfer at an offset.
#pragma once

#include <cstdint>

#include "transfer/partial_file.h"

namespace xfer {

class TransferEngine;

// "MDTM <time>" from the server's 213 reply to MDTM, into validator
// (kValidatorSize bytes); false (and "") when the server gives none.
bool FtpValidator(TransferEngine &engine, const char *remoteName, char *validator);

// "REST <offset>": true when the server said it will restart there (350).
bool FtpRestartAt(TransferEngine &engine, uint64_t offset);

} // namespace xfer
