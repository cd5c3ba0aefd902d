#include "transfer/ftp_utf8.h"

#include <windows.h>
#include <wininet.h>

#include "platform/heap.h"
#include "platform/sys_calls.h"
#include "transfer/download_context.h"
#include "transfer/ftp_reply.h"
#include "xfer.h"

namespace xfer {

using platform::sys;

namespace {

constexpr char kUtf8Command[] = "OPTS UTF8 ON";

bool IsAscii(const wchar_t *name) {
    for (; *name != L'\0'; ++name) {
        if (*name >= 0x80) return false;
    }
    return true;
}

// Whether the code page gives these bytes back unchanged when the platform
// widens them and narrows them again on the way to the wire. A double-byte
// code page does not, even where the bytes happen to pair up.
bool CodePageKeeps(const char *bytes, int length) {
    CPINFO page;
    if (!sys.GetCPInfo(CP_ACP, &page) || page.MaxCharSize != 1) return false;
    const int wideLength = sys.MultiByteToWideChar(CP_ACP, 0, bytes, length, nullptr, 0);
    if (wideLength <= 0) return false;
    platform::Owned<platform::HeapPolicy<wchar_t>> wide(
        static_cast<wchar_t *>(platform::HeapNew(static_cast<size_t>(wideLength) * sizeof(wchar_t))));
    if (!wide) return false;
    if (sys.MultiByteToWideChar(CP_ACP, 0, bytes, length, wide.get(), wideLength) != wideLength) return false;
    const int backLength = sys.WideCharToMultiByte(CP_ACP, 0, wide.get(), wideLength, nullptr, 0, nullptr, nullptr);
    if (backLength != length) return false;
    platform::Owned<platform::HeapPolicy<char>> back(static_cast<char *>(platform::HeapNew(static_cast<size_t>(length))));
    if (!back) return false;
    BOOL defaulted = FALSE;
    if (sys.WideCharToMultiByte(CP_ACP, 0, wide.get(), wideLength, back.get(), length, nullptr, &defaulted) != length ||
        defaulted) {
        return false;
    }
    for (int i = 0; i < length; ++i) {
        if (back.get()[i] != bytes[i]) return false;
    }
    return true;
}

// Asks once per connection. XFER_OK with `*agreed`, or XFER_E_NO_CONNECTION
// when no reply came (the connection is gone, not the server's answer).
int AskForUtf8(const DownloadContext &context, bool *agreed) {
    if (context.ftp.utf8 == FtpUtf8::Unasked) {
        const BOOL sent =
            sys.FtpCommandA(context.slots.ftpConnection.load(), FALSE, FTP_TRANSFER_TYPE_BINARY, kUtf8Command, 0, nullptr);
        if (!sent && sys.GetLastError() != ERROR_INTERNET_EXTENDED_ERROR) {
            context.notes.Error(sys.GetLastError());
            return XFER_E_NO_CONNECTION;
        }
        char reply[kFtpReplySize + 1];
        LastFtpReply(reply);
        // Only a 2xx is an agreement; the platform takes a 3xx for success too.
        context.ftp.utf8 = sent && reply[0] == '2' ? FtpUtf8::On : FtpUtf8::Refused;
    }
    *agreed = context.ftp.utf8 == FtpUtf8::On;
    return XFER_OK;
}

} // namespace

int FtpWireName(const DownloadContext &context, const wchar_t *name, const char *codePageName,
                platform::Owned<platform::HeapPolicy<char>> &utf8, const char **wire) {
    *wire = codePageName;
    if (IsAscii(name)) return XFER_OK;
    // Nothing is asked of the server for a name that could not reach it:
    // unpaired surrogates have no UTF-8, and a double-byte code page would
    // turn the bytes into other characters on the way.
    const int bytes = sys.WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return XFER_E_LOCAL_DIR;
    utf8.reset(static_cast<char *>(platform::HeapNew(static_cast<size_t>(bytes))));
    if (!utf8) return XFER_E_QUEUE_MEMORY;
    if (sys.WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, -1, utf8.get(), bytes, nullptr, nullptr) != bytes) {
        return XFER_E_LOCAL_DIR;
    }
    if (!CodePageKeeps(utf8.get(), bytes - 1)) return XFER_E_LOCAL_DIR;
    bool agreed = false;
    const int asked = AskForUtf8(context, &agreed);
    if (asked != XFER_OK) return asked;
    if (!agreed) return XFER_E_LOCAL_DIR;
    *wire = utf8.get();
    return XFER_OK;
}

} // namespace xfer
