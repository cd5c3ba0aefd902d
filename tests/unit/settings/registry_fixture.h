// Writes registry values with the real registry API, and records which
// values the library asks for.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace settings_test {

constexpr char kConnection[] = "SOFTWARE\\Xfer\\Connection";

inline void DeleteKey(const char *subKey) {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, subKey);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, subKey);
}

inline void SetRaw(const char *subKey, const char *name, DWORD type, const void *data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, static_cast<const BYTE *>(data), size));
    RegCloseKey(key);
}

inline void SetNumber(const char *name, DWORD value) { SetRaw(kConnection, name, REG_DWORD, &value, sizeof value); }

inline void SetText(const char *name, const std::string &value) {
    SetRaw(kConnection, name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

inline void DeleteValue(const char *name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kConnection, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    RegDeleteValueA(key, name);
    RegCloseKey(key);
}

// Raw bytes of a value, empty when it is missing.
inline std::vector<BYTE> ReadRaw(const char *name, DWORD *type) {
    std::vector<BYTE> data(16384);
    DWORD size = static_cast<DWORD>(data.size());
    HKEY key = nullptr;
    *type = REG_NONE;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kConnection, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    const LONG result = RegQueryValueExA(key, name, nullptr, type, data.data(), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return {};
    data.resize(size);
    return data;
}

// Every test starts and ends without the connection key, so that other test
// programs see the defaults.
class ConnectionKeyTest : public testing::Test {
protected:
    void SetUp() override { DeleteKey(kConnection); }
    void TearDown() override { DeleteKey(kConnection); }
};

// The value names that RegQueryValueExA was asked for, through the table.
inline std::vector<std::string> &QueriedNames() {
    static std::vector<std::string> names;
    return names;
}

inline LONG WINAPI RecordingQuery(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                  LPDWORD size) {
    QueriedNames().push_back(name != nullptr ? name : "");
    return RegQueryValueExA(key, name, reserved, type, data, size);
}

inline bool WasQueried(const std::string &name) {
    for (const std::string &queried : QueriedNames())
        if (queried == name) return true;
    return false;
}

} // namespace settings_test
