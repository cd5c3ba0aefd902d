// Registry values for tests, written and read with the real registry API:
// the connection keys the library reads its options from (machine-wide
// under HKEY_LOCAL_MACHINE, per-user under HKEY_CURRENT_USER), and scratch
// keys of a test's own (under HKEY_LOCAL_MACHINE).
#pragma once

#include <windows.h>

#include "xfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xfer::test {

constexpr char kConnection[] = XFER_CONNECTION_KEY;

// Each under HKEY_LOCAL_MACHINE unless `root` says otherwise.
// Removes the key with everything below it.
void DeleteKey(const char *subKey, HKEY root = HKEY_LOCAL_MACHINE);
// Creates the key when it is missing; a failure fails the test (fatally) and
// gives false.
bool SetRaw(const char *subKey, const char *name, DWORD type, const void *data, DWORD size,
            HKEY root = HKEY_LOCAL_MACHINE);
// The same with the UTF-16 setter: data is stored as given.
bool SetRawW(const char *subKey, const char *name, DWORD type, const void *data, DWORD size,
             HKEY root = HKEY_LOCAL_MACHINE);
void DeleteValue(const char *subKey, const char *name, HKEY root = HKEY_LOCAL_MACHINE);
// Raw bytes of a value, empty when it is missing (`type` then REG_NONE).
std::vector<BYTE> ReadRaw(const char *subKey, const char *name, DWORD *type, HKEY root = HKEY_LOCAL_MACHINE);

// The connection options under HKLM\SOFTWARE\Xfer\Connection.
namespace connection_options {
void Reset();  // deletes the key and every value in it, and the per-user key too
bool SetNumber(const char *name, DWORD value);
bool SetText(const char *name, const std::string &value);
// Stored as the library expects it: a DPAPI blob of machine scope.
bool SetProxyPassword(const std::string &password);
inline void DeleteValue(const char *name) { test::DeleteValue(kConnection, name); }
inline std::vector<BYTE> ReadRaw(const char *name, DWORD *type) { return test::ReadRaw(kConnection, name, type); }
// "FtpMode=0 FtpPort=2121 ..." as the key holds them now, for failure output.
std::string Dump();
} // namespace connection_options

// The per-user connection options under HKCU\Software\Xfer\Connection,
// which the library prefers to the machine-wide ones, value by value.
namespace user_options {
bool SetNumber(const char *name, DWORD value);
bool SetText(const char *name, const std::string &value);
// A DPAPI blob of user scope, as `xfercfg proxy-password --user` stores it.
bool SetProxyPassword(const std::string &password);
inline void DeleteValue(const char *name) { test::DeleteValue(kConnection, name, HKEY_CURRENT_USER); }
inline std::vector<BYTE> ReadRaw(const char *name, DWORD *type) {
    return test::ReadRaw(kConnection, name, type, HKEY_CURRENT_USER);
}
} // namespace user_options

// Every test starts and ends without either connection key, so that other
// test programs see the defaults.
class ConnectionKeyTest : public testing::Test {
protected:
    void SetUp() override { connection_options::Reset(); }
    void TearDown() override { connection_options::Reset(); }
};

// The value names that RegQueryValueExA was asked for through the call table
// while RecordingQuery stood in for it.
std::vector<std::string> &QueriedNames();
LONG WINAPI RecordingQuery(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
bool WasQueried(const std::string &name);

} // namespace xfer::test
