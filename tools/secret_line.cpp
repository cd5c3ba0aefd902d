#include "secret_line.h"

#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

LineResult ReadSecretLine(HANDLE in, char *out, DWORD outSize) {
    if (outSize == 0) return LineResult::TooLong;
    DWORD length = 0;
    bool tooLong = false;
    // A CR that found no room is harmless if it turns out to be the line end.
    bool pendingCr = false;
    for (;;) {
        char byte = 0;
        DWORD got = 0;
        if (!sys.ReadFile(in, &byte, 1, &got, nullptr)) {
            // A pipe whose writer has closed ends the line like end of file.
            if (sys.GetLastError() == ERROR_BROKEN_PIPE) break;
            SecureZeroMemory(out, outSize);
            return LineResult::ReadFailed;
        }
        if (got == 0 || byte == '\n') break;
        if (pendingCr) tooLong = true;
        pendingCr = false;
        if (length + 1 < outSize) {
            out[length++] = byte;
        } else if (byte == '\r') {
            pendingCr = true;
        } else {
            tooLong = true;
        }
    }
    if (length > 0 && out[length - 1] == '\r') --length;
    out[length] = '\0';
    if (tooLong) {
        SecureZeroMemory(out, outSize);
        return LineResult::TooLong;
    }
    return length == 0 ? LineResult::Empty : LineResult::Ok;
}

} // namespace xfer
