// The server text of the settings: a host name, then an optional path that
// the HTTP route puts before each remote name.
#pragma once

namespace xfer {

// Position of the first '/' of the server text, or of its terminator: the
// host name ends there and the HTTP route's path begins.
const char *ServerPathStart(const char *server);

// Copies the host part of the server text (up to its first '/') into host,
// `size` bytes with its terminator; cut to fit.
void CopyServerHost(const char *server, char *host, int size);

} // namespace xfer
