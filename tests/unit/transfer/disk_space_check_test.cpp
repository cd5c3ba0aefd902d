// The room check on the volume of a local path, against scripted drives,
// shares and mount points.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "engine/transfer_engine.h"
#include "platform/sys_calls.h"
#include "support/wide_text.h"
#include "transfer/disk_space_check.h"

namespace xfer::test {
namespace {

using platform::SysCalls;
using platform::SysOverride;

struct Drive {
    DWORD drives = (1u << 2) | (1u << 3); // C and D
    const char *systemDirectory = "C:\\windows\\system32";
    std::string currentDirectory = "C:\\work"; // empty: there is none
    bool fullPathFails = false;
    // The volume roots the platform knows: drives, a mount point, a share.
    std::vector<std::string> volumes = {"C:\\", "D:\\", "C:\\mnt\\data\\", "\\\\srv\\share\\"};
    bool volumeFails = false;
    BOOL spaceOk = TRUE;
    DWORD sectorsPerCluster = 8, bytesPerSector = 512, freeClusters = 1000;
    int spaceQueries = 0;
    int volumeQueries = 0;
    std::string queriedRoot;
};

Drive *g_drive = nullptr;

DWORD WINAPI FakeDrives() { return g_drive->drives; }
UINT WINAPI FakeSystemDirectory(LPWSTR out, UINT size) {
    const std::wstring directory = Wide(g_drive->systemDirectory);
    std::wcsncpy(out, directory.c_str(), size);
    return static_cast<UINT>(directory.size());
}
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
// "C:" or "\\server\share" of a full path.
std::string RootOf(const std::string &full) {
    if (full.size() >= 2 && full[1] == ':') return full.substr(0, 2);
    size_t at = full.find('\\', 2);
    if (at != std::string::npos) at = full.find('\\', at + 1);
    return full.substr(0, at);
}
DWORD WINAPI FakeFullPath(LPCWSTR path, DWORD size, LPWSTR out, LPWSTR *filePart) {
    // The system's own limit on a path.
    if (g_drive->fullPathFails || std::wcslen(path) >= 32767) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    const std::string p = Narrow(path);
    const std::string &current = g_drive->currentDirectory;
    std::string full;
    if ((p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1])) || (p.size() >= 2 && p[1] == ':')) {
        full = p;
    } else if (current.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    } else if (p == ".") {
        full = current;
    } else if (IsSeparator(p[0])) {
        full = RootOf(current) + p;
    } else {
        full = current + "\\" + p;
    }
    if (full.size() >= 32767) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    if (full.size() + 1 > size) return static_cast<DWORD>(full.size() + 1);
    std::wcscpy(out, Wide(full).c_str());
    if (filePart != nullptr) *filePart = nullptr;
    return static_cast<DWORD>(full.size());
}
// The longest known volume root that the path lies under, as it is stored.
BOOL WINAPI FakeVolumePath(LPCWSTR path, LPWSTR out, DWORD size) {
    ++g_drive->volumeQueries;
    if (g_drive->volumeFails) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A long path comes in its "\\?\" form, and its root is answered in it.
    std::string p = Narrow(path) + "\\";
    std::string prefix;
    if (p.rfind("\\\\?\\UNC\\", 0) == 0) {
        p = "\\" + p.substr(7);
        prefix = "\\\\?\\UNC";
    } else if (p.rfind("\\\\?\\", 0) == 0) {
        p = p.substr(4);
        prefix = "\\\\?\\";
    }
    std::string best;
    for (const std::string &v : g_drive->volumes) {
        if (v.size() <= p.size() && _strnicmp(v.c_str(), p.c_str(), v.size()) == 0 && v.size() > best.size()) best = v;
    }
    if (best.empty() || best.size() + 1 > size) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::wcscpy(out, Wide(prefix.empty() ? best : prefix + (prefix.size() == 7 ? best.substr(1) : best)).c_str());
    return TRUE;
}
BOOL WINAPI FakeSpace(LPCWSTR root, LPDWORD sectors, LPDWORD bytes, LPDWORD free, LPDWORD total) {
    ++g_drive->spaceQueries;
    g_drive->queriedRoot = Narrow(root);
    if (!g_drive->spaceOk) return FALSE;
    *sectors = g_drive->sectorsPerCluster;
    *bytes = g_drive->bytesPerSector;
    *free = g_drive->freeClusters;
    *total = 0xFFFFFFFF;
    return TRUE;
}
class DiskCheck : public ::testing::Test {
protected:
    DiskCheck() { g_drive = &drive; }
    ~DiskCheck() override { g_drive = nullptr; }
    Drive drive;

private:
    SysOverride<decltype(SysCalls::GetLogicalDrives)> drives_{&SysCalls::GetLogicalDrives, &FakeDrives};
    SysOverride<decltype(SysCalls::GetSystemDirectoryW)> system_{&SysCalls::GetSystemDirectoryW, &FakeSystemDirectory};
    SysOverride<decltype(SysCalls::GetFullPathNameW)> full_{&SysCalls::GetFullPathNameW, &FakeFullPath};
    SysOverride<decltype(SysCalls::GetVolumePathNameW)> volume_{&SysCalls::GetVolumePathNameW, &FakeVolumePath};
    SysOverride<decltype(SysCalls::GetDiskFreeSpaceW)> space_{&SysCalls::GetDiskFreeSpaceW, &FakeSpace};
};

struct RoomCase {
    const char *name;
    const char *path;
    DWORD clusterSize; // with 1 sector per cluster
    DWORD freeClusters;
    bool existing;
    DWORD existingLow, existingHigh;
    uint64_t size;
    int result;
};

class Room : public DiskCheck, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(Room, CountsWholeClusters) {
    const RoomCase &c = GetParam();
    drive.sectorsPerCluster = 1;
    drive.bytesPerSector = c.clusterSize;
    drive.freeClusters = c.freeClusters;
    DiskSpaceCheck check(Wide(c.path).c_str());
    const uint64_t freed = c.existing ? (uint64_t{c.existingHigh} << 32) | c.existingLow : 0;
    EXPECT_EQ(check.Check(c.size, freed), c.result);
}

constexpr DWORD kMax = 0xFFFFFFFFu;

INSTANTIATE_TEST_SUITE_P(
    DiskCheck, Room,
    ::testing::Values(
        // D: is not the system drive: no reserve.
        RoomCase{"EmptyFileFitsAFullDrive", "D:\\a.bin", 4096, 0, false, 0, 0, 0, 0},
        RoomCase{"OneByteTakesACluster", "D:\\a.bin", 4096, 1, false, 0, 0, 1, 0},
        RoomCase{"OneByteOnAFullDrive", "D:\\a.bin", 4096, 0, false, 0, 0, 1, XFER_E_DISK_FULL},
        RoomCase{"ExactFitIsZero", "D:\\a.bin", 4096, 3, false, 0, 0, 3 * 4096, 0},
        RoomCase{"LeftInBytes", "D:\\a.bin", 4096, 10, false, 0, 0, 4097, 8 * 4096},
        // The system drive keeps 4, 3 or 2 clusters by cluster size.
        RoomCase{"ReserveAt512", "C:\\a.bin", 512, 5, false, 0, 0, 1, 0},
        RoomCase{"ReserveAt512Short", "C:\\a.bin", 512, 4, false, 0, 0, 1, XFER_E_DISK_FULL},
        RoomCase{"ReserveAt4096", "C:\\a.bin", 4096, 5, false, 0, 0, 1, 0},
        RoomCase{"ReserveAt8192", "C:\\a.bin", 8192, 5, false, 0, 0, 1, 0},
        RoomCase{"ReserveAt16384", "C:\\a.bin", 16384, 4, false, 0, 0, 1, 0},
        RoomCase{"ReserveAt16384Short", "C:\\a.bin", 16384, 3, false, 0, 0, 1, XFER_E_DISK_FULL},
        RoomCase{"ReserveAt32768", "C:\\a.bin", 32768, 3, false, 0, 0, 1, 0},
        RoomCase{"ReserveAt65536Short", "C:\\a.bin", 65536, 2, false, 0, 0, 1, XFER_E_DISK_FULL},
        // An existing file's clusters count as free.
        RoomCase{"ExistingAddsItsClusters", "D:\\a.bin", 4096, 0, true, 10000, 0, 3 * 4096, 0},
        // Counted at its real size (4 GiB + 5 bytes), not held at 4294967295:
        // one cluster more than a file of 4294967295 bytes needs.
        RoomCase{"ExistingBeyond4GiB", "D:\\a.bin", 4096, 0, true, 5, 1, kMax, 4096},
        // The largest sizes, with no wrap in the rounding.
        RoomCase{"LargestSize", "D:\\a.bin", 4096, 1048576, false, 0, 0, kMax, 0},
        RoomCase{"LargestSizeShort", "D:\\a.bin", 4096, 1048575, false, 0, 0, kMax, XFER_E_DISK_FULL},
        // Sizes beyond 32 bits are checked in full, not by their low part.
        RoomCase{"FiveGiBOnFourGiBFree", "D:\\a.bin", 4096, 1048576, false, 0, 0, 5ull << 30, XFER_E_DISK_FULL},
        RoomCase{"FiveGiBFitsExactly", "D:\\a.bin", 4096, 1310720, false, 0, 0, 5ull << 30, 0},
        // A listed size near 2^64 in clusters of one byte, plus the reserve,
        // must not wrap round to a small need.
        RoomCase{"LargestListedSize", "C:\\a.bin", 1, kMax, false, 0, 0, UINT64_MAX, XFER_E_DISK_FULL},
        // The room is capped to a non-negative 32-bit count of whole clusters.
        RoomCase{"CapAt4096", "D:\\a.bin", 4096, 1000000, false, 0, 0, 10, 524287 * 4096},
        RoomCase{"CapAt32768", "D:\\a.bin", 32768, 1000000, false, 0, 0, 10, 65535 * 32768},
        // Free clusters near 2^32 plus an existing file must not wrap to "full".
        RoomCase{"NoWrapInAvailable", "D:\\a.bin", 512, kMax, true, 4096, 0, 512, 4194303 * 512}),
    [](const auto &info) { return std::string(info.param.name); });

struct DriveCase {
    const char *name;
    std::string path;
    std::string current;
    int result;
    const char *root; // of the volume measured
    int systemDrive;
    int spaceQueries;
    const char *systemDirectory = "D:\\windows\\system32";
    bool volumeFails = false;
    bool fullPathFails = false;
};

class Drives : public DiskCheck, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(Drives, MeasureTheVolumeOfThePathOrFail) {
    const DriveCase &c = GetParam();
    drive.currentDirectory = c.current;
    drive.systemDirectory = c.systemDirectory;
    drive.volumeFails = c.volumeFails;
    drive.fullPathFails = c.fullPathFails;
    DiskSpaceCheck check(Wide(c.path).c_str());
    const int first = check.Check(0, 0);
    if (c.result < 0) {
        EXPECT_EQ(first, c.result);
    } else {
        EXPECT_GE(first, 0);
    }
    if (c.root != nullptr) {
        EXPECT_EQ(Narrow(check.rootPath), c.root);
        EXPECT_EQ(drive.queriedRoot, c.root);
    }
    EXPECT_EQ(check.systemDrive, c.systemDrive);
    // A failure found at construction holds for every later check.
    EXPECT_EQ(check.Check(0, 0), first);
    EXPECT_EQ(drive.spaceQueries, c.spaceQueries);
}

const char *const kSystemOnC = "C:\\windows\\system32";

INSTANTIATE_TEST_SUITE_P(
    DiskCheck, Drives,
    ::testing::Values(
        DriveCase{"Upper", "D:\\dl\\a.bin", "C:\\w", 0, "D:\\", 1, 2},
        DriveCase{"LowerIsUpperCased", "d:\\dl\\a.bin", "C:\\w", 0, "D:\\", 1, 2},
        DriveCase{"LowerWithoutVolumeAnswer", "d:\\dl\\a.bin", "C:\\w", 0, "D:\\", 1, 2, "D:\\windows\\system32",
                  true},
        DriveCase{"MissingDrive", "E:\\dl\\a.bin", "C:\\w", XFER_E_NO_DRIVE, nullptr, 0, 0},
        DriveCase{"NotALetter", "1:\\a.bin", "C:\\w", XFER_E_NO_DRIVE, nullptr, 0, 0},
        DriveCase{"DrivePathThatCannotBeResolved", "D:\\dl\\a.bin", "C:\\w", 0, "D:\\", 1, 2,
                  "D:\\windows\\system32", false, true},
        // Relative and rooted paths: the volume of the current directory.
        DriveCase{"Relative", "a.bin", "C:\\w", 0, "C:\\", 0, 2},
        DriveCase{"Rooted", "\\dl\\a.bin", "d:\\w", 0, "D:\\", 1, 2},
        // The system directory's volume, whatever the case of its letter.
        DriveCase{"RootedWithoutVolumeAnswer", "\\dl\\a.bin", "d:\\w", 0, "d:\\", 1, 2,
                  "D:\\windows\\system32", true},
        DriveCase{"RelativeUnderAShare", "a.bin", "\\\\srv\\share\\w", 0, "\\\\srv\\share\\", 0, 2},
        DriveCase{"RelativeUnderAShareWithoutVolumeAnswer", "a.bin", "\\\\srv\\share\\w", 0,
                  "\\\\srv\\share\\", 0, 2, "D:\\windows\\system32", true},
        DriveCase{"RelativeUnderAMountPoint", "a.bin", "C:\\mnt\\data\\w", 0, "C:\\mnt\\data\\", 0, 2,
                  kSystemOnC},
        // Long names resolve; one too long to resolve still lies where the
        // current directory does.
        DriveCase{"LongRelativeName", std::string(300, 'n'), "C:\\mnt\\data\\w", 0, "C:\\mnt\\data\\", 0, 2, kSystemOnC},
        DriveCase{"RelativeNameTooLongToResolve", std::string(32800, 'n'), "C:\\mnt\\data\\w", 0, "C:\\mnt\\data\\", 0, 2,
                  kSystemOnC},
        DriveCase{"LongCurrentDirectory", "a.bin", "C:\\mnt\\data\\" + std::string(600, 'w'), 0, "C:\\mnt\\data\\", 0, 2,
                  kSystemOnC},
        DriveCase{"NoCurrentDirectory", "a.bin", "", XFER_E_CURRENT_DIR, nullptr, 0, 0},
        DriveCase{"CurrentDirectoryTooLong", "a.bin", "C:\\" + std::string(32800, 'w'), XFER_E_CURRENT_DIR, nullptr, 0,
                  0},
        DriveCase{"RelativeThatCannotBeResolved", "a.bin", "C:\\w", XFER_E_CURRENT_DIR, nullptr, 0, 0,
                  "D:\\windows\\system32", false, true},
        // Shares and mount points: their own volume.
        DriveCase{"Share", "\\\\srv\\share\\dl\\a.bin", "C:\\w", 0, "\\\\srv\\share\\", 0, 2},
        DriveCase{"ShareWithoutVolumeAnswer", "\\\\srv\\share\\dl\\a.bin", "C:\\w", 0,
                  "\\\\srv\\share\\", 0, 2, "D:\\windows\\system32", true},
        DriveCase{"ServerWithoutShare", "\\\\srv", "C:\\w", XFER_E_FREE_SPACE, nullptr, 0, 0,
                  "D:\\windows\\system32", true},
        DriveCase{"UnderAMountPoint", "C:\\mnt\\data\\a.bin", "D:\\w", 0, "C:\\mnt\\data\\", 0, 2,
                  kSystemOnC},
        DriveCase{"BesideAMountPoint", "C:\\mnt\\a.bin", "D:\\w", 0, "C:\\", 1, 2, kSystemOnC},
        // A long path is asked for in its "\\?\" form; the root comes back plain.
        DriveCase{"LongPathUnderAMountPoint", "C:\\mnt\\data\\" + std::string(300, 'x') + "\\a.bin", "D:\\w", 0,
                  "C:\\mnt\\data\\", 0, 2, kSystemOnC},
        DriveCase{"LongPathOnAShare", "\\\\srv\\share\\" + std::string(300, 'x') + "\\a.bin", "C:\\w", 0,
                  "\\\\srv\\share\\", 0, 2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DiskCheck, FailedQueryStaysFailedAndShortageDoesNot) {
    drive.spaceOk = FALSE;
    DiskSpaceCheck failing(L"D:\\a.bin");
    EXPECT_EQ(failing.Check(1, 0), XFER_E_FREE_SPACE);
    drive.spaceOk = TRUE;
    EXPECT_EQ(failing.Check(1, 0), XFER_E_FREE_SPACE);
    EXPECT_EQ(drive.spaceQueries, 1);
    EXPECT_EQ(failing.storedError, XFER_E_FREE_SPACE);

    drive.freeClusters = 2;
    DiskSpaceCheck shortOne(L"D:\\a.bin");
    EXPECT_EQ(shortOne.Check(3 * 4096, 0), XFER_E_DISK_FULL);
    EXPECT_EQ(shortOne.storedError, 0);
    EXPECT_EQ(shortOne.Check(4096, 0), 4096);
}

TEST_F(DiskCheck, ZeroClusterSizeIsAFailedQueryNotADivision) {
    drive.sectorsPerCluster = 0;
    DiskSpaceCheck check(L"D:\\a.bin");
    EXPECT_EQ(check.Check(1, 0), XFER_E_FREE_SPACE);
    EXPECT_EQ(check.Check(1, 0), XFER_E_FREE_SPACE);
    EXPECT_EQ(drive.spaceQueries, 1);
}

// A batch asks which volume holds a folder once, and how much room is left
// on it for every file: a figure counted down from the first would let a
// file start that the drive, filled since by someone else, cannot hold.
TEST_F(DiskCheck, RemembersEachFoldersVolumeButAsksForTheRoomEveryTime) {
    drive.systemDirectory = "D:\\windows\\system32";
    VolumeCache volumes;
    const auto select = [&](const char *path) {
        DiskSpaceCheck check(Wide(path).c_str(), true, &volumes);
        EXPECT_GE(check.Check(1, 0), 0) << path;
        return Narrow(check.rootPath) + (check.systemDrive != 0 ? " system" : "");
    };
    EXPECT_EQ(select("C:\\mnt\\data\\a.bin"), "C:\\mnt\\data\\");
    const int perFolder = drive.volumeQueries;
    EXPECT_EQ(select("C:\\mnt\\data\\b.bin"), "C:\\mnt\\data\\");
    EXPECT_EQ(drive.volumeQueries, perFolder);
    // Beside the mount point, and on another drive: folders of their own.
    EXPECT_EQ(select("C:\\mnt\\c.bin"), "C:\\");
    EXPECT_EQ(select("D:\\dl\\d.bin"), "D:\\ system");
    EXPECT_EQ(drive.volumeQueries, 3 * perFolder);
    EXPECT_EQ(select("D:\\dl\\e.bin"), "D:\\ system");
    EXPECT_EQ(drive.volumeQueries, 3 * perFolder);
    EXPECT_EQ(drive.spaceQueries, 5);

    // More folders than it holds: the oldest give way, and are asked again.
    for (int i = 0; i < 10; ++i) select(("D:\\f" + std::to_string(i) + "\\x.bin").c_str());
    const int before = drive.volumeQueries;
    select("C:\\mnt\\data\\a.bin");
    EXPECT_EQ(drive.volumeQueries, before + perFolder);
    // A new run forgets them all.
    volumes.Clear();
    select("D:\\f9\\x.bin");
    EXPECT_EQ(drive.volumeQueries, before + 2 * perFolder);

    // A volume that cannot be told is not remembered.
    drive.fullPathFails = true;
    DiskSpaceCheck failing(L"a.bin", true, &volumes);
    EXPECT_EQ(failing.storedError, XFER_E_CURRENT_DIR);
    drive.fullPathFails = false;
    EXPECT_EQ(select("a.bin"), "C:\\");
}

struct Standing {
    bool present = false;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    DWORD low = 0, high = 0;
    DWORD error = ERROR_FILE_NOT_FOUND;
} g_standing;

BOOL WINAPI FakeAttributes(LPCWSTR, GET_FILEEX_INFO_LEVELS level, LPVOID out) {
    EXPECT_EQ(level, GetFileExInfoStandard);
    if (!g_standing.present) {
        SetLastError(g_standing.error);
        return FALSE;
    }
    auto *data = static_cast<WIN32_FILE_ATTRIBUTE_DATA *>(out);
    ZeroMemory(data, sizeof *data);
    data->dwFileAttributes = g_standing.attributes;
    data->nFileSizeLow = g_standing.low;
    data->nFileSizeHigh = g_standing.high;
    return TRUE;
}

struct EntryCase {
    const char *name;
    Standing standing;
    bool known, found, directory;
    uint64_t size;
};

class Entries : public ::testing::TestWithParam<EntryCase> {};

// One query tells what stands at the path; a query that fails for another
// reason than "not there" leaves it unknown, and the caller then removes
// whatever may stand there before writing.
TEST_P(Entries, TellWhatStandsAtThePath) {
    const EntryCase &c = GetParam();
    g_standing = c.standing;
    SysOverride<decltype(SysCalls::GetFileAttributesExW)> attributes(&SysCalls::GetFileAttributesExW,
                                                                     &FakeAttributes);
    const LocalEntry entry = LookUpLocalEntry(L"D:\\dl\\a.bin");
    EXPECT_EQ(entry.known, c.known);
    EXPECT_EQ(entry.found, c.found);
    EXPECT_EQ(entry.directory, c.directory);
    EXPECT_EQ(entry.size, c.size);
}

INSTANTIATE_TEST_SUITE_P(
    DiskCheck, Entries,
    ::testing::Values(
        // Beyond 32 bits: the real size, which is the room a replacement frees.
        EntryCase{"FileBeyond4GiB", {true, FILE_ATTRIBUTE_ARCHIVE, 123, 2}, true, true, false, (uint64_t{2} << 32) + 123},
        EntryCase{"Directory", {true, FILE_ATTRIBUTE_DIRECTORY, 0, 0}, true, true, true, 0},
        EntryCase{"Missing", {false, 0, 0, 0, ERROR_FILE_NOT_FOUND}, true, false, false, 0},
        EntryCase{"MissingFolder", {false, 0, 0, 0, ERROR_PATH_NOT_FOUND}, true, false, false, 0},
        EntryCase{"Refused", {false, 0, 0, 0, ERROR_ACCESS_DENIED}, false, false, false, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LocalEntries, NoPathIsNothingKnown) {
    EXPECT_FALSE(LookUpLocalEntry(nullptr).known);
    EXPECT_FALSE(LookUpLocalEntry(L"").known);
}

TEST_F(DiskCheck, SystemDirectoryThatCannotBeReadMeansNoReserve) {
    drive.systemDirectory = "";
    drive.sectorsPerCluster = 1;
    drive.bytesPerSector = 4096;
    drive.freeClusters = 1;
    DiskSpaceCheck check(L"C:\\a.bin");
    EXPECT_EQ(check.systemDrive, 0);
    EXPECT_EQ(check.Check(1, 0), 0);
}

} // namespace
} // namespace xfer::test
