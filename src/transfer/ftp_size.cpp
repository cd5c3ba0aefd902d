#include "transfer/ftp_size.h"

#include <windows.h>
#include <wininet.h>

#include "platform/sys_calls.h"
#include "transfer/download_context.h"
#include "transfer/ftp_reply.h"
#include "xfer.h"

namespace xfer {

using platform::sys;

namespace {

constexpr char kBinaryCommand[] = "TYPE I";
constexpr char kSizeCommand[] = "SIZE ";

// Whether a reply carries the three-digit code.
bool HasCode(const char *reply, const char *code) {
    return reply[0] == code[0] && reply[1] == code[1] && reply[2] == code[2] && (reply[3] < '0' || reply[3] > '9');
}

// Binary mode before a SIZE: in ASCII mode a server may refuse SIZE, or
// count the bytes as converted for an ASCII transfer.
bool InBinaryMode(const DownloadContext &context, HINTERNET connection) {
    if (context.ftp.typeBinary) return true;
    if (!sys.FtpCommandA(connection, FALSE, FTP_TRANSFER_TYPE_BINARY, kBinaryCommand, 0, nullptr)) return false;
    context.ftp.typeBinary = true;
    return true;
}

// The size from a SIZE reply; false when there is none to be had. A server's
// refusal of the name ("550 ...") goes to `refusal` (kFtpReplySize + 1
// bytes), which stays "" otherwise.
bool AskSize(const DownloadContext &context, const char *remoteName, uint64_t *bytes, char *refusal) {
    if (context.ftp.sizeUnsupported) return false;
    // Longer names are refused before they are queued; the listing answers
    // for any that comes here all the same.
    if (sys.lstrlenA(remoteName) > kPathSize) return false;
    HINTERNET connection = context.slots.ftpConnection.load();
    if (!InBinaryMode(context, connection)) return false;

    char command[sizeof kSizeCommand + kPathSize];
    sys.lstrcpyA(command, kSizeCommand);
    sys.lstrcatA(command, remoteName);
    const BOOL answered = sys.FtpCommandA(connection, FALSE, FTP_TRANSFER_TYPE_BINARY, command, 0, nullptr);
    // Only a refusal by the server comes with a reply of its own; after any
    // other failure the last reply kept is an older one.
    if (!answered && sys.GetLastError() != ERROR_INTERNET_EXTENDED_ERROR) return false;
    char reply[kFtpReplySize + 1];
    LastFtpReply(reply);
    if (answered) return ParseSizeReply(reply, bytes);
    // "Unknown command", "not implemented": asking again for the next file
    // would only cost another reply.
    if (HasCode(reply, "500") || HasCode(reply, "502")) {
        context.ftp.sizeUnsupported = true;
    } else {
        sys.lstrcpyA(refusal, reply);
    }
    return false;
}

} // namespace

bool ParseSizeReply(const char *reply, uint64_t *bytes) {
    if (reply == nullptr || !HasCode(reply, "213") || reply[3] != ' ') return false;
    const char *c = reply + 4;
    while (*c == ' ') ++c;
    if (*c < '0' || *c > '9') return false;
    uint64_t value = 0;
    for (; *c >= '0' && *c <= '9'; ++c) {
        const auto digit = static_cast<uint64_t>(*c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    while (*c == ' ' || *c == '\r' || *c == '\n') ++c;
    if (*c != '\0') return false;
    *bytes = value;
    return true;
}

int FtpListedSize(const DownloadContext &context, const char *remoteName, uint64_t *bytes) {
    char sizeRefusal[kFtpReplySize + 1];
    sizeRefusal[0] = '\0';
    if (AskSize(context, remoteName, bytes, sizeRefusal)) return XFER_OK;
    WIN32_FIND_DATAA listed;
    HINTERNET search =
        sys.FtpFindFirstFileA(context.slots.ftpConnection.load(), remoteName, &listed, INTERNET_FLAG_RELOAD, 0);
    // A listing may leave the connection in ASCII mode.
    context.ftp.typeBinary = false;
    if (search == nullptr) {
        const DWORD error = sys.GetLastError();
        if (error == ERROR_INTERNET_EXTENDED_ERROR) {
            // Only a refusal comes with a reply of its own ("550 ...").
            context.notes.Error(error);
            context.notes.ServerReply();
        } else if (sizeRefusal[0] != '\0') {
            // An empty listing leaves the listing's "226" behind (Wine lists
            // the whole folder and matches the name itself): the server's
            // refusal of SIZE was its only word on the name.
            context.notes.Error(ERROR_INTERNET_EXTENDED_ERROR);
            context.notes.ReplyText(sizeRefusal);
        } else {
            context.notes.Error(error);
        }
        return XFER_E_REMOTE_FILE;
    }
    sys.InternetCloseHandle(search);
    *bytes = (uint64_t{listed.nFileSizeHigh} << 32) | listed.nFileSizeLow;
    return XFER_OK;
}

} // namespace xfer
