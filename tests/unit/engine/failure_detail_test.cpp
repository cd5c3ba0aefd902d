// The detail behind a failure: the bounded copy a host's buffer gets, the
// masking of every password in a reply, of the credentials in Base64 and of
// a secret's start where a cut reply ends, the reply noted on the worker's
// thread, and nothing shown for a run that has not failed or was cancelled.
#include "support/wininet_fake.h"

#include <wincrypt.h>

#include "engine/failure_detail.h"
#include "transfer/request_headers.h"

namespace xfer::test {
namespace {

using platform::SysOverride;
using platform::SysCalls;

TEST(CopyBounded, CopiesWhatFitsAndAlwaysTerminates) {
    struct Case {
        int size;
        const char *copied; // null: the buffer is left alone
    };
    const Case cases[] = {{0, nullptr}, {-5, nullptr}, {1, ""}, {2, "5"}, {5, "5300"}, {6, "53000"}, {64, "53000"}};
    for (const Case &c : cases) {
        char buffer[64];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(CopyBounded("53000", buffer, c.size), 5) << c.size;
        if (c.copied != nullptr) {
            EXPECT_STREQ(buffer, c.copied) << c.size;
        } else {
            EXPECT_EQ(buffer[0], 'x') << c.size;
        }
        // Nothing past the given size is touched.
        if (c.size > 0 && c.size < 64) {
            EXPECT_EQ(buffer[c.size], 'x') << c.size;
        }
    }
    EXPECT_EQ(CopyBounded("53000", nullptr, 0), 5);
    EXPECT_EQ(CopyBounded("53000", nullptr, 10), 5);
    EXPECT_EQ(CopyBounded("", nullptr, 0), 0);
}

TEST(MaskSecrets, NoPasswordSurvives) {
    struct Case {
        const char *text;
        const char *password;
        const char *proxyPassword;
        const char *masked;
    };
    const Case cases[] = {
        {"530 Login incorrect.", "s3cret", nullptr, "530 Login incorrect."},
        {"500 'USER s3cret': no", "s3cret", nullptr, "500 'USER ****': no"},
        {"s3cret s3cret", "s3cret", "", "**** ****"},
        // The longer secret wins where one holds the other.
        {"x proxy-s3cret y", "s3cret", "proxy-s3cret", "x **** y"},
        {"407 pw=ab", "", "ab", "407 pw=****"},
        // An echoed PASS command is masked to the end of its line, whatever
        // its argument is.
        {"500 Unknown command: PASS other-one\r\n221 Bye", "s3cret", nullptr,
         "500 Unknown command: PASS ****\r\n221 Bye"},
        {"500 pass x", nullptr, nullptr, "500 PASS ****"},
        {"230 BYPASS ok", nullptr, nullptr, "230 BYPASS ok"},
        {"", "s3cret", nullptr, ""},
    };
    for (const Case &c : cases) {
        const char *secrets[2] = {c.password, c.proxyPassword};
        char out[128];
        const int length = MaskSecrets(c.text, secrets, 2, out, sizeof out);
        EXPECT_STREQ(out, c.masked) << c.text;
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.masked))) << c.text;
    }
    // A small buffer still ends in a terminator.
    const char *secrets[1] = {"s3cret"};
    char small[6];
    EXPECT_EQ(MaskSecrets("s3cret and more", secrets, 1, small, sizeof small), 5);
    EXPECT_STREQ(small, "**** ");
}

// A reply as the Internet library gives it on the calling thread.
std::string g_reply;
BOOL WINAPI ScriptedReply(LPDWORD error, LPSTR buffer, LPDWORD length) {
    *error = ERROR_INTERNET_EXTENDED_ERROR;
    return AnswerReply(g_reply, buffer, length);
}

class FailureDetail : public ::testing::Test {
protected:
    FakePlatform fake;
    EngineUnderTest t;
    SysOverride<decltype(SysCalls::InternetGetLastResponseInfoA)> reply{&SysCalls::InternetGetLastResponseInfoA,
                                                                         &ScriptedReply};

    std::string Response() {
        char buffer[2048];
        const int length = t.engine.CopyResponse(buffer, sizeof buffer);
        EXPECT_EQ(length, static_cast<int>(std::strlen(buffer)));
        return buffer;
    }
};

TEST_F(FailureDetail, TheReplyIsKeptMaskedAndWithoutItsLineBreak) {
    std::strcpy(SessionOf(t.engine).password, "right-one");
    g_reply = "331 Password required for right-one\r\n530 Login incorrect.\r\n";
    t.engine.Status().SetPlatformError(ERROR_INTERNET_LOGIN_FAILURE);
    t.engine.NoteServerReply();
    t.engine.Status().OverrideResult(XFER_E_CONNECT);
    EXPECT_EQ(Response(), "331 Password required for ****\r\n530 Login incorrect.");
    EXPECT_EQ(t.engine.DetailError(), static_cast<DWORD>(ERROR_INTERNET_LOGIN_FAILURE));
    // Nothing of the password is left in the engine's copy.
    EXPECT_EQ(std::string(EngineTestAccess::LastResponse(t.engine)).find("right"), std::string::npos);
}

TEST_F(FailureDetail, ALongReplyKeepsItsLastLines) {
    g_reply.clear();
    for (int i = 0; i < 200; ++i) g_reply += "211-line " + std::to_string(i) + " of the feature list\r\n";
    g_reply += "530 Login incorrect.\r\n";
    ASSERT_GT(g_reply.size(), static_cast<size_t>(kResponseSize));
    t.engine.NoteServerReply();
    t.engine.Status().OverrideResult(XFER_E_CONNECT);
    const std::string kept = Response();
    EXPECT_LT(kept.size(), static_cast<size_t>(kResponseSize));
    EXPECT_EQ(kept.rfind("211-line ", 0), 0u) << "not cut at a line start: " << kept.substr(0, 40);
    EXPECT_NE(kept.find("530 Login incorrect."), std::string::npos);
}

// The wide copy: the server's bytes as UTF-8 where they are valid UTF-8,
// else in the code page (1252 here); bounded and terminated as the narrow
// one is, counted in UTF-16 units, and never ending in half a pair.
TEST_F(FailureDetail, TheWideReplyReadsUtf8OrTheCodePage) {
    const struct {
        const char *what;
        std::string reply;
        std::wstring wide;
    } cases[] = {
        {"ASCII", "550 No such file.", L"550 No such file."},
        {"UTF-8", "550 \xce\xb1.bin: \xe6\x97\xa5 \xf0\x9f\x98\x80", L"550 \u03b1.bin: \u65e5 \U0001f600"},
        {"not UTF-8: the code page", "550 caf\xe9 \x80", L"550 caf\u00e9 \u20ac"},
    };
    t.engine.Status().OverrideResult(XFER_E_REMOTE_FILE);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        g_reply = c.reply;
        t.engine.NoteServerReply();
        const int length = static_cast<int>(c.wide.size());
        EXPECT_EQ(t.engine.CopyResponseW(nullptr, 0), length);
        std::wstring buffer(c.wide.size() + 4, L'#');
        EXPECT_EQ(t.engine.CopyResponseW(&buffer[0], length + 1), length);
        EXPECT_EQ(buffer.substr(0, c.wide.size() + 1), c.wide + L'\0');
        EXPECT_EQ(buffer[c.wide.size() + 1], L'#');
        wchar_t one = L'#';
        EXPECT_EQ(t.engine.CopyResponseW(&one, 1), length);
        EXPECT_EQ(one, L'\0');
    }
    // Cut inside a surrogate pair: the pair goes whole or not at all.
    g_reply = "550 \xf0\x9f\x98\x80";
    t.engine.NoteServerReply();
    wchar_t half[6];
    EXPECT_EQ(t.engine.CopyResponseW(half, 6), 6);
    EXPECT_STREQ(half, L"550 ");
}

TEST_F(FailureDetail, ShownOnlyWhileTheRunHasFailed) {
    g_reply = "550 No such file.";
    t.engine.Status().SetPlatformError(ERROR_INTERNET_EXTENDED_ERROR);
    t.engine.NoteServerReply();
    for (int result : {XFER_OK, XFER_E_CANCELLED}) {
        t.engine.Status().OverrideResult(result);
        EXPECT_EQ(t.engine.DetailError(), 0u) << result;
        EXPECT_EQ(Response(), "") << result;
        EXPECT_EQ(t.engine.CopyResponse(nullptr, 0), 0) << result;
    }
    t.engine.Status().OverrideResult(XFER_E_REMOTE_FILE);
    EXPECT_EQ(t.engine.DetailError(), static_cast<DWORD>(ERROR_INTERNET_EXTENDED_ERROR));
    EXPECT_EQ(t.engine.CopyResponse(nullptr, 0), 17);
    // A platform error with no text of its own replaces the reply; a clear
    // (each file, each open) leaves nothing.
    t.engine.NotePlatformError(ERROR_INTERNET_SEC_CERT_CN_INVALID);
    EXPECT_EQ(t.engine.DetailError(), static_cast<DWORD>(ERROR_INTERNET_SEC_CERT_CN_INVALID));
    EXPECT_EQ(Response(), "");
    t.engine.NoteServerReply();
    t.engine.ClearDetail();
    EXPECT_EQ(t.engine.DetailError(), 0u);
    EXPECT_EQ(Response(), "");
}

// The pair is Base64 of exactly what the request's Authorization header
// carries, up to the longest texts the engine holds.
TEST(EncodeCredentialPair, IsWhatTheRequestSends) {
    const struct {
        std::string user, password;
        int size;
    } cases[] = {
        {"tester", "Zq7secretPW", kServerPairSize},
        {"ann", "", kServerPairSize},
        {std::string(kUserNameSize - 1, 'u'), std::string(kPasswordSize - 1, '\xfe'), kServerPairSize},
        {std::string(kProxyTextSize - 1, 'v'), std::string(kProxyTextSize - 1, 'p'), kProxyPairSize},
    };
    for (const auto &c : cases) {
        SecretText credentials = JoinCredentials(c.user.c_str(), c.password.c_str());
        ASSERT_NE(credentials, nullptr);
        SecretText headers = MakeHttpHeaders(nullptr, c.user.c_str(), credentials.get());
        ASSERT_NE(headers, nullptr);
        const std::string sent = headers.get();
        const std::string name = "Authorization: Basic ";
        ASSERT_EQ(sent.rfind(name, 0), 0u) << sent;
        std::string pair(static_cast<size_t>(c.size) + 1, '#');
        EncodeCredentialPair(c.user.c_str(), c.password.c_str(), &pair[0], c.size);
        EXPECT_EQ(pair.back(), '#') << "written past the room";
        EXPECT_EQ(std::string(pair.c_str()), sent.substr(name.size(), sent.size() - name.size() - 2)) << c.user;
    }
    char pair[8] = "x";
    EncodeCredentialPair("", nullptr, pair, sizeof pair);
    EXPECT_STREQ(pair, "") << "no credentials, no pair";
    EncodeCredentialPair("tester", "Zq7secretPW", pair, sizeof pair);
    EXPECT_STREQ(pair, "") << "what does not fit is not cut";
}

// The credentials of one session as the engine holds them: the settings'
// user name and password, read by an open (which then fails for want of a
// server), and the proxy's, decrypted as a proxy's request for them does.
constexpr char kUser[] = "tester";
constexpr char kPassword[] = "Zq7secretPW";
constexpr char kServerPair[] = "dGVzdGVyOlpxN3NlY3JldFBX"; // tester:Zq7secretPW
constexpr char kProxyUser[] = "alice";
constexpr char kProxyPassword[] = "Kx9VaultQ";
constexpr char kProxyPair[] = "YWxpY2U6S3g5VmF1bHRR"; // alice:Kx9VaultQ

// A settings file whose section "main" has the user name and password but
// no server, written once per test program.
const char *CredentialSettings() {
    static const std::string path = [] {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        std::string file =
            std::string(temp) + "xfer-unit-credentials-" + std::to_string(GetCurrentProcessId()) + ".ini";
        auto encoded = [](const std::string &plain) {
            std::vector<char> out(static_cast<size_t>(EncodedLength(static_cast<int>(plain.size()))) + 1);
            Encode5Bit(out.data(), static_cast<int>(out.size()), plain.data(), static_cast<int>(plain.size()));
            return std::string(out.data());
        };
        const std::string section = encoded("main");
        WritePrivateProfileStringA(section.c_str(), encoded("UserName").c_str(), encoded(kUser).c_str(), file.c_str());
        WritePrivateProfileStringA(section.c_str(), encoded("Password").c_str(), encoded(kPassword).c_str(),
                                   file.c_str());
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());
        return file;
    }();
    return path.c_str();
}

class CredentialMasking : public FailureDetail {
protected:
    void SetUp() override {
        ASSERT_EQ(t.engine.Open(kHostWindow, "main", 0, CredentialSettings()), XFER_E_NO_SERVER);
        ASSERT_STREQ(SessionOf(t.engine).userName, kUser);
        ASSERT_STREQ(SessionOf(t.engine).password, kPassword);
        const std::string plain = kProxyPassword;
        DATA_BLOB in = {static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE *>(const_cast<char *>(plain.data()))};
        DATA_BLOB out = {};
        ASSERT_TRUE(CryptProtectData(&in, L"t", nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &out));
        platform::Owned<platform::HeapPolicy<BYTE>> blob(static_cast<BYTE *>(platform::HeapNew(out.cbData)));
        ASSERT_TRUE(blob);
        std::memcpy(blob.get(), out.pbData, out.cbData);
        t.options.proxyPasswordBlob = std::move(blob);
        t.options.proxyPasswordBlobSize = out.cbData;
        LocalFree(out.pbData);
        std::strcpy(t.options.proxyUserText, kProxyUser);
        WorkerOf(t.engine).proxyPasswordTried = false;
        ASSERT_STREQ(ProxyPasswordOf(t.engine), kProxyPassword);
    }
};

// Each way a text reaches the detail.
enum class Route {
    Reply,  // NoteReplyText: a reply already read
    Server, // NoteServerReply: the thread's last reply
    Status, // NoteHttpStatus: the text is a 401's reason
};

TEST_F(CredentialMasking, NoFormOfASecretSurvivesAndNothingElseIsMasked) {
    const std::string pairs = std::string(kServerPair) + " " + kProxyPair;
    const struct {
        const char *label;
        Route route;
        std::string text, shown;
    } cases[] = {
        {"the server's pair", Route::Status, std::string("Basic ") + kServerPair, "HTTP/1.1 401 Basic ****"},
        {"the proxy's pair", Route::Server, std::string("407 Basic ") + kProxyPair + " refused",
         "407 Basic **** refused"},
        {"every secret at once", Route::Reply, pairs + " " + kPassword + kProxyPassword, "**** **** ********"},
        // A reply the platform cut inside a secret.
        {"the password cut", Route::Server, "530 Not Zq7se", "530 Not ****"},
        {"the proxy's password cut at three", Route::Reply, "407 Kx9", "407 ****"},
        {"the server's pair cut", Route::Status, "Basic dGVzdGVyOlpxN3N", "HTTP/1.1 401 Basic ****"},
        {"the proxy's pair cut", Route::Server, "500 x=YWxpY2U6S3g5Vm", "500 x=****"},
        {"cut after a whole one", Route::Reply, std::string("530 ") + kPassword + "Zq7secret", "530 ********"},
        // No false masking.
        {"a cut of two characters", Route::Reply, "530 Zq", "530 Zq"},
        {"two of the proxy's", Route::Status, "Kx", "HTTP/1.1 401 Kx"},
        {"a secret's start inside the text", Route::Server, "530 Zq7 Kx9 dGVz are not it",
         "530 Zq7 Kx9 dGVz are not it"},
        {"a whole reply ends before its line break", Route::Server, "530 user Kx9V\r\n", "530 user Kx9V"},
        {"the user names", Route::Reply, "530 tester and alice", "530 tester and alice"},
        {"ordinary text", Route::Server, "530 Login incorrect.", "530 Login incorrect."},
        {"a secret's end", Route::Status, "Unauthorized VaultQ", "HTTP/1.1 401 Unauthorized VaultQ"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        switch (c.route) {
        case Route::Reply: t.engine.NoteReplyText(c.text.c_str()); break;
        case Route::Server:
            g_reply = c.text;
            t.engine.NoteServerReply();
            break;
        case Route::Status:
            fake.script.statusText = c.text;
            t.engine.NoteHttpStatus(kRequest, 401);
            break;
        }
        t.engine.Status().OverrideResult(XFER_E_LOGIN);
        EXPECT_EQ(Response(), c.shown);
    }
}

// A long reply the platform cut at 4,095 characters inside the proxy's
// password: of all that it kept, its last lines, not one character of it.
TEST_F(CredentialMasking, AReplyCutInsideASecretKeepsNoneOfIt) {
    std::string reply;
    for (int i = 0; reply.size() < 4000; ++i) reply += "211-line " + std::to_string(i) + " of the feature list\r\n";
    reply += "530 the proxy said ";
    reply += std::string(4095 - reply.size() - 6, '.') + std::string(kProxyPassword, 6);
    ASSERT_EQ(reply.size(), 4095u);
    g_reply = reply;
    t.engine.NoteServerReply();
    t.engine.Status().OverrideResult(XFER_E_CONNECT);
    const std::string kept = Response();
    EXPECT_EQ(kept.rfind("211-line ", 0), 0u) << kept.substr(0, 40);
    EXPECT_EQ(kept.substr(kept.size() - 5), ".****") << kept.substr(kept.size() - 20);
    EXPECT_EQ(kept.find("Kx9"), std::string::npos);
}

// An open replaces the last session's pair: wiped, not just shortened.
TEST_F(CredentialMasking, TheNextOpenWipesThePair) {
    ASSERT_STREQ(SessionOf(t.engine).serverPair, kServerPair);
    EXPECT_EQ(t.engine.Open(kHostWindow, "main", 0, kNoSettings), XFER_E_NO_SERVER);
    for (char c : SessionOf(t.engine).serverPair) ASSERT_EQ(c, '\0');
}

// A failed open of the whole session clears what the last session left.
TEST_F(FailureDetail, OpenClearsTheLastSessionsDetail) {
    g_reply = "530 Login incorrect.";
    t.engine.Status().SetPlatformError(ERROR_INTERNET_LOGIN_FAILURE);
    t.engine.NoteServerReply();
    t.engine.Status().OverrideResult(XFER_E_CONNECT);
    EXPECT_EQ(t.engine.Open(kHostWindow, "main", 0, kNoSettings), XFER_E_NO_SERVER);
    EXPECT_EQ(t.engine.DetailError(), 0u);
    EXPECT_EQ(Response(), "");
}

} // namespace
} // namespace xfer::test
