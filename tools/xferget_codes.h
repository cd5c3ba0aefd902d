// xferget: what each of the library's result codes means, in words a user
// can act on.
#pragma once

#include <string>
#include <vector>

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

// What lay behind a failure, in plain words, one line each: the platform
// error or HTTP status the library gave with it ("the server's certificate
// is not trusted (12045)", "HTTP 404 Not Found") and the server's reply
// ("the server replied: 530 Login incorrect."). Empty when there is none.
std::vector<std::string> DescribeDetail(unsigned long error, const std::string &response);

} // namespace xferget
