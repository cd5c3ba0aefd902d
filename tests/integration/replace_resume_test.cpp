// ReplaceWhenDone and Resume against a real HTTP server on 127.0.0.1
// (tests/fixtures/http_misbehave.py): the older copy stays byte for byte
// until the new one is whole, no temporary file is left unless Resume keeps
// a cut one on purpose, and a kept one is taken up again only for the same
// remote file.
#include <set>

#include "integration/engine_test.h"
#include "support/fault_server.h"
#include "support/test_server.h"
#include "transfer/partial_file.h"

namespace xfer::test {
namespace {

using Messages = std::vector<XferMessage>;

constexpr const char *kOlder = "the older a.bin";
constexpr size_t kServedSize = 30000;
constexpr const char *kData = "a.bin.xfer-part";
constexpr const char *kRecord = "a.bin.xfer-info";

class ReplaceResume : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        server = std::make_unique<TestServer>(ServerKind::OddHttp, servedUnix);
        ASSERT_TRUE(server->ok()) << server->error();
    }
    void TearDown() override {
        server.reset();
        EngineTest::TearDown();
    }

    // One run: loads the library with the options as they are, fetches
    // a.bin from serverPath (after the host), closes; XferWaitAll's code.
    int Run(const std::string &serverPath) {
        window.Clear();
        const int result = FetchAsAnn(UseRoute(Route::Second, server->port()) + serverPath);
        if (HasFatalFailure()) return 1;
        window.Pump(50);
        library->Close();
        // Kept after the close, until the next open.
        info = library->FileInfo(7, &infoResult);
        library.reset();
        return result;
    }


    std::string Local(const std::string &name) {
        std::string got;
        return ReadBytes(LocalFile(name), got) ? got : "<missing>";
    }

    // A kept part as the library leaves one: data at name and a record that
    // names it, of a file of size bytes with this validator.
    void PlantKeptPart(const std::string &name, const std::string &data, size_t size, const std::string &validator) {
        ASSERT_TRUE(WriteBytes(LocalFile(name), data));
        PartialRecord record;
        record.size = size;
        lstrcpynA(record.validator, validator.c_str(), sizeof record.validator);
        HANDLE file = CreateFileA(LocalFile(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        bool onlyName = false;
        uint64_t bytes = 0;
        EXPECT_TRUE(IdentityOf(file, &record.file, &onlyName, &bytes));
        CloseHandle(file);
        char text[400];
        const int length = FormatRecord(record, text, sizeof text);
        ASSERT_GT(length, 0);
        ASSERT_TRUE(WriteBytes(LocalFile(kRecord), std::string(text, static_cast<size_t>(length))));
    }

    bool Hidden(const std::string &name) const {
        const DWORD attributes = GetFileAttributesA(LocalFile(name).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    }

    std::unique_ptr<TestServer> server;
    // What XferGetFileInfo said of the last run's file.
    XFER_FILE_INFO info = {};
    int infoResult = 0;
};

// --- ReplaceWhenDone --------------------------------------------------------

struct ReplaceCase {
    const char *name;
    const char *serverPath;
    int result;
};

std::ostream &operator<<(std::ostream &os, const ReplaceCase &c) { return os << c.name; }

class ReplaceWhenDone : public ReplaceResume, public testing::WithParamInterface<ReplaceCase> {};

// Whether the data came whole or broke off, the folder ends with the new
// file or the older one byte for byte, and nothing else.
TEST_P(ReplaceWhenDone, LeavesTheNewFileOrTheOlderOneAndNothingElse) {
    const ReplaceCase &c = GetParam();
    const std::string served = Serve("a.bin", kServedSize, 3);
    ASSERT_TRUE(WriteBytes(LocalFile("a.bin"), kOlder));
    connection_options::SetNumber("ReplaceWhenDone", 1);
    EXPECT_EQ(Run(c.serverPath), c.result) << server->Log();
    EXPECT_EQ(LocalNames(), std::set<std::string>{"a.bin"});
    if (c.result == XFER_OK) {
        EXPECT_TRUE(Local("a.bin") == served) << "the new file is not what was served";
        EXPECT_FALSE(Hidden("a.bin"));
    } else {
        EXPECT_EQ(Local("a.bin"), kOlder);
    }
}

INSTANTIATE_TEST_SUITE_P(Server, ReplaceWhenDone,
                         testing::Values(ReplaceCase{"Whole", "/plain", XFER_OK},
                                         // 30000 bytes of 30001 announced, then the close.
                                         ReplaceCase{"CutAfterTheData", "/length/30001", XFER_E_READ},
                                         // Half of the body, then the close; Resume off keeps nothing.
                                         ReplaceCase{"CutHalfway", "/ranged/1", XFER_E_READ}),
                         [](const testing::TestParamInfo<ReplaceCase> &info) { return std::string(info.param.name); });

// While the data flows it goes to a hidden file beside the target, and the
// older copy is still there as it was.
TEST_F(ReplaceResume, TheDataGoesToAHiddenFileBesideTheOlderCopy) {
    const std::string served = Serve("a.bin", kLargeFileSize, 4);
    ASSERT_TRUE(WriteBytes(LocalFile("a.bin"), kOlder));
    connection_options::SetNumber("ReplaceWhenDone", 1);
    int seen = 0, hidden = 0, older = 0;
    window.onMessage = [&](const XferMessage &m) {
        if (m.message != XFER_MSG_FILE_PROGRESS || m.lParam >= static_cast<LPARAM>(kLargeFileSize)) return;
        ++seen;
        if (Hidden(kData)) ++hidden;
        if (Local("a.bin") == kOlder) ++older;
    };
    EXPECT_EQ(Run("/plain"), XFER_OK) << server->Log();
    ASSERT_GT(seen, 0) << "no progress came while the data flowed";
    // Messages are posted: one handled late may come after the swap.
    EXPECT_GE(hidden, 1) << seen << " progress messages";
    EXPECT_GE(older, 1) << seen << " progress messages";
    EXPECT_EQ(LocalNames(), std::set<std::string>{"a.bin"});
    EXPECT_TRUE(Local("a.bin") == served);
}

// A name that could be another file's temporary one is refused before
// anything is sent; with the option off it is a name like any other.
TEST_F(ReplaceResume, ANameEndingInATemporarySuffixIsRefused) {
    Serve("b.xfer-part", 100);
    connection_options::SetNumber("ReplaceWhenDone", 1);
    LoadRoute(Route::Second, server->port(), "ann", "pw", "/plain");
    ASSERT_FALSE(HasFatalFailure());
    OpenAndWaitIdle();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(library->AddFile("b.xfer-part", 1, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_E_LOCAL_DIR);
    EXPECT_EQ(Occurrences(server->Log(), "< GET"), 0u) << server->Log();
    library->Close();
    library.reset();

    connection_options::SetNumber("ReplaceWhenDone", 0);
    window.Clear();
    Load("127.0.0.1/plain", "ann", "pw");
    ASSERT_FALSE(HasFatalFailure());
    OpenAndWaitIdle();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(library->AddFile("b.xfer-part", 1, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK) << server->Log();
    EXPECT_EQ(LocalNames(), std::set<std::string>{"b.xfer-part"});
}

// --- Resume -----------------------------------------------------------------

// Cut halfway, the partial file and its record stay, hidden, beside the
// older copy; the next run asks for the rest and completes the file from
// there, its progress counting on from the offset.
TEST_F(ReplaceResume, ACutFileIsCompletedFromWhereItStopped) {
    const std::string served = Serve("a.bin", kServedSize, 5);
    ASSERT_TRUE(WriteBytes(LocalFile("a.bin"), kOlder));
    connection_options::SetNumber("Resume", 1);

    EXPECT_EQ(Run("/ranged/1"), XFER_E_READ) << server->Log();
    EXPECT_EQ(LocalNames(), (std::set<std::string>{"a.bin", kData, kRecord}));
    EXPECT_EQ(Local("a.bin"), kOlder);
    EXPECT_TRUE(Local(kData) == served.substr(0, kServedSize / 2)) << Local(kData).size() << " bytes kept";
    EXPECT_TRUE(Hidden(kData));
    EXPECT_TRUE(Hidden(kRecord));

    EXPECT_EQ(Run("/ranged/1"), XFER_OK) << server->Log();
    const std::string log = server->Log();
    EXPECT_EQ(Occurrences(log, "< Range: bytes=15000-"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "< If-Range: \""), 1u) << log;
    EXPECT_EQ(LocalNames(), std::set<std::string>{"a.bin"});
    EXPECT_TRUE(Local("a.bin") == served) << "the completed file differs from the served one";
    EXPECT_FALSE(Hidden("a.bin"));
    // The whole file's size announced, the totals from 15000 on.
    const Messages progress = Only(window.messages(), XFER_MSG_FILE_PROGRESS);
    ASSERT_FALSE(progress.empty());
    EXPECT_GT(progress.front().lParam, 15000);
    EXPECT_EQ(progress.back().lParam, static_cast<LPARAM>(kServedSize));
    EXPECT_EQ(Only(window.messages(), XFER_MSG_FILE_STARTED), (Messages{{XFER_MSG_FILE_STARTED, 7, 30000}}));
    ASSERT_EQ(infoResult, XFER_OK);
    EXPECT_EQ(info.resumedFrom, 15000u);
    EXPECT_EQ(info.received, kServedSize);
    EXPECT_EQ(info.expected, kServedSize);
    EXPECT_TRUE(info.expectedKnown);
}

// With Retries the next try of the same job goes on from the kept part.
TEST_F(ReplaceResume, ARetryGoesOnFromTheCut) {
    const std::string served = Serve("a.bin", kServedSize, 10);
    ASSERT_TRUE(WriteBytes(LocalFile("a.bin"), kOlder));
    connection_options::SetNumber("Resume", 1);
    connection_options::SetNumber("Retries", 1);
    connection_options::SetNumber("RetryDelay", 10);
    EXPECT_EQ(Run("/ranged/1"), XFER_OK) << server->Log();
    EXPECT_EQ(Occurrences(server->Log(), "< Range: bytes=15000-"), 1u) << server->Log();
    EXPECT_EQ(LocalNames(), std::set<std::string>{"a.bin"});
    EXPECT_TRUE(Local("a.bin") == served);
    EXPECT_EQ(Only(window.messages(), XFER_MSG_FILE_STARTED),
              (Messages{{XFER_MSG_FILE_STARTED, 7, 30000}, {XFER_MSG_FILE_STARTED, 7, 30000}}));
    EXPECT_EQ(Only(window.messages(), XFER_MSG_FILE_PROGRESS).back().lParam, static_cast<LPARAM>(kServedSize));
}

struct StartOverCase {
    const char *name;
    const char *serverPath;
    bool changeTheFile; // between the runs, the served file gets other bytes
    size_t requests;    // in the second run
};

std::ostream &operator<<(std::ostream &os, const StartOverCase &c) { return os << c.name; }

class StartsOver : public ReplaceResume, public testing::WithParamInterface<StartOverCase> {};

// Whenever the answer is not the rest of the same file, the kept part is
// given up and the file comes whole and byte for byte from the start.
TEST_P(StartsOver, WhenTheAnswerIsNotTheRestOfTheSameFile) {
    const StartOverCase &c = GetParam();
    std::string served = Serve("a.bin", kServedSize, 6);
    connection_options::SetNumber("Resume", 1);
    EXPECT_EQ(Run(c.serverPath), XFER_E_READ) << server->Log();
    ASSERT_EQ(LocalNames(), (std::set<std::string>{kData, kRecord}));
    if (c.changeTheFile) served = Serve("a.bin", kServedSize, 7);

    const size_t before = Occurrences(server->Log(), "< GET");
    EXPECT_EQ(Run(c.serverPath), XFER_OK) << server->Log();
    const std::string log = server->Log();
    EXPECT_EQ(Occurrences(log, "< GET") - before, c.requests) << log;
    EXPECT_EQ(Occurrences(log, "< Range: bytes=15000-"), 1u) << log;
    EXPECT_EQ(LocalNames(), std::set<std::string>{"a.bin"});
    EXPECT_TRUE(Local("a.bin") == served) << "the file differs from the served one";
    EXPECT_EQ(Only(window.messages(), XFER_MSG_FILE_PROGRESS).back().lParam, static_cast<LPARAM>(kServedSize));
}

INSTANTIATE_TEST_SUITE_P(Server, StartsOver,
                         testing::Values(
                             // A new ETag: If-Range brings the whole new file with 200.
                             StartOverCase{"ChangedRemoteFile", "/ranged/1", true, 1},
                             StartOverCase{"ServerIgnoresRange", "/norange/1", false, 1},
                             // A 206 for another range: asked again without one.
                             StartOverCase{"WrongContentRange", "/badrange/1", false, 2},
                             // If-Range ignored: the rest of the new file, under its own
                             // ETag or date, would splice two versions; asked again without.
                             StartOverCase{"NewETagInA206", "/ifrange-ignored/1", true, 2},
                             StartOverCase{"NewLastModifiedInA206", "/lastmod/1", true, 2},
                             // The same validator in the 206: the rest is taken.
                             StartOverCase{"SameFileInA206", "/ifrange-ignored/1", false, 1}),
                         [](const testing::TestParamInfo<StartOverCase> &info) {
                             return std::string(info.param.name);
                         });

// A kept part whose record does not read is not taken up, nor removed: the
// library cannot tell it from a file of someone else's. The file is fetched
// whole, without a Range, through the next temporary name.
TEST_F(ReplaceResume, APartWithoutAUsableRecordIsLeftAlone) {
    const std::string served = Serve("a.bin", kServedSize, 8);
    connection_options::SetNumber("Resume", 1);
    EXPECT_EQ(Run("/ranged/1"), XFER_E_READ) << server->Log();
    ASSERT_TRUE(DeleteFileA(LocalFile(kRecord).c_str()));
    ASSERT_TRUE(WriteBytes(LocalFile(kRecord), "xfer-partial 2\r\nsize 30000\r\n"));
    EXPECT_EQ(Run("/ranged/1"), XFER_OK) << server->Log();
    EXPECT_EQ(Occurrences(server->Log(), "< Range:"), 0u) << server->Log();
    EXPECT_EQ(LocalNames(), (std::set<std::string>{"a.bin", kData, kRecord}));
    EXPECT_TRUE(Local("a.bin") == served);
    EXPECT_EQ(Local(kRecord), "xfer-partial 2\r\nsize 30000\r\n");
}

// --- Names the library has not made ----------------------------------------

struct PlantCase {
    const char *name;
    bool atRecord; // planted at the record's name, else at the data's
    bool hardLink; // else a symbolic link
    bool resume;   // over a part that a cut left (then the planted link replaces it)
};

std::ostream &operator<<(std::ostream &os, const PlantCase &c) { return os << c.name; }

class PlantedLink : public ReplaceResume, public testing::WithParamInterface<PlantCase> {
protected:
    void TearDown() override {
        // Windows calls see a symbolic link as the file it leads to: it is
        // removed from the Unix side, before the folder goes.
        Shell("rm -f " + dir.Unix("local/") + "*.xfer-*");
        ReplaceResume::TearDown();
    }

    // A Unix command, waited for: a Unix process gives Wine no handle to wait on.
    void Shell(const std::string &command) {
        const std::string done = dir.Unix("shell-done");
        DeleteFileA(dir.Win("shell-done").c_str());
        ASSERT_TRUE(StartUnixProcess("/bin/sh -c \"" + command + "; touch " + done + "\""));
        for (int i = 0; i < 200 && !FileExists(dir.Win("shell-done")); ++i) Sleep(25);
        ASSERT_TRUE(FileExists(dir.Win("shell-done"))) << command;
    }
};

// A link at a temporary name, to a file elsewhere, is never written
// through, moved or removed: that file stays as it was, where it was, and
// the download arrives through the next temporary name.
TEST_P(PlantedLink, IsNeverFollowed) {
    const PlantCase &c = GetParam();
    const std::string served = Serve("a.bin", kServedSize, 12);
    ASSERT_TRUE(MakeDirectories(dir.Win("elsewhere")));
    const std::string victim = "the file of someone else's";
    ASSERT_TRUE(WriteBytes(dir.Win("elsewhere/victim"), victim));
    connection_options::SetNumber(c.resume ? "Resume" : "ReplaceWhenDone", 1);
    std::set<std::string> left{"a.bin", c.atRecord ? kRecord : kData};
    if (c.resume) {
        EXPECT_EQ(Run("/ranged/1"), XFER_E_READ) << server->Log();
        ASSERT_EQ(LocalNames(), (std::set<std::string>{kData, kRecord}));
        // The other of the pair stays: without its mate it is no longer
        // provably the library's.
        left = {"a.bin", kData, kRecord};
    }
    const std::string planted = c.atRecord ? kRecord : kData;
    DeleteFileA(LocalFile(planted).c_str());
    if (c.hardLink) {
        ASSERT_TRUE(CreateHardLinkA(LocalFile(planted).c_str(), dir.Win("elsewhere/victim").c_str(), nullptr));
    } else {
        ASSERT_NO_FATAL_FAILURE(Shell("ln -sfn " + dir.Unix("elsewhere/victim") + " " + dir.Unix("local/" + planted)));
    }

    EXPECT_EQ(Run(c.resume ? "/ranged/1" : "/plain"), XFER_OK) << server->Log();
    EXPECT_TRUE(Local("a.bin") == served) << "the download did not arrive";
    std::string got;
    EXPECT_TRUE(ReadBytes(dir.Win("elsewhere/victim"), got) && got == victim) << "the linked file changed";
    EXPECT_EQ(Local(planted), victim);
    EXPECT_EQ(LocalNames(), left);
    EXPECT_EQ(Occurrences(server->Log(), "< Range:"), 0u) << server->Log();
}

INSTANTIATE_TEST_SUITE_P(Planted, PlantedLink,
                         testing::Values(PlantCase{"SymlinkAtThePart", false, false, false},
                                         PlantCase{"HardLinkAtThePart", false, true, false},
                                         PlantCase{"SymlinkAtTheRecord", true, false, false},
                                         PlantCase{"HardLinkAtTheRecord", true, true, false},
                                         PlantCase{"SymlinkOverAKeptPart", false, false, true},
                                         PlantCase{"HardLinkOverAKeptPart", false, true, true},
                                         PlantCase{"SymlinkOverAKeptRecord", true, false, true}),
                         [](const testing::TestParamInfo<PlantCase> &info) { return std::string(info.param.name); });

// FTP mode: a cancel while the data flows keeps the part; the next run
// restarts the transfer there (REST), and the file comes out whole.
TEST_F(ReplaceResume, FtpModeGoesOnWithARestart) {
    const std::string served = Serve("a.bin", kLargeFileSize, 9);
    TestServer ftp(ServerKind::Ftp, servedUnix, "ann", "pw");
    ASSERT_TRUE(ftp.ok()) << ftp.error();
    connection_options::SetNumber("Resume", 1);

    LoadRoute(Route::Ftp, ftp.port(), "ann", "pw");
    ASSERT_FALSE(HasFatalFailure());
    OpenAndWaitIdle();
    ASSERT_FALSE(HasFatalFailure());
    XferLibrary *lib = library.get();
    window.onMessage = [lib](const XferMessage &m) {
        if (m.message == XFER_MSG_FILE_PROGRESS) lib->Cancel();
    };
    EXPECT_EQ(library->AddFile("a.bin", 7, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_E_CANCELLED);
    window.onMessage = nullptr;
    library->Close();
    library.reset();
    ASSERT_EQ(LocalNames(), (std::set<std::string>{kData, kRecord}));
    const size_t kept = Local(kData).size();
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, kLargeFileSize);
    EXPECT_TRUE(served.compare(0, kept, Local(kData)) == 0) << "the kept part is not the file's start";

    window.Clear();
    Load("127.0.0.1", "ann", "pw");
    ASSERT_FALSE(HasFatalFailure());
    OpenAndWaitIdle();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(library->AddFile("a.bin", 7, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), XFER_OK) << ftp.Log();
    // From a little before the part's end: the bytes that come again must be its own.
    const size_t overlap = kept < 65536 ? kept : 65536;
    EXPECT_EQ(Occurrences(ftp.Log(), "REST " + std::to_string(kept - overlap)), kept > overlap ? 1u : 0u) << ftp.Log();
    window.Pump(50);
    library->Close();
    library.reset();
    EXPECT_EQ(LocalNames(), std::set<std::string>{"a.bin"});
    EXPECT_TRUE(Local("a.bin") == served) << "the completed file differs from the served one";
    const Messages progress = Only(window.messages(), XFER_MSG_FILE_PROGRESS);
    ASSERT_FALSE(progress.empty());
    EXPECT_GT(static_cast<size_t>(progress.front().lParam), kept) << "the totals did not count on from the part";
    EXPECT_EQ(static_cast<size_t>(progress.back().lParam), kLargeFileSize);
}

// --- Resume in FTP mode: a part taken up only where it belongs ----------------

// A part beyond the overlap, so that the restart asks for a later byte than 0.
constexpr size_t kFtpServed = 200000;
constexpr size_t kKept = 100000;
constexpr const char *kRestart = "REST 34464"; // kKept less 64 KiB
constexpr WORD kServedYear = 2026; // the served file's time: 2026-01-02 03:04:05 UTC
constexpr const char *kServedTime = "20260102030405";

struct FtpKeptCase {
    const char *name;
    const char *fault;      // misbehave.py's, or nullptr for pyftpdlib
    const char *recordSize; // what the record says of the file the part came from
    const char *recordTime;
    bool restartAsked;      // kRestart reaches the server
    int result;             // on failure, the first 30000 bytes are kept
};

std::ostream &operator<<(std::ostream &os, const FtpKeptCase &c) { return os << c.name; }

class FtpKeptPart : public ReplaceResume, public testing::WithParamInterface<FtpKeptCase> {};

// The first kKept bytes of a.bin wait as a cut transfer leaves them. They are
// gone on from only for the same size and time, a server that takes the
// restart and bytes after it that repeat the part's end; otherwise the file
// comes whole from the start, and what a cut then keeps is its true start.
TEST_P(FtpKeptPart, IsTakenUpOnlyForTheSameFileAndATakenRestart) {
    const FtpKeptCase &c = GetParam();
    const std::string served = Serve("a.bin", kFtpServed, 11);
    {
        SYSTEMTIME when = {kServedYear, 1, 0, 2, 3, 4, 5, 0};
        FILETIME stamp;
        ASSERT_TRUE(SystemTimeToFileTime(&when, &stamp));
        HANDLE file = CreateFileA((dir.Win("served") + "\\a.bin").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &stamp));
        CloseHandle(file);
    }
    ASSERT_NO_FATAL_FAILURE(PlantKeptPart(kData, served.substr(0, kKept), std::stoul(c.recordSize),
                                          std::string("MDTM ") + c.recordTime));
    connection_options::SetNumber("Resume", 1);

    std::unique_ptr<TestServer> ftp;
    std::unique_ptr<FaultServer> faulty;
    unsigned short port = 0;
    if (c.fault == nullptr) {
        ftp = std::make_unique<TestServer>(ServerKind::Ftp, servedUnix, "ann", "pw");
        ASSERT_TRUE(ftp->ok()) << ftp->error();
        port = ftp->port();
    } else {
        faulty = std::make_unique<FaultServer>(c.fault, servedUnix, 30000);
        ASSERT_TRUE(faulty->ok()) << faulty->error();
        port = faulty->port();
    }
    ASSERT_NO_FATAL_FAILURE(
        LoadRoute(Route::Ftp, port, ftp ? "ann" : FaultServer::kUser, ftp ? "pw" : FaultServer::kPassword));
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitIdle());
    EXPECT_EQ(library->AddFile("a.bin", 7, localWin.c_str()), XFER_OK);
    EXPECT_EQ(library->WaitAll(), c.result);
    window.Pump(50);
    library->Close();
    library.reset();

    const std::string log = ftp ? ftp->Log() : faulty->Log();
    EXPECT_EQ(Occurrences(log, kRestart), c.restartAsked ? 1u : 0u) << log;
    if (c.result == XFER_OK) {
        EXPECT_EQ(LocalNames(), std::set<std::string>{"a.bin"});
        EXPECT_TRUE(Local("a.bin") == served) << Local("a.bin").size() << " bytes differ from the served file";
    } else {
        EXPECT_EQ(LocalNames(), (std::set<std::string>{kData, kRecord}));
        EXPECT_TRUE(Local(kData) == served.substr(0, 30000)) << Local(kData).size() << " bytes kept";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Server, FtpKeptPart,
    testing::Values(FtpKeptCase{"SameFile", nullptr, "200000", kServedTime, true, XFER_OK},
                    FtpKeptCase{"OtherSize", nullptr, "200001", kServedTime, false, XFER_OK},
                    FtpKeptCase{"OtherTime", nullptr, "200000", "20250102030405", false, XFER_OK},
                    FtpKeptCase{"RestartRefused", "no-rest", "200000", kServedTime, true, XFER_OK},
                    // 350, then the file from byte 0: the bytes after the restart are
                    // not the part's end, so the file starts over.
                    FtpKeptCase{"RestartIgnored", "rest-ignored", "200000", kServedTime, true, XFER_OK},
                    // The same, each transfer cut at 30000 bytes: the part then kept is
                    // the file's first 30000, not 100000 and 30000 more of its start.
                    FtpKeptCase{"RestartIgnoredAndCut", "rest-ignored-cut", "200000", kServedTime, true, XFER_E_READ}),
    [](const testing::TestParamInfo<FtpKeptCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace xfer::test
