// Helpers shared by the bench programs: a clock, memory figures, argument
// and list reading, a message-only window, and the one result line each
// program prints for the driver.
#pragma once

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

inline double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct Memory {
    double currentMb = 0;
    double peakMb = 0;
};

inline Memory ReadMemory() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    Memory m;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        m.currentMb = static_cast<double>(counters.WorkingSetSize) / (1024.0 * 1024.0);
        m.peakMb = static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
    }
    return m;
}

// Prints the failure as the driver expects it and ends the program.
[[noreturn]] inline void Fail(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    for (char *c = text; *c != '\0'; ++c) {
        if (*c == '\n' || *c == '\r') *c = ' ';
    }
    std::printf("RESULT ok=0 error=%s\n", text);
    std::fflush(stdout);
    std::exit(1);
}

// Remote names, one a line; blank lines are skipped.
inline std::vector<std::string> ReadList(const char *path) {
    std::vector<std::string> names;
    FILE *f = std::fopen(path, "r");
    if (f == nullptr) Fail("cannot read the list %s", path);
    char line[1024];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::string name(line);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        if (!name.empty()) names.push_back(name);
    }
    std::fclose(f);
    return names;
}

// A credential handed over in the environment, never on the command line.
inline std::string Secret(const char *name) {
    const char *value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') Fail("%s is not set", name);
    return value;
}

inline std::string JoinPath(const std::string &directory, const std::string &name) {
    if (directory.empty()) return name;
    const char last = directory.back();
    return (last == '\\' || last == '/') ? directory + name : directory + "\\" + name;
}

inline HWND CreateMessageWindow(const char *className, WNDPROC procedure) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = className;
    if (!RegisterClassA(&windowClass)) Fail("RegisterClassA failed: %lu", GetLastError());
    HWND window = CreateWindowExA(0, className, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  windowClass.hInstance, nullptr);
    if (window == nullptr) Fail("CreateWindowExA failed: %lu", GetLastError());
    return window;
}

// Dispatches every waiting message of this thread; returns how many.
inline long DrainMessages() {
    long count = 0;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
        ++count;
    }
    return count;
}

// Nearest-rank percentile of sorted values (fraction 0..1).
inline double Percentile(const std::vector<double> &sorted, double fraction) {
    if (sorted.empty()) return 0;
    std::size_t rank = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size()) + 0.999999);
    if (rank < 1) rank = 1;
    if (rank > sorted.size()) rank = sorted.size();
    return sorted[rank - 1];
}

} // namespace bench
