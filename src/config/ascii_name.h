// Names the library and its tools compare without regard to case: registry
// value names, commands and key words, all ASCII. Independent of the code
// page, unlike lstrcmpiA.
#pragma once

namespace xfer {

inline bool SameAsciiName(const char *a, const char *b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

} // namespace xfer
