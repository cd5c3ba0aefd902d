// The HTTP route (second mode): a GET for the file on the server's host at
// HttpPort, with redirects followed by hand, and the headers of the answer
// that frame its body and, for Resume, place it.
#pragma once

#include "transfer/http_range.h"
#include "transfer/remote_request.h"

namespace xfer {

struct DownloadContext;

// A GET for path. The credentials go only to the configured server: a
// redirect elsewhere is followed without them. On success the length the
// server announced, if any, is in *length. range (Resume): the request asks
// for the rest from range->offset when that is not 0, and a 206 answer is
// taken (RangeRefused for a 416); the validator is read in any case.
// conditionLines (IfNewer): header lines ("If-Modified-Since: ...\r\n")
// every request of the file carries; a 304 is then NotModified.
OpenResult OpenOverHttp(const DownloadContext &context, const char *path, HttpLength *length,
                        const HttpRange *range = nullptr, const char *conditionLines = nullptr);

} // namespace xfer
