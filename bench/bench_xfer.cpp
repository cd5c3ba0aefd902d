// bench_xfer: the bench host for xfer.dll. It behaves as a normal host does:
// the DLL loaded from this program's folder, a message-only window for the
// notifications, every call from this one thread, and XferWaitAll keeping
// the messages flowing.
//
//   bench_xfer --mode ftp|url|http --port N --settings FILE --section NAME
//              --dir DIR [--block-size BYTES] [--max-bytes-per-second N]
//              [--timer] [--gaps FILE] [--list FILE] [--sha256 HEX] [NAME...]
//   (--sha256: one file, queued with XferAddFileEx and that digest, to
//   measure what the hashing costs)
//   bench_xfer ... --queue N --filler NAME BIG   (the queued-jobs memory run)
//
// The connection options are written to the registry before the DLL loads,
// since it reads them then, and put back as they were at exit. The tuning
// values the bench varies are removed unless given, so that a run of the
// defaults measures the defaults even after an earlier run was killed.
#include "bench_common.h"

#include "xfer.h"

#include <initializer_list>

namespace {

using bench::Fail;
using bench::Now;

struct Api {
    XferOpenFn open;
    XferAddFileFn addFile;
    XferWaitAllFn waitAll;
    XferCancelFn cancel;
    XferCloseFn close;
    XferGetStateFn getState;
    XferAddFileExFn addFileEx;
};

constexpr char kXferKey[] = XFER_INSTALL_KEY;
constexpr char kConnectionKey[] = XFER_CONNECTION_KEY;
constexpr UINT_PTR kGapTimer = 1;
constexpr UINT kGapTimerMs = 10;

// Sets the connection values for one run; Restore puts back what was there.
class ConnectionOptions {
public:
    void Open() {
        DWORD disposition = 0;
        HKEY parent = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kXferKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &parent,
                            &disposition) != ERROR_SUCCESS) {
            Fail("cannot open HKLM\\%s", kXferKey);
        }
        RegCloseKey(parent);
        createdParent_ = disposition == REG_CREATED_NEW_KEY;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kConnectionKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                            &disposition) != ERROR_SUCCESS) {
            Fail("cannot open HKLM\\%s", kConnectionKey);
        }
        createdKey_ = disposition == REG_CREATED_NEW_KEY;
    }

    void Set(const char *name, DWORD value) {
        Remember(name);
        if (RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value) !=
            ERROR_SUCCESS) {
            Fail("cannot set %s", name);
        }
    }

    // The value is absent for this run: the DLL takes its default.
    void Clear(const char *name) {
        if (!Remember(name)) return;
        if (RegDeleteValueA(key_, name) != ERROR_SUCCESS) Fail("cannot remove %s", name);
    }

    void Restore() {
        if (key_ == nullptr) return;
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->existed) {
                RegSetValueExA(key_, it->name.c_str(), 0, it->type, it->data.empty() ? nullptr : it->data.data(),
                               static_cast<DWORD>(it->data.size()));
            } else {
                RegDeleteValueA(key_, it->name.c_str());
            }
        }
        saved_.clear();
        RegCloseKey(key_);
        key_ = nullptr;
        if (createdKey_) RegDeleteKeyA(HKEY_LOCAL_MACHINE, kConnectionKey);
        if (createdParent_) RegDeleteKeyA(HKEY_LOCAL_MACHINE, kXferKey);
    }

private:
    // Keeps what the value holds now for Restore; true when it exists.
    bool Remember(const char *name) {
        Saved saved{name, false, 0, {}};
        DWORD size = 0;
        if (RegQueryValueExA(key_, name, nullptr, &saved.type, nullptr, &size) == ERROR_SUCCESS) {
            saved.data.resize(size);
            saved.existed = RegQueryValueExA(key_, name, nullptr, &saved.type,
                                             size != 0 ? saved.data.data() : nullptr, &size) == ERROR_SUCCESS;
        }
        saved_.push_back(saved);
        return saved.existed;
    }

    struct Saved {
        std::string name;
        bool existed;
        DWORD type;
        std::vector<BYTE> data;
    };
    HKEY key_ = nullptr;
    bool createdKey_ = false;
    bool createdParent_ = false;
    std::vector<Saved> saved_;
};

ConnectionOptions g_options;

struct Counts {
    long progress = 0;
    long progressBackwards = 0; // totals that did not grow
    long progressUntagged = 0;  // tags the host never queued
    long started = 0;
    long done = 0;
    long failed = 0;
    int firstFailure = 0;
    long opened = 0;
};

Counts g_counts;
bool g_insideWait = false;
// The last progress total of each tag (index: tag), -1 before the first.
std::vector<long long> g_lastTotal;
double g_lastTick = 0;
std::vector<double> g_gaps; // milliseconds

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case XFER_MSG_FILE_PROGRESS: {
        ++g_counts.progress;
        const int tag = static_cast<int>(wParam);
        // lParam carries the low 32 bits of the total.
        const long long total = static_cast<long long>(static_cast<DWORD>(lParam));
        if (tag <= 0 || static_cast<std::size_t>(tag) >= g_lastTotal.size()) {
            ++g_counts.progressUntagged;
        } else {
            if (total <= g_lastTotal[tag]) ++g_counts.progressBackwards;
            g_lastTotal[tag] = total;
        }
        return 0;
    }
    case XFER_MSG_FILE_STARTED:
        ++g_counts.started;
        return 0;
    case XFER_MSG_FILE_DONE:
        ++g_counts.done;
        return 0;
    case XFER_MSG_FILE_FAILED:
        ++g_counts.failed;
        if (g_counts.firstFailure == 0) g_counts.firstFailure = static_cast<int>(wParam);
        return 0;
    case XFER_MSG_OPENED:
        ++g_counts.opened;
        return 0;
    case WM_TIMER:
        if (wParam == kGapTimer && g_insideWait) {
            const double now = Now();
            g_gaps.push_back((now - g_lastTick) * 1000.0);
            g_lastTick = now;
        }
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

template <typename Fn> Fn Entry(HMODULE dll, const char *name) {
    auto address = GetProcAddress(dll, name);
    if (address == nullptr) Fail("xfer.dll exports no %s", name);
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(address));
}

Api LoadXfer() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) Fail("GetModuleFileNameA failed");
    char *slash = std::strrchr(path, '\\');
    if (slash == nullptr) Fail("no folder in %s", path);
    std::strcpy(slash + 1, "xfer.dll");
    HMODULE dll = LoadLibraryA(path);
    if (dll == nullptr) Fail("cannot load %s: %lu", path, GetLastError());
    return Api{Entry<XferOpenFn>(dll, "XferOpen"),       Entry<XferAddFileFn>(dll, "XferAddFile"),
               Entry<XferWaitAllFn>(dll, "XferWaitAll"), Entry<XferCancelFn>(dll, "XferCancel"),
               Entry<XferCloseFn>(dll, "XferClose"),     Entry<XferGetStateFn>(dll, "XferGetState"),
               Entry<XferAddFileExFn>(dll, "XferAddFileEx")};
}

struct Options {
    std::string mode;
    DWORD port = 0;
    std::string settings;
    std::string section;
    std::string directory;
    DWORD blockSize = 0; // 0: the DLL's default
    DWORD maxBytesPerSecond = 0; // 0: no cap
    bool timer = false;
    std::string gapsFile;
    long queue = 0;
    std::string filler;
    std::vector<std::string> names;
    bool hashed = false;
    BYTE sha256[32] = {};
};

// 64 hex digits into the digest; false for anything else.
bool ParseDigest(const std::string &hex, BYTE *out) {
    if (hex.size() != 64) return false;
    for (size_t i = 0; i < 64; ++i) {
        const char c = hex[i];
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) return false;
        out[i / 2] = static_cast<BYTE>(i % 2 == 0 ? v << 4 : out[i / 2] | v);
    }
    return true;
}

Options ParseOptions(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Fail("%s needs a value", arg.c_str());
            return argv[++i];
        };
        if (arg == "--mode") o.mode = value();
        else if (arg == "--port") o.port = static_cast<DWORD>(std::strtoul(value().c_str(), nullptr, 10));
        else if (arg == "--settings") o.settings = value();
        else if (arg == "--section") o.section = value();
        else if (arg == "--dir") o.directory = value();
        else if (arg == "--block-size") o.blockSize = static_cast<DWORD>(std::strtoul(value().c_str(), nullptr, 10));
        else if (arg == "--max-bytes-per-second")
            o.maxBytesPerSecond = static_cast<DWORD>(std::strtoul(value().c_str(), nullptr, 10));
        else if (arg == "--timer") o.timer = true;
        else if (arg == "--gaps") o.gapsFile = value();
        else if (arg == "--queue") o.queue = std::strtol(value().c_str(), nullptr, 10);
        else if (arg == "--filler") o.filler = value();
        else if (arg == "--sha256") {
            if (!ParseDigest(value(), o.sha256)) Fail("--sha256 takes 64 lower-case hex digits");
            o.hashed = true;
        }
        else if (arg == "--list") {
            for (auto &name : bench::ReadList(value().c_str())) o.names.push_back(name);
        } else if (arg.rfind("--", 0) == 0) Fail("unknown option %s", arg.c_str());
        else o.names.push_back(arg);
    }
    if (o.mode != "ftp" && o.mode != "url" && o.mode != "http") Fail("--mode must be ftp, url or http");
    if (o.settings.empty() || o.section.empty() || o.directory.empty()) Fail("--settings, --section, --dir needed");
    if (o.names.empty()) Fail("no file names");
    if (o.queue > 0 && (o.filler.empty() || o.names.size() != 1)) Fail("--queue needs --filler and one name");
    if (o.hashed && o.names.size() != 1) Fail("--sha256 needs one name");
    return o;
}

void WriteConnectionOptions(const Options &o) {
    g_options.Open();
    g_options.Set(XFER_VALUE_ACCESS_TYPE, 1); // direct
    g_options.Set(XFER_VALUE_HTTP_TLS, 0);
    g_options.Set(XFER_VALUE_PASSIVE_FTP, 1);
    g_options.Set(XFER_VALUE_HTTP_MODE, o.mode == "http" ? 1 : 0);
    g_options.Set(XFER_VALUE_FTP_MODE, o.mode == "ftp" ? 1 : 0);
    if (o.mode == "ftp") g_options.Set(XFER_VALUE_FTP_PORT, o.port);
    if (o.mode == "http") g_options.Set(XFER_VALUE_HTTP_PORT, o.port);
    if (o.blockSize != 0) {
        g_options.Set(XFER_VALUE_BLOCK_SIZE, o.blockSize);
    } else {
        g_options.Clear(XFER_VALUE_BLOCK_SIZE);
    }
    g_options.Clear(XFER_VALUE_PROGRESS_INTERVAL);
    // Left by a test in the same prefix, these would change what each file
    // costs: a run measures the defaults.
    for (const char *name : {XFER_VALUE_COOKIES, XFER_VALUE_REPLACE_WHEN_DONE, XFER_VALUE_RESUME, XFER_VALUE_RETRIES,
                             XFER_VALUE_EXTRA_HEADER}) {
        g_options.Clear(name);
    }
    if (o.maxBytesPerSecond != 0) {
        g_options.Set(XFER_VALUE_MAX_BYTES_PER_SECOND, o.maxBytesPerSecond);
    } else {
        g_options.Clear(XFER_VALUE_MAX_BYTES_PER_SECOND);
    }
}

void WaitForState(const Api &api, int wanted, double seconds) {
    const double deadline = Now() + seconds;
    while (api.getState() != wanted) {
        if (Now() > deadline) Fail("the engine did not reach state %d (state %d)", wanted, api.getState());
        bench::DrainMessages();
        Sleep(1);
    }
}

// The memory run: one large file keeps the worker busy while count more
// jobs are queued behind it; then everything is cancelled.
int RunQueue(const Api &api, const Options &o, const bench::Memory &base) {
    int rc = api.addFile(o.names[0].c_str(), 1, o.directory.c_str());
    if (rc != XFER_OK) Fail("XferAddFile %s: %d", o.names[0].c_str(), rc);
    WaitForState(api, XFER_STATE_RECEIVING, 60);
    const double start = Now();
    for (long i = 0; i < o.queue; ++i) {
        rc = api.addFile(o.filler.c_str(), static_cast<int>(i + 2), o.directory.c_str());
        if (rc != XFER_OK) Fail("XferAddFile of queued job %ld: %d", i + 1, rc);
    }
    const double seconds = Now() - start;
    const int stateAfter = api.getState();
    const bench::Memory queued = bench::ReadMemory();
    api.cancel();
    api.close();
    bench::DrainMessages();
    const bench::Memory end = bench::ReadMemory();
    std::printf("RESULT ok=1 seconds=%.4f queued=%ld busy=%d base_ws_mb=%.2f ws_mb=%.2f peak_ws_mb=%.2f\n", seconds,
                o.queue, stateAfter == XFER_STATE_RECEIVING ? 1 : 0, base.currentMb, queued.currentMb, end.peakMb);
    return 0;
}

void WriteGaps(const std::string &path) {
    if (path.empty()) return;
    FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr) Fail("cannot write %s", path.c_str());
    for (double gap : g_gaps) std::fprintf(f, "%.3f\n", gap);
    std::fclose(f);
}

// Files whose last progress total is not the size of the file written.
long FinalTotalsOff(const Options &o) {
    long off = 0;
    for (std::size_t i = 0; i < o.names.size(); ++i) {
        const std::string path = bench::JoinPath(o.directory, o.names[i]);
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
            ++off;
            continue;
        }
        const long long size = static_cast<long long>(data.nFileSizeLow); // the low 32 bits, as the messages
        // An empty file may come without any progress message.
        if (g_lastTotal[i + 1] != size && !(size == 0 && g_lastTotal[i + 1] < 0)) ++off;
    }
    return off;
}

int RunFiles(HWND window, const Api &api, const Options &o, const bench::Memory &base) {
    g_lastTotal.assign(o.names.size() + 1, -1);
    if (o.timer && SetTimer(window, kGapTimer, kGapTimerMs, nullptr) == 0) Fail("SetTimer failed");
    const double start = Now();
    int tag = 1;
    for (const auto &name : o.names) {
        int rc = XFER_OK;
        if (o.hashed) {
            // The names and the folder are ASCII here.
            const std::wstring wideName(name.begin(), name.end());
            const std::wstring wideDirectory(o.directory.begin(), o.directory.end());
            XFER_FILE file = {};
            file.cbSize = sizeof file;
            file.remoteName = wideName.c_str();
            file.tag = tag++;
            file.localDirectory = wideDirectory.c_str();
            file.sha256 = o.sha256;
            rc = api.addFileEx(&file);
        } else {
            rc = api.addFile(name.c_str(), tag++, o.directory.c_str());
        }
        if (rc != XFER_OK) Fail("XferAddFile %s: %d", name.c_str(), rc);
    }
    g_lastTick = Now();
    g_insideWait = true;
    const int rc = api.waitAll();
    g_insideWait = false;
    const double seconds = Now() - start;
    // The stretch from the last timer message to the return is a gap too: a
    // timer starved until the end would otherwise not show at all.
    if (o.timer) {
        g_gaps.push_back((Now() - g_lastTick) * 1000.0);
        KillTimer(window, kGapTimer);
    }
    const long progressInWait = g_counts.progress;
    // What a host's own message loop takes afterwards: the messages still
    // queued when the wait returned.
    const double drainStart = Now();
    const long queuedAfter = bench::DrainMessages();
    const double drainSeconds = Now() - drainStart;
    const long progressAfter = g_counts.progress - progressInWait;
    const long left = static_cast<long>(o.names.size()) - g_counts.done;
    api.close();
    bench::DrainMessages();
    const bench::Memory end = bench::ReadMemory();
    if (rc != XFER_OK) Fail("XferWaitAll: %d (first failure %d)", rc, g_counts.firstFailure);
    if (left != 0 || g_counts.failed != 0) Fail("%ld files not reported done, %ld failed", left, g_counts.failed);

    std::printf("RESULT ok=1 seconds=%.4f files=%zu block_size=%lu progress=%ld progress_in_wait=%ld "
                "progress_after=%ld queued_after=%ld drain_seconds=%.3f progress_backwards=%ld "
                "progress_untagged=%ld final_total_off=%ld base_ws_mb=%.2f peak_ws_mb=%.2f",
                seconds, o.names.size(), static_cast<unsigned long>(o.blockSize), g_counts.progress, progressInWait,
                progressAfter, queuedAfter, drainSeconds, g_counts.progressBackwards, g_counts.progressUntagged,
                FinalTotalsOff(o), base.currentMb, end.peakMb);
    if (o.timer) {
        std::vector<double> sorted = g_gaps;
        std::sort(sorted.begin(), sorted.end());
        std::printf(" gaps=%zu gap_median_ms=%.1f gap_p99_ms=%.1f gap_max_ms=%.1f", sorted.size(),
                    bench::Percentile(sorted, 0.5), bench::Percentile(sorted, 0.99),
                    sorted.empty() ? 0.0 : sorted.back());
        WriteGaps(o.gapsFile);
    }
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const Options o = ParseOptions(argc, argv);
    WriteConnectionOptions(o);
    std::atexit([] { g_options.Restore(); });

    const Api api = LoadXfer();
    HWND window = bench::CreateMessageWindow("XferBenchHost", HostProc);
    const int opened = api.open(window, o.section.c_str(), 0, o.settings.c_str());
    if (opened != XFER_OK) Fail("XferOpen: %d", opened);
    WaitForState(api, XFER_STATE_IDLE, 30);
    bench::DrainMessages();
    const bench::Memory base = bench::ReadMemory();

    const int rc = o.queue > 0 ? RunQueue(api, o, base) : RunFiles(window, api, o, base);
    std::fflush(stdout);
    return rc;
}
