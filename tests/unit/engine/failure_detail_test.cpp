// The detail behind a failure: the bounded copy a host's buffer gets, the
// masking of every password in a reply, the reply noted on the worker's
// thread, and nothing shown for a run that has not failed or was cancelled.
#include "unit/wininet_fake.h"

#include "engine/failure_detail.h"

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
    std::strcpy(t.engine.password, "right-one");
    g_reply = "331 Password required for right-one\r\n530 Login incorrect.\r\n";
    t.engine.lastPlatformError = ERROR_INTERNET_LOGIN_FAILURE;
    t.engine.NoteServerReply();
    t.engine.lastResult = XFER_E_CONNECT;
    EXPECT_EQ(Response(), "331 Password required for ****\r\n530 Login incorrect.");
    EXPECT_EQ(t.engine.DetailError(), static_cast<DWORD>(ERROR_INTERNET_LOGIN_FAILURE));
    // Nothing of the password is left in the engine's copy.
    EXPECT_EQ(std::string(t.engine.lastResponse).find("right"), std::string::npos);
}

TEST_F(FailureDetail, ALongReplyKeepsItsLastLines) {
    g_reply.clear();
    for (int i = 0; i < 200; ++i) g_reply += "211-line " + std::to_string(i) + " of the feature list\r\n";
    g_reply += "530 Login incorrect.\r\n";
    ASSERT_GT(g_reply.size(), static_cast<size_t>(kResponseSize));
    t.engine.NoteServerReply();
    t.engine.lastResult = XFER_E_CONNECT;
    const std::string kept = Response();
    EXPECT_LT(kept.size(), static_cast<size_t>(kResponseSize));
    EXPECT_EQ(kept.rfind("211-line ", 0), 0u) << "not cut at a line start: " << kept.substr(0, 40);
    EXPECT_NE(kept.find("530 Login incorrect."), std::string::npos);
}

TEST_F(FailureDetail, ShownOnlyWhileTheRunHasFailed) {
    g_reply = "550 No such file.";
    t.engine.lastPlatformError = ERROR_INTERNET_EXTENDED_ERROR;
    t.engine.NoteServerReply();
    for (int result : {XFER_OK, XFER_E_CANCELLED}) {
        t.engine.lastResult = result;
        EXPECT_EQ(t.engine.DetailError(), 0u) << result;
        EXPECT_EQ(Response(), "") << result;
        EXPECT_EQ(t.engine.CopyResponse(nullptr, 0), 0) << result;
    }
    t.engine.lastResult = XFER_E_REMOTE_FILE;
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

// A failed open of the whole session clears what the last session left.
TEST_F(FailureDetail, OpenClearsTheLastSessionsDetail) {
    g_reply = "530 Login incorrect.";
    t.engine.lastPlatformError = ERROR_INTERNET_LOGIN_FAILURE;
    t.engine.NoteServerReply();
    t.engine.lastResult = XFER_E_CONNECT;
    EXPECT_EQ(t.engine.Open(kHostWindow, "main", 0, kNoSettings), XFER_E_NO_SERVER);
    EXPECT_EQ(t.engine.DetailError(), 0u);
    EXPECT_EQ(Response(), "");
}

} // namespace
} // namespace xfer::test
