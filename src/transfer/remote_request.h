// The request for the remote file that each route opens: the outcome of an
// open, the check of the answer's status (a proxy's request for credentials
// answered on the way), and the note of the Internet library's own copy of
// the data.
#pragma once

#include <windows.h>
#include <wininet.h>

#include "xfer.h"

namespace xfer {

struct DownloadContext;

enum class OpenOutcome {
    Open,         // the remote file is open in the request slot
    Redirected,   // the server sent the request elsewhere; the HTTP route follows it
    RangeRefused, // a request for the rest of a file was refused as out of range (416)
    NotModified,  // a conditional request: the server's file is not newer (304)
    Failed,       // nothing is open to read
};

struct OpenResult {
    OpenOutcome outcome;
    // XFER_OK when open; otherwise the result code, should the outcome end the file.
    int code;

    static OpenResult Opened() { return {OpenOutcome::Open, XFER_OK}; }
    static OpenResult Failure(int code) { return {OpenOutcome::Failed, code}; }
    bool IsOpen() const { return outcome == OpenOutcome::Open; }
};

// How the status of an answer is read.
struct StatusRules {
    // The request is HTTP, whose answer always has a status: one that cannot
    // be read is not taken for success (that would store whatever page came
    // back, a proxy's refusal say, as the file).
    bool statusRequired;
    // The caller follows redirects itself, so a redirect status is answered
    // with Redirected; without it one fails the request.
    bool redirectsFollowed;
    // The request asked for a part, so a 206 is an answer and a 416 says the
    // part is not there (RangeRefused).
    bool rangeAsked;
    // The request asked If-Modified-Since, so a 304 is an answer (NotModified).
    bool conditional = false;
};

// The status of the request in the request slot, a proxy's request for
// credentials answered once. pendingError: the platform error of a request
// that could not be made (the slot empty).
OpenResult CheckStatus(const DownloadContext &context, DWORD pendingError, StatusRules rules);

// Notes the file in which the Internet library keeps its own copy of the
// download just opened, if it made one, for the worker to remove once the
// request is closed. A copy still noted is an earlier request's of the same
// file, closed by now: it goes first.
void NotePlatformCopy(const DownloadContext &context, HINTERNET request);

// The header block for the next request in the context's slot, replacing
// the last one; none is recorded while it is built, so a worker stopped by
// force in between leaves no freed block behind.
void RenewRequestHeaders(const DownloadContext &context);

} // namespace xfer
