#include "config/proxy_secret.h"

#include <wincrypt.h>

#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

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
    bool usable = plain.pbData != nullptr && plain.cbData > 0 && plain.cbData < outSize;
    for (DWORD i = 0; usable && i < plain.cbData; ++i) usable = plain.pbData[i] != 0;
    if (usable) {
        CopyMemory(out, plain.pbData, plain.cbData);
        out[plain.cbData] = '\0';
    }
    if (plain.pbData != nullptr) {
        SecureZeroMemory(plain.pbData, plain.cbData);
        sys.LocalFree(plain.pbData);
    }
    return usable;
}

} // namespace xfer
