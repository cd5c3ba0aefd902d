// Texts between the code page and UTF-16, for tests that hand the library
// one and read back the other.
#pragma once

#include <windows.h>

#include <string>

namespace xfer::test {

// In the code page (CP_ACP) unless told otherwise.
inline std::wstring Wide(const std::string &text, UINT page = CP_ACP) {
    const int n = MultiByteToWideChar(page, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<size_t>(n - 1) : 0, L'\0');
    if (n > 1) MultiByteToWideChar(page, 0, text.c_str(), -1, &out[0], n);
    return out;
}

inline std::string Narrow(const std::wstring &text, UINT page = CP_ACP) {
    const int n = WideCharToMultiByte(page, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(page, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

inline std::string Utf8(const std::wstring &text) { return Narrow(text, CP_UTF8); }

} // namespace xfer::test
