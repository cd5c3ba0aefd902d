// Helpers of the settings file tests: entries written with the real profile
// writer in the scrambled form, and platform calls that fail. Their files go
// into a TempDir (support/test_files.h).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/scrambled_codec.h"
#include "support/test_files.h"

namespace xfer::test {

inline LPVOID WINAPI FailingHeapAlloc(HANDLE, DWORD, SIZE_T) { return nullptr; }

inline std::string Encoded(const std::string &plain) {
    std::vector<char> out(static_cast<size_t>(EncodedLength(static_cast<int>(plain.size()))) + 1);
    Encode5Bit(out.data(), static_cast<int>(out.size()), plain.data(), static_cast<int>(plain.size()));
    return out.data();
}

// Stores an entry the way the settings tool does, but with the plain value
// taken as is (so tests choose its quotes themselves).
inline void Store(const std::string &file, const std::string &section, const std::string &key,
                  const std::string &plainValue) {
    ASSERT_TRUE(WritePrivateProfileStringA(Encoded(section).c_str(), Encoded(key).c_str(),
                                           Encoded(plainValue).c_str(), file.c_str()));
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());
}

inline std::string ReadWholeFile(const std::string &file) {
    std::string text;
    ReadBytes(file, text);
    return text;
}

} // namespace xfer::test
