// The size of a remote file over the run's FTP connection, found before any
// data moves: from a SIZE reply where the server gives one, from a listing
// otherwise.
//
// A listing costs a data connection and three replies of its own, which
// Wine's Internet library reads a byte at a time: about two thirds of the
// time a small file takes. SIZE is one short reply on the control
// connection. Asked in binary mode it counts the bytes a transfer sends,
// which is what the listing's size column shows for a plain file; any other
// answer (no such command, not a plain file, a name the server does not
// match literally, a reply that is not a bare number) goes to the listing,
// which decides as before.
#pragma once

#include <cstdint>

namespace xfer {

struct DownloadContext;

// "213 <decimal>", blanks and a line end allowed after it, into *bytes.
// False for any other text, a number with more than 64 bits included.
bool ParseSizeReply(const char *reply, uint64_t *bytes);

// The listed size of remoteName into *bytes: XFER_OK, or XFER_E_REMOTE_FILE
// with the platform error noted when the listing does not find it.
int FtpListedSize(const DownloadContext &context, const char *remoteName, uint64_t *bytes);

} // namespace xfer
