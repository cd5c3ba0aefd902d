// Whether the drive that will hold a downloaded file has room for it,
// counted in whole clusters of that drive.
#pragma once

#include <windows.h>

namespace xfer {

class DiskSpaceCheck {
public:
    // path: the full local path of the file about to be written.
    explicit DiskSpaceCheck(const char *path);

    // Fills rootPath and systemDrive for the letter (0: none, take the
    // current directory's drive), or sets storedError.
    void SelectDrive(char letter);
    // A negative result code, or the bytes left on the drive after the file
    // and the reserve (0 to 2147483647).
    int Check(DWORD size, const char *path);
    // Size of a file already at path, 4294967295 for one beyond 32 bits.
    DWORD ExistingFileSize(const char *path);

    char rootPath[4] = {};
    DWORD bytesPerSector = 0;
    DWORD sectorsPerCluster = 0;
    DWORD freeClusters = 0;
    int systemDrive = 0;
    int storedError = 0;
};

} // namespace xfer
