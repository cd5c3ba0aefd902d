// One registry key, opened (or created) under a root and closed with the
// object. Every call's result is kept in keyStatus.
#pragma once

#include <windows.h>

namespace xfer {

class RegistryKey {
public:
    // Copies subKey; opens (or creates) it at once when openNow is non-zero.
    RegistryKey(HKEY root, const char *subKey, int openNow);
    ~RegistryKey();
    RegistryKey(const RegistryKey &) = delete;
    RegistryKey &operator=(const RegistryKey &) = delete;

    LONG OpenKey();
    LONG OpenOrCreateKey();
    // A REG_SZ value into buffer; *size: capacity in, bytes stored out. Any
    // failure leaves the empty text; a value that does not fit (terminator
    // included) or is not REG_SZ gives ERROR_BAD_ARGUMENTS.
    LONG QueryString(const char *valueName, char *buffer, DWORD *size);
    // A REG_DWORD value; anything else, a missing value included, gives
    // ERROR_BAD_ARGUMENTS. Use *number only when the result is 0.
    LONG QueryNumber(const char *valueName, DWORD *number);
    // A REG_BINARY value; *size: capacity in, bytes stored out. With a null
    // buffer only the stored size is reported. Other types give
    // ERROR_BAD_ARGUMENTS, and so does a value larger than the capacity.
    LONG QueryBinary(const char *valueName, BYTE *buffer, DWORD *size);
    // Writes a REG_BINARY value (the settings tool's only write).
    LONG SetBinary(const char *valueName, const BYTE *data, DWORD size);

    char *subKeyName;
    HKEY keyHandle;
    HKEY rootKey;
    LONG keyStatus;
    int wasCreated;
};

} // namespace xfer
