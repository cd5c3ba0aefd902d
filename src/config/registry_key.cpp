/*
 * Holds one registry key by root and name, opens or creates it, and reads or writes values through
 * the handle. A null handle means that no key is open, and the value methods then return
 * ERROR_INVALID_HANDLE without calling the registry. The outcome of the latest operation is kept
 * in a status field as well as returned, which is how a failure inside the constructor stays on
 * record. The object owns both the handle and its copy of the name, and releases them when
 * destroyed.
 */
#include "config/registry_key.h"

#include "platform/heap.h"
#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

RegistryKey::RegistryKey(HKEY root, const char *subKey, int openNow)
    : subKeyName(nullptr), keyHandle(nullptr), rootKey(root), keyStatus(ERROR_SUCCESS), wasCreated(0) {
    const int length = sys.lstrlenA(subKey);
    subKeyName = static_cast<char *>(platform::HeapNew(static_cast<size_t>(length) + 1));
    if (subKeyName != nullptr) sys.lstrcpyA(subKeyName, subKey);
    if (openNow) OpenOrCreateKey();
}

RegistryKey::~RegistryKey() {
    if (keyHandle != nullptr) sys.RegCloseKey(keyHandle);
    platform::HeapDelete(subKeyName);
}

LONG RegistryKey::OpenKey() {
    // Without its copied name the object could only open the wrong key.
    if (subKeyName == nullptr) return keyStatus = ERROR_NOT_ENOUGH_MEMORY;
    // The old handle is closed first, so reopening does not leak it, and a failed reopen leaves
    // the object closed rather than on the earlier key.
    if (keyHandle != nullptr) {
        sys.RegCloseKey(keyHandle);
        keyHandle = nullptr;
    }
    HKEY opened = nullptr;
    keyStatus = sys.RegOpenKeyA(rootKey, subKeyName, &opened);
    if (keyStatus == ERROR_SUCCESS) keyHandle = opened;
    return keyStatus;
}

// Any failure to open leads to an attempt to create, not just a missing key. Without a copied name
// the attempt is skipped and ERROR_NOT_ENOUGH_MEMORY stands.
LONG RegistryKey::OpenOrCreateKey() {
    const LONG opened = OpenKey();
    wasCreated = opened != ERROR_SUCCESS ? 1 : 0;
    if (opened != ERROR_SUCCESS && subKeyName != nullptr) {
        HKEY created = nullptr;
        keyStatus = sys.RegCreateKeyA(rootKey, subKeyName, &created);
        if (keyStatus == ERROR_SUCCESS) keyHandle = created;
    }
    return keyStatus;
}

// The first query asks only for type and length. The length must be below the buffer size, leaving
// room for a terminator: 10 stored bytes are refused for a 10-byte buffer. On success size becomes
// the byte count read, including any stored terminator.
LONG RegistryKey::QueryString(const char *valueName, char *buffer, DWORD *size) {
    buffer[0] = '\0';
    if (keyHandle == nullptr) return keyStatus = ERROR_INVALID_HANDLE;
    DWORD type = REG_NONE;
    DWORD stored = 0;
    keyStatus = sys.RegQueryValueExA(keyHandle, valueName, nullptr, &type, nullptr, &stored);
    if (keyStatus != ERROR_SUCCESS) return keyStatus;
    if (stored < *size && type == REG_SZ) {
        DWORD got = *size;
        keyStatus = sys.RegQueryValueExA(keyHandle, valueName, nullptr, &type,
                                         reinterpret_cast<BYTE *>(buffer), &got);
        // The value may have changed between the two calls; and one stored
        // without its terminator must still read as a bounded text.
        if (keyStatus == ERROR_SUCCESS && type != REG_SZ) keyStatus = ERROR_BAD_ARGUMENTS;
        // A value that grew to fill the buffer exactly passes only if its last byte is zero, since
        // no room is left to add one.
        if (keyStatus == ERROR_SUCCESS && got >= *size && (got == 0 || buffer[got - 1] != '\0'))
            keyStatus = ERROR_BAD_ARGUMENTS;
        if (keyStatus == ERROR_SUCCESS) {
            if (got < *size) buffer[got] = '\0';
            *size = got;
        } else {
            buffer[0] = '\0';
        }
    } else {
        keyStatus = ERROR_BAD_ARGUMENTS;
    }
    return keyStatus;
}

// The number counts only when ERROR_SUCCESS is returned, as a short value of another type may be
// copied before its type is checked.
LONG RegistryKey::QueryNumber(const char *valueName, DWORD *number) {
    if (keyHandle == nullptr) return keyStatus = ERROR_INVALID_HANDLE;
    DWORD type = REG_NONE;
    DWORD size = sizeof(DWORD);
    keyStatus = sys.RegQueryValueExA(keyHandle, valueName, nullptr, &type, reinterpret_cast<BYTE *>(number), &size);
    if (type != REG_DWORD) keyStatus = ERROR_BAD_ARGUMENTS;
    return keyStatus;
}

// A null buffer asks for the length alone. Binary data needs no terminator, so 16 bytes fit a
// 16-byte buffer, unlike in QueryString.
LONG RegistryKey::QueryBinary(const char *valueName, BYTE *buffer, DWORD *size) {
    if (keyHandle == nullptr) return keyStatus = ERROR_INVALID_HANDLE;
    DWORD type = REG_NONE;
    DWORD stored = 0;
    keyStatus = sys.RegQueryValueExA(keyHandle, valueName, nullptr, &type, nullptr, &stored);
    if (keyStatus != ERROR_SUCCESS) return keyStatus;
    if (type != REG_BINARY) return keyStatus = ERROR_BAD_ARGUMENTS;
    if (buffer == nullptr) {
        *size = stored;
        return keyStatus;
    }
    if (stored > *size) return keyStatus = ERROR_BAD_ARGUMENTS;
    DWORD got = *size;
    keyStatus = sys.RegQueryValueExA(keyHandle, valueName, nullptr, &type, buffer, &got);
    if (keyStatus == ERROR_SUCCESS && type != REG_BINARY) keyStatus = ERROR_BAD_ARGUMENTS;
    if (keyStatus == ERROR_SUCCESS) *size = got;
    return keyStatus;
}

LONG RegistryKey::SetBinary(const char *valueName, const BYTE *data, DWORD size) {
    if (keyHandle == nullptr) return keyStatus = ERROR_INVALID_HANDLE;
    keyStatus = sys.RegSetValueExA(keyHandle, valueName, 0, REG_BINARY, data, size);
    return keyStatus;
}

} // namespace xfer
