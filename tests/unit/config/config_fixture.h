// Helpers of the configuration tests: scratch settings files written with the
// real profile writer, registry values written with the real registry API,
// and platform calls that fail.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/scrambled_codec.h"

namespace config_test {

inline LPVOID WINAPI FailingHeapAlloc(HANDLE, DWORD, SIZE_T) { return nullptr; }

inline std::string Encoded(const std::string &plain) {
    std::vector<char> out(static_cast<size_t>(xfer::EncodedLength(static_cast<int>(plain.size()))) + 1);
    xfer::Encode5Bit(out.data(), static_cast<int>(out.size()), plain.data(), static_cast<int>(plain.size()));
    return out.data();
}

// A directory of its own under the temporary directory, removed with its
// files at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        path_ = std::string(temp) + "xfer_config_" + std::to_string(GetCurrentProcessId()) + "_" +
                std::to_string(++Counter());
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~ScratchDir() {
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, nullptr); // drop any cached file
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((path_ + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                    DeleteFileA((path_ + "\\" + found.cFileName).c_str());
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
        RemoveDirectoryA(path_.c_str());
    }
    std::string File(const char *name) const { return path_ + "\\" + name; }
    const std::string &Path() const { return path_; }

private:
    static int &Counter() {
        static int counter = 0;
        return counter;
    }
    std::string path_;
};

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
    HANDLE handle = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return text;
    char block[4096];
    DWORD got = 0;
    while (ReadFile(handle, block, sizeof block, &got, nullptr) && got > 0) text.append(block, got);
    CloseHandle(handle);
    return text;
}

} // namespace config_test
