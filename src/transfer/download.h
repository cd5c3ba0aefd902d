// The download of one queued file, from the checks of its name to the local
// file in place (download.cpp reads in the order a transfer happens).
#pragma once

namespace xfer {

struct DownloadContext;

// XFER_OK, or the result code of the failure; what the host hears of the
// file goes to the context's sinks, and its detail to the failure notes.
int Download(const DownloadContext &context);

} // namespace xfer
