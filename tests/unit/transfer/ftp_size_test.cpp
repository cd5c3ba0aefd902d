// The size of an FTP file before its data: a SIZE reply where the server
// gives one in binary mode, the listing otherwise, with the same outcome for
// the host either way.
#include <cstring>

#include "transfer/ftp_size.h"
#include "support/wininet_fake.h"

namespace xfer::test {
namespace {

using Messages = std::vector<Posted>;
using Commands = std::vector<std::string>;

// --- The reply text -------------------------------------------------------

struct ReplyCase {
    const char *text;
    bool parsed;
    uint64_t bytes;
};

TEST(SizeReply, OnlyABareNumberAfter213IsASize) {
    const ReplyCase cases[] = {
        {"213 4096", true, 4096},
        {"213 0", true, 0},
        {"213 4096\r\n", true, 4096},
        {"213  4096 ", true, 4096},
        {"213 6442450944", true, 6442450944ull},
        {"213 18446744073709551615", true, UINT64_MAX},
        {"213 18446744073709551616", false, 0},
        {"213 4096 bytes", false, 0},
        {"213 -1", false, 0},
        {"213 0x10", false, 0},
        {"213 ", false, 0},
        {"213", false, 0},
        {"2134096", false, 0},
        {"213-4096", false, 0},
        {"200 4096", false, 0},
        {"550 4096", false, 0},
        {"", false, 0},
    };
    for (const ReplyCase &c : cases) {
        uint64_t bytes = 7;
        EXPECT_EQ(ParseSizeReply(c.text, &bytes), c.parsed) << c.text;
        EXPECT_EQ(bytes, c.parsed ? c.bytes : 7u) << c.text;
    }
}

// --- Over the connection -------------------------------------------------

class FtpSize : public DownloadFixture {
protected:
    size_t SizeCommands() const {
        size_t n = 0;
        for (const std::string &c : net.commands) n += c.rfind("SIZE ", 0) == 0 ? 1 : 0;
        return n;
    }
    // Downloads name with fresh data of `size` bytes.
    int Fetch(const char *name, int tag, size_t size, const std::string &dir) {
        net.data = Pattern(size);
        net.offset = 0;
        return DownloadOn(engine, name, tag, dir.c_str());
    }
};

TEST_F(FtpSize, OneSizeReplyPerFileInsteadOfAListing) {
    const std::string dir = FreshDirectory("size-known");
    net.sizeKnown = true;
    net.listSize = 5000;
    ASSERT_EQ(Fetch("a.bin", 1, 5000, dir), XFER_OK);
    ASSERT_EQ(Fetch("b.bin", 2, 5000, dir), XFER_OK);
    // Binary mode once, before the first SIZE; the transfers keep it.
    EXPECT_EQ(net.commands, (Commands{"TYPE I", "SIZE a.bin", "SIZE b.bin"}));
    EXPECT_EQ(net.listCalls, 0);
    EXPECT_EQ(net.posted.front(), Msg(XFER_MSG_FILE_STARTED, 1, 5000));
    EXPECT_EQ(ReadText(dir + "\\a.bin"), Pattern(5000));
    EXPECT_EQ(net.replyQueries, 0);
}

TEST_F(FtpSize, AServerWithoutSizeIsAskedOnceAndListsEveryFile) {
    const std::string dir = FreshDirectory("size-unknown");
    net.listSize = 300;
    ASSERT_EQ(Fetch("a.bin", 1, 300, dir), XFER_OK);
    ASSERT_EQ(Fetch("b.bin", 2, 300, dir), XFER_OK);
    EXPECT_EQ(net.commands, (Commands{"TYPE I", "SIZE a.bin"}));
    EXPECT_EQ(net.listCalls, 2);
    EXPECT_EQ(net.posted.front(), Msg(XFER_MSG_FILE_STARTED, 1, 300));
}

// What one SIZE reply leads to: the size from it, or the listing's; and
// whether the next file is asked by SIZE again.
struct SizeAnswer {
    const char *name;
    const char *reply;
    bool listed;    // the listing gave the size of the first file
    bool askAgain;  // the second file was asked by SIZE
};

class SizeAnswers : public FtpSize, public ::testing::WithParamInterface<SizeAnswer> {};

TEST_P(SizeAnswers, DecideBetweenTheReplyAndTheListing) {
    const SizeAnswer &c = GetParam();
    const std::string dir = FreshDirectory(std::string("answer-") + c.name);
    net.sizeKnown = true;
    net.sizeReply = c.reply;
    net.listSize = 300;
    ASSERT_EQ(Fetch("a.bin", 1, 300, dir), XFER_OK);
    EXPECT_EQ(net.posted.front(), Msg(XFER_MSG_FILE_STARTED, 1, c.listed ? 300 : 200));
    EXPECT_EQ(net.listCalls, c.listed ? 1 : 0);
    net.sizeReply.clear();
    ASSERT_EQ(Fetch("b.bin", 2, 300, dir), XFER_OK);
    EXPECT_EQ(SizeCommands(), c.askAgain ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    FtpSize, SizeAnswers,
    ::testing::Values(SizeAnswer{"size", "213 200", false, true},
                      SizeAnswer{"notANumber", "213 200 bytes", true, true},
                      SizeAnswer{"otherSuccess", "250 OK", true, true},
                      SizeAnswer{"notAPlainFile", "550 a.bin: not a plain file.", true, true},
                      SizeAnswer{"syntax", "501 Syntax error in parameters.", true, true},
                      SizeAnswer{"closing", "421 Service not available.", true, true},
                      SizeAnswer{"unknownCommand", "500 Unknown command.", true, false},
                      SizeAnswer{"notImplemented", "502 Command not implemented.", true, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A listing may leave the connection in ASCII mode, where a server may
// refuse SIZE or count the bytes as converted: binary mode is set again
// before the next SIZE unless a binary transfer came in between.
TEST_F(FtpSize, BinaryModeIsSetAgainAfterAListingThatNoTransferFollowed) {
    const std::string dir = FreshDirectory("size-ascii");
    net.sizeKnown = true;
    net.sizeReply = "550 Not a plain file.";
    net.listSize = 300;
    net.ftpOpens = false; // the URL route fetches it
    ASSERT_EQ(Fetch("a.bin", 1, 300, dir), XFER_OK);
    net.sizeReply.clear();
    net.ftpOpens = true;
    ASSERT_EQ(Fetch("b.bin", 2, 300, dir), XFER_OK);
    ASSERT_EQ(Fetch("c.bin", 3, 300, dir), XFER_OK);
    EXPECT_EQ(net.commands, (Commands{"TYPE I", "SIZE a.bin", "TYPE I", "SIZE b.bin", "SIZE c.bin"}));
    EXPECT_EQ(net.listCalls, 1);
}

TEST_F(FtpSize, NoSizeIsAskedWhereBinaryModeIsRefused) {
    const std::string dir = FreshDirectory("size-notype");
    net.sizeKnown = true;
    net.typeRefused = true;
    net.listSize = 300;
    ASSERT_EQ(Fetch("a.bin", 1, 300, dir), XFER_OK);
    EXPECT_EQ(net.commands, (Commands{"TYPE I"}));
    EXPECT_EQ(net.listCalls, 1);
}

// --- The same outcome whichever way the size came ----------------------

struct SizeOutcome {
    const char *name;
    bool sizeKnown;
    bool found;
    DWORD announced; // by SIZE and by the listing alike
    size_t served;
    int result;
    bool kept;
};

class SizeOutcomes : public FtpSize, public ::testing::WithParamInterface<SizeOutcome> {};

TEST_P(SizeOutcomes, AreThoseOfTheListing) {
    const SizeOutcome &c = GetParam();
    const std::string dir = FreshDirectory(std::string("outcome-") + c.name);
    net.sizeKnown = c.sizeKnown;
    net.findError = c.found ? 0 : ERROR_INTERNET_EXTENDED_ERROR;
    net.listSize = c.announced;
    // A missing file is reported before the local directory is looked at.
    const std::string target = c.found ? dir : "C:\\no\\such\\directory";
    net.data = Pattern(c.served);
    EXPECT_EQ(DownloadOn(engine, "f.bin", 4, target.c_str()), c.result);
    EXPECT_EQ(FileExists(dir + "\\f.bin"), c.kept);
    if (!c.found) {
        EXPECT_EQ(engine.Status().PlatformError(), static_cast<DWORD>(ERROR_INTERNET_EXTENDED_ERROR));
        EXPECT_EQ(net.ftpOpenCalls, 0);
        EXPECT_TRUE(net.posted.empty());
        return;
    }
    EXPECT_EQ(net.posted.front(), Msg(XFER_MSG_FILE_STARTED, 4, c.announced));
    if (c.kept) {
        EXPECT_EQ(ReadText(dir + "\\f.bin"), net.data);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FtpSize, SizeOutcomes,
    ::testing::Values(SizeOutcome{"wholeBySize", true, true, 5000, 5000, XFER_OK, true},
                      SizeOutcome{"wholeByListing", false, true, 5000, 5000, XFER_OK, true},
                      SizeOutcome{"shortBySize", true, true, 5000, 3000, XFER_E_READ, false},
                      SizeOutcome{"shortByListing", false, true, 5000, 3000, XFER_E_READ, false},
                      SizeOutcome{"grownBySize", true, true, 10, 2500, XFER_OK, true},
                      SizeOutcome{"grownByListing", false, true, 10, 2500, XFER_OK, true},
                      SizeOutcome{"missingBySize", true, false, 0, 0, XFER_E_REMOTE_FILE, false},
                      SizeOutcome{"missingByListing", false, false, 0, 0, XFER_E_REMOTE_FILE, false}),
    [](const auto &info) { return std::string(info.param.name); });

// --- What a missing file leaves behind it -----------------------------------

struct MissingCase {
    const char *name;
    const char *sizeReply;    // "": a server without SIZE
    DWORD findError;          // how the listing fails
    const char *listingReply; // its reply, when it has one of its own
    DWORD error;              // the detail: the platform error...
    const char *response;     // ... and the server's reply
};

class MissingFile : public FtpSize, public ::testing::WithParamInterface<MissingCase> {};

// The server's refusal of the name is the detail. A listing that finds
// nothing has no reply of its own (Wine lists the folder and matches the
// name itself), so the refusal of SIZE is then all the server said.
TEST_P(MissingFile, GivesTheServersRefusalAsTheDetail) {
    const MissingCase &c = GetParam();
    net.sizeKnown = c.sizeReply[0] != '\0';
    net.sizeReply = c.sizeReply;
    net.findError = c.findError;
    net.finalReply = c.listingReply;
    engine.Status().SetPlatformError(77);
    EXPECT_EQ(DownloadOn(engine, "gone.bin", 4, "C:\\no\\such\\directory"), XFER_E_REMOTE_FILE);
    engine.Status().OverrideResult(XFER_E_REMOTE_FILE); // as the worker stores it
    EXPECT_EQ(engine.DetailError(), c.error);
    char response[256];
    engine.CopyResponse(response, sizeof response);
    EXPECT_STREQ(response, c.response);
    EXPECT_EQ(net.listCalls, 1);
    EXPECT_EQ(net.ftpOpenCalls, 0);
}

INSTANTIATE_TEST_SUITE_P(
    FtpSize, MissingFile,
    ::testing::Values(
        MissingCase{"sizeRefusedListingEmpty", "550 /gone.bin is not retrievable.", ERROR_NO_MORE_FILES, "",
                    ERROR_INTERNET_EXTENDED_ERROR, "550 /gone.bin is not retrievable."},
        MissingCase{"sizeRefusedListingRefused", "550 /gone.bin is not retrievable.", ERROR_INTERNET_EXTENDED_ERROR,
                    "550 No such file or directory.", ERROR_INTERNET_EXTENDED_ERROR, "550 No such file or directory."},
        // "No such command" says nothing of the file.
        MissingCase{"noSizeListingEmpty", "", ERROR_NO_MORE_FILES, "", ERROR_NO_MORE_FILES, ""},
        MissingCase{"noSizeListingRefused", "", ERROR_INTERNET_EXTENDED_ERROR, "550 No such file or directory.",
                    ERROR_INTERNET_EXTENDED_ERROR, "550 No such file or directory."}),
    [](const auto &info) { return std::string(info.param.name); });

// Beyond 4 GiB the disk check counts the whole size SIZE gave, as it counts
// the listing's.
TEST_F(FtpSize, ASizeBeyond4GiBIsCheckedInFull) {
    const std::string dir = FreshDirectory("size-huge");
    net.sizeKnown = true;
    net.listSizeHigh = 0x40000000; // 4 EiB: no disk holds it
    net.listSize = 5;
    EXPECT_EQ(DownloadOn(engine, "huge.bin", 1, dir.c_str()), XFER_E_DISK_FULL);
    EXPECT_EQ(net.listCalls, 0);
    EXPECT_EQ(net.ftpOpenCalls, 0);
}

} // namespace
} // namespace xfer::test
