// The room check on the drive of a local path, against a scripted drive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/transfer_engine.h"
#include "platform/sys_calls.h"
#include "transfer/disk_space_check.h"

namespace xfer::testing {
namespace {

using platform::SysCalls;
using platform::SysOverride;

struct Drive {
    DWORD drives = (1u << 2) | (1u << 3); // C and D
    const char *systemDirectory = "C:\\windows\\system32";
    const char *currentDirectory = "C:\\work";
    DWORD currentLength = 0; // 0: the directory's own length
    BOOL spaceOk = TRUE;
    DWORD sectorsPerCluster = 8, bytesPerSector = 512, freeClusters = 1000;
    bool existing = false;
    DWORD existingLow = 0, existingHigh = 0;
    int spaceQueries = 0;
    std::string queriedRoot;
    bool searchClosed = false;
};

Drive *g_drive = nullptr;

DWORD WINAPI FakeDrives() { return g_drive->drives; }
UINT WINAPI FakeSystemDirectory(LPSTR out, UINT size) {
    std::strncpy(out, g_drive->systemDirectory, size);
    return static_cast<UINT>(std::strlen(g_drive->systemDirectory));
}
DWORD WINAPI FakeCurrentDirectory(DWORD size, LPSTR out) {
    std::strncpy(out, g_drive->currentDirectory, size);
    return g_drive->currentLength != 0 ? g_drive->currentLength : static_cast<DWORD>(std::strlen(out));
}
BOOL WINAPI FakeSpace(LPCSTR root, LPDWORD sectors, LPDWORD bytes, LPDWORD free, LPDWORD total) {
    ++g_drive->spaceQueries;
    g_drive->queriedRoot = root;
    if (!g_drive->spaceOk) return FALSE;
    *sectors = g_drive->sectorsPerCluster;
    *bytes = g_drive->bytesPerSector;
    *free = g_drive->freeClusters;
    *total = 0xFFFFFFFF;
    return TRUE;
}
HANDLE WINAPI FakeFind(LPCSTR, LPWIN32_FIND_DATAA found) {
    if (!g_drive->existing) return INVALID_HANDLE_VALUE;
    ZeroMemory(found, sizeof *found);
    found->nFileSizeLow = g_drive->existingLow;
    found->nFileSizeHigh = g_drive->existingHigh;
    return reinterpret_cast<HANDLE>(0x77);
}
BOOL WINAPI FakeFindClose(HANDLE search) {
    EXPECT_EQ(search, reinterpret_cast<HANDLE>(0x77));
    g_drive->searchClosed = true;
    return TRUE;
}

class DiskCheck : public ::testing::Test {
protected:
    DiskCheck() { g_drive = &drive; }
    ~DiskCheck() override { g_drive = nullptr; }
    Drive drive;

private:
    SysOverride<decltype(SysCalls::GetLogicalDrives)> drives_{&SysCalls::GetLogicalDrives, &FakeDrives};
    SysOverride<decltype(SysCalls::GetSystemDirectoryA)> system_{&SysCalls::GetSystemDirectoryA, &FakeSystemDirectory};
    SysOverride<decltype(SysCalls::GetCurrentDirectoryA)> current_{&SysCalls::GetCurrentDirectoryA,
                                                                    &FakeCurrentDirectory};
    SysOverride<decltype(SysCalls::GetDiskFreeSpaceA)> space_{&SysCalls::GetDiskFreeSpaceA, &FakeSpace};
    SysOverride<decltype(SysCalls::FindFirstFileA)> find_{&SysCalls::FindFirstFileA, &FakeFind};
    SysOverride<decltype(SysCalls::FindClose)> findClose_{&SysCalls::FindClose, &FakeFindClose};
};

struct RoomCase {
    const char *name;
    const char *path;
    DWORD clusterSize; // with 1 sector per cluster
    DWORD freeClusters;
    bool existing;
    DWORD existingLow, existingHigh;
    DWORD size;
    int result;
};

class Room : public DiskCheck, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(Room, CountsWholeClusters) {
    const RoomCase &c = GetParam();
    drive.sectorsPerCluster = 1;
    drive.bytesPerSector = c.clusterSize;
    drive.freeClusters = c.freeClusters;
    drive.existing = c.existing;
    drive.existingLow = c.existingLow;
    drive.existingHigh = c.existingHigh;
    DiskSpaceCheck check(c.path);
    EXPECT_EQ(check.Check(c.size, c.path), c.result);
    if (c.existing) {
        EXPECT_TRUE(drive.searchClosed);
    }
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
        RoomCase{"ExistingBeyond4GiB", "D:\\a.bin", 4096, 0, true, 5, 1, kMax, 0},
        // The largest sizes, with no wrap in the rounding.
        RoomCase{"LargestSize", "D:\\a.bin", 4096, 1048576, false, 0, 0, kMax, 0},
        RoomCase{"LargestSizeShort", "D:\\a.bin", 4096, 1048575, false, 0, 0, kMax, XFER_E_DISK_FULL},
        // The room is capped to a non-negative 32-bit count of whole clusters.
        RoomCase{"CapAt4096", "D:\\a.bin", 4096, 1000000, false, 0, 0, 10, 524287 * 4096},
        RoomCase{"CapAt32768", "D:\\a.bin", 32768, 1000000, false, 0, 0, 10, 65535 * 32768},
        // Free clusters near 2^32 plus an existing file must not wrap to "full".
        RoomCase{"NoWrapInAvailable", "D:\\a.bin", 512, kMax, true, 4096, 0, 512, 4194303 * 512}),
    [](const auto &info) { return std::string(info.param.name); });

struct DriveCase {
    const char *name;
    const char *path;
    const char *current;
    DWORD currentLength;
    int result;
    const char *root;
    int systemDrive;
    int spaceQueries;
};

class Drives : public DiskCheck, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(Drives, PickTheDriveOrFail) {
    const DriveCase &c = GetParam();
    drive.currentDirectory = c.current;
    drive.currentLength = c.currentLength;
    drive.systemDirectory = "D:\\windows\\system32";
    DiskSpaceCheck check(c.path);
    const int first = check.Check(0, c.path);
    if (c.result < 0) {
        EXPECT_EQ(first, c.result);
    } else {
        EXPECT_GE(first, 0);
    }
    if (c.root != nullptr) {
        EXPECT_STREQ(check.rootPath, c.root);
    }
    EXPECT_EQ(check.systemDrive, c.systemDrive);
    // A failure found at construction holds for every later check.
    EXPECT_EQ(check.Check(0, c.path), first);
    EXPECT_EQ(drive.spaceQueries, c.spaceQueries);
}

INSTANTIATE_TEST_SUITE_P(
    DiskCheck, Drives,
    ::testing::Values(DriveCase{"Upper", "D:\\dl\\a.bin", "C:\\w", 0, 0, "D:\\", 1, 2},
                      DriveCase{"LowerIsUpperCased", "d:\\dl\\a.bin", "C:\\w", 0, 0, "D:\\", 1, 2},
                      DriveCase{"MissingDrive", "E:\\dl\\a.bin", "C:\\w", 0, XFER_E_NO_DRIVE, nullptr, 0, 0},
                      DriveCase{"NotALetter", "1:\\a.bin", "C:\\w", 0, XFER_E_NO_DRIVE, nullptr, 0, 0},
                      DriveCase{"RelativeTakesTheCurrentDrive", "a.bin", "C:\\w", 0, 0, "C:\\", 0, 2},
                      DriveCase{"RootedTakesTheCurrentDrive", "\\dl\\a.bin", "d:\\w", 0, 0, "d:\\", 0, 2},
                      DriveCase{"NoCurrentDirectory", "a.bin", "", 0, XFER_E_CURRENT_DIR, nullptr, 0, 0},
                      DriveCase{"CurrentDirectoryTooLong", "a.bin", "C:\\w", 261, XFER_E_CURRENT_DIR, nullptr, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DiskCheck, FailedQueryStaysFailedAndShortageDoesNot) {
    drive.spaceOk = FALSE;
    DiskSpaceCheck failing("D:\\a.bin");
    EXPECT_EQ(failing.Check(1, "D:\\a.bin"), XFER_E_FREE_SPACE);
    drive.spaceOk = TRUE;
    EXPECT_EQ(failing.Check(1, "D:\\a.bin"), XFER_E_FREE_SPACE);
    EXPECT_EQ(drive.spaceQueries, 1);
    EXPECT_EQ(failing.storedError, XFER_E_FREE_SPACE);

    drive.freeClusters = 2;
    DiskSpaceCheck shortOne("D:\\a.bin");
    EXPECT_EQ(shortOne.Check(3 * 4096, "D:\\a.bin"), XFER_E_DISK_FULL);
    EXPECT_EQ(shortOne.storedError, 0);
    EXPECT_EQ(shortOne.Check(4096, "D:\\a.bin"), 4096);
}

TEST_F(DiskCheck, ZeroClusterSizeIsAFailedQueryNotADivision) {
    drive.sectorsPerCluster = 0;
    DiskSpaceCheck check("D:\\a.bin");
    EXPECT_EQ(check.Check(1, "D:\\a.bin"), XFER_E_FREE_SPACE);
    EXPECT_EQ(check.Check(1, "D:\\a.bin"), XFER_E_FREE_SPACE);
    EXPECT_EQ(drive.spaceQueries, 1);
}

TEST_F(DiskCheck, ShareAsCurrentDirectoryFailsAtTheQuery) {
    drive.currentDirectory = "\\\\server\\share";
    drive.spaceOk = FALSE;
    DiskSpaceCheck check("a.bin");
    EXPECT_EQ(check.Check(0, "a.bin"), XFER_E_FREE_SPACE);
    EXPECT_EQ(drive.queriedRoot, "\\:\\");
}

TEST_F(DiskCheck, ExistingFileSize) {
    DiskSpaceCheck check("D:\\a.bin");
    EXPECT_EQ(check.ExistingFileSize(nullptr), 0u);
    EXPECT_EQ(check.ExistingFileSize(""), 0u);
    EXPECT_EQ(check.ExistingFileSize("D:\\a.bin"), 0u);
    drive.existing = true;
    drive.existingLow = 123;
    EXPECT_EQ(check.ExistingFileSize("D:\\a.bin"), 123u);
    drive.existingHigh = 2;
    EXPECT_EQ(check.ExistingFileSize("D:\\a.bin"), 0xFFFFFFFFu);
}

TEST_F(DiskCheck, SystemDirectoryThatCannotBeReadMeansNoReserve) {
    drive.systemDirectory = "";
    drive.sectorsPerCluster = 1;
    drive.bytesPerSector = 4096;
    drive.freeClusters = 1;
    DiskSpaceCheck check("C:\\a.bin");
    EXPECT_EQ(check.systemDrive, 0);
    EXPECT_EQ(check.Check(1, "C:\\a.bin"), 0);
}

} // namespace
} // namespace xfer::testing
