// Opening the remote side of one download by one of the three routes: the
// run's FTP connection, one ftp:// URL request, or an HTTP GET with its
// redirects followed by hand. Each leaves the open file in the engine's
// remoteFile for the receive loop.
#pragma once

#include <cstdint>

#include "transfer/partial_file.h"

namespace xfer {

struct DownloadContext;

// A route's answer when the remote file is open in remoteFile; any other
// answer is a result code (or 0, below).
constexpr int kRemoteOpen = 1;

// A route's answer when a request for the rest of a file was refused as
// out of range (416): the kept part is not what the server holds.
constexpr int kRangeRefused = 3;

// What an HTTP answer says of the length of its body; with a range asked
// for, also whether the body is a part and what the server's validator is.
struct HttpLength {
    bool known = false;
    uint64_t bytes = 0;
    bool partial = false;       // 206: the body is contentRange of the file
    char contentRange[96] = {}; // as the server sent it
    char validator[kValidatorSize] = {}; // a strong ETag, else Last-Modified; "" when neither
};

// Resume's request: the rest of a file from offset (0: the whole file),
// valid only while the server's validator is still this one.
struct HttpRange {
    uint64_t offset = 0;
    const char *validator = "";
};

// FTP route: the file over the run's FTP connection. kRemoteOpen, or 0 when
// the open fails (the URL route is tried then; its error is not kept).
int OpenOverFtp(const DownloadContext &context, const char *remoteName);

// URL route: one request for the URL already built.
int OpenUrl(const DownloadContext &context, const char *url);

// HTTP route (second mode): a GET for path on the server's host at httpPort,
// with redirects followed by hand. The credentials go only to that server:
// a redirect elsewhere is followed without them. On success the length the
// server announced, if any, is in *length. range (Resume): the request asks
// for the rest from range->offset when that is not 0, and a 206 answer is
// taken (kRangeRefused for a 416); the validator is read in any case.
int OpenOverHttp(const DownloadContext &context, const char *path, HttpLength *length, const HttpRange *range = nullptr);

} // namespace xfer
