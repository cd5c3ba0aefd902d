// What XferAddFileEx asks of one download: the data's SHA-256 checked as it
// arrives (a resumed file's kept part hashed first), IfNewer's comparison
// with the local file, and the server's time given to the file.
#include <cstring>

#include "support/wininet_fake.h"
#include "transfer/file_time.h"

namespace xfer::test {
namespace {

using Messages = std::vector<Posted>;

// What a queued XferAddFileEx file asks for.
struct Asked {
    std::string sha256; // 32 bytes, or empty: none
    DWORD flags = 0;
};

// One file through the worker's download, its job made as XferAddFileEx's.
int DownloadAsked(TransferEngine &engine, const char *name, const std::string &dir, const Asked &asked) {
    JobQueue queue;
    FileRequest request;
    request.extended = true;
    request.flags = asked.flags;
    request.hasDigest = !asked.sha256.empty();
    if (request.hasDigest) std::memcpy(request.sha256, asked.sha256.data(), 32);
    const int pushed = queue.PushJob(Wide(name).c_str(), 1, Wide(dir).c_str(), &request);
    if (pushed != XFER_OK) return pushed;
    return EngineTestAccess::DownloadFile(engine, *queue.PopJob());
}

// What the fake server answers beyond the status and the length: a strong
// ETag, a 206's range and a Last-Modified time (as text and as the
// platform's SYSTEMTIME query gives it).
struct Validators {
    std::string etag;
    std::string contentRange;
    bool lastModifiedKnown = false;
    SYSTEMTIME lastModified = {};
};
Validators *g_validators = nullptr;

BOOL WINAPI QueryWithValidators(HINTERNET request, DWORD level, LPVOID buffer, LPDWORD size, LPDWORD index) {
    if (level == HTTP_QUERY_ETAG) return AnswerText(g_validators->etag, buffer, size);
    if (level == HTTP_QUERY_CONTENT_RANGE) return AnswerText(g_validators->contentRange, buffer, size);
    if (level == HTTP_QUERY_LAST_MODIFIED) return AnswerText("", buffer, size);
    if (level == (HTTP_QUERY_LAST_MODIFIED | HTTP_QUERY_FLAG_SYSTEMTIME)) {
        if (!g_validators->lastModifiedKnown) return AnswerText("", buffer, size);
        EXPECT_EQ(*size, sizeof(SYSTEMTIME));
        *static_cast<SYSTEMTIME *>(buffer) = g_validators->lastModified;
        return TRUE;
    }
    return FakeQuery(request, level, buffer, size, index);
}

class VerifiedDownload : public DownloadFixture {
protected:
    VerifiedDownload() { g_validators = &validators; }
    ~VerifiedDownload() override { g_validators = nullptr; }

    // The second mode serving `data` whole with a length.
    void ServeOverHttp(const std::string &data) {
        HttpMode();
        net.statuses = {200};
        net.data = data;
        net.lengthKnown = true;
        net.contentLength = static_cast<DWORD>(data.size());
    }
    bool TemporaryFilesLeft(const std::string &dir, const char *name) const {
        return FileExists(dir + "\\" + name + ".xfer-part") || FileExists(dir + "\\" + name + ".xfer-info");
    }
    // The local file's last-write time in whole seconds.
    static uint64_t LastWrite(const std::string &path) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
        return SecondsOfFileTime(data.ftLastWriteTime);
    }
    static void SetLastWrite(const std::string &path, uint64_t seconds) {
        HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
        const FILETIME time = FileTimeOfSeconds(seconds);
        EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
        CloseHandle(file);
    }

    Validators validators;
    SysOverride<decltype(SysCalls::HttpQueryInfoA)> query_{&SysCalls::HttpQueryInfoA, &QueryWithValidators};
};

// --- The digest ---------------------------------------------------------------

struct DigestCase {
    const char *name;
    bool ftp;
    bool rightDigest;
    int result;
};

class Digests : public VerifiedDownload, public ::testing::WithParamInterface<DigestCase> {};

// A right digest gives the file in place of the older copy; a wrong one
// fails with -114, the older copy byte for byte, no temporary file, no
// platform error and both digests in the failure's text. Always through the
// temporary file, though ReplaceWhenDone is off.
TEST_P(Digests, DecideWhetherTheDataTakesTheOlderCopysPlace) {
    const DigestCase &c = GetParam();
    const std::string dir = FreshDirectory(std::string("digest-") + c.name);
    const std::string data = Pattern(5000);
    if (c.ftp) {
        net.Serve(5000);
        net.data = data;
    } else {
        ServeOverHttp(data);
    }
    WriteText(dir + "\\d.bin", "the older d.bin");
    const std::string wanted = c.rightDigest ? Sha256Of(data) : Sha256Of("another file");

    EXPECT_EQ(DownloadAsked(engine, "d.bin", dir, Asked{wanted}), c.result);

    EXPECT_EQ(net.createdPaths, std::vector<std::string>{dir + "\\d.bin.xfer-part"});
    EXPECT_FALSE(TemporaryFilesLeft(dir, "d.bin"));
    if (c.result == XFER_OK) {
        EXPECT_EQ(ReadText(dir + "\\d.bin"), data);
        return;
    }
    EXPECT_EQ(ReadText(dir + "\\d.bin"), "the older d.bin");
    EXPECT_EQ(engine.Status().PlatformError(), 0u);
    EXPECT_EQ(std::string(EngineTestAccess::LastResponse(engine)),
              "SHA-256 expected " + HexOf(wanted) + ", received " + HexOf(Sha256Of(data)));
    // The file started and its data came; no final total for a failed file.
    EXPECT_EQ(net.posted.front(), Msg(XFER_MSG_FILE_STARTED, 1, 5000));
}

INSTANTIATE_TEST_SUITE_P(VerifiedDownload, Digests,
                         ::testing::Values(DigestCase{"ftp_match", true, true, XFER_OK},
                                           DigestCase{"ftp_mismatch", true, false, XFER_E_CHECKSUM},
                                           DigestCase{"http_match", false, true, XFER_OK},
                                           DigestCase{"http_mismatch", false, false, XFER_E_CHECKSUM}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(VerifiedDownload, AnEmptyFileHasTheDigestOfNothing) {
    const std::string dir = FreshDirectory("digest-empty");
    ServeOverHttp("");
    ASSERT_EQ(DownloadAsked(engine, "e.bin", dir, Asked{Sha256Of("")}), XFER_OK);
    EXPECT_EQ(ReadText(dir + "\\e.bin"), "");
}

// With Resume, the part a cut transfer kept is hashed from the disk before
// the rest is: the whole file passes. Should the server's file have changed
// between the tries under the same validator, the rest does not make the
// file the digest names, and nothing is kept to go on from.
TEST_F(VerifiedDownload, AResumedFileHashesItsKeptPartFirst) {
    const std::string full = Pattern(5000);
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "the server's file changed" : "the same file");
        const std::string dir = FreshDirectory(changed ? "digest-resume-changed" : "digest-resume");
        options.resume = 1;
        options.replaceWhenDone = 1;
        WriteText(dir + "\\r.bin", "the older r.bin");
        validators.etag = "\"v1\"";

        net = Script{};
        ServeOverHttp(full);
        net.readFailAt = 2;
        net.readError = ERROR_INTERNET_CONNECTION_RESET;
        ASSERT_EQ(DownloadAsked(engine, "r.bin", dir, Asked{Sha256Of(full)}), XFER_E_READ);
        ASSERT_EQ(ReadText(dir + "\\r.bin.xfer-part"), full.substr(0, 2048));

        std::string rest = full.substr(2048);
        if (changed) rest[100] ^= 0x20;
        net = Script{};
        ServeOverHttp(rest);
        net.statuses = {206};
        validators.contentRange = "bytes 2048-4999/5000";
        const int result = DownloadAsked(engine, "r.bin", dir, Asked{Sha256Of(full)});
        validators.contentRange.clear();

        ASSERT_EQ(net.requests.size(), 1u);
        EXPECT_NE(net.requests[0].find("Range: bytes=2048-\r\nIf-Range: \"v1\"\r\n"), std::string::npos);
        EXPECT_FALSE(TemporaryFilesLeft(dir, "r.bin"));
        if (!changed) {
            EXPECT_EQ(result, XFER_OK);
            EXPECT_EQ(ReadText(dir + "\\r.bin"), full);
        } else {
            EXPECT_EQ(result, XFER_E_CHECKSUM);
            EXPECT_EQ(ReadText(dir + "\\r.bin"), "the older r.bin");
        }
    }
}

// --- The platform's hashing fails ------------------------------------------------

constexpr LONG kNoMemory = static_cast<LONG>(0xC0000017L);

NTSTATUS WINAPI OpenRefused(BCRYPT_ALG_HANDLE *, LPCWSTR, LPCWSTR, ULONG) { return kNoMemory; }
NTSTATUS WINAPI CreateRefused(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE *, PUCHAR, ULONG, PUCHAR, ULONG, ULONG) {
    return kNoMemory;
}
int g_hashCalls = 0;
NTSTATUS WINAPI SecondDataRefused(BCRYPT_HASH_HANDLE hash, PUCHAR data, ULONG size, ULONG flags) {
    if (++g_hashCalls == 2) return kNoMemory;
    return BCryptHashData(hash, data, size, flags);
}
NTSTATUS WINAPI FinishRefused(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG) { return kNoMemory; }

struct HashFailure {
    const char *name;
    decltype(SysCalls::BCryptOpenAlgorithmProvider) open;
    decltype(SysCalls::BCryptCreateHash) create;
    decltype(SysCalls::BCryptHashData) data;
    decltype(SysCalls::BCryptFinishHash) finish;
    bool requestMade;
};

class HashFailures : public VerifiedDownload, public ::testing::WithParamInterface<HashFailure> {};

// A file that cannot be hashed cannot be proven: -114 with the platform's
// status as the error, the older copy kept, nothing left beside it. Without
// the algorithm nothing is asked of the server at all.
TEST_P(HashFailures, FailTheFileAndKeepTheOlderCopy) {
    const HashFailure &c = GetParam();
    const std::string dir = FreshDirectory(std::string("hash-") + c.name);
    net.Serve(5000);
    net.data = Pattern(5000);
    WriteText(dir + "\\h.bin", "the older h.bin");
    g_hashCalls = 0;
    SysOverride<decltype(SysCalls::BCryptOpenAlgorithmProvider)> open(
        &SysCalls::BCryptOpenAlgorithmProvider, c.open != nullptr ? c.open : &BCryptOpenAlgorithmProvider);
    SysOverride<decltype(SysCalls::BCryptCreateHash)> create(&SysCalls::BCryptCreateHash,
                                                             c.create != nullptr ? c.create : &BCryptCreateHash);
    SysOverride<decltype(SysCalls::BCryptHashData)> data(&SysCalls::BCryptHashData,
                                                         c.data != nullptr ? c.data : &BCryptHashData);
    SysOverride<decltype(SysCalls::BCryptFinishHash)> finish(&SysCalls::BCryptFinishHash,
                                                             c.finish != nullptr ? c.finish : &BCryptFinishHash);

    EXPECT_EQ(DownloadAsked(engine, "h.bin", dir, Asked{Sha256Of(net.data)}), XFER_E_CHECKSUM);
    EXPECT_EQ(engine.Status().PlatformError(), static_cast<DWORD>(kNoMemory));
    EXPECT_EQ(ReadText(dir + "\\h.bin"), "the older h.bin");
    EXPECT_FALSE(TemporaryFilesLeft(dir, "h.bin"));
    EXPECT_EQ(net.listCalls != 0, c.requestMade);
    EXPECT_EQ(WorkerOf(engine).writingPath[0], L'\0');
}

INSTANTIATE_TEST_SUITE_P(
    VerifiedDownload, HashFailures,
    ::testing::Values(HashFailure{"no_algorithm", &OpenRefused, nullptr, nullptr, nullptr, false},
                      HashFailure{"no_hash", nullptr, &CreateRefused, nullptr, nullptr, true},
                      HashFailure{"data_refused", nullptr, nullptr, &SecondDataRefused, nullptr, true},
                      HashFailure{"finish_refused", nullptr, nullptr, nullptr, &FinishRefused, true}),
    [](const auto &info) { return std::string(info.param.name); });

// --- IfNewer ----------------------------------------------------------------------

BOOL WINAPI NoFreeSpaceAnswer(LPCWSTR, LPDWORD, LPDWORD, LPDWORD, LPDWORD) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
}

constexpr uint64_t kNoon = 13350120000ull; // 2024-01-19 06:40:00 UTC, in seconds since 1601

// The second mode asks If-Modified-Since with the local file's time; a 304
// leaves it as it was, with no message of the download's own and no disk
// check (a volume that cannot say its room does not matter).
TEST_F(VerifiedDownload, TheSecondModeAsksWhetherTheFileIsNewer) {
    const std::string dir = FreshDirectory("ifnewer-http");
    ServeOverHttp(Pattern(3000));
    net.statuses = {304};
    WriteText(dir + "\\n.bin", "the local n.bin");
    SetLastWrite(dir + "\\n.bin", kNoon);
    SysOverride<decltype(SysCalls::GetDiskFreeSpaceW)> space(&SysCalls::GetDiskFreeSpaceW, &NoFreeSpaceAnswer);

    ASSERT_EQ(DownloadAsked(engine, "n.bin", dir, Asked{"", XFER_FILE_IF_NEWER}), XFER_OK);
    char date[kHttpDateSize];
    ASSERT_TRUE(FormatHttpDate(kNoon, date));
    EXPECT_STREQ(date, "Fri, 19 Jan 2024 06:40:00 GMT");
    ASSERT_EQ(net.requests.size(), 1u);
    EXPECT_NE(net.requests[0].find(std::string("If-Modified-Since: ") + date + "\r\n"), std::string::npos);
    EXPECT_EQ(ReadText(dir + "\\n.bin"), "the local n.bin");
    EXPECT_EQ(LastWrite(dir + "\\n.bin"), kNoon);
    EXPECT_TRUE(net.posted.empty());
    EXPECT_TRUE(net.createdPaths.empty());
    EXPECT_TRUE(Closed(kRequest));

    // Without a local file nothing is asked conditionally; a 304 is then no answer.
    net = Script{};
    ServeOverHttp(Pattern(3000));
    ASSERT_EQ(DownloadAsked(engine, "m.bin", dir, Asked{"", XFER_FILE_IF_NEWER}), XFER_E_FREE_SPACE);
    EXPECT_EQ(net.requests.size(), 0u);
}

struct FtpNewerCase {
    const char *name;
    const char *mdtm;     // the server's answer
    DWORD serverSize;
    bool fetched;
};

class FtpIfNewer : public VerifiedDownload, public ::testing::WithParamInterface<FtpNewerCase> {};

// FTP mode compares MDTM and the size with the local file: the file is
// fetched only when the server's is newer, the sizes differ, or the server
// gives no usable time.
TEST_P(FtpIfNewer, FetchesOnlyANewerOrDifferentFile) {
    const FtpNewerCase &c = GetParam();
    const std::string dir = FreshDirectory(std::string("ifnewer-ftp-") + c.name);
    net.sizeKnown = true;
    net.Serve(c.serverSize);
    net.mdtmReply = c.mdtm;
    WriteText(dir + "\\f.bin", std::string(15, 'l'));
    SetLastWrite(dir + "\\f.bin", kNoon);

    ASSERT_EQ(DownloadAsked(engine, "f.bin", dir, Asked{"", XFER_FILE_IF_NEWER}), XFER_OK);
    EXPECT_EQ(net.ftpOpenCalls != 0, c.fetched);
    EXPECT_EQ(ReadText(dir + "\\f.bin"), c.fetched ? net.data : std::string(15, 'l'));
    if (!c.fetched) {
        EXPECT_EQ(LastWrite(dir + "\\f.bin"), kNoon);
        EXPECT_TRUE(net.posted.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    VerifiedDownload, FtpIfNewer,
    ::testing::Values(FtpNewerCase{"older", "213 20240119064000", 15, false},
                      FtpNewerCase{"same_second", "213 20240119064000.999", 15, false},
                      FtpNewerCase{"older_by_a_day", "213 20240118064000", 15, false},
                      FtpNewerCase{"newer", "213 20240119064001", 15, true},
                      FtpNewerCase{"other_size", "213 20240101000000", 16, true},
                      FtpNewerCase{"no_time", "", 15, true},
                      FtpNewerCase{"impossible_time", "213 20240230064000", 15, true}),
    [](const auto &info) { return std::string(info.param.name); });

// --- KeepServerTime -------------------------------------------------------------

// The file gets the server's time, in both modes and through the temporary
// file too; no time from the server, no change.
TEST_F(VerifiedDownload, KeepServerTimeGivesTheFileTheServersTime) {
    const std::string dir = FreshDirectory("server-time");
    net.sizeKnown = true;
    net.Serve(100);
    net.mdtmReply = "213 20240119064000";
    ASSERT_EQ(DownloadAsked(engine, "t.bin", dir, Asked{"", XFER_FILE_KEEP_SERVER_TIME}), XFER_OK);
    EXPECT_EQ(LastWrite(dir + "\\t.bin"), kNoon);

    net = Script{};
    ServeOverHttp(Pattern(100));
    validators.lastModifiedKnown = true;
    validators.lastModified = SYSTEMTIME{2024, 1, 5, 19, 6, 40, 0, 0};
    ASSERT_EQ(DownloadAsked(engine, "u.bin", dir, Asked{Sha256Of(Pattern(100)), XFER_FILE_KEEP_SERVER_TIME}), XFER_OK);
    EXPECT_EQ(LastWrite(dir + "\\u.bin"), kNoon);

    net = Script{};
    ServeOverHttp(Pattern(100));
    validators.lastModifiedKnown = false;
    ASSERT_EQ(DownloadAsked(engine, "v.bin", dir, Asked{"", XFER_FILE_KEEP_SERVER_TIME}), XFER_OK);
    EXPECT_GT(LastWrite(dir + "\\v.bin"), kNoon);
}

} // namespace
} // namespace xfer::test
