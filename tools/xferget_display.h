// xferget: what the user sees while files arrive and once they have: a live
// bar per file on a terminal, one line per start and end otherwise, and the
// summary table.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "xfer.h"

namespace xferget {

enum class Outcome {
    Waiting,    // queued or about to be, not started
    Receiving,  // its local file exists and data flows
    Arrived,
    Failed,
    NotFetched, // dropped after an earlier failure or a cancel
    Unchanged,  // --if-newer: the local file is as new as the server's
};

struct FileRecord {
    std::string name;
    int tag = 0;
    Outcome outcome = Outcome::Waiting;
    DWORD announced = 0;   // from XFER_MSG_FILE_STARTED: the low 32 bits of the expected size
    uint64_t bytes = 0;    // the running total, in full (see WidenLow32)
    bool started = false;  // XFER_MSG_FILE_STARTED came
    DWORD startTick = 0;
    DWORD endTick = 0;
    int code = 0;          // the failure's result code
    // From XferGetFileInfo, when the library answers it (an older one does
    // not): the sizes in full, and whether the expected one is the file's.
    bool infoKnown = false;
    uint64_t expected = 0;
    bool expectedKnown = false;
    uint64_t resumedFrom = 0; // the bytes of a kept part this try went on from
};

// What XferGetFileInfo answered, into the record: the total (only forward:
// a smaller one belongs to a retry whose start is still to come), the
// expected size and the kept part gone on from.
void ApplyFileInfo(FileRecord *file, const XFER_FILE_INFO &info);

// The bytes this run received of the file: a kept part it went on from
// does not count.
uint64_t ReceivedThisRun(const FileRecord &file);

// The messages carry the low 32 bits of a total that only grows: the
// smallest value at or above `floor` whose low 32 bits are `low`.
uint64_t WidenLow32(uint64_t floor, DWORD low);

// The expected size; false when it cannot be told. With the library's file
// info, its size when that is the file's and not yet passed. Otherwise as far
// as it can be told from its low 32 bits and the total so far: up to the
// announced value it is that value. Past it, below 4 GiB, either the listing
// was older than the file or the size is over 4 GiB: unknown. Past 4 GiB, the
// next value with the announced low bits.
bool ExpectedSize(const FileRecord &file, uint64_t *size);

// Columns on a terminal, for texts in UTF-8: a character of the East Asian
// Wide and Fullwidth classes (CJK, kana, Hangul, fullwidth forms) takes two,
// a combining mark or other zero-width character none, any other one.
int CharColumns(char32_t c);
int TextColumns(const std::string &text);
// The longest start of text that takes at most columns, never cutting a
// character (its combining marks go with it).
std::string CutToColumns(const std::string &text, int columns);

// Binary units, labelled as such: "512 B", "1.5 KiB", "100.0 MiB", "4.2 GiB".
std::string HumanBytes(uint64_t bytes);

// "0:07", "12:34", "1:02:03".
std::string Clock(DWORD ms);

// The rate over about the last few seconds rather than since the start, so
// that it follows a transfer that speeds up, slows down or stalls.
class RateMeter {
public:
    static constexpr DWORD kWindowMs = 3000;

    void Start(DWORD now, uint64_t bytes);
    void Add(DWORD now, uint64_t bytes);
    // Bytes per second up to now; false until enough time has passed to say.
    bool PerSecond(DWORD now, uint64_t *rate) const;

private:
    struct Sample {
        DWORD tick;
        uint64_t bytes;
    };
    std::deque<Sample> samples_; // at most one per 100 ms, the oldest just before the window
    Sample latest_{0, 0};        // when the total last grew
};

struct LineStyle {
    bool sizeKnown; // the announced size is the file's (FTP mode); the file info, when known, decides instead
    int nameWidth;  // the column of names, at its widest
    int lineWidth;  // the terminal's
};

// A file's live line: name, bar, percentage, bytes, expected size, rate
// (meter's while it arrives, its mean once ended), elapsed time, time left,
// then suffix. Fewer columns than lineWidth; what matters least gives way
// first.
std::string ProgressLine(const FileRecord &file, DWORD now, const RateMeter &meter, const LineStyle &style,
                         const char *suffix);

// The line a log or a pipe gets for a file that arrived: its size, time and
// mean rate (of this run's bytes).
std::string ArrivedLine(const FileRecord &file, DWORD now);

// "N of M files arrived in DIR", then, once a file was left unchanged or
// failed, "; U unchanged, F failed".
std::string CountsLine(const std::vector<FileRecord> &files, const std::string &directory);

// The summary's last line: the bytes that arrived, the time from the first
// start to the last end, and the mean rate of the bytes this run received.
std::string TotalLine(const std::vector<FileRecord> &files);

// text as lines of fewer columns than columns, broken between words, each line after
// the first starting with indent (and the first with the text's own leading
// blanks); a word too long for a line of its own is cut. columns 0: one line.
std::vector<std::string> WrapWords(const std::string &text, int columns, const std::string &indent = "    ");

// How much is printed: Quiet only failures and the line of how many files
// arrived; Verbose adds what the run used and the detail of each failure.
enum class Verbosity { Quiet, Normal, Verbose };

// True when the standard handle is a console rather than a file or a pipe.
bool IsConsole(DWORD stdHandle);

// The width of the console window the standard handle writes to; 0 when it
// is no console.
int ConsoleColumns(DWORD stdHandle);

class Display {
public:
    // sizeKnown: the expected size is the file's real size (FTP mode); else
    // bytes and rate are shown without a percentage, unless the file info
    // says the size is known.
    Display(bool terminal, bool sizeKnown, const std::vector<FileRecord> &files,
            Verbosity verbosity = Verbosity::Normal);

    void Started(const FileRecord &file, DWORD now);
    // Throttled to about ten redraws a second.
    void Progress(const FileRecord &file, DWORD now);
    // Timer: keeps the elapsed time and rate of a stalled file moving.
    void Tick(DWORD now);
    void Finished(const FileRecord &file, DWORD now);
    // A line of its own, below the bar being drawn, which is then redrawn.
    void Note(const char *text);
    void Summary(const std::vector<FileRecord> &files, const std::string &directory);

private:
    void Draw(const FileRecord &file, DWORD now, const char *suffix);
    void ClearLine();

    bool terminal_;
    bool sizeKnown_;
    Verbosity verbosity_;
    int nameWidth_;
    int lineWidth_;
    const FileRecord *active_ = nullptr; // the file whose bar is on the current line
    RateMeter meter_;                    // the active file's
    DWORD lastDraw_ = 0;
    size_t lastLength_ = 0;
};

} // namespace xferget
