/*
 * Sets up, reads and removes the registry values the tests run with, and records which values get
 * queried. The option setters of both namespaces work on the same subkey, kConnection, the user
 * ones under HKEY_CURRENT_USER, and end in SetRawEither, which creates the key when needed and
 * reports a failure to the running test. Passwords are sealed with DPAPI on the way. The query
 * record is one list shared by the whole process, and nothing here empties it.
 */
#include "support/registry.h"

#include <wincrypt.h>

namespace xfer::test {

namespace {

const char *RootName(HKEY root) { return root == HKEY_CURRENT_USER ? "HKCU\\" : "HKLM\\"; }

// A password sealed with DPAPI, stored as the ProxyPassword value.
bool StoreSealed(HKEY root, const std::string &password, DWORD scope) {
    // CryptProtectData takes a non-const pointer but only reads its input. The terminator is not
    // sealed: "abc" goes in as 3 bytes.
    DATA_BLOB plain = {static_cast<DWORD>(password.size()), reinterpret_cast<BYTE *>(const_cast<char *>(password.data()))};
    DATA_BLOB sealed = {};
    if (!CryptProtectData(&plain, L"", nullptr, nullptr, nullptr, scope | CRYPTPROTECT_UI_FORBIDDEN, &sealed))
        return false;
    bool ok = SetRaw(kConnection, XFER_VALUE_PROXY_PASSWORD, REG_BINARY, sealed.pbData, sealed.cbData, root);
    // DPAPI allocates the sealed bytes with LocalAlloc, so they are freed here, once the registry
    // has its copy.
    LocalFree(sealed.pbData);
    return ok;
}

} // namespace

void DeleteKey(const char *subKey, HKEY root) {
    // RegDeleteKeyA refuses a key that still has subkeys, so the tree goes first. Results are
    // ignored: a missing key is no failure.
    RegDeleteTreeA(root, subKey);
    RegDeleteKeyA(root, subKey);
}

namespace {

bool SetRawEither(const char *subKey, const char *name, DWORD type, const void *data, DWORD size, HKEY root,
                  bool wide) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExA(root, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
        wchar_t wideName[256] = {};
        MultiByteToWideChar(CP_ACP, 0, name, -1, wideName, 256);
        // Only the name is widened here. The data goes in as given, so a string for the wide call
        // must already be UTF-16, with its size in bytes; the narrow call converts string types
        // from the code page.
        status = wide ? RegSetValueExW(key, wideName, 0, type, static_cast<const BYTE *>(data), size)
                      : RegSetValueExA(key, name, 0, type, static_cast<const BYTE *>(data), size);
        RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS) {
        // FAIL() returns without a value, which a bool function cannot do; the lambda gives it a
        // void one.
        [&] { FAIL() << "cannot set " << RootName(root) << subKey << "\\" << name << ": error " << status; }();
        return false;
    }
    return true;
}

} // namespace

bool SetRaw(const char *subKey, const char *name, DWORD type, const void *data, DWORD size, HKEY root) {
    return SetRawEither(subKey, name, type, data, size, root, false);
}

bool SetRawW(const char *subKey, const char *name, DWORD type, const void *data, DWORD size, HKEY root) {
    return SetRawEither(subKey, name, type, data, size, root, true);
}

void DeleteValue(const char *subKey, const char *name, HKEY root) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    RegDeleteValueA(key, name);
    RegCloseKey(key);
}

std::vector<BYTE> ReadRaw(const char *subKey, const char *name, DWORD *type, HKEY root) {
    // A value over 16384 bytes comes back empty, as a missing one does.
    std::vector<BYTE> data(16384);
    DWORD size = static_cast<DWORD>(data.size());
    HKEY key = nullptr;
    *type = REG_NONE;
    if (RegOpenKeyExA(root, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    const LONG result = RegQueryValueExA(key, name, nullptr, type, data.data(), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return {};
    data.resize(size);
    return data;
}

namespace connection_options {

void Reset() {
    DeleteKey(kConnection);
    DeleteKey(kConnection, HKEY_CURRENT_USER);
}

bool SetNumber(const char *name, DWORD value) { return SetRaw(kConnection, name, REG_DWORD, &value, sizeof value); }

bool SetText(const char *name, const std::string &value) {
    // The stored size includes the terminator: "abc" takes 4 bytes.
    return SetRaw(kConnection, name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

bool SetProxyPassword(const std::string &password) {
    return StoreSealed(HKEY_LOCAL_MACHINE, password, CRYPTPROTECT_LOCAL_MACHINE);
}

std::string Dump() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kConnection, 0, KEY_READ, &key) != ERROR_SUCCESS) return "(no key)";
    std::string out;
    for (DWORD index = 0;; ++index) {
        char name[256];
        // Both sizes are overwritten by each call, so they start afresh for each value.
        DWORD nameSize = sizeof name, type = 0;
        BYTE data[1024];
        DWORD dataSize = sizeof data;
        if (RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
        out += std::string(out.empty() ? "" : " ") + name + "=";
        if (type == REG_DWORD) out += std::to_string(*reinterpret_cast<DWORD *>(data));
        else if (type == REG_SZ) out += "\"" + std::string(reinterpret_cast<char *>(data)) + "\"";
        else out += "(" + std::to_string(dataSize) + " bytes)";
    }
    RegCloseKey(key);
    return out.empty() ? "(empty key)" : out;
}

} // namespace connection_options

namespace user_options {

bool SetNumber(const char *name, DWORD value) {
    return SetRaw(kConnection, name, REG_DWORD, &value, sizeof value, HKEY_CURRENT_USER);
}

bool SetText(const char *name, const std::string &value) {
    return SetRaw(kConnection, name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1), HKEY_CURRENT_USER);
}

// Scope 0 ties the sealed bytes to the current user, where the machine scope lets any account on
// this computer unseal them.
bool SetProxyPassword(const std::string &password) { return StoreSealed(HKEY_CURRENT_USER, password, 0); }

} // namespace user_options

std::vector<std::string> &QueriedNames() {
    static std::vector<std::string> names;
    return names;
}

LONG WINAPI RecordingQuery(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
    // Recorded before the query, so values that don't exist count too. A null name, the key's
    // default value, is kept as "".
    QueriedNames().push_back(name != nullptr ? name : "");
    return RegQueryValueExA(key, name, reserved, type, data, size);
}

// The comparison is case-sensitive, though the registry's own lookup is not.
bool WasQueried(const std::string &name) {
    for (const std::string &queried : QueriedNames())
        if (queried == name) return true;
    return false;
}

} // namespace xfer::test
