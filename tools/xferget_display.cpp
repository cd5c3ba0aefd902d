#include "xferget_display.h"

#include <algorithm>
#include <cstdio>

#include "xferget_codes.h"

namespace xferget {

namespace {

constexpr DWORD kRedrawMs = 100;
constexpr int kBarCells = 24;
constexpr int kMinBarCells = 8;
constexpr int kDoneRoom = 8;
constexpr int kMinNameWidth = 8;
constexpr int kMaxNameWidth = 28;
constexpr int kDefaultLineWidth = 80;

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

std::string Rate(DWORD bytes, DWORD ms) {
    if (ms == 0) return "-";
    return HumanBytes(static_cast<unsigned long long>(bytes) * 1000 / ms) + "/s";
}

std::string Clock(DWORD ms) {
    char text[24];
    const DWORD seconds = ms / 1000;
    std::snprintf(text, sizeof text, "%lu:%02lu", static_cast<unsigned long>(seconds / 60),
                  static_cast<unsigned long>(seconds % 60));
    return text;
}

std::string Seconds(DWORD ms) {
    char text[24];
    std::snprintf(text, sizeof text, "%.2f s", ms / 1000.0);
    return text;
}

int ConsoleWidth() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return kDefaultLineWidth;
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    return width >= 40 ? width : kDefaultLineWidth;
}

} // namespace

bool IsConsole(DWORD stdHandle) {
    HANDLE handle = GetStdHandle(stdHandle);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

std::string HumanBytes(unsigned long long bytes) {
    static const char *const kUnits[] = {"B", "KB", "MB", "GB"};
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%llu B", bytes);
        return text;
    }
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

Display::Display(bool terminal, bool sizeKnown, const std::vector<FileRecord> &files)
    : terminal_(terminal), sizeKnown_(sizeKnown), nameWidth_(kMinNameWidth), lineWidth_(kDefaultLineWidth) {
    for (const FileRecord &file : files) nameWidth_ = std::max(nameWidth_, static_cast<int>(file.name.size()));
    nameWidth_ = std::min(nameWidth_, kMaxNameWidth);
    if (terminal_) lineWidth_ = ConsoleWidth();
}

void Display::Started(const FileRecord &file, DWORD now) {
    if (!terminal_) {
        if (sizeKnown_) {
            std::printf("start    %s  (%lu bytes)\n", file.name.c_str(), static_cast<unsigned long>(file.expected));
        } else {
            std::printf("start    %s\n", file.name.c_str());
        }
        std::fflush(stdout);
        return;
    }
    if (active_ != nullptr && active_ != &file) std::fputc('\n', stdout);
    active_ = &file;
    lastLength_ = 0;
    Draw(file, now, "");
}

void Display::Progress(const FileRecord &file, DWORD now) {
    if (!terminal_ || active_ != &file) return;
    if (now - lastDraw_ < kRedrawMs) return;
    Draw(file, now, "");
}

void Display::Tick(DWORD now) {
    if (!terminal_ || active_ == nullptr || active_->outcome != Outcome::Receiving) return;
    if (now - lastDraw_ < kRedrawMs) return;
    Draw(*active_, now, "");
}

void Display::Finished(const FileRecord &file, DWORD now) {
    const bool arrived = file.outcome == Outcome::Arrived;
    const std::string failure = "failed: " + CodeLabel(file.code);
    if (!terminal_) {
        if (arrived) {
            std::printf("arrived  %s  %lu bytes in %s\n", file.name.c_str(), static_cast<unsigned long>(file.bytes),
                        Seconds(Elapsed(file, now)).c_str());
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
    // Failed before its local file was made: no bar was ever drawn.
    if (active_ != nullptr) std::fputc('\n', stdout);
    active_ = nullptr;
    std::printf("%s  %s\n", Fit(file.name, nameWidth_).c_str(), failure.c_str());
    std::fflush(stdout);
}

void Display::Note(const char *text) {
    if (terminal_ && active_ != nullptr) {
        ClearLine();
        std::printf("%s\n", text);
        lastLength_ = 0;
        Draw(*active_, GetTickCount(), "");
        return;
    }
    std::printf("%s\n", text);
    std::fflush(stdout);
}

void Display::ClearLine() {
    std::printf("\r%s\r", std::string(lastLength_, ' ').c_str());
}

void Display::Draw(const FileRecord &file, DWORD now, const char *suffix) {
    const DWORD ms = Elapsed(file, now);
    const std::string left = Fit(file.name, nameWidth_) + "  ";
    std::string right;
    unsigned long long percent = 0;
    if (sizeKnown_) {
        const unsigned long long expected = file.expected;
        percent = expected == 0 ? 100 : std::min<unsigned long long>(100, file.bytes * 100ull / expected);
        char head[16];
        std::snprintf(head, sizeof head, "%3llu%%", percent);
        right = std::string(head) + "  " + Pad(HumanBytes(file.bytes), 9) + " / " + HumanBytes(expected);
    } else {
        right = Pad(HumanBytes(file.bytes), 9);
    }
    right += "  " + Pad(Rate(file.bytes, ms), 11) + "  " + Clock(ms);

    // One character short of the width: a full line would wrap the cursor.
    // The bar takes what the texts leave (with room kept for "  failed", so it
    // keeps its length to the end), and goes first when room is short.
    const int room = lineWidth_ - 1 - static_cast<int>(left.size() + right.size()) - 3 - kDoneRoom;
    right += suffix;
    std::string line = left;
    if (sizeKnown_ && room >= kMinBarCells) {
        const int width = std::min(room, kBarCells);
        const int cells = static_cast<int>(percent * static_cast<unsigned>(width) / 100);
        line += "[" + std::string(static_cast<size_t>(cells), '#') + std::string(static_cast<size_t>(width - cells), '-') +
                "] ";
    }
    line += right;
    const size_t limit = static_cast<size_t>(lineWidth_ - 1);
    if (line.size() > limit) line.resize(limit);
    const size_t pad = lastLength_ > line.size() ? lastLength_ - line.size() : 0;
    std::printf("\r%s%s", line.c_str(), std::string(pad, ' ').c_str());
    std::fflush(stdout);
    lastLength_ = line.size();
    lastDraw_ = now;
}

void Display::Summary(const std::vector<FileRecord> &files, const std::string &directory) {
    if (terminal_ && active_ != nullptr) std::fputc('\n', stdout);
    active_ = nullptr;
    const int width = std::max(nameWidth_, 4);
    std::printf("\n%s  %12s  %9s  %s\n", Fit("file", width).c_str(), "bytes", "time", "outcome");
    int arrived = 0;
    for (const FileRecord &file : files) {
        const bool started = file.started;
        char bytes[24] = "-";
        if (started) std::snprintf(bytes, sizeof bytes, "%lu", static_cast<unsigned long>(file.bytes));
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
        case Outcome::NotFetched:
        case Outcome::Waiting:
        case Outcome::Receiving:
            outcome = "not fetched";
            break;
        }
        std::printf("%s  %12s  %9s  %s\n", Fit(file.name, width).c_str(), bytes, time.c_str(), outcome.c_str());
    }
    std::printf("%d of %u file%s arrived in %s\n", arrived, static_cast<unsigned>(files.size()),
                files.size() == 1 ? "" : "s", directory.c_str());
    std::fflush(stdout);
}

} // namespace xferget
