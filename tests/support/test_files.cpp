/*
 * Builds scratch folders, files and reproducible content for tests, with paths held in both Unix
 * and Windows form. A TempDir joins the build tree's Unix path to a name, converts it through
 * WindowsPath, clears that folder with RemoveTree and creates it with MakeDirectories. Its
 * destructor removes the tree again unless the current test failed. The hashing, pattern and file
 * helpers keep no state between calls.
 */
#include "support/test_files.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

namespace xfer::test {

std::string WindowsPath(const std::string &unixPath) {
    std::string out = "Z:" + unixPath;
    for (char &c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

// A path without a separator, as when the name query fails and gives length 0, yields ".".
std::string ProgramDir() {
    char buffer[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    std::string path(buffer, length);
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The && chain stops at the first failing call, leaving later handles null so the cleanup skips
// them. A failure marks the test failed but still returns 32 bytes.
std::string Sha256Of(const std::string &data) {
    std::string digest(32, '\0');
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool done = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0 &&
                BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0 &&
                BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char *>(data.data())),
                               static_cast<ULONG>(data.size()), 0) >= 0 &&
                BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(&digest[0]), 32, 0) >= 0;
    // The hash object goes before the provider it was created from.
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    EXPECT_TRUE(done) << "the test's own SHA-256 failed";
    return digest;
}

std::string HexOf(const std::string &bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    // Unsigned, because a negative char would index outside kHex; byte 0xAF gives "af".
    for (unsigned char c : bytes) {
        text += kHex[c >> 4];
        text += kHex[c & 0xF];
    }
    return text;
}

std::string PatternBytes(size_t size, unsigned seed) {
    std::string out(size, '\0');
    unsigned x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes bits 23 to 30 of the state, since the low bits of such a generator repeat after
        // short periods.
        out[i] = static_cast<char>(x >> 23);
    }
    return out;
}

// Replaces an existing file; empty data leaves an empty file. A short write counts as failure.
bool WriteBytes(const std::string &windowsPath, const std::string &data) {
    HANDLE file = CreateFileA(windowsPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < data.size()) {
        // At most 1 MiB per call, so the size fits a DWORD; 2.5 MiB takes three writes.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1 << 20));
        DWORD written = 0;
        ok = WriteFile(file, data.data() + done, chunk, &written, nullptr) && written == chunk;
        done += written;
    }
    CloseHandle(file);
    return ok;
}

bool ReadBytes(const std::string &windowsPath, std::string &data) {
    data.clear();
    // Sharing for writing lets a file be read while another process still has it open for output.
    HANDLE file = CreateFileA(windowsPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[65536];
    DWORD got = 0;
    // End of file is a successful read of 0 bytes, so ok stays true there and turns false only on
    // a read error.
    bool ok = true;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr)) && got > 0) data.append(buffer, got);
    CloseHandle(file);
    return ok;
}

// True for a folder as well as for a file.
bool FileExists(const std::string &windowsPath) {
    return GetFileAttributesA(windowsPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeDirectories(const std::string &windowsPath) {
    // Starts past the drive root: "Z:\a\b" creates "Z:\a" at i = 4 and "Z:\a\b" at i = 6. Levels
    // that already exist are accepted.
    for (size_t i = 3; i <= windowsPath.size(); ++i) {
        if (i == windowsPath.size() || windowsPath[i] == '\\') {
            std::string part = windowsPath.substr(0, i);
            if (!CreateDirectoryA(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
        }
    }
    return true;
}

// Works depth first, because RemoveDirectoryA takes only empty folders. Results are ignored, so a
// missing folder does no harm.
void RemoveTree(const std::string &windowsPath) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((windowsPath + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            std::string child = windowsPath + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                // DeleteFileA refuses read-only files, so the attribute is cleared first.
                SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(child.c_str());
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(windowsPath.c_str());
}

namespace {

std::string CurrentTestName() {
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "no-test";
    for (char &c : name) {
        // Parameterized tests have slashes in their names, which would otherwise add folder
        // levels: "P/Suite.Case/0" becomes "P_Suite.Case_0".
        if (c == '/' || c == '\\' || c == ':') c = '_';
    }
    return name;
}

} // namespace

TempDir::TempDir() : TempDir(CurrentTestName()) {}

TempDir::TempDir(const std::string &name) {
    unix_ = std::string(XFER_BINARY_DIR) + "/test-tmp/" + name;
    win_ = WindowsPath(unix_);
    // Clears what an earlier failed run left under the same name.
    RemoveTree(win_);
    MakeDirectories(win_);
}

TempDir::~TempDir() {
    // A settings file the profile functions still hold would not go.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, nullptr);
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    if (info != nullptr && info->result() != nullptr && info->result()->Failed()) return;
    RemoveTree(win_);
}

std::string TempDir::Win(const std::string &relative) const { return WindowsPath(Unix(relative)); }

} // namespace xfer::test
