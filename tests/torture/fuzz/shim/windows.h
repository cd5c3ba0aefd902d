// The little of <windows.h> that the codec needs, for a Linux build of it
// under libFuzzer and the sanitizers.
#pragma once

#include <cstddef>
#include <cstring>

inline void *SecureZeroMemory(void *p, std::size_t n) {
    volatile unsigned char *b = static_cast<volatile unsigned char *>(p);
    while (n--) *b++ = 0;
    return p;
}
