// A sentence for each result code, as XferResultText gives it.
#pragma once

namespace xfer {

// A static English sentence for the code; one for any code not in xfer.h.
const char *ResultText(int code);

} // namespace xfer
