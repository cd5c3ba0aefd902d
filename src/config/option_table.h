// Every value of the connection key, with its kind and the bounds a value
// set in code must keep. The registry is forgiving (a value out of bounds
// there counts as missing, or as the nearest bound; connection_options.cpp),
// code is not: a program that sets a value it cannot have is told at once.
#pragma once

#include <windows.h>

namespace xfer {

enum class OptionKind {
    Number, // REG_DWORD
    Text,   // REG_SZ
    // The proxy password: a DPAPI blob (REG_BINARY) in the registry, a text
    // when set in code.
    Secret,
};

struct OptionRule {
    const char *name;
    OptionKind kind;
    // A number's bounds; a text's longest length (terminator not counted).
    DWORD low;
    DWORD high;
    // Numbers between these two, inclusive, are refused within the bounds
    // (AccessType 2, a StallTimeout under a second); none when gapLow > gapHigh.
    DWORD gapLow = 1;
    DWORD gapHigh = 0;
};

// The largest stored proxy password blob the library is willing to read.
constexpr DWORD kMaxProxyBlobSize = 8192;
// Capacity of a text option read from the registry, terminator included.
constexpr DWORD kOptionTextSize = 2048;

// The time limits' bounds, in milliseconds.
constexpr DWORD kMinTimeLimit = 1000;
constexpr DWORD kMaxTimeLimit = 3600000;
// Today's three platform time-outs of a request, and ReceiveTimeout's default.
constexpr DWORD kDefaultReceiveTimeout = 180000;

// How many values the table may hold (a held layer has a slot for each).
constexpr int kMaxOptions = 32;

// The rule of the value called `name` (in any case), or nullptr.
const OptionRule *FindOption(const char *name);
// The table, for a walk over every value.
const OptionRule *OptionTable(int *count);

// Whether code may set the option to this number, or this text.
bool AcceptsNumber(const OptionRule &rule, DWORD value);
bool AcceptsText(const OptionRule &rule, const char *text);
// A CR or LF: in a header value it would start a header of its own.
bool HasLineBreak(const char *text);

} // namespace xfer
