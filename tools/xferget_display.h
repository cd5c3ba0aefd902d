// xferget: what the user sees while files arrive and once they have: a live
// bar per file on a terminal, one line per start and end otherwise, and the
// summary table.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace xferget {

enum class Outcome {
    Waiting,    // queued or about to be, not started
    Receiving,  // its local file exists and data flows
    Arrived,
    Failed,
    NotFetched, // dropped after an earlier failure or a cancel
};

struct FileRecord {
    std::string name;
    int tag = 0;
    Outcome outcome = Outcome::Waiting;
    DWORD expected = 0;    // from XFER_MSG_FILE_STARTED
    DWORD bytes = 0;       // from the latest XFER_MSG_FILE_PROGRESS
    bool started = false;  // XFER_MSG_FILE_STARTED came
    DWORD startTick = 0;
    DWORD endTick = 0;
    int code = 0;          // the failure's result code
};

// True when the standard handle is a console rather than a file or a pipe.
bool IsConsole(DWORD stdHandle);

std::string HumanBytes(unsigned long long bytes);

class Display {
public:
    // sizeKnown: the expected size is the file's real size (FTP mode); else
    // bytes and rate are shown without a percentage.
    Display(bool terminal, bool sizeKnown, const std::vector<FileRecord> &files);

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
    int nameWidth_;
    int lineWidth_;
    const FileRecord *active_ = nullptr; // the file whose bar is on the current line
    DWORD lastDraw_ = 0;
    size_t lastLength_ = 0;
};

} // namespace xferget
