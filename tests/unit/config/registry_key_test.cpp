/*
 * Checks RegistryKey against a scratch key in the real registry: opening and creating, the
 * recorded status, and the typed queries with their size limits. The fixture removes the key
 * before each test and its parent afterwards, so a test starts without the key and creates it
 * through SetRaw or through RegistryKey itself. Failures and odd values that the registry would
 * not readily produce come from replaced system calls, which are undone when their SysOverride
 * goes out of scope.
 */
#include "config/registry_key.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sys_calls.h"
#include "support/registry.h"

namespace {

using xfer::test::DeleteKey;
using xfer::test::SetRaw;
using xfer::RegistryKey;
using xfer::platform::SysCalls;
using xfer::platform::SysOverride;

constexpr char kScratchParent[] = "SOFTWARE\\XferTest";
constexpr char kScratch[] = "SOFTWARE\\XferTest\\RegistryKey";

class RegistryKeyTest : public testing::Test {
protected:
    void SetUp() override { DeleteKey(kScratch); }
    void TearDown() override { DeleteKey(kScratchParent); }
    // Stores the terminator as part of the value, so a text of seven characters takes eight bytes.
    // The bounds in QueryStringBounds depend on that.
    void PutText(const char *name, const std::string &text, DWORD type = REG_SZ) {
        SetRaw(kScratch, name, type, text.c_str(), static_cast<DWORD>(text.size() + 1));
    }
};

// Shared by the counting close and the counting open, so a test sets it to zero first and replaces
// only one of the two.
int g_calls = 0;
LONG WINAPI CountingClose(HKEY key) {
    ++g_calls;
    return RegCloseKey(key);
}
LONG WINAPI CountingOpen(HKEY root, LPCSTR subKey, PHKEY out) {
    ++g_calls;
    return RegOpenKeyA(root, subKey, out);
}
LONG WINAPI DeniedOpen(HKEY, LPCSTR, PHKEY) { return ERROR_ACCESS_DENIED; }
// Returns another error than DeniedOpen, so a test can tell which of the two calls set the status.
LONG WINAPI DeniedCreate(HKEY, LPCSTR, PHKEY) { return ERROR_WRITE_PROTECT; }
LPVOID WINAPI NoMemory(HANDLE, DWORD, SIZE_T) { return nullptr; }

TEST_F(RegistryKeyTest, OpenOrCreateCreatesAMissingKey) {
    // With 1 as the last argument the constructor itself opens or creates the key, so the status
    // is valid at once. With 0 it opens nothing until OpenKey is called.
    RegistryKey key(HKEY_LOCAL_MACHINE, kScratch, 1);
    EXPECT_EQ(0, key.keyStatus);
    EXPECT_EQ(1, key.wasCreated);
    EXPECT_NE(nullptr, key.keyHandle);
    EXPECT_STREQ(kScratch, key.subKeyName);

    RegistryKey again(HKEY_LOCAL_MACHINE, kScratch, 1);
    EXPECT_EQ(0, again.keyStatus);
    EXPECT_EQ(0, again.wasCreated);
}

TEST_F(RegistryKeyTest, OpenOfAMissingKeyFailsAndCreatesNothing) {
    {
        RegistryKey key(HKEY_LOCAL_MACHINE, kScratch, 0);
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.OpenKey());
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.keyStatus);
        EXPECT_EQ(nullptr, key.keyHandle);
        char text[8] = "x";
        DWORD size = sizeof text;
        DWORD number = 7;
        // Queries on a key that is not open fail, but treat their outputs differently: the text is
        // emptied, while the number keeps the value it had.
        EXPECT_NE(0, key.QueryString("v", text, &size));
        EXPECT_STREQ("", text);
        EXPECT_NE(0, key.QueryNumber("v", &number));
        EXPECT_EQ(7u, number);
    }
    // Asks the registry directly, after the object is gone, whether the failed open left a key
    // behind.
    HKEY probe = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyA(HKEY_LOCAL_MACHINE, kScratch, &probe));
}

TEST_F(RegistryKeyTest, WhenOpenAndCreateFailTheCreationErrorStays) {
    SysOverride open(&SysCalls::RegOpenKeyA, &DeniedOpen);
    SysOverride create(&SysCalls::RegCreateKeyA, &DeniedCreate);
    RegistryKey key(HKEY_LOCAL_MACHINE, kScratch, 1);
    EXPECT_EQ(ERROR_WRITE_PROTECT, key.keyStatus);
    // wasCreated is set although the creation failed. It says that the open did not succeed and
    // creation was tried, so it means a new key only together with a status of 0.
    EXPECT_EQ(1, key.wasCreated);
    EXPECT_EQ(nullptr, key.keyHandle);
}

TEST_F(RegistryKeyTest, AnUnopenedKeyMakesNoCallInItsDestructor) {
    g_calls = 0;
    SysOverride close(&SysCalls::RegCloseKey, &CountingClose);
    { RegistryKey key(HKEY_LOCAL_MACHINE, kScratch, 0); }
    EXPECT_EQ(0, g_calls);
    { RegistryKey key(HKEY_LOCAL_MACHINE, kScratch, 1); }
    EXPECT_EQ(1, g_calls);
}

// Both replacements must stand before the object is built, because the constructor is where the
// name is copied. OpenKey then reports the lack of memory without reaching the registry, as the
// count of zero shows.
TEST_F(RegistryKeyTest, WithoutACopyOfTheNameNothingIsOpened) {
    g_calls = 0;
    SysOverride open(&SysCalls::RegOpenKeyA, &CountingOpen);
    SysOverride heap(&SysCalls::HeapAlloc, &NoMemory);
    RegistryKey key(HKEY_LOCAL_MACHINE, kScratch, 0);
    EXPECT_EQ(nullptr, key.subKeyName);
    EXPECT_EQ(ERROR_NOT_ENOUGH_MEMORY, key.OpenKey());
    EXPECT_EQ(0, g_calls);
}

// The capacity must be larger than the stored size, not just equal to it: the eight bytes of
// "1234567" are refused with a capacity of 8 and read with 9. Success sets the size to the stored
// bytes, terminator included; each failure here leaves it as passed in and empties the text. Of
// the types tried only REG_SZ is accepted, so an expandable text is refused rather than returned
// unexpanded.
TEST_F(RegistryKeyTest, QueryStringBounds) {
    PutText("seven", "1234567");  // 8 bytes stored
    PutText("expand", "%TEMP%", REG_EXPAND_SZ);
    const DWORD four = 4;
    SetRaw(kScratch, "number", REG_DWORD, &four, sizeof four);
    RegistryKey key(HKEY_LOCAL_MACHINE, kScratch, 0);
    ASSERT_EQ(0, key.OpenKey());

    struct Case {
        const char *name;
        DWORD capacity;
        LONG result;
        const char *text;
        DWORD size;  // *size afterwards
    } cases[] = {
        {"seven", 9, 0, "1234567", 8},
        {"seven", 8, ERROR_BAD_ARGUMENTS, "", 8},  // stored size equals the capacity
        {"missing", 9, ERROR_FILE_NOT_FOUND, "", 9},
        {"expand", 64, ERROR_BAD_ARGUMENTS, "", 64},
        {"number", 64, ERROR_BAD_ARGUMENTS, "", 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[72];
        memset(buffer, 'z', sizeof buffer);
        DWORD size = c.capacity;
        EXPECT_EQ(c.result, key.QueryString(c.name, buffer, &size));
        EXPECT_EQ(c.result, key.keyStatus);
        EXPECT_STREQ(c.text, buffer);
        EXPECT_EQ(c.size, size);
        // The largest capacity is 64 and the buffer has 72 bytes, so this index stays inside it in
        // each case.
        EXPECT_EQ('z', buffer[c.capacity]);  // nothing past the capacity
    }
}

// A REG_SZ value of three bytes without a terminator, as the platform may
// hand it out.
LONG WINAPI UnterminatedQuery(HKEY, LPCSTR, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    *type = REG_SZ;
    // A null buffer asks only for the type and size, so the call must succeed without copying.
    if (data != nullptr) {
        if (*size < 3) return ERROR_MORE_DATA;
        memcpy(data, "abc", 3);
    }
    *size = 3;
    return ERROR_SUCCESS;
}

// The added terminator needs a byte of its own: three stored bytes fit a capacity of 4, while 3 is
// refused instead of returning "ab" or writing past the end.
TEST_F(RegistryKeyTest, QueryStringTerminatesAValueStoredWithoutTerminator) {
    RegistryKey key(HKEY_LOCAL_MACHINE, kScratch, 1);
    ASSERT_EQ(0, key.keyStatus);
    SysOverride query(&SysCalls::RegQueryValueExA, &UnterminatedQuery);
    struct Case {
        DWORD capacity;
        LONG result;
        const char *text;
    } cases[] = {{4, 0, "abc"}, {3, ERROR_BAD_ARGUMENTS, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.capacity);
        char buffer[8];
        memset(buffer, 'z', sizeof buffer);
        DWORD size = c.capacity;
        EXPECT_EQ(c.result, key.QueryString("bare", buffer, &size));
        EXPECT_STREQ(c.text, buffer);
        EXPECT_EQ('z', buffer[c.capacity]);
    }
}

// The type decides, not the size: four bytes of REG_BINARY are refused although they would fill a
// DWORD. A missing value also gives ERROR_BAD_ARGUMENTS here, whereas QueryString and QueryBinary
// report ERROR_FILE_NOT_FOUND, so callers cannot tell a missing number from one of the wrong type.
TEST_F(RegistryKeyTest, QueryNumberTypes) {
    const DWORD value = 0x12345678;
    const BYTE four[4] = {1, 2, 3, 4};
    SetRaw(kScratch, "dword", REG_DWORD, &value, sizeof value);
    SetRaw(kScratch, "binary", REG_BINARY, four, sizeof four);
    SetRaw(kScratch, "text", REG_SZ, "12", 3);
    RegistryKey key(HKEY_LOCAL_MACHINE, kScratch, 0);
    ASSERT_EQ(0, key.OpenKey());

    struct Case {
        const char *name;
        LONG result;
    } cases[] = {{"dword", 0}, {"binary", ERROR_BAD_ARGUMENTS}, {"text", ERROR_BAD_ARGUMENTS},
                 {"missing", ERROR_BAD_ARGUMENTS}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DWORD number = 0;
        EXPECT_EQ(c.result, key.QueryNumber(c.name, &number));
        EXPECT_EQ(c.result, key.keyStatus);
        if (c.result == 0) {
            EXPECT_EQ(value, number);
        }
    }
}

TEST_F(RegistryKeyTest, BinaryRoundTrip) {
    RegistryKey writer(HKEY_LOCAL_MACHINE, kScratch, 1);
    const BYTE data[5] = {0, 1, 2, 0xFE, 0xFF};
    ASSERT_EQ(0, writer.SetBinary("blob", data, sizeof data));
    SetRaw(kScratch, "text", REG_SZ, "ab", 3);

    RegistryKey key(HKEY_LOCAL_MACHINE, kScratch, 0);
    ASSERT_EQ(0, key.OpenKey());
    DWORD size = 0;
    // A null buffer yields the stored size, so a caller can ask first and then provide the room.
    ASSERT_EQ(0, key.QueryBinary("blob", nullptr, &size));
    EXPECT_EQ(5u, size);
    BYTE out[8] = {};
    size = 4;
    EXPECT_EQ(ERROR_BAD_ARGUMENTS, key.QueryBinary("blob", out, &size));
    // The size is both input and output, so it is set to the buffer's capacity again before each
    // read.
    size = sizeof out;
    ASSERT_EQ(0, key.QueryBinary("blob", out, &size));
    EXPECT_EQ(5u, size);
    EXPECT_EQ(0, memcmp(data, out, sizeof data));
    // The type is checked even when only the size is asked for.
    EXPECT_EQ(ERROR_BAD_ARGUMENTS, key.QueryBinary("text", nullptr, &size));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.QueryBinary("missing", nullptr, &size));
}

} // namespace
