// The engine's side of the connection options: what it keeps from load, and
// the two it reads again at their moment. The rules of each option, and the
// defaults of a registry that cannot be read, are tested on
// ReadConnectionOptions itself (tests/unit/config).
#include <gtest/gtest.h>

#include "engine/job_queue.h"
#include "engine/transfer_engine.h"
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
    EXPECT_EQ(&e.ownOptions, &e.options);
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

} // namespace
} // namespace xfer::test
