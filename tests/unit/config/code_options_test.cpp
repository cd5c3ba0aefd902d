// Values set in code: which the setters take and refuse, and how the code's
// layer stands over the per-user and the machine-wide key.
#include "config/code_options.h"

#include <gtest/gtest.h>

#include <string>

#include "config/connection_options.h"
#include "support/registry.h"

namespace xfer::test {
namespace {

class CodeOptionsTest : public ConnectionKeyTest {};

// What a refused call must leave: the two values set before it, nothing else.
void ExpectOnlyTheEarlierValues(HeldLayer &code) {
    DWORD port = 0;
    char server[64];
    EXPECT_TRUE(code.Number("FtpPort", &port));
    EXPECT_EQ(2121u, port);
    EXPECT_TRUE(code.Text("ProxyServer", server, sizeof server));
    EXPECT_STREQ("proxy:1", server);
    code.Forget("FtpPort");
    code.Forget("ProxyServer");
    EXPECT_TRUE(code.Empty());
}

TEST_F(CodeOptionsTest, RefusedValuesChangeNothing) {
    const std::string longText(2047, 't');
    const std::string longUser(255, 'u');
    const std::string longPassword(256, 'p');
    struct Case {
        const char *label;
        const char *name;
        bool text;
        DWORD number;
        const char *value;
    } cases[] = {
        {"unknown name", "NoSuchOption", false, 1, nullptr},
        {"unknown name, as text", "NoSuchOption", true, 0, "x"},
        {"null name", nullptr, false, 1, nullptr},
        {"null name, as text", nullptr, true, 0, "x"},
        {"empty name", "", false, 1, nullptr},
        {"the key's own name", "Connection", false, 1, nullptr},
        {"text for a number", "FtpPort", true, 0, "21"},
        {"number for a text", "ProxyServer", false, 1, nullptr},
        {"number for the proxy password", "ProxyPassword", false, 1234, nullptr},
        {"port beyond 16 bits", "FtpPort", false, 65536, nullptr},
        {"HTTP port beyond 16 bits", "HttpPort", false, 0x10050, nullptr},
        {"a flag of 2", "FtpMode", false, 2, nullptr},
        {"a flag of all ones", "Resume", false, 0xFFFFFFFF, nullptr},
        {"access type 2", "AccessType", false, 2, nullptr},
        {"access type 5", "AccessType", false, 5, nullptr},
        {"block below its bound", "BlockSize", false, 2047, nullptr},
        {"block above its bound", "BlockSize", false, 1048577, nullptr},
        {"retries above 10", "Retries", false, 11, nullptr},
        {"extra header with a line break", "ExtraHeader", true, 0, "a\r\nX-Injected: 1"},
        {"extra header with a line feed", "ExtraHeader", true, 0, "a\nb"},
        {"text longer than the registry reads", "ProxyServer", true, 0, longText.c_str()},
        {"proxy user longer than its buffer", "ProxyUser", true, 0, longUser.c_str()},
        {"proxy password longer than 255", "ProxyPassword", true, 0, longPassword.c_str()},
        {"receive time-out under a second", "ReceiveTimeout", false, 999, nullptr},
        {"receive time-out over an hour", "ReceiveTimeout", false, 3600001, nullptr},
        {"connect time-out 0", "ConnectTimeout", false, 0, nullptr},
        {"stall time-out under a second", "StallTimeout", false, 1, nullptr},
        {"stall time-out just under a second", "StallTimeout", false, 999, nullptr},
        {"stall time-out over an hour", "StallTimeout", false, 3600001, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        HeldLayer code;
        ASSERT_EQ(XFER_OK, SetCodeNumber(code, "FtpPort", 2121));
        ASSERT_EQ(XFER_OK, SetCodeText(code, "ProxyServer", "proxy:1"));
        const int result = c.text ? SetCodeText(code, c.name, c.value) : SetCodeNumber(code, c.name, c.number);
        EXPECT_EQ(XFER_E_BAD_ARGUMENT, result);
        ExpectOnlyTheEarlierValues(code);
    }
}

TEST_F(CodeOptionsTest, NamesInAnyCaseAndValuesAtTheirBoundsAreTaken) {
    const std::string longest(2046, 'h');
    const std::string password(255, 'p');
    HeldLayer code;
    EXPECT_EQ(XFER_OK, SetCodeNumber(code, "ftpport", 65535));
    EXPECT_EQ(XFER_OK, SetCodeNumber(code, "BLOCKSIZE", 1048576));
    EXPECT_EQ(XFER_OK, SetCodeNumber(code, "AccessType", 4));
    EXPECT_EQ(XFER_OK, SetCodeNumber(code, "Retries", 10));
    EXPECT_EQ(XFER_OK, SetCodeNumber(code, "StallTimeout", 0));
    EXPECT_EQ(XFER_OK, SetCodeNumber(code, "StallTimeout", 1000));
    EXPECT_EQ(XFER_OK, SetCodeNumber(code, "ConnectTimeout", 3600000));
    EXPECT_EQ(XFER_OK, SetCodeText(code, "extraheader", longest.c_str()));
    EXPECT_EQ(XFER_OK, SetCodeText(code, "ProxyPassword", password.c_str()));
    // Empty means none, over whatever a key holds.
    EXPECT_EQ(XFER_OK, SetCodeText(code, "ProxyBypass", ""));
    DWORD number = 0;
    EXPECT_TRUE(code.Number("FtpPort", &number));
    EXPECT_EQ(65535u, number);
    EXPECT_TRUE(code.Number("BlockSize", &number));
    EXPECT_EQ(1048576u, number);
    char text[2048];
    EXPECT_TRUE(code.Text("ExtraHeader", text, sizeof text));
    EXPECT_EQ(longest, text);
    EXPECT_TRUE(code.Text("ProxyBypass", text, sizeof text));
    EXPECT_STREQ("", text);
    // A null text forgets either kind; forgetting what is not held is no fault.
    EXPECT_EQ(XFER_OK, SetCodeText(code, "FTPPORT", nullptr));
    EXPECT_EQ(XFER_OK, SetCodeText(code, "ProxyPassword", nullptr));
    EXPECT_EQ(XFER_OK, SetCodeText(code, "MaxBytesPerSecond", nullptr));
    EXPECT_FALSE(code.Number("FtpPort", &number));
    EXPECT_FALSE(code.Text("ProxyPassword", text, sizeof text));
    EXPECT_EQ(XFER_E_BAD_ARGUMENT, SetCodeText(code, "NoSuchOption", nullptr));
}

TEST_F(CodeOptionsTest, CodeComesBeforeTheUserKeyWhichComesBeforeTheMachines) {
    connection_options::SetNumber("FtpPort", 2000);
    connection_options::SetNumber("Retries", 3);
    user_options::SetNumber("FtpPort", 3000);
    user_options::SetNumber("BlockSize", 4096);
    HeldLayer code;
    ASSERT_EQ(XFER_OK, SetCodeNumber(code, "FtpPort", 4000));
    ConnectionOptions o = ReadConnectionOptions(&code);
    EXPECT_EQ(4000u, o.ftpPort);
    EXPECT_EQ(OptionSource::Code, o.sources.Of("FtpPort"));
    EXPECT_EQ(4096u, o.blockSize);
    EXPECT_EQ(OptionSource::User, o.sources.Of("BlockSize"));
    EXPECT_EQ(3u, o.retries);
    EXPECT_EQ(OptionSource::Machine, o.sources.Of("Retries"));
    // The afresh reads follow the same order.
    EXPECT_EQ(4000u, ReadFtpPort(&code));
    ASSERT_EQ(XFER_OK, SetCodeNumber(code, "PassiveFtp", 0));
    EXPECT_FALSE(ReadPassiveFtp(&code));
    EXPECT_TRUE(ReadPassiveFtp());

    code.Forget("FtpPort");
    o = ReadConnectionOptions(&code);
    EXPECT_EQ(3000u, o.ftpPort);
    EXPECT_EQ(OptionSource::User, o.sources.Of("FtpPort"));
    EXPECT_EQ(3000u, ReadFtpPort(&code));
}

// The rules that join values see the code's and the keys' together.
TEST_F(CodeOptionsTest, DerivedOptionsJoinTheCodesValuesWithTheKeys) {
    connection_options::SetNumber("HttpPort", 8080);
    connection_options::SetNumber("AccessType", 3);
    user_options::SetText("ProxyServer", "proxy:3128");
    HeldLayer code;
    ASSERT_EQ(XFER_OK, SetCodeNumber(code, "HttpMode", 1));
    ConnectionOptions o = ReadConnectionOptions(&code);
    EXPECT_TRUE(o.SecondMode());
    EXPECT_EQ(8080u, o.httpPort);
    EXPECT_EQ(DWORD{INTERNET_OPEN_TYPE_PROXY}, o.accessType);
    EXPECT_STREQ("proxy:3128", o.proxyList.get());
    // 443 set in code turns TLS on, as the port would from a key.
    ASSERT_EQ(XFER_OK, SetCodeNumber(code, "HttpPort", 443));
    // An empty server in code means none: the named proxy has nothing to name.
    ASSERT_EQ(XFER_OK, SetCodeText(code, "ProxyServer", ""));
    o = ReadConnectionOptions(&code);
    EXPECT_EQ(1, o.httpTls);
    EXPECT_EQ(DWORD{INTERNET_OPEN_TYPE_DIRECT}, o.accessType);
    EXPECT_EQ(nullptr, o.proxyList);
}

TEST_F(CodeOptionsTest, APasswordInCodeStandsOverEveryBlobAndOnlyCodeGivesPlainText) {
    connection_options::SetNumber("AccessType", 0);
    user_options::SetProxyPassword("from the user key");
    HeldLayer code;
    ConnectionOptions o = ReadConnectionOptions(&code);
    EXPECT_FALSE(o.proxyPasswordInCode);
    EXPECT_NE(nullptr, o.proxyPasswordBlob);
    ASSERT_EQ(XFER_OK, SetCodeText(code, "ProxyPassword", "from code"));
    o = ReadConnectionOptions(&code);
    EXPECT_TRUE(o.proxyPasswordInCode);
    EXPECT_EQ(nullptr, o.proxyPasswordBlob);
    EXPECT_EQ(OptionSource::Code, o.sources.Of("ProxyPassword"));
    // A plain text in a key is never a password: the keys hold blobs.
    code.Forget("ProxyPassword");
    user_options::DeleteValue("ProxyPassword");
    user_options::SetText("ProxyPassword", "plain in the registry");
    o = ReadConnectionOptions(&code);
    EXPECT_FALSE(o.proxyPasswordInCode);
    EXPECT_EQ(nullptr, o.proxyPasswordBlob);
}

// The engine reads its options from a copy of each key made as it loads: the
// copy must give what the keys themselves give.
TEST_F(CodeOptionsTest, AKeyRecordedAtLoadReadsAsTheKeyItself) {
    connection_options::SetNumber("HttpMode", 1);
    connection_options::SetNumber("HttpPort", 8443);
    connection_options::SetNumber("AccessType", 3);
    connection_options::SetText("ProxyServer", "machine:1");
    connection_options::SetText("ProxyBypass", "<local>");
    connection_options::SetProxyPassword("pw");
    user_options::SetText("ProxyServer", "user:2");
    user_options::SetText("ProxyUser", std::string(255, 'u'));  // too long: the machine's is not there either
    user_options::SetText("ExtraHeader", "token");
    user_options::SetNumber("BlockSize", 100);  // out of bounds: the default, not the machine's
    const ConnectionOptions live = ReadConnectionOptions();
    HeldLayer user, machine;
    {
        RegistryLayer userKey(HKEY_CURRENT_USER, kConnection), machineKey(HKEY_LOCAL_MACHINE, kConnection);
        user.Record(userKey);
        machine.Record(machineKey);
    }
    connection_options::Reset();
    OptionLookup lookup;
    lookup.Add(user, OptionSource::User);
    lookup.Add(machine, OptionSource::Machine);
    const ConnectionOptions copied = ReadConnectionOptions(lookup);
    EXPECT_TRUE(copied.SecondMode());
    EXPECT_EQ(live.httpPort, copied.httpPort);
    EXPECT_EQ(live.httpTls, copied.httpTls);
    EXPECT_EQ(live.accessType, copied.accessType);
    EXPECT_STREQ("user:2", copied.proxyList.get());
    EXPECT_STREQ(live.proxyBypass.get(), copied.proxyBypass.get());
    EXPECT_STREQ(live.proxyUserText, copied.proxyUserText);
    EXPECT_STREQ("token", copied.extraHeader.get());
    EXPECT_EQ(live.blockSize, copied.blockSize);
    ASSERT_EQ(live.proxyPasswordBlobSize, copied.proxyPasswordBlobSize);
    ASSERT_NE(nullptr, copied.proxyPasswordBlob);
    EXPECT_EQ(0, memcmp(live.proxyPasswordBlob.get(), copied.proxyPasswordBlob.get(), live.proxyPasswordBlobSize));
    for (const char *name : {"HttpPort", "ProxyServer", "ProxyBypass", "ExtraHeader", "ProxyPassword"})
        EXPECT_EQ(live.sources.Of(name), copied.sources.Of(name)) << name;
}

} // namespace
} // namespace xfer::test
