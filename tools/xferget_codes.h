// xferget: what each of the library's result codes means, in words a user
// can act on.
#pragma once

#include <string>

namespace xferget {

struct CodeInfo {
    int code;
    const char *name;     // "XFER_E_REMOTE_FILE"
    const char *meaning;  // what went wrong, in plain words
    const char *check;    // what to look at first; null when there is no advice
};

// The entry of a known code, or null.
const CodeInfo *FindCode(int code);

// "XFER_E_REMOTE_FILE (-84)", or "result code -5" for an unknown one.
std::string CodeLabel(int code);

} // namespace xferget
