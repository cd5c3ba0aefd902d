#include "xferget_display.h"

#include <algorithm>
#include <cstdio>

#include "xferget_codes.h"

namespace xferget {

namespace {

constexpr DWORD kRedrawMs = 100;
constexpr DWORD kSampleMs = 100;   // the rate meter keeps one sample per this much time
constexpr DWORD kMinRateSpanMs = 250;
constexpr int kBarCells = 24;
constexpr int kMinBarCells = 8;
constexpr int kDoneRoom = 8;       // "  failed"
constexpr int kEtaRoom = 10;       // "  ETA 9:59"
constexpr int kMinNameWidth = 8;
constexpr int kShortNameWidth = 16;
constexpr int kMaxNameWidth = 28;
constexpr int kDefaultLineWidth = 80;
constexpr int kMinLineWidth = 40;
constexpr uint64_t k4GiB = uint64_t{1} << 32;

std::string Fit(const std::string &name, int width) {
    if (static_cast<int>(name.size()) <= width) return name + std::string(width - name.size(), ' ');
    return name.substr(0, static_cast<size_t>(width - 3)) + "...";
}

// Right-aligned in width columns, so that the figures do not jitter.
std::string Pad(const std::string &text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

DWORD Elapsed(const FileRecord &file, DWORD now) {
    const DWORD end = file.outcome == Outcome::Receiving ? now : file.endTick;
    return end - file.startTick;
}

uint64_t MeanRate(uint64_t bytes, DWORD ms) { return ms == 0 ? 0 : bytes * 1000 / ms; }

std::string Rate(uint64_t perSecond) { return HumanBytes(perSecond) + "/s"; }

std::string Seconds(DWORD ms) {
    char text[24];
    std::snprintf(text, sizeof text, "%.2f s", ms / 1000.0);
    return text;
}

int ConsoleWidth() {
    const int width = ConsoleColumns(STD_OUTPUT_HANDLE);
    return width >= kMinLineWidth ? width : kDefaultLineWidth;
}

// "1234 bytes" with the binary size when it says more: "48234496 bytes (46.0 MiB)".
std::string Bytes(uint64_t bytes) {
    std::string text = std::to_string(bytes) + " bytes";
    if (bytes >= 1024) text += " (" + HumanBytes(bytes) + ")";
    return text;
}

} // namespace

uint64_t WidenLow32(uint64_t floor, DWORD low) {
    uint64_t value = (floor & ~(k4GiB - 1)) | low;
    if (value < floor) value += k4GiB;
    return value;
}

void ApplyFileInfo(FileRecord *file, const XFER_FILE_INFO &info) {
    file->infoKnown = true;
    file->expected = info.expected;
    file->expectedKnown = info.expectedKnown != FALSE;
    file->resumedFrom = info.resumedFrom;
    if (info.received > file->bytes) file->bytes = info.received;
}

uint64_t ReceivedThisRun(const FileRecord &file) {
    return file.bytes > file.resumedFrom ? file.bytes - file.resumedFrom : 0;
}

bool ExpectedSize(const FileRecord &file, uint64_t *size) {
    if (file.infoKnown) {
        // Past it, the size was a listing's, older than the file.
        if (!file.expectedKnown || file.bytes > file.expected) return false;
        *size = file.expected;
        return true;
    }
    if (file.bytes <= file.announced) {
        *size = file.announced;
        return true;
    }
    if (file.bytes < k4GiB) return false;
    *size = WidenLow32(file.bytes, file.announced);
    return true;
}

std::string HumanBytes(uint64_t bytes) {
    static const char *const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
        return text;
    }
    double value = static_cast<double>(bytes);
    int unit = 0;
    // 1023.96 KiB would print as "1024.0 KiB": such a value takes the next unit.
    while (value >= 1023.95 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string Clock(DWORD ms) {
    char text[32];
    const unsigned long seconds = ms / 1000;
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", seconds / 3600, seconds / 60 % 60, seconds % 60);
    } else {
        std::snprintf(text, sizeof text, "%lu:%02lu", seconds / 60, seconds % 60);
    }
    return text;
}

void RateMeter::Start(DWORD now, uint64_t bytes) {
    samples_.clear();
    samples_.push_back({now, bytes});
    latest_ = {now, bytes};
}

void RateMeter::Add(DWORD now, uint64_t bytes) {
    if (bytes != latest_.bytes || samples_.empty()) latest_ = {now, bytes};
    if (samples_.empty()) {
        samples_.push_back({now, bytes});
        return;
    }
    if (now - samples_.back().tick >= kSampleMs) samples_.push_back({now, bytes});
    // The oldest sample kept is the last one at or before the window's start.
    while (samples_.size() >= 2 && now - samples_[1].tick >= kWindowMs) samples_.pop_front();
}

bool RateMeter::PerSecond(DWORD now, uint64_t *rate) const {
    if (samples_.empty()) return false;
    // Nothing has come for a whole window.
    if (now - latest_.tick >= kWindowMs) {
        *rate = 0;
        return true;
    }
    // Past the window, the base is the newest sample that is old enough: a
    // stall shows as a falling rate even when no sample has come since.
    const Sample *base = &samples_.front();
    for (const Sample &sample : samples_) {
        if (now - sample.tick < kWindowMs) break;
        base = &sample;
    }
    const DWORD span = now - base->tick;
    if (span < kMinRateSpanMs) return false;
    *rate = (latest_.bytes - base->bytes) * 1000 / span;
    return true;
}

int ConsoleColumns(DWORD stdHandle) {
    if (!IsConsole(stdHandle)) return 0;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(stdHandle), &info)) return 0;
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    return width > 0 ? width : 0;
}

std::vector<std::string> WrapWords(const std::string &text, int columns, const std::string &indent) {
    const size_t lead = std::min(text.find_first_not_of(' '), text.size());
    if (columns <= 0) return {text};
    // Shorter than the width: a full line would wrap the cursor, and the
    // line break after it would leave an empty line.
    const size_t limit = static_cast<size_t>(std::max(columns - 1, static_cast<int>(indent.size()) + 1));
    std::vector<std::string> lines;
    std::string line = text.substr(0, lead);
    bool empty = true; // no word on line yet
    size_t start = lead;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty()) continue;
        if (!empty && line.size() + 1 + word.size() > limit) {
            lines.push_back(line);
            line = indent;
            empty = true;
        }
        // A word wider than a whole line (a long path) is cut where the line
        // ends, between characters of the code page.
        while (line.size() + (empty ? 0 : 1) + word.size() > limit) {
            if (!empty) line += ' ';
            const size_t room = limit - line.size();
            const char *begin = word.c_str();
            const char *cut = begin;
            for (const char *next = CharNextA(cut); next != cut && static_cast<size_t>(next - begin) <= room;
                 next = CharNextA(next))
                cut = next;
            if (cut == begin) cut = CharNextA(begin);
            line.append(begin, cut);
            lines.push_back(line);
            word.erase(0, static_cast<size_t>(cut - begin));
            line = indent;
            empty = true;
        }
        if (word.empty()) continue;
        if (!empty) line += ' ';
        line += word;
        empty = false;
    }
    if (!empty || lines.empty()) lines.push_back(line);
    return lines;
}

bool IsConsole(DWORD stdHandle) {
    HANDLE handle = GetStdHandle(stdHandle);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

Display::Display(bool terminal, bool sizeKnown, const std::vector<FileRecord> &files, Verbosity verbosity)
    : terminal_(terminal && verbosity != Verbosity::Quiet), sizeKnown_(sizeKnown), verbosity_(verbosity),
      nameWidth_(kMinNameWidth), lineWidth_(kDefaultLineWidth) {
    for (const FileRecord &file : files) nameWidth_ = std::max(nameWidth_, static_cast<int>(file.name.size()));
    nameWidth_ = std::min(nameWidth_, kMaxNameWidth);
    if (terminal_) lineWidth_ = ConsoleWidth();
}

void Display::Started(const FileRecord &file, DWORD now) {
    if (verbosity_ == Verbosity::Quiet) return;
    if (!terminal_) {
        // Known from the file info, or in FTP mode from the announced size.
        const bool known = file.infoKnown ? file.expectedKnown : sizeKnown_;
        const uint64_t size = file.infoKnown ? file.expected : file.announced;
        if (known) {
            std::printf("start    %s  (%llu bytes)\n", file.name.c_str(), static_cast<unsigned long long>(size));
        } else {
            std::printf("start    %s\n", file.name.c_str());
        }
        std::fflush(stdout);
        return;
    }
    if (active_ != nullptr && active_ != &file) std::fputc('\n', stdout);
    active_ = &file;
    meter_.Start(now, file.bytes);
    lastLength_ = 0;
    Draw(file, now, "");
}

void Display::Progress(const FileRecord &file, DWORD now) {
    if (!terminal_ || active_ != &file) return;
    meter_.Add(now, file.bytes);
    if (now - lastDraw_ < kRedrawMs) return;
    Draw(file, now, "");
}

void Display::Tick(DWORD now) {
    if (!terminal_ || active_ == nullptr || active_->outcome != Outcome::Receiving) return;
    meter_.Add(now, active_->bytes);
    if (now - lastDraw_ < kRedrawMs) return;
    Draw(*active_, now, "");
}

void Display::Finished(const FileRecord &file, DWORD now) {
    const bool arrived = file.outcome == Outcome::Arrived;
    const bool unchanged = file.outcome == Outcome::Unchanged;
    const std::string failure = unchanged ? std::string("unchanged") : "failed: " + CodeLabel(file.code);
    if (verbosity_ == Verbosity::Quiet && (arrived || unchanged)) return;
    if (!terminal_) {
        if (unchanged) {
            std::printf("unchanged %s\n", file.name.c_str());
        } else if (arrived) {
            std::printf("%s\n", ArrivedLine(file, now).c_str());
        } else {
            std::printf("failed   %s  %s\n", file.name.c_str(), CodeLabel(file.code).c_str());
        }
        std::fflush(stdout);
        return;
    }
    if (active_ == &file) {
        // The code itself follows in the summary: here it would not fit.
        Draw(file, now, arrived ? "  done" : "  failed");
        std::fputc('\n', stdout);
        std::fflush(stdout);
        active_ = nullptr;
        return;
    }
    // Failed before its local file was made, or left unchanged: no bar was ever drawn.
    if (active_ != nullptr) std::fputc('\n', stdout);
    active_ = nullptr;
    std::printf("%s  %s\n", Fit(file.name, nameWidth_).c_str(), failure.c_str());
    std::fflush(stdout);
}

void Display::Note(const char *text) {
    // On a terminal broken between words at its width; in a log one line.
    const std::vector<std::string> lines = WrapWords(text, terminal_ ? lineWidth_ : 0);
    if (terminal_ && active_ != nullptr) {
        ClearLine();
        for (const std::string &line : lines) std::printf("%s\n", line.c_str());
        lastLength_ = 0;
        Draw(*active_, GetTickCount(), "");
        return;
    }
    for (const std::string &line : lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void Display::ClearLine() {
    std::printf("\r%s\r", std::string(lastLength_, ' ').c_str());
}

std::string ProgressLine(const FileRecord &file, DWORD now, const RateMeter &meter, const LineStyle &style,
                         const char *suffix) {
    const DWORD ms = Elapsed(file, now);
    const bool receiving = file.outcome == Outcome::Receiving;
    uint64_t expected = 0;
    // The file info says for itself whether the size is the file's; without
    // it only FTP mode announces the real size.
    const bool known = (file.infoKnown || style.sizeKnown) && ExpectedSize(file, &expected);
    unsigned percent = 100;
    if (known && expected != 0) percent = static_cast<unsigned>(std::min(100.0, file.bytes * 100.0 / expected));

    // While the file arrives, the rate of the last seconds; once it has
    // ended, the mean of what this run received.
    uint64_t rate = MeanRate(ReceivedThisRun(file), ms);
    bool rateKnown = ms != 0;
    if (receiving) rateKnown = meter.PerSecond(now, &rate);

    std::string tail = suffix;
    if (receiving && known) {
        tail = "  ETA ";
        // Beyond 99 hours the figure says nothing a dash does not.
        const uint64_t left = expected - file.bytes;
        if (rateKnown && rate > 0 && left / rate < 99 * 3600) {
            tail += Clock(static_cast<DWORD>(left * 1000 / rate));
        } else {
            tail += "-:--";
        }
    }

    char head[16];
    std::snprintf(head, sizeof head, "%3u%%  ", percent);
    auto right = [&](bool withTotal, bool withClock, bool padded, bool withRate) {
        std::string text = known ? head : "";
        text += padded ? Pad(HumanBytes(file.bytes), 10) : HumanBytes(file.bytes);
        if (known && withTotal) text += " / " + HumanBytes(expected);
        if (withRate) {
            const std::string rateText = rateKnown ? Rate(rate) : "-";
            text += "  " + (padded ? Pad(rateText, 12) : rateText);
        }
        if (withClock) text += "  " + Clock(ms);
        return text;
    };

    // One character short of the width: a full line would wrap the cursor.
    // What gives way when room is short, in turn: the bar, the name's
    // length, the elapsed time, the padding, the expected size, the rate,
    // the rest of the name; then the time left. The name, the percentage,
    // the bytes so far and the word a file ends with stay. The same room is kept for the time left as for "  failed"
    // that takes its place, so the figures stay put when the file ends.
    struct Layout {
        int name;
        bool total, clock, padded, rate;
    };
    const int shortName = std::min(style.nameWidth, kShortNameWidth);
    const int midName = std::min(style.nameWidth, 12);
    const Layout layouts[] = {
        {style.nameWidth, true, true, true, true}, {shortName, true, true, true, true},
        {shortName, true, false, true, true},      {shortName, true, false, false, true},
        {midName, false, false, false, true},      {midName, true, false, false, false},
        {midName, false, false, false, false},     {kMinNameWidth, false, false, false, false},
    };
    const int limit = style.lineWidth - 1;
    const int tailRoom = std::max(static_cast<int>(tail.size()), known ? kEtaRoom : kDoneRoom);
    std::string line;
    for (size_t i = 0; i < sizeof layouts / sizeof layouts[0]; ++i) {
        const Layout &layout = layouts[i];
        const std::string left = Fit(file.name, layout.name) + "  ";
        const std::string figures = right(layout.total, layout.clock, layout.padded, layout.rate);
        const int used = static_cast<int>(left.size() + figures.size()) + tailRoom;
        line = left;
        const int barRoom = limit - used - 3;
        if (i == 0 && known && barRoom >= kMinBarCells) {
            const int width = std::min(barRoom, kBarCells);
            const int cells = static_cast<int>(percent * static_cast<unsigned>(width) / 100);
            line += "[" + std::string(static_cast<size_t>(cells), '#') +
                    std::string(static_cast<size_t>(width - cells), '-') + "] ";
        }
        line += figures;
        if (used <= limit) break;
    }
    // Still too long: the time left goes; the word a file ended with is kept
    // whole, the figures before it cut instead.
    if (line.size() + tail.size() > static_cast<size_t>(limit) && receiving) tail.clear();
    if (line.size() + tail.size() > static_cast<size_t>(limit))
        line.resize(static_cast<size_t>(limit) > tail.size() ? static_cast<size_t>(limit) - tail.size() : 0);
    line += tail;
    if (line.size() > static_cast<size_t>(limit)) line.resize(static_cast<size_t>(limit));
    return line;
}

void Display::Draw(const FileRecord &file, DWORD now, const char *suffix) {
    const std::string line = ProgressLine(file, now, meter_, {sizeKnown_, nameWidth_, lineWidth_}, suffix);
    const size_t pad = lastLength_ > line.size() ? lastLength_ - line.size() : 0;
    std::printf("\r%s%s", line.c_str(), std::string(pad, ' ').c_str());
    std::fflush(stdout);
    lastLength_ = line.size();
    lastDraw_ = now;
}

void Display::Summary(const std::vector<FileRecord> &files, const std::string &directory) {
    if (terminal_ && active_ != nullptr) std::fputc('\n', stdout);
    active_ = nullptr;
    int arrivedCount = 0;
    for (const FileRecord &file : files) arrivedCount += file.outcome == Outcome::Arrived ? 1 : 0;
    const std::string counts = CountsLine(files, directory);
    if (verbosity_ == Verbosity::Quiet) {
        std::printf("%s\n", counts.c_str());
        std::fflush(stdout);
        return;
    }
    const int width = std::max(nameWidth_, 4);
    // As wide as the largest figure, so that a narrow terminal does not wrap.
    int bytesWidth = 5;
    for (const FileRecord &file : files) {
        if (file.started)
            bytesWidth = std::max(bytesWidth, std::snprintf(nullptr, 0, "%llu", static_cast<unsigned long long>(file.bytes)));
    }
    std::printf("\n%s  %*s  %9s  %s\n", Fit("file", width).c_str(), bytesWidth, "bytes", "time", "outcome");
    int arrived = 0;
    for (const FileRecord &file : files) {
        const bool started = file.started;
        char bytes[24] = "-";
        if (started) std::snprintf(bytes, sizeof bytes, "%llu", static_cast<unsigned long long>(file.bytes));
        const std::string time = started ? Seconds(file.endTick - file.startTick) : "-";
        std::string outcome;
        switch (file.outcome) {
        case Outcome::Arrived:
            outcome = "arrived";
            ++arrived;
            break;
        case Outcome::Failed:
            outcome = "failed: " + CodeLabel(file.code);
            break;
        case Outcome::Unchanged:
            outcome = "unchanged";
            break;
        case Outcome::NotFetched:
        case Outcome::Waiting:
        case Outcome::Receiving:
            outcome = "not fetched";
            break;
        }
        std::printf("%s  %*s  %9s  %s\n", Fit(file.name, width).c_str(), bytesWidth, bytes, time.c_str(),
                    outcome.c_str());
    }
    (void)arrived;
    std::printf("%s\n", counts.c_str());
    std::printf("%s\n", TotalLine(files).c_str());
    std::fflush(stdout);
}

std::string CountsLine(const std::vector<FileRecord> &files, const std::string &directory) {
    int arrived = 0, unchanged = 0, failed = 0;
    for (const FileRecord &file : files) {
        arrived += file.outcome == Outcome::Arrived ? 1 : 0;
        unchanged += file.outcome == Outcome::Unchanged ? 1 : 0;
        failed += file.outcome == Outcome::Failed ? 1 : 0;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%d of %u file%s arrived in ", arrived, static_cast<unsigned>(files.size()),
                  files.size() == 1 ? "" : "s");
    std::string line = text + directory;
    // Said once the run has met either: the line stays as it was otherwise.
    if (unchanged != 0 || failed != 0)
        line += "; " + std::to_string(unchanged) + " unchanged, " + std::to_string(failed) + " failed";
    return line;
}

std::string ArrivedLine(const FileRecord &file, DWORD now) {
    const DWORD ms = Elapsed(file, now);
    std::string line = "arrived  " + file.name + "  " + std::to_string(file.bytes) + " bytes in " + Seconds(ms) +
                       " (" + Rate(MeanRate(ReceivedThisRun(file), ms)) + ")";
    if (file.resumedFrom != 0) line += ", gone on from " + Bytes(file.resumedFrom) + " kept before";
    return line;
}

std::string TotalLine(const std::vector<FileRecord> &files) {
    uint64_t total = 0;
    uint64_t kept = 0;
    bool anyStarted = false;
    DWORD first = 0;
    DWORD last = 0;
    for (const FileRecord &file : files) {
        if (file.outcome == Outcome::Arrived) {
            total += file.bytes;
            kept += file.bytes - ReceivedThisRun(file);
        }
        if (!file.started) continue;
        // Ticks wrap: the earliest start and the latest end are found by
        // their distance from the first file's start.
        if (!anyStarted) {
            first = file.startTick;
            last = file.endTick;
            anyStarted = true;
        }
        if (static_cast<LONG>(file.startTick - first) < 0) first = file.startTick;
        if (static_cast<LONG>(file.endTick - last) > 0) last = file.endTick;
    }
    // From the first file's start to the last one's end: the time data was
    // being fetched, the gaps between files included.
    const DWORD ms = anyStarted ? last - first : 0;
    char text[160];
    std::snprintf(text, sizeof text, "total    %llu bytes (%s) in %s, mean %s", static_cast<unsigned long long>(total),
                  HumanBytes(total).c_str(), Seconds(ms).c_str(), Rate(MeanRate(total - kept, ms)).c_str());
    std::string line = text;
    // The mean counts what came now, not what an earlier run had kept.
    if (kept != 0) line += " of the " + std::to_string(total - kept) + " bytes this run received";
    return line;
}

} // namespace xferget
