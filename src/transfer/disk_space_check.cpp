#include "transfer/disk_space_check.h"

#include <cstdint>

#include "engine/transfer_engine.h"
#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

namespace {

constexpr DWORD kLargestRoom = 2147483647;

// Whole clusters that x bytes occupy; no wrap, even for x near 4294967295.
uint64_t ClustersFor(DWORD bytes, DWORD clusterSize) {
    return bytes / clusterSize + (bytes % clusterSize != 0 ? 1 : 0);
}

// Clusters kept free on the drive that holds the operating system.
DWORD SystemReserve(DWORD clusterSize) {
    if (clusterSize < 16384) return 4;
    if (clusterSize == 16384) return 3;
    return 2;
}

} // namespace

DiskSpaceCheck::DiskSpaceCheck(const char *path) {
    char letter = 0;
    if (path != nullptr && path[0] != '\0') {
        const char *second = sys.CharNextA(path);
        if (*second == ':') letter = path[0];
    }
    SelectDrive(letter);
}

void DiskSpaceCheck::SelectDrive(char letter) {
    storedError = XFER_OK;
    if (letter == 0) {
        char current[kPathSize] = {};
        const DWORD length = sys.GetCurrentDirectoryA(kPathSize, current);
        if (length == 0 || length > static_cast<DWORD>(kPathSize)) {
            storedError = XFER_E_CURRENT_DIR;
            return;
        }
        // Taken as it stands: a share's "\\server" gives no drive, and the
        // free-space query then fails.
        letter = current[0];
    } else {
        const auto single = static_cast<ULONG_PTR>(static_cast<unsigned char>(letter));
        letter = static_cast<char>(reinterpret_cast<ULONG_PTR>(sys.CharUpperA(reinterpret_cast<LPSTR>(single))));
        const DWORD drives = sys.GetLogicalDrives();
        if (letter < 'A' || letter > 'Z' || (drives & (1u << (letter - 'A'))) == 0) {
            storedError = XFER_E_NO_DRIVE;
            return;
        }
    }
    rootPath[0] = letter;
    rootPath[1] = ':';
    rootPath[2] = '\\';
    rootPath[3] = '\0';

    char systemDirectory[kPathSize] = {};
    const UINT length = sys.GetSystemDirectoryA(systemDirectory, kPathSize);
    systemDrive = (length >= 1 && length <= static_cast<UINT>(kPathSize) && systemDirectory[0] == letter) ? 1 : 0;
}

int DiskSpaceCheck::Check(DWORD size, const char *path) {
    if (storedError != XFER_OK) return storedError;
    DWORD totalClusters = 0;
    if (!sys.GetDiskFreeSpaceA(rootPath, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) {
        storedError = XFER_E_FREE_SPACE;
        return storedError;
    }
    const DWORD clusterSize = sectorsPerCluster * bytesPerSector;
    // A drive that reports no cluster size has told us nothing usable about
    // its space: the same as a failed query.
    if (clusterSize == 0) {
        storedError = XFER_E_FREE_SPACE;
        return storedError;
    }
    const DWORD cap = kLargestRoom / clusterSize;
    // Counted in 64 bits: a drive with nearly 2^32 free clusters plus an
    // existing file must not wrap round to "full".
    const uint64_t available = uint64_t{freeClusters} + ClustersFor(ExistingFileSize(path), clusterSize);
    uint64_t needed = ClustersFor(size, clusterSize);
    if (systemDrive == 1) needed += SystemReserve(clusterSize);
    if (available < needed) return XFER_E_DISK_FULL;
    uint64_t left = available - needed;
    if (left > cap) left = cap;
    return static_cast<int>(left * clusterSize);
}

DWORD DiskSpaceCheck::ExistingFileSize(const char *path) {
    if (path == nullptr || path[0] == '\0') return 0;
    WIN32_FIND_DATAA found;
    HANDLE search = sys.FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    const DWORD size = found.nFileSizeHigh != 0 ? 0xFFFFFFFFu : found.nFileSizeLow;
    sys.FindClose(search);
    return size;
}

} // namespace xfer
