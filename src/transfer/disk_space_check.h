// Whether the volume that will hold a downloaded file has room for it,
// counted in whole clusters of that volume.
#pragma once

#include <cstdint>

#include "platform/buffer_sizes.h"
#include "platform/wide_path.h"

namespace xfer {

// The longest folder the run remembers the volume of: a current directory
// and a local path, each up to the narrow path bound, joined. A longer
// folder's volume is asked for each file.
constexpr int kFullPathSize = 2 * kPathSize + 4;

// What stands at a local path before a download: looked up once per file,
// for the room it frees and for whether it must be removed.
struct LocalEntry {
    bool known = false; // the platform said what is there, or that nothing is
    bool found = false;
    bool directory = false;
    uint64_t size = 0;
    FILETIME lastWrite = {}; // when found
};
LocalEntry LookUpLocalEntry(const wchar_t *path);

// The volumes of the run's local folders: which volume holds a folder, and
// whether it is the system's, does not change between one file and the
// next, so it is asked once per folder. The free space is asked every time.
class VolumeCache {
public:
    void Clear() {
        count_ = 0;
        next_ = 0;
    }
    // The folder's volume root and system flag, when it is remembered.
    bool Find(const wchar_t *folder, wchar_t *rootPath, int *systemDrive) const;
    void Remember(const wchar_t *folder, const wchar_t *rootPath, int systemDrive);

private:
    static constexpr int kEntries = 8;
    struct Entry {
        wchar_t folder[kFullPathSize];
        wchar_t rootPath[kPathSize];
        int systemDrive;
    };
    Entry entries_[kEntries] = {};
    int count_ = 0;
    int next_ = 0; // the entry the next new folder takes once all are used
};

class DiskSpaceCheck {
public:
    // path: the local path of the file about to be written, full or
    // relative to the current directory. driveSeen: the caller has just
    // found a directory of the path on its drive, so the drive is there and
    // the list of drives (a slow query under Wine) need not be read.
    // volumes: the run's remembered folders, or none.
    explicit DiskSpaceCheck(const wchar_t *path, bool driveSeen = false, VolumeCache *volumes = nullptr);

    // Fills rootPath (the root of the volume that holds path) and
    // systemDrive, or sets storedError.
    void SelectVolume(const wchar_t *path, bool driveSeen = false, VolumeCache *volumes = nullptr);
    // A negative result code, or the bytes left on the volume after the file
    // and the reserve (0 to 2147483647). roomFreed: the bytes of an older
    // file that the new one takes the place of.
    int Check(uint64_t size, uint64_t roomFreed);
    // The same file checked again once its size is better known, moments
    // after Check: the figures of that query answer when they show room
    // enough, and only a file they cannot hold asks the volume again.
    int CheckAgain(uint64_t size, uint64_t roomFreed);

    // "C:\", "\\server\share\" or a mount point such as "C:\mnt\data\".
    wchar_t rootPath[kPathSize] = {};
    DWORD bytesPerSector = 0;
    DWORD sectorsPerCluster = 0;
    DWORD freeClusters = 0;
    int systemDrive = 0;
    int storedError = 0;
    bool measured = false; // the figures above are a query's

private:
    // Where the path lies in full (its folder in *folder when it has one);
    // false with storedError set when no volume can be found for it.
    bool LocatePath(const wchar_t *path, wchar_t letter, platform::WideText &full, platform::WideText &folder);
    int Room(uint64_t size, uint64_t roomFreed) const;
};

} // namespace xfer
