// xferget's figures: totals past 4 GiB from 32-bit messages, binary units,
// the rate of the last seconds, and the live line at narrow widths; what
// --verbose says of the options used and where each came from.
//
// xferget uses the library only through its DLL and has no library of its
// own, so its display code is compiled in here.
#include "../../../tools/xferget_codes.cpp"
#include "../../../tools/xferget_display.cpp"
#include "../../../tools/xferget_options.cpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using xferget::FileRecord;
using xferget::Outcome;
using xferget::RateMeter;

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST(XfergetTotals, TotalsPastFourGiBAreCountedInFull) {
    // A 9.2 GiB file in uneven steps of up to 900 MiB, as a host sees them:
    // the low 32 bits of each total.
    const uint64_t size = 9 * kGiB + 200 * kMiB + 123;
    uint64_t real = 0;
    uint64_t tracked = 0;
    int wraps = 0;
    for (uint64_t step = 1; real < size; step = step * 7 % 900 + 1) {
        const uint64_t before = real;
        real = std::min(size, real + step * kMiB + step);
        if ((before >> 32) != (real >> 32)) ++wraps;
        tracked = xferget::WidenLow32(tracked, static_cast<DWORD>(real));
        ASSERT_EQ(tracked, real) << "after " << before;
    }
    EXPECT_EQ(wraps, 2);
    // The final total may come twice (the last progress, then the file on disk).
    EXPECT_EQ(xferget::WidenLow32(tracked, static_cast<DWORD>(size)), size);
}

TEST(XfergetTotals, ExpectedSizeFromItsLowBits) {
    struct Case {
        DWORD announced;
        uint64_t bytes;
        bool known;
        uint64_t size;
    } cases[] = {
        {1000, 0, true, 1000},
        {1000, 1000, true, 1000},
        // Past the listed size below 4 GiB: an older listing, or a size over
        // 4 GiB of which only the low bits came.
        {1000, 1001, false, 0},
        {static_cast<DWORD>(kGiB), 2 * kGiB, false, 0},
        // Past 4 GiB the total says which it was: 5 GiB.
        {static_cast<DWORD>(kGiB), 4 * kGiB + 1, true, 5 * kGiB},
        {static_cast<DWORD>(kGiB), 5 * kGiB, true, 5 * kGiB},
    };
    for (const Case &c : cases) {
        FileRecord file;
        file.announced = c.announced;
        file.bytes = c.bytes;
        uint64_t size = 0;
        EXPECT_EQ(xferget::ExpectedSize(file, &size), c.known) << c.announced << " at " << c.bytes;
        if (c.known) {
            EXPECT_EQ(size, c.size) << c.announced << " at " << c.bytes;
        }
    }
}

TEST(XfergetUnits, BinaryUnitsLabelledAsSuch) {
    const struct {
        uint64_t bytes;
        const char *text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {kMiB - 1, "1.0 MiB"},  // not "1024.0 KiB"
        {100 * kMiB, "100.0 MiB"},
        {5 * kGiB + 512 * kMiB, "5.5 GiB"},
        {uint64_t{3} << 40, "3.0 TiB"},
    };
    for (const auto &c : cases) EXPECT_EQ(xferget::HumanBytes(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(xferget::Clock(7999), "0:07");
    EXPECT_EQ(xferget::Clock(754000), "12:34");
    EXPECT_EQ(xferget::Clock(3723000), "1:02:03");
}

TEST(XfergetRate, FollowsTheLastSecondsNotTheWholeRun) {
    RateMeter meter;
    DWORD now = 0xFFFFF000; // the tick count wraps during the run
    uint64_t bytes = 0;
    meter.Start(now, bytes);
    uint64_t rate = 0;
    EXPECT_FALSE(meter.PerSecond(now + 100, &rate)) << "too soon to say";

    // 10 s at 1 MiB/s, then 5 s at 4 MiB/s, a message every 50 ms.
    for (int i = 0; i < 300; ++i) meter.Add(now += 50, bytes += kMiB / 20);
    ASSERT_TRUE(meter.PerSecond(now, &rate));
    EXPECT_NEAR(static_cast<double>(rate), static_cast<double>(kMiB), kMiB * 0.02);
    for (int i = 0; i < 100; ++i) meter.Add(now += 50, bytes += 4 * kMiB / 20);
    ASSERT_TRUE(meter.PerSecond(now, &rate));
    EXPECT_NEAR(static_cast<double>(rate), 4.0 * kMiB, kMiB * 0.05) << "the mean since the start is 2 MiB/s";

    // A stall with no message at all still brings the rate down, to nothing
    // once the window holds no data, whatever was last sampled.
    meter.Add(now += 20, bytes += kMiB / 10);
    meter.Add(now += 20, bytes += kMiB / 10);
    ASSERT_TRUE(meter.PerSecond(now + 1500, &rate));
    EXPECT_LT(rate, 3 * kMiB);
    ASSERT_TRUE(meter.PerSecond(now + RateMeter::kWindowMs + 100, &rate));
    EXPECT_EQ(rate, 0u);
}

// A file of 100 MiB receiving at 10 MiB/s for 4 s: 40 MiB of it, 6 s left.
// Returns the tick it has reached.
DWORD ReceiveFortyOfAHundred(FileRecord *file, RateMeter *meter, const char *name) {
    file->name = name;
    file->outcome = Outcome::Receiving;
    file->announced = static_cast<DWORD>(100 * kMiB);
    file->startTick = 1000;
    meter->Start(file->startTick, 0);
    DWORD now = file->startTick;
    for (int i = 0; i < 80; ++i) {
        now += 50;
        file->bytes += kMiB / 2;
        meter->Add(now, file->bytes);
    }
    return now;
}

TEST(XfergetLine, FitsEveryWidthAndKeepsWhatMatters) {
    RateMeter meter;
    FileRecord file;
    const DWORD now = ReceiveFortyOfAHundred(&file, &meter, "a-rather-long-file-name-for-the-column.bin");
    for (int width : {40, 60, 80, 132}) {
        const xferget::LineStyle style{true, 28, width};
        const std::string line = xferget::ProgressLine(file, now, meter, style, "");
        SCOPED_TRACE(line);
        EXPECT_LT(line.size(), static_cast<size_t>(width));
        EXPECT_EQ(line.compare(0, 5, "a-rat"), 0);
        if (width >= 60) {
            EXPECT_NE(line.find(" 40%"), std::string::npos);
            EXPECT_NE(line.find("10.0 MiB/s"), std::string::npos);
            EXPECT_NE(line.find("ETA 0:06"), std::string::npos);
        }
        if (width >= 80) {
            EXPECT_NE(line.find("40.0 MiB / 100.0 MiB"), std::string::npos);
        }
        if (width >= 132) {
            EXPECT_NE(line.find("[#"), std::string::npos);
        }

        // The line the file ends with keeps the figures where they were.
        FileRecord ended = file;
        ended.outcome = Outcome::Arrived;
        ended.endTick = now;
        const std::string last = xferget::ProgressLine(ended, now, meter, style, "  done");
        EXPECT_LT(last.size(), static_cast<size_t>(width));
        EXPECT_EQ(last.find("MiB/s"), line.find("MiB/s")) << last;
    }

    // No size known (outside FTP mode, or past the listed size): no
    // percentage, no time left.
    const std::string unknown = xferget::ProgressLine(file, now, meter, {false, 28, 80}, "");
    EXPECT_EQ(unknown.find('%'), std::string::npos) << unknown;
    EXPECT_EQ(unknown.find("ETA"), std::string::npos) << unknown;
}

// Down to 40 columns, every line keeps the name (cut with an ellipsis), the
// percentage, the bytes so far and the whole of its ending word; the bar and
// then the rate give way first.
TEST(XfergetLine, NarrowTerminalsKeepNamePercentageAndSize) {
    struct Case {
        const char *name;
        bool sizeKnown;
        Outcome outcome;
        const char *suffix;
    };
    const Case cases[] = {
        {"a-rather-long-file-name-for-the-column.bin", true, Outcome::Receiving, ""},
        {"a-rather-long-file-name-for-the-column.bin", true, Outcome::Arrived, "  done"},
        {"a-rather-long-file-name-for-the-column.bin", true, Outcome::Failed, "  failed"},
        {"short.bin", true, Outcome::Arrived, "  done"},
        {"a-rather-long-file-name-for-the-column.bin", false, Outcome::Receiving, ""},
        {"a-rather-long-file-name-for-the-column.bin", false, Outcome::Arrived, "  done"},
    };
    for (const Case &c : cases) {
        for (int width : {40, 50, 60, 80}) {
            RateMeter meter;
            FileRecord file;
            DWORD now = ReceiveFortyOfAHundred(&file, &meter, c.name);
            file.outcome = c.outcome;
            file.endTick = now;
            const std::string line =
                xferget::ProgressLine(file, now, meter, {c.sizeKnown, 28, width}, c.suffix);
            SCOPED_TRACE(std::to_string(width) + " columns: \"" + line + "\"");
            EXPECT_LT(line.size(), static_cast<size_t>(width));
            const std::string name = c.name;
            EXPECT_EQ(line.compare(0, 5, name, 0, 5), 0);
            if (name.size() > 8) {
                // Either the whole name or a cut one that says so.
                EXPECT_TRUE(line.find(name) != std::string::npos || line.find("...") != std::string::npos);
            }
            if (c.sizeKnown) { EXPECT_NE(line.find(" 40%"), std::string::npos); }
            EXPECT_NE(line.find("40.0 MiB"), std::string::npos);
            const std::string suffix = c.suffix;
            if (!suffix.empty()) {
                ASSERT_GE(line.size(), suffix.size());
                EXPECT_EQ(line.substr(line.size() - suffix.size()), suffix);
            }
            if (width <= 60) { EXPECT_EQ(line.find('['), std::string::npos); }
            if (width >= 80) { EXPECT_NE(line.find("MiB/s"), std::string::npos); }
        }
    }
}

// A file past 4 GiB: the announced low bits and the widened total give the
// same size in the live line as on disk.
TEST(XfergetLine, SizesPastFourGiB) {
    RateMeter meter;
    FileRecord file;
    file.name = "disk.img";
    file.outcome = Outcome::Receiving;
    const uint64_t size = 5 * kGiB;
    file.announced = static_cast<DWORD>(size); // 1 GiB: the low 32 bits
    file.startTick = 1000;
    meter.Start(file.startTick, 0);
    DWORD now = file.startTick;
    uint64_t tracked = 0;
    for (uint64_t real = 0; real < 4 * kGiB + kGiB / 2;) {
        real += 64 * kMiB;
        now += 100;
        tracked = xferget::WidenLow32(tracked, static_cast<DWORD>(real));
        meter.Add(now, tracked);
    }
    file.bytes = tracked;
    EXPECT_EQ(tracked, 4 * kGiB + kGiB / 2 + 0 * kMiB);
    const std::string line = xferget::ProgressLine(file, now, meter, {true, 28, 100}, "");
    SCOPED_TRACE(line);
    EXPECT_NE(line.find(" 90%"), std::string::npos);
    EXPECT_NE(line.find("4.5 GiB / 5.0 GiB"), std::string::npos);
}

// What the library's file info says decides over the 32-bit messages: the
// sizes in full, and whether the size is the file's at all.
FileRecord WithInfo(uint64_t received, uint64_t expected, bool expectedKnown, uint64_t resumedFrom) {
    FileRecord file;
    XFER_FILE_INFO info = {};
    info.cbSize = sizeof info;
    info.received = received;
    info.expected = expected;
    info.expectedKnown = expectedKnown ? TRUE : FALSE;
    info.resumedFrom = resumedFrom;
    xferget::ApplyFileInfo(&file, info);
    return file;
}

TEST(XfergetFileInfo, ExpectedSizeFromTheInfo) {
    struct Case {
        uint64_t received, expected;
        bool expectedKnown;
        bool known;
    } cases[] = {
        {0, 5 * kGiB, true, true},
        {5 * kGiB, 5 * kGiB, true, true},
        // The low bits alone (1 GiB) would say the file is past its size.
        {4 * kGiB + kGiB / 2, 5 * kGiB, true, true},
        // A placeholder (no Content-Length, URL mode) is no size.
        {1000, 15000, false, false},
        // More than a listing said: it was older than the file.
        {2001, 2000, true, false},
    };
    for (const Case &c : cases) {
        const FileRecord file = WithInfo(c.received, c.expected, c.expectedKnown, 0);
        uint64_t size = 0;
        EXPECT_EQ(xferget::ExpectedSize(file, &size), c.known) << c.received << " of " << c.expected;
        if (c.known) { EXPECT_EQ(size, c.expected); }
    }

    // The total only moves forward: a smaller one is a retry's, whose start
    // message resets the file first.
    FileRecord file = WithInfo(6 * kMiB, 10 * kMiB, true, 0);
    XFER_FILE_INFO older = {};
    older.cbSize = sizeof older;
    older.received = 2 * kMiB;
    older.expected = 10 * kMiB;
    older.expectedKnown = TRUE;
    xferget::ApplyFileInfo(&file, older);
    EXPECT_EQ(file.bytes, 6 * kMiB);
}

// A 5 GiB file in the second mode, where only the file info gives its size:
// the percentage, the full sizes and the time left, as in FTP mode; without
// the info, or with a size that is only a placeholder, none of them.
TEST(XfergetFileInfo, SecondModeLineOfAFiveGiBFile) {
    RateMeter meter;
    const DWORD start = 1000;
    meter.Start(start, 0);
    DWORD now = start;
    uint64_t bytes = 0;
    // 100 MiB/s for 46 s: 4.5 GiB of 5.
    while (bytes < 4 * kGiB + kGiB / 2) {
        now += 100;
        bytes += 10 * kMiB;
        meter.Add(now, bytes);
    }
    const auto line = [&](FileRecord file) {
        file.name = "disk.img";
        file.outcome = Outcome::Receiving;
        file.started = true;
        file.startTick = start;
        file.announced = static_cast<DWORD>(15000); // the second mode's placeholder
        return xferget::ProgressLine(file, now, meter, {false, 28, 100}, "");
    };
    const std::string known = line(WithInfo(bytes, 5 * kGiB, true, 0));
    SCOPED_TRACE(known);
    EXPECT_NE(known.find(" 90%"), std::string::npos);
    EXPECT_NE(known.find("4.5 GiB / 5.0 GiB"), std::string::npos);
    EXPECT_NE(known.find("100.0 MiB/s"), std::string::npos);
    EXPECT_NE(known.find("ETA 0:05"), std::string::npos);

    FileRecord old; // an xfer.dll that does not answer: today's line
    old.bytes = bytes;
    for (const std::string &other : {line(WithInfo(bytes, 15000, false, 0)), line(old)}) {
        EXPECT_EQ(other.find('%'), std::string::npos) << other;
        EXPECT_EQ(other.find("ETA"), std::string::npos) << other;
        EXPECT_NE(other.find("4.5 GiB"), std::string::npos) << other;
    }
}

// A file gone on from 60 MiB kept by an earlier run gets 40 MiB in 4 s: its
// mean is 10 MiB/s, not the 25 MiB/s its whole size would give, in the
// line it ends with, in a log's line and in the summary's total.
TEST(XfergetFileInfo, MeanRateCountsOnlyThisRunsBytes) {
    FileRecord file = WithInfo(100 * kMiB, 100 * kMiB, true, 60 * kMiB);
    file.name = "big.bin";
    file.outcome = Outcome::Arrived;
    file.started = true;
    file.startTick = 1000;
    file.endTick = 5000;
    RateMeter meter;
    const std::string last = xferget::ProgressLine(file, file.endTick, meter, {true, 28, 100}, "  done");
    EXPECT_NE(last.find("10.0 MiB/s"), std::string::npos) << last;
    EXPECT_NE(last.find("100.0 MiB / 100.0 MiB"), std::string::npos) << last;

    const std::string logged = xferget::ArrivedLine(file, file.endTick);
    EXPECT_EQ(logged.rfind("arrived  big.bin  104857600 bytes in 4.00 s (10.0 MiB/s)", 0), 0u) << logged;
    EXPECT_NE(logged.find("62914560 bytes (60.0 MiB) kept"), std::string::npos) << logged;

    // With a file fetched whole beside it: 40 + 20 MiB in 6 s.
    FileRecord whole = WithInfo(20 * kMiB, 20 * kMiB, true, 0);
    whole.name = "small.bin";
    whole.outcome = Outcome::Arrived;
    whole.started = true;
    whole.startTick = 5000;
    whole.endTick = 7000;
    const std::string total = xferget::TotalLine({file, whole});
    EXPECT_EQ(total.rfind("total    125829120 bytes (120.0 MiB) in 6.00 s, mean 10.0 MiB/s", 0), 0u) << total;
    EXPECT_NE(total.find("62914560 bytes this run received"), std::string::npos) << total;
    // Nothing kept: the line as before.
    EXPECT_EQ(xferget::TotalLine({whole}), "total    20971520 bytes (20.0 MiB) in 2.00 s, mean 10.0 MiB/s");
}

// Messages are broken between words, every line shorter than the console
// (a full line would leave an empty one after it), the lines after the
// first indented; a word wider than a line is cut; 0 columns (a pipe): one
// line as it was.
TEST(XfergetWrap, BreaksBetweenWordsShorterThanTheWidth) {
    const std::string message =
        "xferget: http://127.0.0.1:51912/data.csv is a URL; xferget takes file names (here probably data.csv) "
        "and fetches them from the server that the settings file names: the server value in section \"main\" "
        "of Z:\\work\\build\\xferget-test.Ab12Cd\\good.ini";
    const auto words = [](const std::string &text) {
        std::vector<std::string> out;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(' ', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) out.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    };
    for (int columns : {50, 80}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        const std::vector<std::string> lines = xferget::WrapWords(message, columns);
        ASSERT_GE(lines.size(), 2u);
        std::string joined;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string &line = lines[i];
            EXPECT_LT(line.size(), static_cast<size_t>(columns)) << line;
            EXPECT_NE(line.back(), ' ') << line;
            if (i > 0) {
                EXPECT_EQ(line.compare(0, 4, "    "), 0) << line;
                EXPECT_NE(line[4], ' ') << line;
                // As full as it can be: the next line's first word did not fit.
                EXPECT_GE(lines[i - 1].size() + 1 + words(line)[0].size(), static_cast<size_t>(columns))
                    << lines[i - 1];
            }
            joined += line + " ";
        }
        // The same words in the same order: none was split.
        EXPECT_EQ(words(joined), words(message));
    }

    // The text's own leading blanks (a reply's second line) stay; a word
    // wider than a line starts one and is cut at the width; a pipe gets the
    // line whole.
    const std::vector<std::string> reply = xferget::WrapWords("    530 Login incorrect.", 50);
    EXPECT_EQ(reply, std::vector<std::string>{"    530 Login incorrect."});
    const std::string path = "xferget: " + std::string(120, 'd') + " is long";
    const std::vector<std::string> cut = xferget::WrapWords(path, 50);
    for (const std::string &line : cut) EXPECT_LT(line.size(), 50u) << line;
    std::string rejoined;
    for (const std::string &line : cut) rejoined += line.substr(line.rfind("    ", 0) == 0 ? 4 : 0);
    EXPECT_EQ(cut.front(), "xferget:");
    EXPECT_EQ(rejoined, "xferget:" + std::string(120, 'd') + " is long");
    EXPECT_EQ(xferget::WrapWords(message, 0), std::vector<std::string>{message});
}

// Whole characters only: a cut that split one would not be UTF-8.
bool WholeCharacters(const std::string &text) {
    return text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                               static_cast<int>(text.size()), nullptr, 0) > 0;
}

// Names in columns as a terminal shows them, not in bytes: a CJK or
// fullwidth character takes two, a combining mark none (it stays with its
// letter when a name is cut), every other character one.
TEST(XfergetWidth, NamesTakeTheColumnsATerminalGivesThem) {
    const struct {
        const char *name;
        int columns;
        int cutAt;
        const char *cut;
    } cases[] = {
        {"report.bin", 10, 5, "repor"},
        {"café.txt", 8, 4, "café"},                         // é as one code point (2 bytes)
        {"cafe\xCC\x81.txt", 8, 4, "cafe\xCC\x81"},         // e and a combining acute
        {"αρχείο.dat", 10, 3, "αρχ"},
        {"報告書.pdf", 10, 5, "報告"},                      // the third would straddle the cut
        {"ＡＢＣ.txt", 10, 3, "Ａ"},
        {"日本-report-é.txt", 17, 7, "日本-re"},
        {"", 0, 3, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xferget::TextColumns(c.name), c.columns);
        const std::string cut = xferget::CutToColumns(c.name, c.cutAt);
        EXPECT_EQ(cut, c.cut);
        EXPECT_LE(xferget::TextColumns(cut), c.cutAt);
        EXPECT_EQ(xferget::CutToColumns(c.name, c.columns), c.name);
    }
}

// The live line and a failed file's line put the figures in the same column
// for a name of the same width in any script, and cut a long name between
// characters with "...", shorter than the terminal in columns.
TEST(XfergetWidth, LinesLineUpInColumns) {
    int percentColumn = -1;
    for (const char *name : {"report.pdf", "報告書.pdf", "αρχείο.pdf", "日本-é.pdf"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(xferget::TextColumns(name), 10);
        RateMeter meter;
        FileRecord file;
        const DWORD now = ReceiveFortyOfAHundred(&file, &meter, name);
        const std::string line = xferget::ProgressLine(file, now, meter, {true, 28, 80}, "");
        const int column = xferget::TextColumns(line.substr(0, line.find('%')));
        if (percentColumn < 0) percentColumn = column;
        EXPECT_EQ(column, percentColumn) << line;
        EXPECT_EQ(line.compare(0, std::strlen(name), name), 0) << line;
    }
    const std::string longName = "日本語のとても長いファイル名のテスト用データ.bin";
    for (int width : {40, 50, 60, 80}) {
        for (Outcome outcome : {Outcome::Receiving, Outcome::Arrived}) {
            RateMeter meter;
            FileRecord file;
            DWORD now = ReceiveFortyOfAHundred(&file, &meter, longName.c_str());
            file.outcome = outcome;
            file.endTick = now;
            const char *suffix = outcome == Outcome::Arrived ? "  done" : "";
            const std::string line = xferget::ProgressLine(file, now, meter, {true, 28, width}, suffix);
            SCOPED_TRACE(std::to_string(width) + " columns: \"" + line + "\"");
            EXPECT_LT(xferget::TextColumns(line), width);
            EXPECT_TRUE(WholeCharacters(line));
            EXPECT_EQ(line.compare(0, 6, "日本"), 0);
            EXPECT_NE(line.find("..."), std::string::npos);
            EXPECT_NE(line.find(" 40%"), std::string::npos);
            if (outcome == Outcome::Arrived) {
                EXPECT_EQ(line.substr(line.size() - 6), "  done");
            }
        }
    }
}

// Messages with wide names break between words in columns, and a word
// wider than a line is cut between characters.
TEST(XfergetWidth, WrapsInColumns) {
    const std::string folder = "Z:\\データ\\" + std::string("日本語のフォルダ") + "\\報告書";
    const std::string message = "xferget: " + folder + ": drive Z: is not present and 日本語 の 単語 が 続く";
    for (int columns : {20, 40}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        const std::vector<std::string> lines = xferget::WrapWords(message, columns);
        ASSERT_GE(lines.size(), 2u);
        std::string rejoined;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_LT(xferget::TextColumns(lines[i]), columns) << lines[i];
            EXPECT_TRUE(WholeCharacters(lines[i])) << lines[i];
            rejoined += lines[i].substr(i == 0 ? 0 : 4);
        }
        std::string squeezed;
        for (char ch : message)
            if (ch != ' ') squeezed += ch;
        std::string rejoinedSqueezed;
        for (char ch : rejoined)
            if (ch != ' ') rejoinedSqueezed += ch;
        EXPECT_EQ(rejoinedSqueezed, squeezed);
    }
}

} // namespace

namespace {

// The detail after the named code: the error number in words, the HTTP
// status from its status line, the server's reply line by line.
TEST(XfergetDetail, PlainWordsForTheDetail) {
    using Lines = std::vector<std::string>;
    struct Case {
        unsigned long error;
        const char *response;
        Lines lines;
    };
    const Case cases[] = {
        {0, "", {}},
        {12045, "", {"the server's certificate is not trusted (12045)"}},
        {12007, "", {"the server name could not be resolved (12007)"}},
        {404, "HTTP/1.1 404 Not Found", {"HTTP 404 Not Found"}},
        {407, "HTTP/1.0 407\r\n", {"HTTP 407"}},
        // The extended error's number says no more than the reply it stands for.
        {12003, "550 No such file.\r\n", {"the server replied: 550 No such file."}},
        {12003, "", {"the server refused the request (12003)"}},
        {12015, "331 Password required\r\n530 Login incorrect.\r\n",
         {"the login was refused (12015)", "the server replied: 331 Password required", "    530 Login incorrect."}},
        {12999, "", {"Internet error 12999"}},
        {5, "", {"access was denied (5)"}},
        {87, "", {"system error 87"}},
    };
    for (const Case &c : cases) EXPECT_EQ(xferget::DescribeDetail(c.error, c.response), c.lines) << c.error;
}

} // namespace

namespace {

using xfer::ConnectionMode;
using xfer::ConnectionOptions;
using xfer::OptionSource;

// The lines name the deciding key of each value they report, and never the
// proxy password.
TEST(XfergetOptions, EachLineNamesWhereItsValuesCameFrom) {
    using Lines = std::vector<std::string>;
    const struct {
        const char *label;
        void (*set)(ConnectionOptions &);
        Lines lines;
    } cases[] = {
        {"nothing stored", [](ConnectionOptions &) {},
         {"mode     FTP mode (one connection for the run), async  [HttpMode: default, FtpMode: default]",
          "port     21  [FtpPort: default]", "access   direct  [AccessType: default]"}},
        {"FTP mode from the user, its port from the machine",
         [](ConnectionOptions &o) {
             o.ftpPort = 2121;
             o.sources.Note(XFER_VALUE_FTP_MODE, OptionSource::User);
             o.sources.Note(XFER_VALUE_FTP_PORT, OptionSource::Machine);
             o.sources.Note(XFER_VALUE_ACCESS_TYPE, OptionSource::User);
         },
         {"mode     FTP mode (one connection for the run), async  [HttpMode: default, FtpMode: per-user]",
          "port     2121  [FtpPort: machine]", "access   direct  [AccessType: per-user]"}},
        {"URL mode",
         [](ConnectionOptions &o) {
             o.mode = ConnectionMode::Url;
             o.sources.Note(XFER_VALUE_FTP_MODE, OptionSource::Machine);
         },
         {"mode     URL mode (one request per file), async  [HttpMode: default, FtpMode: machine]",
          "port     the server text's, 21 when it names none", "access   direct  [AccessType: default]"}},
        {"second mode through the named proxy",
         [](ConnectionOptions &o) {
             o.mode = ConnectionMode::Second;
             o.httpPort = 443;
             o.httpTls = 1;
             o.accessType = INTERNET_OPEN_TYPE_PROXY;
             o.proxyList.reset(xfer::platform::HeapCopyText("proxy:3128"));
             o.proxyBypass.reset(xfer::platform::HeapCopyText("<local>"));
             lstrcpyA(o.proxyUserText, "alice");
             o.proxyPasswordBlob.reset(static_cast<BYTE *>(xfer::platform::HeapNew(4)));
             o.proxyPasswordBlobSize = 4;
             o.sources.Note(XFER_VALUE_HTTP_MODE, OptionSource::Machine);
             o.sources.Note(XFER_VALUE_HTTP_PORT, OptionSource::User);
             o.sources.Note(XFER_VALUE_ACCESS_TYPE, OptionSource::Machine);
             o.sources.Note(XFER_VALUE_PROXY_SERVER, OptionSource::User);
             o.sources.Note(XFER_VALUE_PROXY_BYPASS, OptionSource::Machine);
             o.sources.Note(XFER_VALUE_PROXY_USER, OptionSource::Machine);
             o.sources.Note(XFER_VALUE_PROXY_PASSWORD, OptionSource::User);
         },
         {"mode     second mode (one HTTP GET per file), async  [HttpMode: machine]",
          "port     443, HTTPS  [HttpPort: per-user, HttpTls: default]",
          "access   the proxy proxy:3128, not for <local>  [AccessType: machine, ProxyServer: per-user, "
          "ProxyBypass: machine]",
          "proxy    user alice, a password stored  [ProxyUser: machine, ProxyPassword: per-user]"}},
        {"the system's settings",
         [](ConnectionOptions &o) {
             o.accessType = INTERNET_OPEN_TYPE_PRECONFIG;
             o.sources.Note(XFER_VALUE_ACCESS_TYPE, OptionSource::User);
         },
         {"mode     FTP mode (one connection for the run), async  [HttpMode: default, FtpMode: default]",
          "port     21  [FtpPort: default]", "access   the system's Internet settings  [AccessType: per-user]",
          "proxy    no user, no password stored  [ProxyUser: default, ProxyPassword: default]"}},
        {"the system's settings without automatic configuration",
         [](ConnectionOptions &o) {
             o.mode = ConnectionMode::Second;
             o.accessType = INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY;
             o.sources.Note(XFER_VALUE_ACCESS_TYPE, OptionSource::Machine);
         },
         {"mode     second mode (one HTTP GET per file), async  [HttpMode: default]",
          "port     80, plain HTTP  [HttpPort: default, HttpTls: default]",
          "access   the system's Internet settings, without automatic configuration  [AccessType: machine]",
          "proxy    no user, no password stored  [ProxyUser: default, ProxyPassword: default]"}},
    };
    for (const auto &c : cases) {
        ConnectionOptions options;
        c.set(options);
        EXPECT_EQ(xferget::ConnectionLines(options, ", async"), c.lines) << c.label;
    }
}

} // namespace

namespace {

// The summary's count line: as it always was while every file arrived, then
// with the files left unchanged and those that failed.
TEST(XfergetSummary, CountsArrivedUnchangedAndFailed) {
    const struct {
        std::vector<xferget::Outcome> outcomes;
        const char *line;
    } cases[] = {
        {{xferget::Outcome::Arrived}, "1 of 1 file arrived in C:\\d"},
        {{xferget::Outcome::Arrived, xferget::Outcome::Arrived}, "2 of 2 files arrived in C:\\d"},
        {{xferget::Outcome::Arrived, xferget::Outcome::Unchanged}, "1 of 2 files arrived in C:\\d; 1 unchanged, 0 failed"},
        {{xferget::Outcome::Failed, xferget::Outcome::Unchanged, xferget::Outcome::Arrived,
          xferget::Outcome::NotFetched},
         "1 of 4 files arrived in C:\\d; 1 unchanged, 1 failed"},
    };
    for (const auto &c : cases) {
        std::vector<xferget::FileRecord> files;
        for (xferget::Outcome outcome : c.outcomes) {
            xferget::FileRecord file;
            file.outcome = outcome;
            files.push_back(file);
        }
        EXPECT_EQ(xferget::CountsLine(files, "C:\\d"), c.line);
    }
}

} // namespace
