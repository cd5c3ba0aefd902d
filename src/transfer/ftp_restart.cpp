#include "transfer/ftp_restart.h"

#include <windows.h>
#include <wininet.h>

#include "platform/sys_calls.h"
#include "transfer/download_context.h"
#include "transfer/ftp_reply.h"

namespace xfer {

using platform::sys;

namespace {

bool Command(const DownloadContext &context, const char *command, const char *code, char *reply) {
    // A refusal fails the call too; its reply still tells what was refused.
    const bool sent =
        sys.FtpCommandA(context.slots.ftpConnection.load(), FALSE, FTP_TRANSFER_TYPE_BINARY, command, 0, nullptr);
    LastFtpReply(reply);
    if (!sent) return false;
    return reply[0] == code[0] && reply[1] == code[1] && reply[2] == code[2] && reply[3] == ' ';
}

} // namespace

bool FtpValidator(const DownloadContext &context, const char *remoteName, char *validator) {
    validator[0] = '\0';
    if (sys.lstrlenA(remoteName) > kPathSize) return false;
    char command[8 + kPathSize];
    sys.lstrcpyA(command, "MDTM ");
    sys.lstrcatA(command, remoteName);
    char reply[kFtpReplySize + 1];
    if (!Command(context, command, "213", reply)) return false;
    // "213 YYYYMMDDHHMMSS[.sss]": digits and at most one point, nothing else.
    const char *c = reply + 4;
    int length = 0;
    while (c[length] != '\0' && c[length] != '\r' && c[length] != '\n') {
        const char ch = c[length];
        if ((ch < '0' || ch > '9') && ch != '.') return false;
        ++length;
    }
    if (length < 14 || length > 32) return false;
    sys.lstrcpyA(validator, "MDTM ");
    sys.lstrcpynA(validator + 5, c, length + 1);
    return true;
}

Restart FtpRestartAt(const DownloadContext &context, uint64_t offset) {
    char command[32];
    sys.lstrcpyA(command, "REST ");
    FormatNumber(offset, command + 5);
    char reply[kFtpReplySize + 1];
    reply[0] = '\0';
    if (Command(context, command, "350", reply)) return Restart::Taken;
    // Only a reply of the server's own says it did not take the restart.
    const bool answered = reply[0] >= '1' && reply[0] <= '5' && reply[1] >= '0' && reply[1] <= '9' &&
                          reply[2] >= '0' && reply[2] <= '9';
    return answered ? Restart::Refused : Restart::Unknown;
}

} // namespace xfer
