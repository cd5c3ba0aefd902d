#include "engine/proxy_secret.h"

#include <wincrypt.h>

#include "config/registry_key.h"
#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

const char kConnectionSubKey[] = "SOFTWARE\\Xfer\\Connection";
const char kProxyPasswordValue[] = "ProxyPassword";

namespace {

const wchar_t kBlobDescription[] = L"Xfer proxy password";

} // namespace

DWORD StoreProxyPassword(const char *text) {
    DATA_BLOB plain;
    plain.cbData = static_cast<DWORD>(sys.lstrlenA(text));
    plain.pbData = reinterpret_cast<BYTE *>(const_cast<char *>(text));
    DATA_BLOB sealed = {0, nullptr};
    // Machine scope: the library runs inside whatever host loads it, under
    // whichever account that is.
    if (!sys.CryptProtectData(&plain, kBlobDescription, nullptr, nullptr, nullptr,
                              CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &sealed)) {
        const DWORD error = sys.GetLastError();
        return error != 0 ? error : static_cast<DWORD>(ERROR_ENCRYPTION_FAILED);
    }
    RegistryKey key(HKEY_LOCAL_MACHINE, kConnectionSubKey, 1);
    DWORD result = static_cast<DWORD>(key.keyStatus);
    if (result == ERROR_SUCCESS) result = static_cast<DWORD>(key.SetBinary(kProxyPasswordValue, sealed.pbData, sealed.cbData));
    sys.LocalFree(sealed.pbData);
    return result;
}

bool UnprotectProxyPassword(const BYTE *blob, DWORD blobSize, char *out, DWORD outSize) {
    if (outSize == 0) return false;
    out[0] = '\0';
    if (blob == nullptr || blobSize == 0) return false;
    DATA_BLOB sealed;
    sealed.cbData = blobSize;
    sealed.pbData = const_cast<BYTE *>(blob);
    DATA_BLOB plain = {0, nullptr};
    if (!sys.CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain))
        return false;
    // Strictly less keeps room for the terminator: with outSize 256, 255 bytes pass and 256 fail.
    bool usable = plain.pbData != nullptr && plain.cbData > 0 && plain.cbData < outSize;
    for (DWORD i = 0; usable && i < plain.cbData; ++i) usable = plain.pbData[i] != 0;
    if (usable) {
        CopyMemory(out, plain.pbData, plain.cbData);
        out[plain.cbData] = '\0';
    }
    // Reached for rejected text too, so that it is wiped as well.
    if (plain.pbData != nullptr) {
        SecureZeroMemory(plain.pbData, plain.cbData);
        sys.LocalFree(plain.pbData);
    }
    return usable;
}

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
