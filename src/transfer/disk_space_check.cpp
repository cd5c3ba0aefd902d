#include "transfer/disk_space_check.h"

#include "platform/sys_calls.h"
#include "xfer.h"

namespace xfer {

using platform::sys;

namespace {

constexpr DWORD kLargestRoom = 2147483647;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Whole clusters that x bytes occupy; no wrap, even for x near 2^64.
uint64_t ClustersFor(uint64_t bytes, DWORD clusterSize) {
    return bytes / clusterSize + (bytes % clusterSize != 0 ? 1 : 0);
}

// a + b, held at the largest count rather than wrapping: a listed size is
// the server's word and may be anything.
uint64_t AddHeld(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Clusters kept free on the volume that holds the operating system.
DWORD SystemReserve(DWORD clusterSize) {
    if (clusterSize < 16384) return 4;
    if (clusterSize == 16384) return 3;
    return 2;
}

// Whether a path text starts with a drive: "X:".
bool HasDrive(const char *path) { return path[0] != '\0' && sys.CharNextA(path) == path + 1 && path[1] == ':'; }

// The root of the volume that holds fullPath, into root (kPathSize bytes):
// the platform's answer, which knows shares and mount points; failing that
// the drive "X:\" or the share "\\server\share\" read from the path. False
// when the path shows neither.
bool VolumeRoot(const char *fullPath, char *root) {
    if (sys.GetVolumePathNameA(fullPath, root, kPathSize) && root[0] != '\0') {
        const int length = sys.lstrlenA(root);
        // The free-space query wants the trailing backslash.
        if (!IsSeparator(*sys.CharPrevA(root, root + length))) {
            if (length + 2 > kPathSize) return false;
            sys.lstrcatA(root, "\\");
        }
        return true;
    }
    if (HasDrive(fullPath)) {
        root[0] = fullPath[0];
        root[1] = ':';
        root[2] = '\\';
        root[3] = '\0';
        return true;
    }
    if (!IsSeparator(fullPath[0]) || !IsSeparator(fullPath[1])) return false;
    // "\\server\share": two segments after the leading pair.
    const char *c = fullPath + 2;
    for (int segment = 0; segment < 2; ++segment) {
        const char *begin = c;
        while (*c != '\0' && !IsSeparator(*c)) c = sys.CharNextA(c);
        if (c == begin) return false;
        if (segment == 0) {
            if (*c == '\0') return false;
            c = sys.CharNextA(c);
        }
    }
    const int length = static_cast<int>(c - fullPath);
    if (length + 2 > kPathSize) return false;
    sys.lstrcpynA(root, fullPath, length + 1);
    sys.lstrcatA(root, "\\");
    return true;
}

// The full form of path into full (kFullPathSize bytes).
bool FullPath(const char *path, char *full) {
    const DWORD length = sys.GetFullPathNameA(path, kFullPathSize, full, nullptr);
    return length != 0 && length < static_cast<DWORD>(kFullPathSize);
}

// The folder part of a full path (up to its last separator) into folder
// (kFullPathSize bytes); false when the path has no separator.
bool FolderOf(const char *full, char *folder) {
    const char *last = nullptr;
    for (const char *c = full; *c != '\0'; c = sys.CharNextA(c)) {
        if (IsSeparator(*c)) last = c;
    }
    if (last == nullptr) return false;
    sys.lstrcpynA(folder, full, static_cast<int>(last - full) + 1);
    return true;
}

bool SameBytes(const char *a, const char *b) {
    for (; *a == *b; ++a, ++b) {
        if (*a == '\0') return true;
    }
    return false;
}

// Texts equal regardless of case, stepped character by character.
bool SameText(const char *a, const char *b) {
    for (;;) {
        const char *nextA = sys.CharNextA(a);
        const char *nextB = sys.CharNextA(b);
        if (nextA - a != nextB - b) return false;
        if (nextA - a == 1) {
            const auto upper = [](char c) {
                const auto single = static_cast<ULONG_PTR>(static_cast<unsigned char>(c));
                return static_cast<char>(reinterpret_cast<ULONG_PTR>(sys.CharUpperA(reinterpret_cast<LPSTR>(single))));
            };
            if (upper(*a) != upper(*b)) return false;
        } else {
            for (const char *x = a, *y = b; x < nextA; ++x, ++y) {
                if (*x != *y) return false;
            }
        }
        if (*a == '\0') return true;
        a = nextA;
        b = nextB;
    }
}

} // namespace

LocalEntry LookUpLocalEntry(const char *path) {
    LocalEntry entry;
    if (path == nullptr || path[0] == '\0') return entry;
    // One attribute query: unlike a search it matches the name alone, and
    // under Wine it does not list the folder when the file is there.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (sys.GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
        entry.known = true;
        entry.found = true;
        entry.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
        return entry;
    }
    const DWORD error = sys.GetLastError();
    entry.known = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return entry;
}

bool VolumeCache::Find(const char *folder, char *rootPath, int *systemDrive) const {
    for (int i = 0; i < count_; ++i) {
        if (SameBytes(entries_[i].folder, folder)) {
            sys.lstrcpyA(rootPath, entries_[i].rootPath);
            *systemDrive = entries_[i].systemDrive;
            return true;
        }
    }
    return false;
}

void VolumeCache::Remember(const char *folder, const char *rootPath, int systemDrive) {
    int slot = count_;
    if (count_ < kEntries) {
        ++count_;
    } else {
        slot = next_;
        next_ = (next_ + 1) % kEntries;
    }
    Entry &entry = entries_[slot];
    sys.lstrcpynA(entry.folder, folder, kFullPathSize);
    sys.lstrcpynA(entry.rootPath, rootPath, kPathSize);
    entry.systemDrive = systemDrive;
}

DiskSpaceCheck::DiskSpaceCheck(const char *path, bool driveSeen, VolumeCache *volumes) {
    SelectVolume(path, driveSeen, volumes);
}

void DiskSpaceCheck::SelectVolume(const char *path, bool driveSeen, VolumeCache *volumes) {
    storedError = XFER_OK;
    // No path at all: the current directory's volume.
    if (path == nullptr || path[0] == '\0') path = ".";

    char letter = 0;
    if (*sys.CharNextA(path) == ':') {
        const auto single = static_cast<ULONG_PTR>(static_cast<unsigned char>(path[0]));
        letter = static_cast<char>(reinterpret_cast<ULONG_PTR>(sys.CharUpperA(reinterpret_cast<LPSTR>(single))));
        if (letter < 'A' || letter > 'Z' || (!driveSeen && (sys.GetLogicalDrives() & (1u << (letter - 'A'))) == 0)) {
            storedError = XFER_E_NO_DRIVE;
            return;
        }
    }

    // Relative paths, rooted ones and those under a share or a mount point
    // are measured where they lead, not on the current drive.
    char full[kFullPathSize];
    char folder[kFullPathSize];
    folder[0] = '\0';
    if (FullPath(path, full)) {
        if (letter != 0 && HasDrive(full)) full[0] = letter;
        // A folder seen before in the run is on the volume it was on.
        if (volumes != nullptr && FolderOf(full, folder) && volumes->Find(folder, rootPath, &systemDrive)) return;
    } else {
        if (letter != 0) {
            full[0] = letter;
            full[1] = ':';
            full[2] = '\\';
            full[3] = '\0';
        } else if (IsSeparator(path[0]) && IsSeparator(path[1])) {
            // A share path names its share itself.
            sys.lstrcpynA(full, path, static_cast<int>(kFullPathSize));
        } else if (!FullPath(IsSeparator(path[0]) ? "\\" : ".", full)) {
            // A name too long to resolve still lies where the current
            // directory (or, rooted, its drive) does; without one, nothing
            // can be measured.
            storedError = XFER_E_CURRENT_DIR;
            return;
        }
    }
    if (!VolumeRoot(full, rootPath)) {
        if (letter == 0) {
            // Neither a drive nor a share: no volume whose space can be read.
            storedError = XFER_E_FREE_SPACE;
            return;
        }
        rootPath[0] = letter;
        rootPath[1] = ':';
        rootPath[2] = '\\';
        rootPath[3] = '\0';
    }

    char systemDirectory[kPathSize] = {};
    char systemRoot[kPathSize] = {};
    const UINT systemLength = sys.GetSystemDirectoryA(systemDirectory, kPathSize);
    systemDrive = systemLength >= 1 && systemLength < static_cast<UINT>(kPathSize) &&
                          VolumeRoot(systemDirectory, systemRoot) && SameText(rootPath, systemRoot)
                      ? 1
                      : 0;
    if (volumes != nullptr && folder[0] != '\0') volumes->Remember(folder, rootPath, systemDrive);
}

int DiskSpaceCheck::Check(uint64_t size, uint64_t roomFreed) {
    if (storedError != XFER_OK) return storedError;
    DWORD totalClusters = 0;
    if (!sys.GetDiskFreeSpaceA(rootPath, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) {
        storedError = XFER_E_FREE_SPACE;
        return storedError;
    }
    // A volume that reports no cluster size has told us nothing usable about
    // its space: the same as a failed query.
    if (sectorsPerCluster * bytesPerSector == 0) {
        storedError = XFER_E_FREE_SPACE;
        return storedError;
    }
    measured = true;
    return Room(size, roomFreed);
}

int DiskSpaceCheck::CheckAgain(uint64_t size, uint64_t roomFreed) {
    if (storedError != XFER_OK) return storedError;
    if (measured) {
        const int room = Room(size, roomFreed);
        if (room >= 0) return room;
    }
    return Check(size, roomFreed);
}

int DiskSpaceCheck::Room(uint64_t size, uint64_t roomFreed) const {
    const DWORD clusterSize = sectorsPerCluster * bytesPerSector;
    const DWORD cap = kLargestRoom / clusterSize;
    // Counted in 64 bits: a volume with nearly 2^32 free clusters plus an
    // existing file must not wrap round to "full", nor a size beyond 4 GiB
    // be taken for its low part.
    const uint64_t available = AddHeld(freeClusters, ClustersFor(roomFreed, clusterSize));
    uint64_t needed = ClustersFor(size, clusterSize);
    if (systemDrive == 1) needed = AddHeld(needed, SystemReserve(clusterSize));
    if (available < needed) return XFER_E_DISK_FULL;
    uint64_t left = available - needed;
    if (left > cap) left = cap;
    return static_cast<int>(left * clusterSize);
}

} // namespace xfer
