// The bytes an FTP command carries for a file's name. ASCII goes as it is;
// any other name goes in UTF-8, and only to a server that has agreed to
// "OPTS UTF8 ON": a server that has not would take the bytes for another
// name. The platform's FTP client sends a narrow name through the code page,
// so UTF-8 reaches the wire intact only where the code page gives every one
// of its bytes back unchanged (the single-byte code pages).
#pragma once

#include "platform/owned.h"

namespace xfer {

struct DownloadContext;

// The name to send for `name` (the job's name in UTF-16; `codePageName` its
// code-page form, used as it is when all ASCII), in `*wire`, which may point
// into `utf8`. XFER_OK; XFER_E_LOCAL_DIR for a name the server or the
// platform cannot be sent (nothing sent for it but, once a connection, the
// OPTS asking); XFER_E_NO_CONNECTION when the connection fails the asking;
// XFER_E_QUEUE_MEMORY.
int FtpWireName(const DownloadContext &context, const wchar_t *name, const char *codePageName,
                platform::Owned<platform::HeapPolicy<char>> &utf8, const char **wire);

} // namespace xfer
