#include "config/option_table.h"

#include <wininet.h>

#include "config/ascii_name.h"
#include "config/proxy_secret.h"
#include "platform/buffer_sizes.h"
#include "platform/sys_calls.h"
#include "xfer.h"

namespace xfer {

using platform::sys;

namespace {

constexpr DWORD kAny = 0xFFFFFFFF;
// The registry reads a text only when it is shorter than its buffer by more
// than the terminator; code is held to the same length.
constexpr DWORD kLongestText = kOptionTextSize - 2;
constexpr DWORD kLongestUser = kProxyTextSize - 2;

constexpr OptionRule Flag(const char *name) { return {name, OptionKind::Number, 0, 1}; }
constexpr OptionRule Number(const char *name, DWORD low, DWORD high) { return {name, OptionKind::Number, low, high}; }
constexpr OptionRule Text(const char *name, DWORD longest) { return {name, OptionKind::Text, 0, longest}; }

const OptionRule kTable[] = {
    Flag(XFER_VALUE_FTP_MODE),
    Number(XFER_VALUE_FTP_PORT, 0, 0xFFFF),
    Flag(XFER_VALUE_PASSIVE_FTP),
    Flag(XFER_VALUE_HTTP_MODE),
    Number(XFER_VALUE_HTTP_PORT, 0, 0xFFFF),
    Flag(XFER_VALUE_HTTP_TLS),
    Flag(XFER_VALUE_COOKIES),
    // 2 is no access type of WinINet's.
    {XFER_VALUE_ACCESS_TYPE, OptionKind::Number, INTERNET_OPEN_TYPE_PRECONFIG,
     INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY, 2, 2},
    Text(XFER_VALUE_PROXY_SERVER, kLongestText),
    Text(XFER_VALUE_PROXY_BYPASS, kLongestText),
    Text(XFER_VALUE_PROXY_USER, kLongestUser),
    {XFER_VALUE_PROXY_PASSWORD, OptionKind::Secret, 0, kMaxProxyPasswordLength},
    Text(XFER_VALUE_EXTRA_HEADER, kLongestText),
    Number(XFER_VALUE_PROGRESS_INTERVAL, 0, kAny),
    Number(XFER_VALUE_BLOCK_SIZE, kMinBlockSize, kMaxBlockSize),
    Flag(XFER_VALUE_REPLACE_WHEN_DONE),
    Number(XFER_VALUE_RETRIES, 0, 10),
    Number(XFER_VALUE_RETRY_DELAY, 0, kAny),
    Flag(XFER_VALUE_RESUME),
    Number(XFER_VALUE_MAX_BYTES_PER_SECOND, 0, kAny),
    Flag(XFER_VALUE_IF_NEWER),
    Flag(XFER_VALUE_KEEP_SERVER_TIME),
    Number(XFER_VALUE_RECEIVE_TIMEOUT, kMinTimeLimit, kMaxTimeLimit),
    Number(XFER_VALUE_CONNECT_TIMEOUT, kMinTimeLimit, kMaxTimeLimit),
    // 0 is off.
    {XFER_VALUE_STALL_TIMEOUT, OptionKind::Number, 0, kMaxTimeLimit, 1, kMinTimeLimit - 1},
};

static_assert(sizeof kTable / sizeof kTable[0] <= kMaxOptions, "a held layer has a slot for every option");

} // namespace

bool HasLineBreak(const char *text) {
    for (const char *p = text; *p != '\0'; p = sys.CharNextA(p)) {
        if (*p == '\r' || *p == '\n') return true;
    }
    return false;
}

const OptionRule *FindOption(const char *name) {
    if (name == nullptr) return nullptr;
    for (const OptionRule &rule : kTable)
        if (SameAsciiName(rule.name, name)) return &rule;
    return nullptr;
}

const OptionRule *OptionTable(int *count) {
    *count = static_cast<int>(sizeof kTable / sizeof kTable[0]);
    return kTable;
}

bool AcceptsNumber(const OptionRule &rule, DWORD value) {
    if (rule.kind != OptionKind::Number || value < rule.low || value > rule.high) return false;
    return value < rule.gapLow || value > rule.gapHigh;
}

bool AcceptsText(const OptionRule &rule, const char *text) {
    if (rule.kind == OptionKind::Number || text == nullptr) return false;
    if (static_cast<DWORD>(sys.lstrlenA(text)) > rule.high) return false;
    // The registry's extra header with a line break is ignored; code's is refused.
    return !SameAsciiName(rule.name, XFER_VALUE_EXTRA_HEADER) || !HasLineBreak(text);
}

} // namespace xfer
