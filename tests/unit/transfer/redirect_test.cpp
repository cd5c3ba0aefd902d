// Taking a redirect's Location apart against the request that got it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "transfer/redirect.h"

namespace xfer::test {
namespace {

HttpOrigin Origin(bool secure, const char *host, uint16_t port) {
    HttpOrigin o;
    o.secure = secure;
    // The copy is unchecked: a host given here must fit the array in HttpOrigin.
    std::strcpy(o.host, host);
    o.port = port;
    return o;
}

struct RedirectCase {
    const char *location;
    const char *expected; // "s host:port path" (s: 'h' http, 's' https); nullptr: refused
};

// Resolved against http://files.example.org:8080/pub/dir/a.bin, or (for
// the https rows) https://files.example.org:443/pub/dir/a.bin.
void Check(bool secure, const RedirectCase &c) {
    const HttpOrigin current = Origin(secure, "files.example.org", secure ? 443 : 8080);
    HttpOrigin next;
    char path[kUrlSize];
    // Gives the failure message below a terminated string to print even if a refusal leaves the
    // path untouched.
    std::strcpy(path, "unchanged");
    const bool followed = ResolveRedirect(current, "/pub/dir/a.bin", c.location, &next, path);
    if (c.expected == nullptr) {
        EXPECT_FALSE(followed) << c.location << " -> " << path;
        return;
    }
    // A failed assertion returns from this helper only, so the caller's loop still goes on to the
    // remaining rows.
    ASSERT_TRUE(followed) << c.location;
    // The host is held without the brackets of an IPv6 address, so "[::1]:81" shows up here as
    // "::1:81".
    const std::string got = std::string(next.secure ? "s " : "h ") + next.host + ":" + std::to_string(next.port) +
                            " " + path;
    EXPECT_EQ(got, c.expected) << c.location;
}

TEST(Redirect, LocationsOverHttp) {
    // A relative path replaces what follows the last slash of the current one: "../b.bin" starts
    // from /pub/dir/, drops dir and gives /pub/b.bin. A ".." at the root is ignored, so the fourth
    // one in "./sub/../../../../b.bin" changes nothing. A location with its own host takes the
    // scheme's default port when it names none, here 80, while a bare path keeps the current 8080.
    const RedirectCase cases[] = {
        // Absolute, in any case of the scheme; the default port is the scheme's.
        {"http://files.example.org:8080/x/b.bin", "h files.example.org:8080 /x/b.bin"},
        {"HTTP://Files.Example.org:8080/b.bin?v=1", "h Files.Example.org:8080 /b.bin?v=1"},
        {"http://mirror.example.net/b.bin", "h mirror.example.net:80 /b.bin"},
        {"http://127.0.0.2:9000", "h 127.0.0.2:9000 /"},
        {"http://h:/b", "h h:80 /b"},
        {"http://h?q", "h h:80 /?q"},
        {"http://[::1]:81/b", "h ::1:81 /b"},
        // Without the scheme, a path, a relative path, a query alone.
        {"//other.example.org:81/b.bin", "h other.example.org:81 /b.bin"},
        {"/b.bin", "h files.example.org:8080 /b.bin"},
        {"b.bin", "h files.example.org:8080 /pub/dir/b.bin"},
        {"../b.bin", "h files.example.org:8080 /pub/b.bin"},
        {"./sub/../../../../b.bin", "h files.example.org:8080 /b.bin"},
        {"/x/./y/../b.bin", "h files.example.org:8080 /x/b.bin"},
        {"sub/", "h files.example.org:8080 /pub/dir/sub/"},
        {"..", "h files.example.org:8080 /pub/"},
        {"?page=2", "h files.example.org:8080 /pub/dir/a.bin?page=2"},
        // The fragment is not sent.
        {"/b.bin#top", "h files.example.org:8080 /b.bin"},
        // Another scheme, or not quite HTTP.
        {"https://files.example.org:8080/b.bin", nullptr},
        {"ftp://files.example.org/b.bin", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"http:b.bin", nullptr},
        {"http:/b.bin", nullptr},
        // User information, malformed hosts and ports.
        {"http://ann:pw@files.example.org:8080/b.bin", nullptr},
        {"http://files.example.org@evil.example/b.bin", nullptr},
        {"http:///b.bin", nullptr},
        {"http://h:0/b", nullptr},
        {"http://h:65536/b", nullptr},
        {"http://h:8o/b", nullptr},
        {"http://[::1/b", nullptr},
        {"http://h\xC3\xA9/b", nullptr},
        // Nothing, or characters that would change the request.
        {"", nullptr},
        {"#only", nullptr},
        {"/b bin", nullptr},
        {"/b.bin\r\nX-Injected: 1", nullptr},
        {"/b\tbin", nullptr},
    };
    for (const RedirectCase &c : cases) Check(false, c);
}

// A location without a scheme inherits https and its port 443. One that names http is refused even
// on port 443, since the scheme decides and not the port. The http table refuses https in the same
// way, so a redirect stays on the scheme it came from.
TEST(Redirect, LocationsOverHttpsStayOnHttps) {
    const RedirectCase cases[] = {
        {"https://files.example.org/b.bin", "s files.example.org:443 /b.bin"},
        {"//cdn.example.org/b.bin", "s cdn.example.org:443 /b.bin"},
        {"/b.bin", "s files.example.org:443 /b.bin"},
        {"http://files.example.org/b.bin", nullptr},
        {"http://files.example.org:443/b.bin", nullptr},
    };
    for (const RedirectCase &c : cases) Check(true, c);
}

TEST(Redirect, LocationsThatDoNotFitAreRefused) {
    const HttpOrigin current = Origin(false, "h", 80);
    HttpOrigin next;
    char path[kUrlSize];
    // The slash and kUrlSize - 2 letters make kUrlSize - 1 characters, which with the terminator
    // fill the path buffer exactly.
    const std::string fits = "/" + std::string(kUrlSize - 2, 'a');
    EXPECT_TRUE(ResolveRedirect(current, "/", fits.c_str(), &next, path));
    EXPECT_EQ(std::string(path), fits);
    const std::string longer = fits + "a";
    EXPECT_FALSE(ResolveRedirect(current, "/", longer.c_str(), &next, path));
    // A relative one that only grows too long against the current path.
    const std::string currentPath = "/" + std::string(300, 'd') + "/a.bin";
    // Resolved, this would be the slash, 300 letters, another slash and 250 more: 552 characters,
    // although the location itself has only 250. The length has to be checked on the joined path.
    const std::string relative(250, 'r');
    EXPECT_FALSE(ResolveRedirect(current, currentPath.c_str(), relative.c_str(), &next, path));
}

// Host names are compared without regard to case, while the scheme and the port must match
// exactly.
TEST(Redirect, SameOriginIsSchemeHostAndPort) {
    const HttpOrigin base = Origin(false, "Files.Example.org", 8080);
    EXPECT_TRUE(SameOrigin(base, Origin(false, "files.example.ORG", 8080)));
    // The port is the same on both sides, so only the scheme tells these two apart.
    EXPECT_FALSE(SameOrigin(base, Origin(true, "files.example.org", 8080)));
    EXPECT_FALSE(SameOrigin(base, Origin(false, "files.example.org", 8081)));
    // This host and the next are the base host with something added and with its last letter
    // missing. A comparison that stopped at the end of the shorter name would take both as equal.
    EXPECT_FALSE(SameOrigin(base, Origin(false, "files.example.org.evil", 8080)));
    EXPECT_FALSE(SameOrigin(base, Origin(false, "files.example.or", 8080)));
}

TEST(Redirect, StatusesThatRedirect) {
    for (unsigned long status : {301ul, 302ul, 303ul, 307ul, 308ul}) EXPECT_TRUE(IsRedirectStatus(status)) << status;
    // Not every 3xx status sends the client to a Location: 304, for one, says that the copy the
    // client holds is still current.
    for (unsigned long status : {200ul, 300ul, 304ul, 305ul, 306ul, 309ul, 404ul}) {
        EXPECT_FALSE(IsRedirectStatus(status)) << status;
    }
}

} // namespace
} // namespace xfer::test
