// The FTP control connection's last reply, as the Internet library keeps it
// for the calling thread after a command.
#pragma once

#include <windows.h>

namespace xfer {

// Far more than a size, MDTM or REST reply needs; a longer reply is none of them.
constexpr DWORD kFtpReplySize = 256;

// The reply into `reply`, which holds kFtpReplySize + 1 bytes, or "" when it
// cannot be read or does not fit. The last byte stays a terminator, since
// one library copies the whole buffer and then counts up to the first one.
void LastFtpReply(char *reply);

} // namespace xfer
