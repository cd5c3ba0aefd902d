// The header texts of a request, from plain texts: Base64 at each padding
// length, the Basic credentials at the size bound, and the header block
// that goes to any other server.
#include <string>

#include "platform/buffer_sizes.h"
#include "platform/heap.h"
#include "transfer/request_headers.h"
#include "support/wininet_fake.h"

namespace xfer::test {
namespace {

TEST(Base64, EveryPaddingLength) {
    const struct {
        const char *plain, *encoded;
    } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"},
    };
    for (const auto &c : cases) {
        const std::string plain = c.plain;
        // One byte past the stated room, to show the encoder keeps within it.
        std::string out(4 * ((plain.size() + 2) / 3) + 2, '#');
        EncodeBase64(reinterpret_cast<const unsigned char *>(plain.data()), static_cast<int>(plain.size()), &out[0]);
        EXPECT_STREQ(out.c_str(), c.encoded) << c.plain;
        EXPECT_EQ(out.back(), '#') << c.plain;
    }
}

// The longest user name and password the settings hold, with byte values
// across the range: the whole credential is encoded, none of it cut.
TEST(HttpHeaders, CredentialsAtTheSizeBound) {
    std::string user(kUserNameSize - 1, 'u'), password(kPasswordSize - 1, 'p');
    for (size_t i = 0; i < password.size(); ++i) password[i] = static_cast<char>(1 + (i * 2) % 255);
    SecretText credentials = JoinCredentials(user.c_str(), password.c_str());
    ASSERT_NE(credentials, nullptr);
    EXPECT_EQ(std::string(credentials.get()), user + ":" + password);

    char *common = BuildRequestHeaders(nullptr);
    ASSERT_NE(common, nullptr);
    SecretText headers = MakeHttpHeaders(common, user.c_str(), credentials.get());
    ASSERT_NE(headers, nullptr);
    const std::string joined = user + ":" + password;
    std::string encoded(4 * ((joined.size() + 2) / 3) + 1, '\0');
    EncodeBase64(reinterpret_cast<const unsigned char *>(joined.data()), static_cast<int>(joined.size()), &encoded[0]);
    encoded.resize(encoded.find('\0'));
    EXPECT_EQ(std::string(headers.get()), std::string("Accept: */*\r\nAuthorization: Basic ") + encoded + "\r\n");
    // Built once for both: the common block carries no credentials.
    EXPECT_STREQ(common, "Accept: */*\r\n");
    platform::HeapDelete(common);
}

TEST(HttpHeaders, NoUserNoAuthorizationAndTheExtraHeaderRides) {
    char *common = BuildRequestHeaders("batch-7");
    ASSERT_NE(common, nullptr);
    EXPECT_STREQ(common, "Accept: */*\r\nX-Xfer-Client: batch-7\r\n");
    for (const char *user : {static_cast<const char *>(nullptr), ""}) {
        SecretText credentials = JoinCredentials("", "secret");
        ASSERT_NE(credentials, nullptr);
        SecretText headers = MakeHttpHeaders(common, user, credentials.get());
        ASSERT_NE(headers, nullptr);
        EXPECT_STREQ(headers.get(), common);
    }
    platform::HeapDelete(common);
    char *plain = BuildRequestHeaders("");
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain, "Accept: */*\r\n");
    platform::HeapDelete(plain);
}

LPVOID WINAPI NoHeap(HANDLE, DWORD, SIZE_T) { return nullptr; }

TEST(HttpHeaders, NoMemoryGivesNoBlock) {
    SysOverride<decltype(SysCalls::HeapAlloc)> guard(&SysCalls::HeapAlloc, &NoHeap);
    EXPECT_EQ(BuildRequestHeaders("x"), nullptr);
    EXPECT_EQ(JoinCredentials("ann", "pw"), nullptr);
    EXPECT_EQ(MakeHttpHeaders("Accept: */*\r\n", "ann", "ann:pw"), nullptr);
}

} // namespace
} // namespace xfer::test
