#include "config/connection_options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config/proxy_secret.h"
#include "platform/sys_calls.h"
#include "support/registry.h"

namespace xfer::test {
namespace {

using namespace connection_options;
using platform::SysCalls;
using platform::SysOverride;

using Numbers = std::vector<std::pair<const char *, DWORD>>;

class ConnectionOptionsTest : public ConnectionKeyTest {};

void StoreNumbers(const Numbers &values) {
    DeleteKey(kConnection);
    for (const auto &value : values) SetNumber(value.first, value.second);
}

struct ModeCase {
    const char *label;
    Numbers values;
    int secondMode, ftpMode;
    unsigned ftpPort, httpPort;
    int httpTls;
    std::vector<const char *> notQueried;
};

// xferget asks the same function for the mode, without an engine.
TEST_F(ConnectionOptionsTest, ModeCombinations) {
    const ModeCase cases[] = {
        {"nothing stored: FTP mode", {}, 0, 1, 21, 80, 0, {"HttpPort", "HttpTls"}},
        {"FTP mode, own port", {{"FtpMode", 1}, {"FtpPort", 2121}, {"HttpPort", 8080}}, 0, 1, 2121, 80, 0,
         {"HttpPort"}},
        {"FTP port 0 stays 0", {{"FtpPort", 0}}, 0, 1, 0, 80, 0, {}},
        {"FTP port beyond 16 bits", {{"FtpPort", 70000}}, 0, 1, 21, 80, 0, {}},
        {"URL mode", {{"FtpMode", 0}, {"FtpPort", 2121}}, 0, 0, 21, 80, 0, {"FtpPort", "HttpPort"}},
        {"second mode", {{"HttpMode", 1}, {"FtpMode", 1}, {"FtpPort", 2121}, {"HttpPort", 8080}}, 1, 0, 0, 8080,
         0, {"FtpMode", "FtpPort"}},
        {"second mode, default port", {{"HttpMode", 7}}, 1, 0, 0, 80, 0, {"FtpMode"}},
        {"second mode on 443: TLS", {{"HttpMode", 1}, {"HttpPort", 443}}, 1, 0, 0, 443, 1, {}},
        {"second mode on 443, TLS off", {{"HttpMode", 1}, {"HttpPort", 443}, {"HttpTls", 0}}, 1, 0, 0, 443, 0, {}},
        {"second mode, TLS on another port", {{"HttpMode", 1}, {"HttpPort", 8443}, {"HttpTls", 1}}, 1, 0, 0, 8443,
         1, {}},
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.label);
        StoreNumbers(c.values);
        QueriedNames().clear();
        SysOverride query(&SysCalls::RegQueryValueExA, &RecordingQuery);
        const ConnectionOptions o = ReadConnectionOptions();
        EXPECT_EQ(c.secondMode, o.SecondMode() ? 1 : 0);
        EXPECT_EQ(c.ftpMode, o.FtpMode() ? 1 : 0);
        EXPECT_EQ(c.secondMode == 0 && c.ftpMode == 0, o.UrlMode());
        EXPECT_EQ(c.ftpPort, o.ftpPort);
        EXPECT_EQ(c.httpPort, o.httpPort);
        EXPECT_EQ(c.httpTls, o.httpTls);
        EXPECT_EQ(DWORD{INTERNET_OPEN_TYPE_DIRECT}, o.accessType);
        for (const char *name : c.notQueried) EXPECT_FALSE(WasQueried(name)) << name;
    }
}

struct ProxyCase {
    const char *label;
    DWORD accessType;  // ~0u: not stored
    std::vector<std::pair<const char *, const char *>> texts;
    DWORD wantAccess;
    const char *wantList, *wantBypass, *wantUser;
    bool proxyServerQueried, proxyUserQueried;
    bool wantBlob;
};

int g_unprotects = 0;
BOOL WINAPI CountingUnprotect(DATA_BLOB *in, LPWSTR *description, DATA_BLOB *entropy, PVOID reserved,
                              CRYPTPROTECT_PROMPTSTRUCT *prompt, DWORD flags, DATA_BLOB *out) {
    ++g_unprotects;
    return CryptUnprotectData(in, description, entropy, reserved, prompt, flags, out);
}

TEST_F(ConnectionOptionsTest, ProxyOptions) {
    const ProxyCase cases[] = {
        {"named proxy with everything",
         3,
         {{"ProxyServer", "127.0.0.1:3128"}, {"ProxyBypass", "<local>"}, {"ProxyUser", "alice"}},
         3,
         "127.0.0.1:3128",
         "<local>",
         "alice",
         true,
         true,
         true},
        {"named proxy, server only", 3, {{"ProxyServer", "proxy:8080"}}, 3, "proxy:8080", nullptr, nullptr, true,
         true, true},
        {"named proxy without a server",
         3,
         {{"ProxyBypass", "<local>"}, {"ProxyUser", "alice"}},
         1,
         nullptr,
         nullptr,
         nullptr,
         true,
         false,
         false},
        {"named proxy with an empty server", 3, {{"ProxyServer", ""}, {"ProxyUser", "alice"}}, 1, nullptr, nullptr,
         nullptr, true, false, false},
        {"direct, with a server stored",
         1,
         {{"ProxyServer", "proxy:8080"}, {"ProxyUser", "alice"}},
         1,
         nullptr,
         nullptr,
         nullptr,
         false,
         false,
         false},
        {"access type not stored", ~0u, {{"ProxyServer", "proxy:8080"}}, 1, nullptr, nullptr, nullptr, false, false,
         false},
        // The system's settings name the proxy: ours are not even read, but
        // a proxy they name may ask for the credentials.
        {"the system's settings",
         0,
         {{"ProxyServer", "proxy:8080"}, {"ProxyBypass", "<local>"}, {"ProxyUser", "alice"}},
         0,
         nullptr,
         nullptr,
         "alice",
         false,
         true,
         true},
        {"the system's settings without automatic configuration", 4, {{"ProxyServer", "proxy:8080"}}, 4, nullptr,
         nullptr, nullptr, false, true, true},
        {"an unknown type is direct", 2, {{"ProxyServer", "proxy:8080"}, {"ProxyUser", "alice"}}, 1, nullptr, nullptr,
         nullptr, false, false, false},
        {"a type beyond the known ones is direct", 5, {{"ProxyServer", "proxy:8080"}}, 1, nullptr, nullptr, nullptr,
         false, false, false},
    };
    for (const ProxyCase &c : cases) {
        SCOPED_TRACE(c.label);
        DeleteKey(kConnection);
        if (c.accessType != ~0u) SetNumber("AccessType", c.accessType);
        for (const auto &text : c.texts) SetText(text.first, text.second);
        SetProxyPassword("pw");
        QueriedNames().clear();
        g_unprotects = 0;
        SysOverride query(&SysCalls::RegQueryValueExA, &RecordingQuery);
        SysOverride unprotect(&SysCalls::CryptUnprotectData, &CountingUnprotect);
        const ConnectionOptions o = ReadConnectionOptions();
        EXPECT_EQ(c.wantAccess, o.accessType);
        EXPECT_STREQ(c.wantList, o.proxyList.get());
        EXPECT_STREQ(c.wantBypass, o.proxyBypass.get());
        EXPECT_STREQ(c.wantUser, o.ProxyUserName());
        if (c.wantUser != nullptr) {
            EXPECT_EQ(o.proxyUserText, o.ProxyUserName());
        }
        // The blob only with a proxy to give it to, and never decrypted here.
        EXPECT_EQ(c.wantBlob, o.proxyPasswordBlob != nullptr);
        EXPECT_EQ(0, g_unprotects);
        EXPECT_EQ(c.proxyServerQueried, WasQueried("ProxyServer"));
        EXPECT_EQ(c.proxyUserQueried, WasQueried("ProxyUser"));
    }
}

TEST_F(ConnectionOptionsTest, ExtraHeader) {
    struct Case {
        const char *label;
        std::string value;
        const char *want;
    } cases[] = {
        {"plain", "token 42", "token 42"},
        {"carriage return", "a\rX-Injected: 1", nullptr},
        {"line feed", "a\nX-Injected: 1", nullptr},
        {"both", "a\r\nX-Injected: 1", nullptr},
        {"trailing line end", "value\r\n", nullptr},
        {"empty", "", nullptr},
        {"too long", std::string(4096, 'h'), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        SetText("ExtraHeader", c.value);
        EXPECT_STREQ(c.want, ReadConnectionOptions().extraHeader.get());
    }
    DeleteValue("ExtraHeader");
    EXPECT_EQ(nullptr, ReadConnectionOptions().extraHeader);
}

TEST_F(ConnectionOptionsTest, TransferOptionsAndTheirBounds) {
    struct {
        const char *label;
        Numbers values;
        DWORD blockSize, progressInterval;
    } cases[] = {
        {"nothing stored", {}, 2048, 50},
        {"below the smallest block", {{"BlockSize", 2047}}, 2048, 50},
        {"the smallest block", {{"BlockSize", 2048}}, 2048, 50},
        {"64 KiB", {{"BlockSize", 65536}}, 65536, 50},
        {"the largest block", {{"BlockSize", 1048576}}, 1048576, 50},
        {"beyond the largest block", {{"BlockSize", 1048577}}, 2048, 50},
        {"no block at all", {{"BlockSize", 0}}, 2048, 50},
        {"a message per block", {{"ProgressInterval", 0}}, 2048, 0},
        {"a slower pace", {{"ProgressInterval", 1000}, {"BlockSize", 4096}}, 4096, 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        StoreNumbers(c.values);
        const ConnectionOptions o = ReadConnectionOptions();
        EXPECT_EQ(c.blockSize, o.blockSize);
        EXPECT_EQ(c.progressInterval, o.progressInterval);
    }
    // Not a number: as missing.
    DeleteKey(kConnection);
    SetText("BlockSize", "65536");
    SetText("ProgressInterval", "0");
    const ConnectionOptions o = ReadConnectionOptions();
    EXPECT_EQ(2048u, o.blockSize);
    EXPECT_EQ(50u, o.progressInterval);
}

TEST_F(ConnectionOptionsTest, FlakyLinkOptionsAndCookies) {
    struct {
        const char *label;
        Numbers values;
        DWORD retries, retryDelay;
        int resume, replaceWhenDone, useCookies;
        DWORD maxBytesPerSecond;
    } cases[] = {
        {"nothing stored", {}, 0, 0, 0, 0, 0, 0},
        {"retries with the default delay", {{"Retries", 3}}, 3, 1000, 0, 0, 0, 0},
        {"retries beyond the most", {{"Retries", 50}, {"RetryDelay", 250}}, 10, 250, 0, 0, 0, 0},
        {"a delay without retries", {{"RetryDelay", 250}}, 0, 0, 0, 0, 0, 0},
        {"resume implies replacing", {{"Resume", 2}, {"ReplaceWhenDone", 0}}, 0, 0, 1, 1, 0, 0},
        {"replacing alone", {{"ReplaceWhenDone", 5}}, 0, 0, 0, 1, 0, 0},
        {"a cap", {{"MaxBytesPerSecond", 10000}}, 0, 0, 0, 0, 0, 10000},
        {"cookies in the second mode", {{"HttpMode", 1}, {"Cookies", 1}}, 0, 0, 0, 0, 1, 0},
        {"cookies only for 1", {{"HttpMode", 1}, {"Cookies", 2}}, 0, 0, 0, 0, 0, 0},
        {"no cookies outside the second mode", {{"Cookies", 1}}, 0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        StoreNumbers(c.values);
        const ConnectionOptions o = ReadConnectionOptions();
        EXPECT_EQ(c.retries, o.retries);
        EXPECT_EQ(c.retryDelay, o.retryDelay);
        EXPECT_EQ(c.resume, o.resume);
        EXPECT_EQ(c.replaceWhenDone, o.replaceWhenDone);
        EXPECT_EQ(c.useCookies, o.useCookies);
        EXPECT_EQ(c.maxBytesPerSecond, o.maxBytesPerSecond);
    }
}

TEST_F(ConnectionOptionsTest, PassiveFtpIsReadAtEveryCall) {
    EXPECT_TRUE(ReadPassiveFtp());  // missing
    const std::pair<DWORD, bool> steps[] = {{0, false}, {1, true}, {0, false}, {5, true}};
    for (const auto &step : steps) {
        SetNumber("PassiveFtp", step.first);
        EXPECT_EQ(step.second, ReadPassiveFtp()) << step.first;
    }
    SetText("PassiveFtp", "0");  // not a number: as missing
    EXPECT_TRUE(ReadPassiveFtp());
}

// Read alone, FtpPort keeps the rule it has among the options.
TEST_F(ConnectionOptionsTest, FtpPortAlone) {
    EXPECT_EQ(21u, ReadFtpPort());  // missing
    const std::pair<DWORD, unsigned> steps[] = {{2121, 2121}, {0, 0}, {70000, 21}};
    for (const auto &step : steps) {
        SetNumber("FtpPort", step.first);
        EXPECT_EQ(step.second, ReadFtpPort()) << step.first;
    }
}

LONG WINAPI OpenDenied(HKEY, LPCSTR, PHKEY) { return ERROR_ACCESS_DENIED; }
LONG WINAPI QueryDenied(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD) { return ERROR_ACCESS_DENIED; }
LPVOID WINAPI NoMemory(HANDLE, DWORD, SIZE_T) { return nullptr; }

// Every read, the two read again at their moment among them, while `entry`
// fails as `fake` does.
template <typename Fn>
void ExpectDefaultsWhile(Fn SysCalls::*entry, Fn fake) {
    SysOverride guard(entry, fake);
    const ConnectionOptions o = ReadConnectionOptions();
    EXPECT_FALSE(o.SecondMode());
    EXPECT_TRUE(o.FtpMode());
    EXPECT_EQ(21u, o.ftpPort);
    EXPECT_EQ(80u, o.httpPort);
    EXPECT_EQ(0, o.httpTls);
    EXPECT_EQ(DWORD{INTERNET_OPEN_TYPE_DIRECT}, o.accessType);
    EXPECT_EQ(nullptr, o.proxyList);
    EXPECT_EQ(nullptr, o.proxyBypass);
    EXPECT_EQ(nullptr, o.extraHeader);
    EXPECT_EQ(nullptr, o.ProxyUserName());
    EXPECT_EQ(nullptr, o.proxyPasswordBlob);
    EXPECT_EQ(0u, o.proxyPasswordBlobSize);
    EXPECT_TRUE(ReadPassiveFtp());
    EXPECT_EQ(21u, ReadFtpPort());
}

TEST_F(ConnectionOptionsTest, UnreadableRegistryGivesTheDefaults) {
    SetNumber("HttpMode", 1);
    SetNumber("HttpPort", 443);
    SetNumber("FtpPort", 2121);
    SetNumber("AccessType", 3);
    SetNumber("PassiveFtp", 0);
    SetText("ProxyServer", "proxy:8080");
    SetText("ProxyUser", "alice");
    SetText("ExtraHeader", "token");
    {
        SCOPED_TRACE("open fails");
        ExpectDefaultsWhile(&SysCalls::RegOpenKeyA, &OpenDenied);
    }
    {
        SCOPED_TRACE("query fails");
        ExpectDefaultsWhile(&SysCalls::RegQueryValueExA, &QueryDenied);
    }
    {
        SCOPED_TRACE("no memory");
        ExpectDefaultsWhile(&SysCalls::HeapAlloc, &NoMemory);
    }
}

int g_machineOpens = 0;
int g_userOpens = 0;
int g_closes = 0;
void CountOpen(HKEY root) {
    if (root == HKEY_LOCAL_MACHINE) ++g_machineOpens;
    if (root == HKEY_CURRENT_USER) ++g_userOpens;
}
LONG WINAPI CountingOpen(HKEY root, LPCSTR subKey, PHKEY key) {
    CountOpen(root);
    return RegOpenKeyA(root, subKey, key);
}
LONG WINAPI CountingOpenEx(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY key) {
    CountOpen(root);
    return RegOpenKeyExA(root, subKey, options, access, key);
}
LONG WINAPI CountingClose(HKEY key) {
    ++g_closes;
    return RegCloseKey(key);
}

// Every option of every branch comes from one open of each key.
TEST_F(ConnectionOptionsTest, EveryOptionIsReadFromOneOpenOfEachKey) {
    for (DWORD secondMode : {0u, 1u}) {
        SCOPED_TRACE(secondMode ? "second mode" : "FTP mode");
        Reset();
        SetNumber("HttpMode", secondMode);
        SetNumber("Retries", 2);
        SetNumber("AccessType", 3);
        SetText("ProxyServer", "proxy:8080");
        SetText("ProxyBypass", "<local>");
        SetText("ExtraHeader", "token");
        SetProxyPassword("pw");
        user_options::SetText("ProxyUser", "alice");
        g_machineOpens = g_userOpens = g_closes = 0;
        QueriedNames().clear();
        {
            SysOverride open(&SysCalls::RegOpenKeyA, &CountingOpen);
            SysOverride openEx(&SysCalls::RegOpenKeyExA, &CountingOpenEx);
            SysOverride close(&SysCalls::RegCloseKey, &CountingClose);
            SysOverride query(&SysCalls::RegQueryValueExA, &RecordingQuery);
            const ConnectionOptions o = ReadConnectionOptions();
            EXPECT_STREQ("proxy:8080", o.proxyList.get());
            EXPECT_STREQ("alice", o.ProxyUserName());
            EXPECT_NE(nullptr, o.proxyPasswordBlob);
        }
        EXPECT_EQ(1, g_userOpens);
        EXPECT_EQ(1, g_machineOpens);
        EXPECT_EQ(2, g_closes);
        for (const char *name : {"ExtraHeader", "BlockSize", "RetryDelay", "AccessType", "ProxyUser", "ProxyPassword"})
            EXPECT_TRUE(WasQueried(name)) << name;
        EXPECT_TRUE(WasQueried(secondMode ? "HttpPort" : "FtpPort"));
    }
}

// --- The per-user key before the machine-wide one ---------------------------

// A value stored in one key: a number or a text.
struct Stored {
    enum Kind { None, Number, Text } kind = None;
    DWORD number = 0;
    const char *text = "";
    static Stored N(DWORD value) { return {Number, value, ""}; }
    static Stored T(const char *value) { return {Text, 0, value}; }
};

void Store(HKEY root, const char *name, const Stored &value) {
    if (value.kind == Stored::Number)
        SetRaw(kConnection, name, REG_DWORD, &value.number, sizeof value.number, root);
    if (value.kind == Stored::Text)
        SetRaw(kConnection, name, REG_SZ, value.text, static_cast<DWORD>(lstrlenA(value.text) + 1), root);
}

std::string Text(const char *text) { return text != nullptr ? text : "(none)"; }

// Value by value: the first key that holds a value of the option's type
// decides it, and that value's own rules then apply.
TEST_F(ConnectionOptionsTest, ThePerUserKeyOverridesTheMachineKeyValueByValue) {
    using S = Stored;
    using Get = std::string (*)(const ConnectionOptions &);
    const Get ftpPort = [](const ConnectionOptions &o) { return std::to_string(o.ftpPort); };
    const Get header = [](const ConnectionOptions &o) { return Text(o.extraHeader.get()); };
    const Get block = [](const ConnectionOptions &o) { return std::to_string(o.blockSize); };
    const Get mode = [](const ConnectionOptions &o) { return std::string(o.SecondMode() ? "second" : "ftp"); };
    const struct {
        const char *label;
        const char *name;
        Stored machine, user;
        Get get;
        const char *want;
        OptionSource source;
    } cases[] = {
        {"user over machine", "FtpPort", S::N(2121), S::N(2222), ftpPort, "2222", OptionSource::User},
        {"machine alone", "FtpPort", S::N(2121), S(), ftpPort, "2121", OptionSource::Machine},
        {"user alone", "FtpPort", S(), S::N(2222), ftpPort, "2222", OptionSource::User},
        {"neither", "FtpPort", S(), S(), ftpPort, "21", OptionSource::Default},
        {"a user value of another type is left to the machine", "FtpPort", S::N(2121), S::T("2222"), ftpPort, "2121",
         OptionSource::Machine},
        {"a user port out of bounds is the default, not the machine's", "FtpPort", S::N(2121), S::N(70000), ftpPort,
         "21", OptionSource::User},
        {"user text over machine", "ExtraHeader", S::T("machine"), S::T("user"), header, "user", OptionSource::User},
        {"an empty user text clears the machine's", "ExtraHeader", S::T("machine"), S::T(""), header, "(none)",
         OptionSource::User},
        {"a user block below the least is the default", "BlockSize", S::N(65536), S::N(16), block, "2048",
         OptionSource::User},
        {"user block over machine", "BlockSize", S::N(65536), S::N(4096), block, "4096", OptionSource::User},
        {"the user's HttpMode 0 undoes the machine's 1", "HttpMode", S::N(1), S::N(0), mode, "ftp",
         OptionSource::User},
        {"the machine's HttpMode stands", "HttpMode", S::N(1), S(), mode, "second", OptionSource::Machine},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        Store(HKEY_LOCAL_MACHINE, c.name, c.machine);
        Store(HKEY_CURRENT_USER, c.name, c.user);
        const ConnectionOptions o = ReadConnectionOptions();
        EXPECT_EQ(c.want, c.get(o));
        EXPECT_EQ(c.source, o.sources.Of(c.name));
    }
}

std::string Decrypted(const ConnectionOptions &o) {
    char text[256];
    return UnprotectProxyPassword(o.proxyPasswordBlob.get(), o.proxyPasswordBlobSize, text, sizeof text) ? text
                                                                                                          : "(none)";
}

// The proxy's values each from its own key; the per-user password blob,
// sealed for the user, over the machine's.
TEST_F(ConnectionOptionsTest, ProxyValuesAndPasswordFromEitherKey) {
    SetNumber("AccessType", 1);
    SetText("ProxyServer", "machine-proxy:8080");
    SetText("ProxyBypass", "<local>");
    SetText("ProxyUser", "machine-user");
    ASSERT_TRUE(SetProxyPassword("machine-pw"));
    user_options::SetNumber("AccessType", 3);
    user_options::SetText("ProxyServer", "user-proxy:3128");
    {
        const ConnectionOptions o = ReadConnectionOptions();
        EXPECT_EQ(DWORD{INTERNET_OPEN_TYPE_PROXY}, o.accessType);
        EXPECT_STREQ("user-proxy:3128", o.proxyList.get());
        EXPECT_STREQ("<local>", o.proxyBypass.get());
        EXPECT_STREQ("machine-user", o.ProxyUserName());
        EXPECT_EQ("machine-pw", Decrypted(o));
        EXPECT_EQ(OptionSource::User, o.sources.Of("AccessType"));
        EXPECT_EQ(OptionSource::User, o.sources.Of("ProxyServer"));
        EXPECT_EQ(OptionSource::Machine, o.sources.Of("ProxyBypass"));
        EXPECT_EQ(OptionSource::Machine, o.sources.Of("ProxyPassword"));
    }
    user_options::SetText("ProxyUser", "user");
    ASSERT_TRUE(user_options::SetProxyPassword("user-pw"));
    const ConnectionOptions o = ReadConnectionOptions();
    EXPECT_STREQ("user", o.ProxyUserName());
    EXPECT_EQ("user-pw", Decrypted(o));
    EXPECT_EQ(OptionSource::User, o.sources.Of("ProxyPassword"));
    EXPECT_EQ(OptionSource::User, o.sources.Of("proxypassword"));  // names are compared without case
    EXPECT_EQ(OptionSource::Default, o.sources.Of("Cookies"));     // not read in FTP mode
}

// Read again at their moments, the two keep the same order.
TEST_F(ConnectionOptionsTest, ValuesReadAgainKeepTheOrder) {
    SetNumber("PassiveFtp", 0);
    SetNumber("FtpPort", 2121);
    user_options::SetNumber("PassiveFtp", 1);
    user_options::SetNumber("FtpPort", 2222);
    EXPECT_TRUE(ReadPassiveFtp());
    EXPECT_EQ(2222u, ReadFtpPort());
    user_options::DeleteValue("PassiveFtp");
    user_options::DeleteValue("FtpPort");
    EXPECT_FALSE(ReadPassiveFtp());
    EXPECT_EQ(2121u, ReadFtpPort());
}

// The registry forgives where code refuses: a time limit out of bounds
// counts as the nearer bound, and 0 keeps its meaning where it has one.
TEST_F(ConnectionOptionsTest, TimeLimitsCountAsTheNearerBound) {
    struct {
        const char *label;
        Numbers values;
        DWORD receive, connect, stall;
    } cases[] = {
        {"missing", {}, 180000, 0, 0},
        {"within", {{"ReceiveTimeout", 30000}, {"ConnectTimeout", 5000}, {"StallTimeout", 2000}}, 30000, 5000, 2000},
        {"below", {{"ReceiveTimeout", 10}, {"ConnectTimeout", 500}, {"StallTimeout", 1}}, 1000, 1000, 1000},
        {"zero", {{"ReceiveTimeout", 0}, {"ConnectTimeout", 0}, {"StallTimeout", 0}}, 1000, 0, 0},
        {"above",
         {{"ReceiveTimeout", 0xFFFFFFFF}, {"ConnectTimeout", 3600001}, {"StallTimeout", 7200000}},
         3600000,
         3600000,
         3600000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        StoreNumbers(c.values);
        const ConnectionOptions o = ReadConnectionOptions();
        EXPECT_EQ(c.receive, o.receiveTimeout);
        EXPECT_EQ(c.connect, o.connectTimeout);
        EXPECT_EQ(c.stall, o.stallTimeout);
    }
}

} // namespace
} // namespace xfer::test
