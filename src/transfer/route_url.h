// The URL route: one ftp:// URL request per file (InternetOpenUrl), the
// route of URL mode and FTP mode's way to a listed file that the connection
// cannot open.
#pragma once

#include "transfer/remote_request.h"

namespace xfer {

struct DownloadContext;

// One request for the URL already built: Open or Failed.
OpenResult OpenUrl(const DownloadContext &context, const char *url);

} // namespace xfer
