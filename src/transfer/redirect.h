// Where an HTTP redirect leads: a Location value taken apart into scheme,
// host, port and path against the request that got it, and whether two
// places are the same server (the only one that gets the credentials).
#pragma once

#include <cstdint>

#include "platform/buffer_sizes.h"

namespace xfer {

// The scheme, host and port of an HTTP request.
struct HttpOrigin {
    bool secure = false;         // https
    char host[kServerSize] = {}; // as given; an IPv6 literal without brackets
    uint16_t port = 0;
};

// Same scheme, same host (letters in any case) and same port.
bool SameOrigin(const HttpOrigin &a, const HttpOrigin &b);

// Resolves location against the request for currentPath at current into
// *next and nextPath (kUrlSize bytes): an absolute http(s) URL, one without
// its scheme ("//host/path"), a path, or a path relative to the current one
// (its dot segments removed). A fragment is dropped. False, with nothing
// usable in *next, for another scheme than the current one (https to http,
// ftp:, file:, ...), user information in the address, a host or port that
// is not well formed, blanks, control or non-ASCII characters where they do
// not belong, or a result that does not fit.
bool ResolveRedirect(const HttpOrigin &current, const char *currentPath, const char *location, HttpOrigin *next,
                     char *nextPath);

// True for the statuses that send the same request elsewhere: 301, 302,
// 303, 307, 308.
bool IsRedirectStatus(unsigned long status);

} // namespace xfer
