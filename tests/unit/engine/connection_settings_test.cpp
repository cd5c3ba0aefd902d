// The engine's side of the connection options: what it keeps from load, and
// the two it reads again at their moment. The rules of each option, and the
// defaults of a registry that cannot be read, are tested on
// ReadConnectionOptions itself (tests/unit/config).
#include <gtest/gtest.h>

#include "engine/job_queue.h"
#include "engine/transfer_engine.h"
#include "unit/engine_access.h"
#include "support/registry.h"

namespace xfer::test {
namespace {

using namespace connection_options;

class ConnectionSettingsTest : public ConnectionKeyTest {};

TEST_F(ConnectionSettingsTest, TheEngineKeepsWhatItReadAtLoad) {
    SetNumber("HttpMode", 1);
    SetNumber("HttpPort", 8443);
    SetNumber("BlockSize", 4096);
    SetNumber("AccessType", 3);
    SetText("ProxyServer", "proxy:8080");
    SetText("ProxyUser", "alice");
    SetText("ExtraHeader", "token");
    xfer::JobQueue q;
    xfer::TransferEngine e(q);
    EXPECT_EQ(OptionSource::Machine, e.options.sources.Of("HttpPort"));
    EXPECT_TRUE(e.options.SecondMode());
    EXPECT_EQ(8443u, e.options.httpPort);
    EXPECT_EQ(4096u, e.options.blockSize);
    EXPECT_EQ(DWORD{INTERNET_OPEN_TYPE_PROXY}, e.options.accessType);
    EXPECT_STREQ("proxy:8080", e.options.proxyList.get());
    EXPECT_STREQ("alice", e.options.ProxyUserName());
    EXPECT_STREQ("token", e.options.extraHeader.get());
    // Changed later, the key does not reach the options of a loaded engine.
    SetNumber("HttpPort", 8080);
    EXPECT_EQ(8443u, e.options.httpPort);
}

// The port before each connection, the passive flag at each request: each
// follows the key, while the options read at load stay as they were.
TEST_F(ConnectionSettingsTest, PortAndPassiveFlagAreReadAtTheirMoment) {
    SetNumber("FtpPort", 2121);
    xfer::JobQueue q;
    xfer::TransferEngine e(q);
    EXPECT_EQ(2121u, e.FtpPort());
    EXPECT_EQ(1, e.UsePassiveFtp());  // missing
    SetNumber("FtpPort", 990);
    SetNumber("PassiveFtp", 0);
    e.PrepareFtp();
    EXPECT_EQ(990u, e.FtpPort());
    EXPECT_EQ(0, e.UsePassiveFtp());
    DeleteValue("FtpPort");
    SetNumber("PassiveFtp", 1);
    e.PrepareFtp();
    EXPECT_EQ(21u, e.FtpPort());
    EXPECT_EQ(1, e.UsePassiveFtp());
    EXPECT_EQ(2121u, e.options.ftpPort);
}

// An open that ends at once, before any worker: no settings file.
constexpr char kNoSettings[] = "C:\\no such folder\\xfer.ini";

TEST_F(ConnectionSettingsTest, CodeValuesComeInAtOpenOverTheKeysAsTheyWereAtLoad) {
    SetNumber("HttpMode", 1);
    SetNumber("HttpPort", 8080);
    xfer::JobQueue q;
    xfer::TransferEngine e(q);
    SetNumber("HttpPort", 9090);  // after the load: never seen
    EXPECT_EQ(XFER_OK, e.SetOption("httpport", 8443));
    EXPECT_EQ(8080u, e.options.httpPort);  // not before the next open
    EXPECT_EQ(XFER_E_NO_SERVER, e.Open(nullptr, "site", 0, kNoSettings));
    EXPECT_EQ(8443u, e.options.httpPort);
    EXPECT_EQ(OptionSource::Code, e.options.sources.Of("HttpPort"));
    EXPECT_TRUE(e.options.SecondMode());

    EXPECT_EQ(XFER_OK, e.SetOptionText("HttpPort", nullptr));
    EXPECT_EQ(XFER_E_NO_SERVER, e.Open(nullptr, "site", 0, kNoSettings));
    EXPECT_EQ(8080u, e.options.httpPort);
    EXPECT_EQ(OptionSource::Machine, e.options.sources.Of("HttpPort"));
}

TEST_F(ConnectionSettingsTest, SettersWaitForTheCloseAndRefuseBadValuesAlways) {
    xfer::JobQueue q;
    xfer::TransferEngine e(q);
    ASSERT_EQ(XFER_OK, e.SetOption("FtpPort", 2121));
    for (int state : {XFER_STATE_OPENING, XFER_STATE_IDLE, XFER_STATE_RECEIVING}) {
        SCOPED_TRACE(state);
        e.Status().SetState(state);
        EXPECT_EQ(XFER_E_NOT_READY, e.SetOption("FtpPort", 990));
        EXPECT_EQ(XFER_E_NOT_READY, e.SetOptionText("FtpPort", nullptr));
        EXPECT_EQ(XFER_E_NOT_READY, e.SetOptionText("ProxyUser", "bob"));
        EXPECT_EQ(XFER_E_BAD_ARGUMENT, e.SetOption("FtpPort", 70000));
        EXPECT_EQ(XFER_E_BAD_ARGUMENT, e.SetOptionText("NoSuchOption", nullptr));
    }
    e.Status().SetState(XFER_STATE_CLOSED);
    e.PrepareFtp();
    EXPECT_EQ(2121u, e.FtpPort());
}

// The two read afresh take the code's values first, the keys' as they are now after them.
TEST_F(ConnectionSettingsTest, PortAndPassiveFlagSetInCodeComeFirst) {
    SetNumber("FtpPort", 2121);
    SetNumber("PassiveFtp", 1);
    xfer::JobQueue q;
    xfer::TransferEngine e(q);
    ASSERT_EQ(XFER_OK, e.SetOption("FtpPort", 990));
    ASSERT_EQ(XFER_OK, e.SetOption("PassiveFtp", 0));
    e.PrepareFtp();
    EXPECT_EQ(990u, e.FtpPort());
    EXPECT_EQ(0, e.UsePassiveFtp());
    ASSERT_EQ(XFER_OK, e.SetOptionText("FtpPort", nullptr));
    SetNumber("FtpPort", 2222);
    e.PrepareFtp();
    EXPECT_EQ(2222u, e.FtpPort());
}

TEST_F(ConnectionSettingsTest, AProxyPasswordSetInCodeIsTheOneGivenToTheProxy) {
    SetNumber("AccessType", 3);
    SetText("ProxyServer", "proxy:8080");
    SetText("ProxyUser", "alice");
    SetProxyPassword("stored");
    xfer::JobQueue q;
    xfer::TransferEngine e(q);
    ASSERT_EQ(XFER_OK, e.SetOptionText("ProxyPassword", "given in code"));
    EXPECT_EQ(XFER_E_NO_SERVER, e.Open(nullptr, "site", 0, kNoSettings));
    EXPECT_TRUE(e.options.proxyPasswordInCode);
    EXPECT_STREQ("given in code", ProxyPasswordOf(e));
}

} // namespace
} // namespace xfer::test
