// The second mode over real TLS (tests/fixtures/https_serve.py): a server
// whose certificate chains to a test CA in this prefix's Root store gives
// the file; a certificate from another CA, for another host name, or out
// of date fails the job before a byte is written, so nothing ignores
// certificate errors. A redirect from https to http is refused without a
// request to the plain server, and HTTPS works through a proxy that asks
// for credentials.
#include "integration/engine_test.h"

#include <wininet.h>

#include <cstdio>
#include <set>

#include "engine/transfer_engine.h"
#include "engine/job_queue.h"

namespace xfer::test {
namespace {

using Messages = std::vector<XferMessage>;

constexpr const char *kOlder = "the older a.bin";
constexpr size_t kServedSize = 30000;
constexpr DWORD kCertificatesTimeoutMs = 60000;

const std::string &CertificatesUnix() {
    static const std::string dir = std::string(XFER_BINARY_DIR) + "/test-certs";
    return dir;
}

// Makes the certificates (once per build tree) and puts the test CA into
// this prefix's LocalMachine Root store (a no-op once it is there). Empty,
// or why it failed.
std::string PrepareCertificates() {
    const std::string dirWin = WindowsPath(CertificatesUnix());
    const std::string failed = dirWin + ".failed";
    if (!FileExists(dirWin + "\\ready")) {
        DeleteFileA(failed.c_str());
        const std::string script = std::string(XFER_SOURCE_DIR) + "/tests/support/tls/make_test_certs.sh";
        if (!StartUnixProcess("/bin/bash " + QuoteArgument(script) + " " + QuoteArgument(CertificatesUnix())))
            return "cannot start " + script;
        const DWORD start = GetTickCount();
        while (!FileExists(dirWin + "\\ready")) {
            std::string log;
            if (ReadBytes(failed, log)) return "make_test_certs.sh failed:\n" + log;
            if (GetTickCount() - start >= kCertificatesTimeoutMs) return "make_test_certs.sh did not finish";
            Sleep(20);
        }
    }
    std::string output;
    const int code = RunWindowsProgram(QuoteArgument(ProgramDir() + "\\add_test_root.exe") + " " +
                                           QuoteArgument(dirWin + "\\ca.der"),
                                       30000, &output);
    if (code != 0) return "add_test_root.exe gave " + std::to_string(code) + ": " + output;
    return "";
}

// The certificates the server can present.
enum class Cert { Trusted, Untrusted, OtherHost, Expired };

const char *CertName(Cert cert) {
    switch (cert) {
    case Cert::Trusted: return "trusted";
    case Cert::Untrusted: return "untrusted";
    case Cert::OtherHost: return "otherhost";
    case Cert::Expired: return "expired";
    }
    return "?";
}

class Https : public EngineTest {
protected:
    void SetUp() override {
        // Once per process, before any TLS in it: the chain engine may keep
        // the Root store as it first found it.
        static const std::string setupError = PrepareCertificates();
        ASSERT_TRUE(setupError.empty()) << setupError;
        EngineTest::SetUp();
    }

    std::unique_ptr<TestServer> StartServer(Cert cert) {
        const std::string base = CertificatesUnix() + "/" + CertName(cert);
        return std::make_unique<TestServer>(ServerKind::Https, servedUnix, "", "",
                                            "--cert " + QuoteArgument(base + ".crt") + " --key " +
                                                QuoteArgument(base + ".key"));
    }

    // The second mode with TLS on the test server's port, which is not 443,
    // so HttpTls is set.
    static void UseTls(unsigned short port) {
        UseRoute(Route::Second, port);
        connection_options::SetNumber("HttpTls", 1);
    }

    // The same fetch by an engine in this process, whose platform error the
    // DLL does not show: the code and that error. The options are those
    // already in the registry.
    std::pair<int, DWORD> FetchInProcess() {
        JobQueue queue;
        TransferEngine engine(queue);
        int result = engine.Open(nullptr, kSection, 0, settingsWin.c_str());
        if (result == XFER_OK) result = engine.WaitAll();
        if (result == XFER_OK) result = engine.AddFile("a.bin", 8, localWin.c_str());
        if (result == XFER_OK) result = engine.WaitAll();
        const DWORD error = engine.Status().PlatformError();
        engine.Close();
        return {result, error};
    }

    void ExpectOnlyFailure(int result) {
        window.PumpUntilCount(XFER_MSG_FILE_FAILED, 2);
        // No FILE_STARTED: the local file was never opened.
        EXPECT_EQ(WithoutProgress(window.messages()),
                  (Messages{{XFER_MSG_FILE_FAILED, result, 7}, {XFER_MSG_FILE_FAILED, result, 0}}))
            << Describe(window.messages());
    }
};

TEST_F(Https, ATrustedCertificateForTheHostGivesTheFile) {
    const std::string served = Serve("a.bin", kServedSize, 11);
    ASSERT_TRUE(WriteBytes(LocalFile("a.bin"), kOlder));
    auto server = StartServer(Cert::Trusted);
    ASSERT_TRUE(server->ok()) << server->error();
    UseTls(server->port());
    EXPECT_EQ(FetchAsAnn("localhost"), XFER_OK) << server->Log();
    ASSERT_FALSE(HasFatalFailure());
    std::string got;
    EXPECT_TRUE(ReadBytes(LocalFile("a.bin"), got) && got == served) << got.size() << " bytes";
    window.PumpUntilCount(XFER_MSG_FILE_DONE, 1);
    ExpectBatch(window.messages(), {{7, static_cast<int>(kServedSize), kServedSize}});
    EXPECT_EQ(Occurrences(server->Log(), "< GET /a.bin HTTP/"), 1u) << server->Log();
}

struct RefusedCase {
    const char *name;
    Cert cert;
    // The platform errors that say the certificate was the reason: the one
    // Windows documents for the fault, and the one Wine gives where it
    // differs.
    std::set<DWORD> platformErrors;
};

std::ostream &operator<<(std::ostream &os, const RefusedCase &c) { return os << c.name; }

class RefusedCertificate : public Https, public testing::WithParamInterface<RefusedCase> {};

// The job fails before the local file is touched: the older copy stays,
// no FILE_STARTED, and the server sees no request (the handshake ends it).
TEST_P(RefusedCertificate, FailsTheJobAndKeepsTheOlderCopy) {
    const RefusedCase &c = GetParam();
    Serve("a.bin", kServedSize, 12);
    ASSERT_TRUE(WriteBytes(LocalFile("a.bin"), kOlder));
    auto server = StartServer(c.cert);
    ASSERT_TRUE(server->ok()) << server->error();
    UseTls(server->port());
    const int result = FetchAsAnn("localhost");
    ASSERT_FALSE(HasFatalFailure());
    // A fault of the connection, not of the file.
    EXPECT_EQ(result, XFER_E_CONNECT) << server->Log();
    std::string got;
    EXPECT_TRUE(ReadBytes(LocalFile("a.bin"), got) && got == kOlder) << "the older copy is gone";
    ExpectOnlyFailure(result);
    // The host learns the certificate was the reason; no reply text comes with it.
    EXPECT_TRUE(c.platformErrors.count(library->GetLastError())) << "detail " << library->GetLastError();
    EXPECT_EQ(library->LastResponse(), "");
    library.reset();

    const auto [inProcess, platformError] = FetchInProcess();
    EXPECT_EQ(inProcess, XFER_E_CONNECT);
    EXPECT_TRUE(c.platformErrors.count(platformError)) << "platform error " << platformError;
    EXPECT_TRUE(ReadBytes(LocalFile("a.bin"), got) && got == kOlder) << "the older copy is gone";
    std::printf("https %s: XferWaitAll %d, platform error %lu\n", c.name, result,
                static_cast<unsigned long>(platformError));
    EXPECT_EQ(Occurrences(server->Log(), "< GET"), 0u) << server->Log();
}

INSTANTIATE_TEST_SUITE_P(
    Server, RefusedCertificate,
    testing::Values(RefusedCase{"FromAnotherCa", Cert::Untrusted,
                                {ERROR_INTERNET_INVALID_CA, ERROR_INTERNET_SEC_CERT_REV_FAILED}},
                    RefusedCase{"ForAnotherHost", Cert::OtherHost, {ERROR_INTERNET_SEC_CERT_CN_INVALID}},
                    RefusedCase{"Expired", Cert::Expired, {ERROR_INTERNET_SEC_CERT_DATE_INVALID}}),
    [](const testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

// A redirect is followed within https; one to http is refused before any
// request goes out in the clear, and no file is made.
TEST_F(Https, ARedirectStaysWithinHttps) {
    const std::string served = Serve("a.bin", kServedSize, 13);
    auto server = StartServer(Cert::Trusted);
    ASSERT_TRUE(server->ok()) << server->error();
    TestServer plain(ServerKind::OddHttp, servedUnix);
    ASSERT_TRUE(plain.ok()) << plain.error();
    UseTls(server->port());

    // To the same server over https: followed.
    const std::string secure = "https%3A%2F%2Flocalhost%3A" + std::to_string(server->port());
    EXPECT_EQ(FetchAsAnn("localhost/to/" + secure), XFER_OK) << server->Log();
    ASSERT_FALSE(HasFatalFailure());
    std::string got;
    EXPECT_TRUE(ReadBytes(LocalFile("a.bin"), got) && got == served) << got.size() << " bytes";
    library.reset();
    ASSERT_TRUE(DeleteFileA(LocalFile("a.bin").c_str()));
    window.Clear();

    // To the plain server, which would serve the file at that path.
    const std::string clear = "http%3A%2F%2F127.0.0.1%3A" + std::to_string(plain.port()) + "%2Fplain";
    const int result = FetchAsAnn("localhost/to/" + clear);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(result, XFER_E_REMOTE_FILE) << server->Log();
    EXPECT_FALSE(FileExists(LocalFile("a.bin")));
    ExpectOnlyFailure(result);
    EXPECT_EQ(Occurrences(server->Log(), "< GET /to/" + clear + "/a.bin"), 1u) << server->Log();
    EXPECT_EQ(Occurrences(plain.Log(), "< GET"), 0u) << plain.Log();
}

struct ProxyCase {
    const char *name;
    bool credentials; // ProxyUser and ProxyPassword set
    int result;
};

std::ostream &operator<<(std::ostream &os, const ProxyCase &c) { return os << c.name; }

class HttpsProxy : public Https, public testing::WithParamInterface<ProxyCase> {};

// Through tinyproxy that asks for credentials and tunnels only to the test
// server's port: its request for them, which comes before any TLS, is
// answered once with the proxy credentials, and the file arrives through
// the tunnel; without them the job fails and the older copy stays.
TEST_P(HttpsProxy, TunnelsToTheServerWithTheProxyCredentials) {
    const ProxyCase &c = GetParam();
    const std::string served = Serve("a.bin", kServedSize, 14);
    ASSERT_TRUE(WriteBytes(LocalFile("a.bin"), kOlder));
    auto server = StartServer(Cert::Trusted);
    ASSERT_TRUE(server->ok()) << server->error();
    TestServer proxy(ServerKind::Proxy, "", "", "", "--connect-port " + std::to_string(server->port()));
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    UseTls(server->port());
    connection_options::SetNumber("AccessType", 3);
    connection_options::SetText("ProxyServer", "127.0.0.1:" + std::to_string(proxy.port()));
    if (c.credentials) {
        connection_options::SetText("ProxyUser", proxy.user());
        ASSERT_TRUE(connection_options::SetProxyPassword(proxy.password()));
    }

    const int result = FetchAsAnn("localhost");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(result, c.result) << server->Log() << proxy.Log();
    std::string got;
    ReadBytes(LocalFile("a.bin"), got);
    EXPECT_TRUE(got == (c.result == XFER_OK ? served : std::string(kOlder))) << got.size() << " bytes";
    EXPECT_NE(proxy.Log().find("CONNECT localhost:" + std::to_string(server->port())), std::string::npos)
        << proxy.Log();
    EXPECT_EQ(Occurrences(server->Log(), "< GET /a.bin HTTP/"), c.result == XFER_OK ? 1u : 0u) << server->Log();
}

INSTANTIATE_TEST_SUITE_P(Proxy, HttpsProxy,
                         testing::Values(ProxyCase{"WithCredentials", true, XFER_OK},
                                         ProxyCase{"WithoutCredentials", false, XFER_E_CONNECT}),
                         [](const testing::TestParamInfo<ProxyCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace xfer::test
