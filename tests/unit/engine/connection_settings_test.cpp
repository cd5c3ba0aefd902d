/*
 * Checks what a TransferEngine takes from the registry when it is constructed, and what it reads
 * again later: the passive FTP switch at each UsePassiveFtp call and the FTP port in PrepareFtp.
 * Values have to be stored before the engine is built, since the constructor does the reading. The
 * mode and proxy tables also route RegQueryValueExA through RecordingQuery, so they can check
 * which names were left unread as well as the resulting fields. Missing, mistyped or unreadable
 * values are expected to end in the defaults.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/connection_mode.h"
#include "engine/transfer_engine.h"
#include "platform/sys_calls.h"
#include "support/registry.h"
#include "engine/job_queue.h"

namespace xfer::test {
namespace {

using namespace connection_options;
using platform::SysCalls;
using platform::SysOverride;

using Numbers = std::vector<std::pair<const char *, DWORD>>;

struct ModeCase {
    const char *label;
    Numbers values;
    int secondMode, ftpMode;
    unsigned ftpPort, httpPort;
    int httpTls;
    // Names that must not even be looked up in this mode, whether or not a value is stored for
    // them.
    std::vector<const char *> notQueried;
};

class ConnectionSettingsTest : public ConnectionKeyTest {};

// HttpMode is decided first: any nonzero value, such as 7, selects the second mode, and FtpMode is
// then not read. Otherwise a missing FtpMode counts as 1. A port beyond 16 bits, such as 70000,
// falls back to 21, while a stored FTP port of 0 is kept. TLS follows the port, on for 443, unless
// HttpTls is stored and overrides it.
TEST_F(ConnectionSettingsTest, ModeCombinations) {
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
        // Without this, values of the case before would carry over, such as an FtpPort of 2121
        // into a case that expects 21.
        DeleteKey(kConnection);
        for (const auto &value : c.values) SetNumber(value.first, value.second);
        QueriedNames().clear();
        // Has to be in place before the engine is built, because the constructor makes the queries
        // being recorded.
        SysOverride query(&SysCalls::RegQueryValueExA, &RecordingQuery);
        // Declared ahead of the engine built on it, so it is destroyed after the engine.
        xfer::JobQueue q;
        xfer::TransferEngine e(q);
        EXPECT_EQ(c.secondMode, e.secondMode);
        EXPECT_EQ(c.ftpMode, e.ftpMode);
        EXPECT_EQ(c.ftpPort, e.ftpPort);
        EXPECT_EQ(c.httpPort, e.httpPort);
        EXPECT_EQ(c.httpTls, e.httpTls);
        EXPECT_EQ(DWORD{INTERNET_OPEN_TYPE_DIRECT}, e.accessType);
        for (const char *name : c.notQueried) EXPECT_FALSE(WasQueried(name)) << name;
        // xferget asks the same rule, without an engine.
        const xfer::ConnectionMode mode = xfer::ReadConnectionMode();
        // In URL mode both expected numbers are 0, so the mode returned must be neither Second nor
        // Ftp.
        EXPECT_EQ(c.secondMode, mode == xfer::ConnectionMode::Second ? 1 : 0);
        EXPECT_EQ(c.ftpMode, mode == xfer::ConnectionMode::Ftp ? 1 : 0);
    }
}

struct ProxyCase {
    const char *label;
    DWORD accessType;  // 0: not stored
    std::vector<std::pair<const char *, const char *>> texts;
    DWORD wantAccess;
    const char *wantList, *wantBypass, *wantUser;
    // The lookups form a chain: ProxyServer is read only for access type 3, and ProxyUser only
    // once a non-empty server was found.
    bool proxyServerQueried, proxyUserQueried;
};

// Access type 3 holds only together with a server. With type 3 stored but ProxyServer missing or
// empty, the engine falls back to 1, direct, and drops the bypass list and user too. Type 4 also
// ends as 1.
TEST_F(ConnectionSettingsTest, ProxyOptions) {
    const ProxyCase cases[] = {
        {"named proxy with everything",
         3,
         {{"ProxyServer", "127.0.0.1:3128"}, {"ProxyBypass", "<local>"}, {"ProxyUser", "alice"}},
         3,
         "127.0.0.1:3128",
         "<local>",
         "alice",
         true,
         true},
        {"named proxy, server only", 3, {{"ProxyServer", "proxy:8080"}}, 3, "proxy:8080", nullptr, nullptr, true,
         true},
        {"named proxy without a server",
         3,
         {{"ProxyBypass", "<local>"}, {"ProxyUser", "alice"}},
         1,
         nullptr,
         nullptr,
         nullptr,
         true,
         false},
        {"named proxy with an empty server", 3, {{"ProxyServer", ""}, {"ProxyUser", "alice"}}, 1, nullptr, nullptr,
         nullptr, true, false},
        {"direct, with a server stored",
         1,
         {{"ProxyServer", "proxy:8080"}, {"ProxyUser", "alice"}},
         1,
         nullptr,
         nullptr,
         nullptr,
         false,
         false},
        {"access type not stored", 0, {{"ProxyServer", "proxy:8080"}}, 1, nullptr, nullptr, nullptr, false, false},
        {"preconfigured access counts as direct", 4, {{"ProxyServer", "proxy:8080"}}, 1, nullptr, nullptr, nullptr,
         false, false},
    };
    for (const ProxyCase &c : cases) {
        SCOPED_TRACE(c.label);
        DeleteKey(kConnection);
        if (c.accessType != 0) SetNumber("AccessType", c.accessType);
        for (const auto &text : c.texts) SetText(text.first, text.second);
        QueriedNames().clear();
        SysOverride query(&SysCalls::RegQueryValueExA, &RecordingQuery);
        xfer::JobQueue q;
        xfer::TransferEngine e(q);
        EXPECT_EQ(c.wantAccess, e.accessType);
        // EXPECT_STREQ tells null from an empty text, so a nullptr in the table demands a null
        // field, not "".
        EXPECT_STREQ(c.wantList, e.proxyList);
        EXPECT_STREQ(c.wantBypass, e.proxyBypass);
        EXPECT_STREQ(c.wantUser, e.proxyUserName);
        if (c.wantUser != nullptr) {
            EXPECT_EQ(e.proxyUserNameText, e.proxyUserName);
        }
        // The constructor leaves the password unset even where a user name is stored;
        // ProxyPassword() is a separate call.
        EXPECT_EQ(nullptr, e.proxyPassword);
        EXPECT_EQ(c.proxyServerQueried, WasQueried("ProxyServer"));
        EXPECT_EQ(c.proxyUserQueried, WasQueried("ProxyUser"));
    }
}

// A line break ends an HTTP header line, so a value containing CR or LF is refused whole, neither
// cut nor trimmed: even "value\r\n" gives null. An empty value and one of 4096 characters give
// null as well.
TEST_F(ConnectionSettingsTest, ExtraHeader) {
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
        xfer::JobQueue q;
        xfer::TransferEngine e(q);
        EXPECT_STREQ(c.want, e.extraHeader);
    }
    // The 4096-character value of the last case is still stored and gives null too, so without
    // this the check below would say nothing about a missing value.
    DeleteValue("ExtraHeader");
    xfer::JobQueue q;
    xfer::TransferEngine e(q);
    EXPECT_EQ(nullptr, e.extraHeader);
}

// Fails without writing the key handle, so the caller has no key to query or close.
LONG WINAPI OpenDenied(HKEY, LPCSTR, PHKEY) { return ERROR_ACCESS_DENIED; }
// Leaves type, size and data unwritten; only the return code tells the reader that nothing
// arrived.
LONG WINAPI QueryDenied(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD) { return ERROR_ACCESS_DENIED; }
LPVOID WINAPI NoMemory(HANDLE, DWORD, SIZE_T) { return nullptr; }

// Fn is deduced from both arguments, so a fake whose signature differs from the entry it replaces
// does not compile. The guard lives to the end of the function and therefore covers the later
// reads by ProxyPassword, UsePassiveFtp and PrepareFtp as well as the constructor.
template <typename Fn>
void ExpectDefaultsWhile(Fn SysCalls::*entry, Fn fake) {
    SysOverride guard(entry, fake);
    xfer::JobQueue q;
    xfer::TransferEngine e(q);
    EXPECT_EQ(0, e.secondMode);
    EXPECT_EQ(1, e.ftpMode);
    EXPECT_EQ(21u, e.ftpPort);
    EXPECT_EQ(80u, e.httpPort);
    EXPECT_EQ(0, e.httpTls);
    EXPECT_EQ(DWORD{INTERNET_OPEN_TYPE_DIRECT}, e.accessType);
    EXPECT_EQ(nullptr, e.proxyList);
    EXPECT_EQ(nullptr, e.proxyBypass);
    EXPECT_EQ(nullptr, e.extraHeader);
    EXPECT_EQ(nullptr, e.proxyUserName);
    EXPECT_EQ(nullptr, e.ProxyPassword());
    EXPECT_EQ(1, e.UsePassiveFtp());
    e.PrepareFtp();
    // PrepareFtp reads the port again; a failed read must give 21 here, not the stored 2121.
    EXPECT_EQ(21u, e.ftpPort);
}

TEST_F(ConnectionSettingsTest, UnreadableRegistryGivesTheDefaults) {
    // Each value stored here differs from the default checked for it, so one that slips through a
    // failing call shows up.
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
        // Numbers fall back here too, not only texts: FtpPort is stored as 2121, yet 21 is
        // expected when no memory can be had.
        ExpectDefaultsWhile(&SysCalls::HeapAlloc, &NoMemory);
    }
}

TEST_F(ConnectionSettingsTest, PassiveFtpIsReadAtEveryCall) {
    xfer::JobQueue q;
    xfer::TransferEngine e(q);
    EXPECT_EQ(1, e.UsePassiveFtp());  // missing
    // One engine serves all the steps, so going 0, 1, 0 would expose a cached answer. The 5 shows
    // that any nonzero number comes back as 1.
    const std::pair<DWORD, int> steps[] = {{0, 0}, {1, 1}, {0, 0}, {5, 1}};
    for (const auto &step : steps) {
        SetNumber("PassiveFtp", step.first);
        EXPECT_EQ(step.second, e.UsePassiveFtp()) << step.first;
    }
    SetText("PassiveFtp", "0");  // not a number: as missing
    EXPECT_EQ(1, e.UsePassiveFtp());
}

TEST_F(ConnectionSettingsTest, PrepareFtpRefreshesThePort) {
    SetNumber("FtpPort", 2121);
    xfer::JobQueue q;
    xfer::TransferEngine e(q);
    EXPECT_EQ(2121u, e.ftpPort);
    SetNumber("FtpPort", 990);
    e.PrepareFtp();
    EXPECT_EQ(990u, e.ftpPort);
    DeleteValue("FtpPort");
    // With the value gone the port returns to the default 21; the 990 from the refresh before is
    // not kept.
    e.PrepareFtp();
    EXPECT_EQ(21u, e.ftpPort);
}

// BlockSize is accepted from 2048 to 1048576, both included. Anything outside is replaced by the
// default rather than clamped: 1048577 gives 2048, not 1048576. A ProgressInterval of 0 is a valid
// setting, unlike a BlockSize of 0.
TEST_F(ConnectionSettingsTest, TransferOptionsAndTheirBounds) {
    struct {
        const char *label;
        std::vector<std::pair<const char *, DWORD>> values;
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
        DeleteKey(kConnection);
        for (const auto &value : c.values) SetNumber(value.first, value.second);
        xfer::JobQueue q;
        xfer::TransferEngine e(q);
        EXPECT_EQ(c.blockSize, e.blockSize);
        EXPECT_EQ(c.progressInterval, e.progressInterval);
    }
    // Not a number: as missing.
    DeleteKey(kConnection);
    // Both texts spell numbers that would be accepted, 65536 and 0, so getting the defaults shows
    // that the stored type decides and the text is not parsed.
    SetText("BlockSize", "65536");
    SetText("ProgressInterval", "0");
    xfer::JobQueue q;
    xfer::TransferEngine e(q);
    EXPECT_EQ(2048u, e.blockSize);
    EXPECT_EQ(50u, e.progressInterval);
}

} // namespace
} // namespace xfer::test
