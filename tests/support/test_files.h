// Files and folders for tests that run under Wine but share a disk with the
// Unix servers they start: a per-test folder under the build tree, seen from
// Windows code through the Z: drive.
#pragma once

#include <string>

namespace xfer::test {

// "/a/b" -> "Z:\a\b".
std::string WindowsPath(const std::string &unixPath);

// The folder of the running program (build/bin), as a Windows path.
std::string ProgramDir();

// Deterministic, non-repeating-looking content of `size` bytes.
std::string PatternBytes(size_t size, unsigned seed);

// The SHA-256 of data, 32 bytes, from the platform directly; and in hex.
std::string Sha256Of(const std::string &data);
std::string HexOf(const std::string &bytes);

bool WriteBytes(const std::string &windowsPath, const std::string &data);
// False when the file cannot be read; `data` then is empty.
bool ReadBytes(const std::string &windowsPath, std::string &data);
bool FileExists(const std::string &windowsPath);
bool MakeDirectories(const std::string &windowsPath);
void RemoveTree(const std::string &windowsPath);

// A fresh, empty folder for the current test, under
// <build>/test-tmp/<suite>.<test>, removed again at the end unless the test
// failed (so its files and server logs can be looked at).
class TempDir {
public:
    TempDir();
    explicit TempDir(const std::string &name);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &unixDir() const { return unix_; }
    const std::string &winDir() const { return win_; }
    // A path inside the folder; `relative` uses '/' between its parts.
    std::string Unix(const std::string &relative) const { return unix_ + "/" + relative; }
    std::string Win(const std::string &relative) const;

private:
    std::string unix_;
    std::string win_;
};

} // namespace xfer::test
