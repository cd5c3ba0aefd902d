/*
 * Fetches the last server response into a caller's buffer, turning a failed or oversized read into
 * an empty string.
 */
#include "transfer/ftp_reply.h"

#include <wininet.h>

#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

void LastFtpReply(char *reply) {
    reply[0] = '\0';
    // This byte lies past the length offered to the library, so the call below leaves it alone.
    reply[kFtpReplySize] = '\0';
    DWORD length = kFtpReplySize;
    DWORD code = 0;
    if (!sys.InternetGetLastResponseInfoA(&code, reply, &length) || length >= kFtpReplySize) {
        reply[0] = '\0';
        return;
    }
    reply[length] = '\0';
}

} // namespace xfer
