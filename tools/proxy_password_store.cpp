#include "proxy_password_store.h"

#include <wincrypt.h>

#include "config/registry_key.h"
#include "config/registry_names.h"
#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

namespace {

const wchar_t kBlobDescription[] = L"Xfer proxy password";

} // namespace

DWORD StoreProxyPassword(const char *text, PasswordScope scope) {
    DATA_BLOB plain;
    plain.cbData = static_cast<DWORD>(sys.lstrlenA(text));
    plain.pbData = reinterpret_cast<BYTE *>(const_cast<char *>(text));
    DATA_BLOB sealed = {0, nullptr};
    // Machine scope: the library runs inside whatever host loads it, under
    // whichever account that is. The per-user key is read only by that
    // user's hosts, so its blob is that user's alone.
    const bool user = scope == PasswordScope::User;
    const DWORD flags = (user ? 0 : CRYPTPROTECT_LOCAL_MACHINE) | CRYPTPROTECT_UI_FORBIDDEN;
    if (!sys.CryptProtectData(&plain, kBlobDescription, nullptr, nullptr, nullptr, flags, &sealed)) {
        const DWORD error = sys.GetLastError();
        return error != 0 ? error : static_cast<DWORD>(ERROR_ENCRYPTION_FAILED);
    }
    RegistryKey key(user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, kConnectionSubKey, 1);
    DWORD result = static_cast<DWORD>(key.keyStatus);
    if (result == ERROR_SUCCESS)
        result = static_cast<DWORD>(key.SetBinary(XFER_VALUE_PROXY_PASSWORD, sealed.pbData, sealed.cbData));
    sys.LocalFree(sealed.pbData);
    return result;
}

} // namespace xfer
