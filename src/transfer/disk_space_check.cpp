#include "transfer/disk_space_check.h"

#include "platform/sys_calls.h"
#include "xfer.h"

namespace xfer {

using platform::sys;

namespace {

constexpr DWORD kLargestRoom = 2147483647;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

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
bool HasDrive(const wchar_t *path) { return path[0] != L'\0' && path[1] == L':'; }

wchar_t Upper(wchar_t c) {
    return static_cast<wchar_t>(reinterpret_cast<ULONG_PTR>(sys.CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(c)))));
}

void CopyText(wchar_t *out, const wchar_t *text, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = text[i];
    out[count] = L'\0';
}

void DriveRoot(wchar_t letter, wchar_t *root) {
    root[0] = letter;
    CopyText(root + 1, L":\\", 2);
}

// The volume's root as the platform names it, without the "\\?\" form that a
// long path's answer comes in: "C:\", "\\server\share\".
bool PlatformVolumeRoot(const wchar_t *fullPath, wchar_t *root) {
    platform::SystemPath form(fullPath);
    if (form.get() == nullptr || !sys.GetVolumePathNameW(form.get(), root, kPathSize) || root[0] == L'\0') {
        return false;
    }
    const wchar_t *plain = root;
    bool share = false;
    if (root[0] == L'\\' && root[1] == L'\\' && root[2] == L'?' && root[3] == L'\\') {
        plain = root + 4;
        share = Upper(plain[0]) == L'U' && Upper(plain[1]) == L'N' && Upper(plain[2]) == L'C' && plain[3] == L'\\';
        if (share) plain += 2; // "UNC\server" keeps "\server", to which a '\' goes in front
    }
    const size_t length = platform::WideLength(plain);
    if (plain != root) {
        for (size_t i = 0; i <= length; ++i) root[i] = plain[i];
        if (share) root[0] = L'\\';
    }
    // The free-space query wants the trailing backslash.
    if (!IsSeparator(root[length - 1])) {
        if (length + 2 > static_cast<size_t>(kPathSize)) return false;
        CopyText(root + length, L"\\", 1);
    }
    return true;
}

// The root of the volume that holds fullPath, into root (kPathSize
// characters): the platform's answer, which knows shares and mount points;
// failing that the drive "X:\" or the share "\\server\share\" read from the
// path. False when the path shows neither.
bool VolumeRoot(const wchar_t *fullPath, wchar_t *root) {
    if (PlatformVolumeRoot(fullPath, root)) return true;
    if (HasDrive(fullPath)) {
        DriveRoot(fullPath[0], root);
        return true;
    }
    if (!IsSeparator(fullPath[0]) || !IsSeparator(fullPath[1])) return false;
    // "\\server\share": two segments after the leading pair.
    const wchar_t *c = fullPath + 2;
    for (int segment = 0; segment < 2; ++segment) {
        const wchar_t *begin = c;
        while (*c != L'\0' && !IsSeparator(*c)) ++c;
        if (c == begin) return false;
        if (segment == 0) {
            if (*c == L'\0') return false;
            ++c;
        }
    }
    const size_t length = static_cast<size_t>(c - fullPath);
    if (length + 2 > static_cast<size_t>(kPathSize)) return false;
    CopyText(root, fullPath, length);
    CopyText(root + length, L"\\", 1);
    return true;
}

// The folder part of a full path (up to its last separator) into folder;
// false when the path has none, or the heap has no room for it.
bool FolderOf(const wchar_t *full, platform::WideText &folder) {
    const wchar_t *last = nullptr;
    for (const wchar_t *c = full; *c != L'\0'; ++c) {
        if (IsSeparator(*c)) last = c;
    }
    if (last == nullptr || !folder.Reserve(static_cast<size_t>(last - full))) return false;
    CopyText(folder.data(), full, static_cast<size_t>(last - full));
    return true;
}

bool SameChars(const wchar_t *a, const wchar_t *b) {
    for (; *a == *b; ++a, ++b) {
        if (*a == L'\0') return true;
    }
    return false;
}

// Texts equal regardless of case.
bool SameText(const wchar_t *a, const wchar_t *b) {
    for (; Upper(*a) == Upper(*b); ++a, ++b) {
        if (*a == L'\0') return true;
    }
    return false;
}

} // namespace

LocalEntry LookUpLocalEntry(const wchar_t *path) {
    LocalEntry entry;
    if (path == nullptr || path[0] == L'\0') return entry;
    // One attribute query: unlike a search it matches the name alone, and
    // under Wine it does not list the folder when the file is there.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (platform::LocalAttributesEx(path, &data)) {
        entry.known = true;
        entry.found = true;
        entry.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
        entry.lastWrite = data.ftLastWriteTime;
        return entry;
    }
    const DWORD error = sys.GetLastError();
    entry.known = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return entry;
}

bool VolumeCache::Find(const wchar_t *folder, wchar_t *rootPath, int *systemDrive) const {
    for (int i = 0; i < count_; ++i) {
        if (SameChars(entries_[i].folder, folder)) {
            CopyText(rootPath, entries_[i].rootPath, platform::WideLength(entries_[i].rootPath));
            *systemDrive = entries_[i].systemDrive;
            return true;
        }
    }
    return false;
}

void VolumeCache::Remember(const wchar_t *folder, const wchar_t *rootPath, int systemDrive) {
    const size_t folderLength = platform::WideLength(folder);
    const size_t rootLength = platform::WideLength(rootPath);
    if (folderLength >= static_cast<size_t>(kFullPathSize) || rootLength >= static_cast<size_t>(kPathSize)) return;
    int slot = count_;
    if (count_ < kEntries) {
        ++count_;
    } else {
        slot = next_;
        next_ = (next_ + 1) % kEntries;
    }
    Entry &entry = entries_[slot];
    CopyText(entry.folder, folder, folderLength);
    CopyText(entry.rootPath, rootPath, rootLength);
    entry.systemDrive = systemDrive;
}

DiskSpaceCheck::DiskSpaceCheck(const wchar_t *path, bool driveSeen, VolumeCache *volumes) {
    SelectVolume(path, driveSeen, volumes);
}

bool DiskSpaceCheck::LocatePath(const wchar_t *path, wchar_t letter, platform::WideText &full,
                                platform::WideText &folder) {
    if (platform::FullPathOf(path, full, false)) {
        if (letter != 0 && HasDrive(full.get())) full.data()[0] = letter;
        if (!FolderOf(full.get(), folder)) folder.data()[0] = L'\0';
        return true;
    }
    if (letter != 0) {
        DriveRoot(letter, full.data());
    } else if (IsSeparator(path[0]) && IsSeparator(path[1])) {
        // A share path names its share itself.
        if (!full.Assign(path)) {
            storedError = XFER_E_FREE_SPACE;
            return false;
        }
    } else if (!platform::FullPathOf(IsSeparator(path[0]) ? L"\\" : L".", full, false)) {
        // A name too long to resolve still lies where the current
        // directory (or, rooted, its drive) does; without one, nothing
        // can be measured.
        storedError = XFER_E_CURRENT_DIR;
        return false;
    }
    return true;
}

void DiskSpaceCheck::SelectVolume(const wchar_t *path, bool driveSeen, VolumeCache *volumes) {
    storedError = XFER_OK;
    // No path at all: the current directory's volume.
    if (path == nullptr || path[0] == L'\0') path = L".";

    wchar_t letter = 0;
    if (path[1] == L':') {
        letter = Upper(path[0]);
        if (letter < L'A' || letter > L'Z' || (!driveSeen && (sys.GetLogicalDrives() & (1u << (letter - L'A'))) == 0)) {
            storedError = XFER_E_NO_DRIVE;
            return;
        }
    }

    // Relative paths, rooted ones and those under a share or a mount point
    // are measured where they lead, not on the current drive.
    platform::WideText full;
    platform::WideText folder;
    if (!LocatePath(path, letter, full, folder)) return;
    // A folder seen before in the run is on the volume it was on.
    if (volumes != nullptr && folder.get()[0] != L'\0' && volumes->Find(folder.get(), rootPath, &systemDrive)) return;
    if (!VolumeRoot(full.get(), rootPath)) {
        if (letter == 0) {
            // Neither a drive nor a share: no volume whose space can be read.
            storedError = XFER_E_FREE_SPACE;
            return;
        }
        DriveRoot(letter, rootPath);
    }

    wchar_t systemDirectory[kPathSize] = {};
    wchar_t systemRoot[kPathSize] = {};
    const UINT systemLength = sys.GetSystemDirectoryW(systemDirectory, kPathSize);
    systemDrive = systemLength >= 1 && systemLength < static_cast<UINT>(kPathSize) &&
                          VolumeRoot(systemDirectory, systemRoot) && SameText(rootPath, systemRoot)
                      ? 1
                      : 0;
    if (volumes != nullptr && folder.get()[0] != L'\0') volumes->Remember(folder.get(), rootPath, systemDrive);
}

int DiskSpaceCheck::Check(uint64_t size, uint64_t roomFreed) {
    if (storedError != XFER_OK) return storedError;
    DWORD totalClusters = 0;
    if (!sys.GetDiskFreeSpaceW(rootPath, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) {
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
