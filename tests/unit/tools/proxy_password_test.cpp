// The tools' side of the proxy password: storing it (the one registry write,
// which the library leaves to the tools), reading a secret line from
// standard input, and the settings tool's command end to end.
#include "proxy_password_store.h"
#include "secret_line.h"

#include <gtest/gtest.h>

#include <wincrypt.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/job_queue.h"
#include "engine/transfer_engine.h"
#include "unit/engine_access.h"
#include "platform/sys_calls.h"
#include "support/registry.h"

namespace xfer::test {
namespace {

using namespace connection_options;
using xfer::platform::SysCalls;
using xfer::platform::SysOverride;
using xfer::PasswordScope;

// Writes the access type, server and user under the connection key but no password, so each test
// decides how the password gets there.
void ConfigureProxy() {
    SetNumber(XFER_VALUE_ACCESS_TYPE, 3);
    SetText(XFER_VALUE_PROXY_SERVER, "127.0.0.1:3128");
    SetText(XFER_VALUE_PROXY_USER, "alice");
}

// Inherits the deletion of the connection key before and after each test, so a password stored by
// one test cannot satisfy the next.
class ProxyPasswordStoreTest : public ConnectionKeyTest {};

// The blob holds no plain text, and the engine reads back what was stored.
TEST_F(ProxyPasswordStoreTest, StoredPasswordIsABlobTheEngineReads) {
    const std::string secret = "s3cret pass:@/";
    ConfigureProxy();
    ASSERT_EQ(0u, xfer::StoreProxyPassword(secret.c_str()));

    DWORD type = 0;
    const std::vector<BYTE> raw = ReadRaw(XFER_VALUE_PROXY_PASSWORD, &type);
    EXPECT_EQ(DWORD{REG_BINARY}, type);
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(std::string::npos, std::string(raw.begin(), raw.end()).find("s3cret"));

    xfer::JobQueue q;
    xfer::TransferEngine e(q);
    EXPECT_STREQ(secret.c_str(), ProxyPasswordOf(e));
}

// The registry calls report failure through their return value, and opening and creating share
// this signature, so one fake serves both.
LONG WINAPI OpenDenied(HKEY, LPCSTR, PHKEY) { return ERROR_ACCESS_DENIED; }
// CryptProtectData returns only FALSE and leaves the reason in the last error, so the fake must
// set it for the store to have a code to pass on.
BOOL WINAPI ProtectFails(DATA_BLOB *, LPCWSTR, DATA_BLOB *, PVOID, CRYPTPROTECT_PROMPTSTRUCT *, DWORD, DATA_BLOB *) {
    SetLastError(NTE_BAD_KEY_STATE);
    return FALSE;
}

DWORD g_protectFlags = 0;
BOOL WINAPI RecordingProtect(DATA_BLOB *in, LPCWSTR description, DATA_BLOB *entropy, PVOID reserved,
                             CRYPTPROTECT_PROMPTSTRUCT *prompt, DWORD flags, DATA_BLOB *out) {
    g_protectFlags = flags;
    return CryptProtectData(in, description, entropy, reserved, prompt, flags, out);
}

// The machine's blob opens for any account on the machine, the per-user one
// for its user alone; each lands in its own key and leaves the other alone.
TEST_F(ProxyPasswordStoreTest, EachScopeSealsForItsOwnKey) {
    const struct {
        PasswordScope scope;
        HKEY stored, untouched;
        bool machineWide;
    } cases[] = {
        {PasswordScope::Machine, HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, true},
        {PasswordScope::User, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.machineWide ? "machine" : "user");
        Reset();
        g_protectFlags = ~0u;
        {
            SysOverride protect(&SysCalls::CryptProtectData, &RecordingProtect);
            ASSERT_EQ(0u, xfer::StoreProxyPassword("pw", c.scope));
        }
        EXPECT_EQ(c.machineWide, (g_protectFlags & CRYPTPROTECT_LOCAL_MACHINE) != 0);
        EXPECT_NE(0u, g_protectFlags & CRYPTPROTECT_UI_FORBIDDEN);
        DWORD type = 0;
        EXPECT_FALSE(test::ReadRaw(kConnection, XFER_VALUE_PROXY_PASSWORD, &type, c.stored).empty());
        EXPECT_TRUE(test::ReadRaw(kConnection, XFER_VALUE_PROXY_PASSWORD, &type, c.untouched).empty());
    }
}

// Both ways to a key are denied, so the store fails whichever it takes. The error is expected as
// the return value, where 0 means success.
TEST_F(ProxyPasswordStoreTest, StoreFailuresAreReported) {
    {
        SysOverride open(&SysCalls::RegOpenKeyA, &OpenDenied);
        SysOverride create(&SysCalls::RegCreateKeyA, &OpenDenied);
        EXPECT_EQ(DWORD{ERROR_ACCESS_DENIED}, xfer::StoreProxyPassword("pw"));
    }
    {
        SysOverride protect(&SysCalls::CryptProtectData, &ProtectFails);
        EXPECT_EQ(DWORD(NTE_BAD_KEY_STATE), xfer::StoreProxyPassword("pw"));
    }
    DWORD type = 0;
    // ReadRaw calls the real registry API and not the call table, so this shows that neither
    // failed attempt left a value behind.
    EXPECT_TRUE(ReadRaw(XFER_VALUE_PROXY_PASSWORD, &type).empty());
}

// The settings tool, when it has been built beside the tests.
std::string ToolPath() {
    // Wine maps drive Z: to the root of the host's file system, so a build directory /build gives
    // Z:\build\bin\xfercfg.exe once the slashes are turned.
    std::string path = std::string("Z:") + XFER_BINARY_DIR + "/bin/xfercfg.exe";
    for (char &c : path)
        if (c == '/') c = '\\';
    return path;
}

// Runs `xfercfg proxy-password ARGS` with `input` on its standard input; its exit code.
DWORD RunTool(const std::string &input, const std::string &args = "") {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE reader = nullptr, writer = nullptr;
    EXPECT_TRUE(CreatePipe(&reader, &writer, &inherit, 0));
    SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = reader;
    // The tool's own messages would only clutter the test's output.
    HANDLE sink = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    startup.hStdOutput = sink;
    startup.hStdError = sink;
    PROCESS_INFORMATION process = {};
    std::string command = "\"" + ToolPath() + "\" proxy-password" + (args.empty() ? "" : " " + args);
    // Wine now and then refuses a process start under load: tried again.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) Sleep(250);
        started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                 &process);
    }
    CloseHandle(reader);
    CloseHandle(sink);
    DWORD written = 0;
    WriteFile(writer, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    CloseHandle(writer);
    if (!started) return static_cast<DWORD>(-1);
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = static_cast<DWORD>(-1);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return code;
}

TEST_F(ProxyPasswordStoreTest, PasswordStoredByTheToolIsReadByTheEngine) {
    if (GetFileAttributesA(ToolPath().c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "xfercfg not built";
    ConfigureProxy();
    ASSERT_EQ(0u, RunTool("from the tool\r\n"));
    {
        xfer::JobQueue q;
        xfer::TransferEngine e(q);
        EXPECT_STREQ("from the tool", ProxyPasswordOf(e));
    }
    EXPECT_NE(0u, RunTool("\n"));  // an empty line is refused and changes nothing
    xfer::JobQueue q;
    xfer::TransferEngine e(q);
    EXPECT_STREQ("from the tool", ProxyPasswordOf(e));
}

// The per-user password (no administrator needed to store it) is the one
// the engine uses; without it, the machine's is.
TEST_F(ProxyPasswordStoreTest, PerUserPasswordFromTheToolIsUsedBeforeTheMachines) {
    if (GetFileAttributesA(ToolPath().c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "xfercfg not built";
    ConfigureProxy();
    ASSERT_EQ(0u, RunTool("machine's\n"));
    ASSERT_EQ(0u, RunTool("user's\n", "--USER"));
    {
        xfer::JobQueue q;
        xfer::TransferEngine e(q);
        EXPECT_STREQ("user's", ProxyPasswordOf(e));
    }
    EXPECT_EQ(2u, RunTool("other\n", "--user extra"));
    EXPECT_EQ(2u, RunTool("other\n", "--machine"));
    user_options::DeleteValue(XFER_VALUE_PROXY_PASSWORD);
    xfer::JobQueue q;
    xfer::TransferEngine e(q);
    EXPECT_STREQ("machine's", ProxyPasswordOf(e));
}

// Feeds `input` through a pipe whose writer is then closed.
xfer::LineResult ReadFrom(const std::string &input, char *out, DWORD size, std::string *rest) {
    HANDLE reader = nullptr, writer = nullptr;
    EXPECT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
    DWORD written = 0;
    // All input is written before anything reads, so it must fit the pipe's buffer. The longest
    // case is 257 bytes.
    if (!input.empty()) WriteFile(writer, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    CloseHandle(writer);
    const xfer::LineResult result = xfer::ReadSecretLine(reader, out, size);
    char buffer[64];
    DWORD got = 0;
    rest->clear();
    while (ReadFile(reader, buffer, sizeof buffer, &got, nullptr) && got > 0) rest->append(buffer, got);
    CloseHandle(reader);
    return result;
}

// The size includes the terminator: "abc" fits 4 bytes because its line end is not stored, while
// "abcd" needs 5. A carriage return inside the line counts as text, so "abc\rx" is too long as
// well.
TEST(ReadSecretLineTest, Lines) {
    using R = xfer::LineResult;
    struct Case {
        std::string input;
        DWORD size;
        R result;
        const char *text;
        const char *rest;
    } cases[] = {
        {"pw\n", 16, R::Ok, "pw", ""},
        {"pw\r\n", 16, R::Ok, "pw", ""},
        {"pw", 16, R::Ok, "pw", ""},
        {"first\nsecond\n", 16, R::Ok, "first", "second\n"},
        {"\n", 16, R::Empty, "", ""},
        {"", 16, R::Empty, "", ""},
        {"abc\r\n", 4, R::Ok, "abc", ""},
        {"abcd\n", 4, R::TooLong, "", ""},
        {"abc\rx\n", 4, R::TooLong, "", ""},
        {std::string(255, 'k') + "\r\n", 256, R::Ok, nullptr, ""},
        {std::string(256, 'k') + "\n", 256, R::TooLong, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input.substr(0, 16));
        // The buffer is larger than the largest size passed, 256, so the byte just past the
        // claimed size can be inspected. The fill shows whether a terminator was written and
        // whether that byte was touched.
        char out[300];
        memset(out, 'z', sizeof out);
        std::string rest;
        EXPECT_EQ(c.result, ReadFrom(c.input, out, c.size, &rest));
        EXPECT_STREQ(c.text != nullptr ? c.text : std::string(255, 'k').c_str(), out);
        EXPECT_EQ(c.rest, rest);
        EXPECT_EQ('z', out[c.size]);
    }
}

} // namespace
} // namespace xfer::test
