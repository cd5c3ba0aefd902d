// Opening the remote side of one download by one of the three routes: the
// run's FTP connection, one ftp:// URL request, or an HTTP GET with its
// redirects followed by hand. Each leaves the open file in the engine's
// remoteFile for the receive loop.
#pragma once

#include <cstdint>

namespace xfer {

class TransferEngine;

// A route's answer when the remote file is open in remoteFile; any other
// answer is a result code (or 0, below).
constexpr int kRemoteOpen = 1;

// What an HTTP answer says of the length of its body.
struct HttpLength {
    bool known = false;
    uint64_t bytes = 0;
};

// FTP route: the file over the run's FTP connection. kRemoteOpen, or 0 when
// the open fails (the URL route is tried then; its error is not kept).
int OpenOverFtp(TransferEngine &engine, const char *remoteName);

// URL route: one request for the URL already built.
int OpenUrl(TransferEngine &engine, const char *url);

// HTTP route (second mode): a GET for path on the server's host at httpPort,
// with redirects followed by hand. The credentials go only to that server:
// a redirect elsewhere is followed without them. On success the length the
// server announced, if any, is in *length.
int OpenOverHttp(TransferEngine &engine, const char *path, HttpLength *length);

} // namespace xfer
