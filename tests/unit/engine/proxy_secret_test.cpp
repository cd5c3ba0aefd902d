#include "config/proxy_secret.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/transfer_engine.h"
#include "unit/engine_access.h"
#include "platform/sys_calls.h"
#include "support/registry.h"
#include "engine/job_queue.h"

namespace xfer::test {
namespace {

using namespace connection_options;
using platform::SysCalls;
using platform::SysOverride;

int g_unprotects = 0;
// Forwards to the real API, so the tests get a real decryption along with the count.
BOOL WINAPI CountingUnprotect(DATA_BLOB *in, LPWSTR *description, DATA_BLOB *entropy, PVOID reserved,
                              CRYPTPROTECT_PROMPTSTRUCT *prompt, DWORD flags, DATA_BLOB *out) {
    ++g_unprotects;
    return CryptUnprotectData(in, description, entropy, reserved, prompt, flags, out);
}

// A blob of `plain` protected for this machine, stored as the password.
void StoreSealed(const std::string &plain) {
    // DATA_BLOB has no const form, hence the cast; the input is only read. The size leaves out the
    // terminating zero, so the sealed bytes are the bare text.
    DATA_BLOB in = {static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE *>(const_cast<char *>(plain.data()))};
    DATA_BLOB out = {};
    ASSERT_TRUE(CryptProtectData(&in, L"t", nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &out));
    SetRaw(kConnection, "ProxyPassword", REG_BINARY, out.pbData, out.cbData);
    // CryptProtectData allocates the output blob and leaves the LocalFree to its caller. It comes
    // after SetRaw, which still needs the bytes.
    LocalFree(out.pbData);
}

void ConfigureProxy() {
    SetNumber("AccessType", 3);
    SetText("ProxyServer", "127.0.0.1:3128");
    SetText("ProxyUser", "alice");
}

class ProxySecretTest : public ConnectionKeyTest {};

// How the settings tool stores the password is tested with the tool's code
// (tests/unit/tools); here the blob is sealed the same way by the test.
TEST_F(ProxySecretTest, StoredPasswordIsDecryptedOnFirstAskOnly) {
    const std::string secret = "s3cret pass:@/";
    ConfigureProxy();
    StoreSealed(secret);

    g_unprotects = 0;
    SysOverride unprotect(&SysCalls::CryptUnprotectData, &CountingUnprotect);
    xfer::JobQueue q;
    xfer::TransferEngine e(q);
    EXPECT_EQ(0, g_unprotects);  // nothing decrypted while loading
    EXPECT_NE(nullptr, e.options.proxyPasswordBlob);
    EXPECT_EQ(nullptr, WorkerOf(e).proxyPassword);
    EXPECT_STREQ("alice", e.options.ProxyUserName());

    EXPECT_STREQ(secret.c_str(), ProxyPasswordOf(e));
    EXPECT_EQ(1, g_unprotects);
    EXPECT_EQ(WorkerOf(e).proxyPasswordText, WorkerOf(e).proxyPassword);
    EXPECT_EQ(WorkerOf(e).proxyPasswordText, ProxyPasswordOf(e));
    EXPECT_EQ(1, g_unprotects);
}

TEST_F(ProxySecretTest, AnUnusableBlobCountsAsMissing) {
    struct Case {
        const char *label;
        bool sealed;
        std::string plain;  // sealed text, or raw bytes
    } cases[] = {
        {"not a blob", false, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
        {"empty", false, ""},
        {"empty text", true, ""},
        {"text too long", true, std::string(256, 'p')},
        {"zero byte inside", true, std::string("ab\0cd", 5)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        DeleteKey(kConnection);
        ConfigureProxy();
        if (c.sealed) {
            StoreSealed(c.plain);
        } else {
            SetRaw(kConnection, "ProxyPassword", REG_BINARY, c.plain.data(), static_cast<DWORD>(c.plain.size()));
        }
        xfer::JobQueue q;
        xfer::TransferEngine e(q);
        EXPECT_EQ(nullptr, ProxyPasswordOf(e));
        EXPECT_EQ(nullptr, WorkerOf(e).proxyPassword);
        EXPECT_STREQ("", WorkerOf(e).proxyPasswordText);
    }
    // The longest text that fits is still usable.
    DeleteKey(kConnection);
    ConfigureProxy();
    StoreSealed(std::string(255, 'p'));
    xfer::JobQueue q;
    xfer::TransferEngine e(q);
    EXPECT_STREQ(std::string(255, 'p').c_str(), ProxyPasswordOf(e));
}

TEST_F(ProxySecretTest, WithoutANamedProxyThePasswordIsNotRead) {
    SetNumber("AccessType", 1);
    SetText("ProxyServer", "127.0.0.1:3128");
    StoreSealed("pw");
    g_unprotects = 0;
    SysOverride unprotect(&SysCalls::CryptUnprotectData, &CountingUnprotect);
    xfer::JobQueue q;
    xfer::TransferEngine e(q);
    EXPECT_EQ(nullptr, e.options.proxyPasswordBlob);
    EXPECT_EQ(nullptr, ProxyPasswordOf(e));
    EXPECT_EQ(0, g_unprotects);
}

} // namespace
} // namespace xfer::test
