// The codec's one platform call, for a Linux build of it under libFuzzer.
#pragma once

#include <cstring>

namespace xfer::platform {

struct SysCalls {
    int (*lstrlenA)(const char *);
};

extern SysCalls sys;

} // namespace xfer::platform
