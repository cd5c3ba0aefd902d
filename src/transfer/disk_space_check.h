// Whether the volume that will hold a downloaded file has room for it,
// counted in whole clusters of that volume.
#pragma once

#include <cstdint>

#include "platform/buffer_sizes.h"

namespace xfer {

class DiskSpaceCheck {
public:
    // path: the local path of the file about to be written, full or
    // relative to the current directory. driveSeen: the caller has just
    // found a directory of the path on its drive, so the drive is there and
    // the list of drives (a slow query under Wine) need not be read.
    explicit DiskSpaceCheck(const char *path, bool driveSeen = false);

    // Fills rootPath (the root of the volume that holds path) and
    // systemDrive, or sets storedError.
    void SelectVolume(const char *path, bool driveSeen = false);
    // A negative result code, or the bytes left on the volume after the file
    // and the reserve (0 to 2147483647).
    int Check(uint64_t size, const char *path);
    // Size of a file already at path; 0 when there is none.
    uint64_t ExistingFileSize(const char *path);

    // "C:\", "\\server\share\" or a mount point such as "C:\mnt\data\".
    char rootPath[kPathSize] = {};
    DWORD bytesPerSector = 0;
    DWORD sectorsPerCluster = 0;
    DWORD freeClusters = 0;
    int systemDrive = 0;
    int storedError = 0;
};

} // namespace xfer
