// Building the address of one remote file: the per-file URL of the URL route
// and the request path of the HTTP route.
#pragma once

namespace xfer {

// Appends a '/' unless url already ends in '/' or '\\', then name. Returns
// url, or nullptr with url unchanged when the lengths plus 2 exceed bound.
char *AppendUrlPart(char *url, const char *name, int bound);

// "ftp://user:password@server/remoteName" into url (kUrlSize bytes).
// port: when not 0 and the server's host part (up to its first '/') names
// no port of its own, ":port" follows the host; a port in the server text
// is kept as it is. XFER_OK, or XFER_E_LOGIN when a text would change what
// the URL addresses or the URL does not fit.
int BuildFileUrl(const char *userName, const char *password, const char *server, const char *remoteName,
                 char *url, unsigned port = 0);

// False for a remote name with a control character below 0x20 (CR, LF,
// tab...): sent in an FTP command it would end that command and start
// another, and no Windows file name holds one, so no such job could succeed.
// Checked byte by byte: no double-byte character has a trail byte that low.
bool RemoteNameIsOneLine(const char *remoteName);

// The HTTP route's request path (kUrlSize bytes): the server text's path
// part, '/' and the remote name. XFER_OK, or XFER_E_LOGIN when the path
// would carry a query, a fragment or a control character, when the user
// name holds ':' (it ends the user name in Basic credentials), or when the
// path does not fit.
int BuildRequestPath(const char *server, const char *remoteName, const char *userName, char *path);

// A UTF-16 name as the HTTP route sends it (RFC 3986): its UTF-8 bytes, each
// but the unreserved ones (letters, digits, '-', '.', '_', '~') and '/'
// written as %XX, into out (bound bytes). XFER_OK; XFER_E_LOCAL_DIR for a
// name with no UTF-8 form (a lone surrogate), which names no remote file;
// XFER_E_LOGIN when the result does not fit.
int PercentEncodeName(const wchar_t *name, char *out, int bound);

} // namespace xfer
