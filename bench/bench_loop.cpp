// bench_loop: WinINet read loops to hold the engine against.
//
//   bench_loop --mode ftp|url|http --host H --port N --dir DIR
//              (--floor | --bare) [--list FILE] [NAME...]
//
// --floor makes only the calls the engine cannot do without, laid out as the
// engine lays them out: a worker thread that per block reads 2048 bytes,
// polls a cancel event, writes, posts a progress message to the host window,
// yields and takes up to 30 of its own messages; and a host thread that
// waits for it in 55 ms slices, taking up to 30 messages after each.
// --bare is the loop a developer writes by hand: 64 KiB reads and writes on
// one thread, no messages.
//
// Per file: in FTP mode a find and an open over the run's one connection; in
// URL mode one ftp:// request; in HTTP mode a connection and a GET. The user
// and password come from XFER_BENCH_USER and XFER_BENCH_PASSWORD.
#include "bench_common.h"

#include <wininet.h>

namespace {

using bench::Fail;
using bench::Now;

constexpr UINT kProgressMessage = WM_USER + 3004;
constexpr DWORD kFloorBlock = 2048;
constexpr DWORD kBareBlock = 65536;
constexpr DWORD kSliceMs = 55;
constexpr int kPumpLimit = 30;
constexpr DWORD kFtpFlags = FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD;
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;

struct Options {
    std::string mode;
    std::string host = "127.0.0.1";
    INTERNET_PORT port = 0;
    std::string directory;
    bool floor = false;
    std::vector<std::string> names;
};

struct Run {
    Options options;
    std::string user;
    std::string password;
    HINTERNET session = nullptr;
    HINTERNET ftp = nullptr;
    HWND hostWindow = nullptr;
    HANDLE cancelEvent = nullptr;
    unsigned long long bytes = 0;
    long progressPosted = 0;
    std::string error;
};

long g_progressSeen = 0;

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kProgressMessage) {
        ++g_progressSeen;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void PumpSome() {
    Sleep(0);
    MSG msg;
    for (int i = 0; i < kPumpLimit; ++i) {
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

bool SetError(Run &run, const std::string &what) {
    char text[64];
    std::snprintf(text, sizeof text, ": %lu", GetLastError());
    run.error = what + text;
    return false;
}

// Copies the open remote file into path.
bool Copy(Run &run, HINTERNET remote, const std::string &path, int tag) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return SetError(run, "CreateFileA " + path);
    const DWORD blockSize = run.options.floor ? kFloorBlock : kBareBlock;
    std::vector<char> block(blockSize);
    DWORD total = 0;
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!InternetReadFile(remote, block.data(), blockSize, &got)) {
            ok = SetError(run, "InternetReadFile");
            break;
        }
        if (run.options.floor && WaitForSingleObject(run.cancelEvent, 0) == WAIT_OBJECT_0) {
            run.error = "cancelled";
            ok = false;
            break;
        }
        if (got == 0) break;
        DWORD written = 0;
        if (!WriteFile(file, block.data(), got, &written, nullptr) || written != got) {
            ok = SetError(run, "WriteFile");
            break;
        }
        total += written;
        if (run.options.floor) {
            if (PostMessageA(run.hostWindow, kProgressMessage, static_cast<WPARAM>(tag), static_cast<LPARAM>(total)))
                ++run.progressPosted;
            PumpSome();
        }
    }
    CloseHandle(file);
    run.bytes += total;
    return ok;
}

bool FetchOne(Run &run, const std::string &name, int tag) {
    const Options &o = run.options;
    const std::string path = bench::JoinPath(o.directory, name);
    if (o.mode == "ftp") {
        WIN32_FIND_DATAA found;
        HINTERNET search = FtpFindFirstFileA(run.ftp, name.c_str(), &found, INTERNET_FLAG_RELOAD, 0);
        if (search == nullptr) return SetError(run, "FtpFindFirstFileA " + name);
        InternetCloseHandle(search);
        HINTERNET remote = FtpOpenFileA(run.ftp, name.c_str(), GENERIC_READ, kFtpFlags, 0);
        if (remote == nullptr) return SetError(run, "FtpOpenFileA " + name);
        const bool ok = Copy(run, remote, path, tag);
        InternetCloseHandle(remote);
        return ok;
    }
    if (o.mode == "url") {
        const std::string url = "ftp://" + run.user + ":" + run.password + "@" + o.host + ":" +
                                std::to_string(o.port) + "/" + name;
        HINTERNET remote = InternetOpenUrlA(run.session, url.c_str(), nullptr, 0, kRequestFlags | INTERNET_FLAG_PASSIVE, 0);
        SecureZeroMemory(const_cast<char *>(url.data()), url.size());
        if (remote == nullptr) return SetError(run, "InternetOpenUrlA " + name);
        const bool ok = Copy(run, remote, path, tag);
        InternetCloseHandle(remote);
        return ok;
    }
    HINTERNET connection =
        InternetConnectA(run.session, o.host.c_str(), o.port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (connection == nullptr) return SetError(run, "InternetConnectA");
    const std::string object = "/" + name;
    HINTERNET request = HttpOpenRequestA(connection, "GET", object.c_str(), nullptr, nullptr, nullptr, kRequestFlags, 0);
    bool ok = request != nullptr ? true : SetError(run, "HttpOpenRequestA");
    if (ok && !HttpSendRequestA(request, nullptr, 0, nullptr, 0)) ok = SetError(run, "HttpSendRequestA");
    if (ok) {
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) ||
            status != 200) {
            run.error = "HTTP status " + std::to_string(status) + " for " + name;
            ok = false;
        }
    }
    if (ok) ok = Copy(run, request, path, tag);
    if (request != nullptr) InternetCloseHandle(request);
    InternetCloseHandle(connection);
    return ok;
}

unsigned long FetchAll(Run &run) {
    int tag = 1;
    for (const auto &name : run.options.names) {
        if (!FetchOne(run, name, tag++)) return 1;
    }
    return 0;
}

DWORD WINAPI Worker(void *parameter) { return FetchAll(*static_cast<Run *>(parameter)); }

Options ParseOptions(int argc, char **argv) {
    Options o;
    bool bare = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Fail("%s needs a value", arg.c_str());
            return argv[++i];
        };
        if (arg == "--mode") o.mode = value();
        else if (arg == "--host") o.host = value();
        else if (arg == "--port") o.port = static_cast<INTERNET_PORT>(std::strtoul(value().c_str(), nullptr, 10));
        else if (arg == "--dir") o.directory = value();
        else if (arg == "--floor") o.floor = true;
        else if (arg == "--bare") bare = true;
        else if (arg == "--list") {
            for (auto &name : bench::ReadList(value().c_str())) o.names.push_back(name);
        } else if (arg.rfind("--", 0) == 0) Fail("unknown option %s", arg.c_str());
        else o.names.push_back(arg);
    }
    if (o.mode != "ftp" && o.mode != "url" && o.mode != "http") Fail("--mode must be ftp, url or http");
    if (o.floor == bare) Fail("one of --floor and --bare");
    if (o.port == 0 || o.directory.empty() || o.names.empty()) Fail("--port, --dir and names needed");
    return o;
}

} // namespace

int main(int argc, char **argv) {
    Run run;
    run.options = ParseOptions(argc, argv);
    const Options &o = run.options;
    if (o.mode != "http") {
        run.user = bench::Secret("XFER_BENCH_USER");
        run.password = bench::Secret("XFER_BENCH_PASSWORD");
    }

    run.session = InternetOpenA("XferBench/1.0", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    if (run.session == nullptr) Fail("InternetOpenA: %lu", GetLastError());
    if (o.mode == "ftp") {
        run.ftp = InternetConnectA(run.session, o.host.c_str(), o.port, run.user.c_str(), run.password.c_str(),
                                   INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
        if (run.ftp == nullptr) Fail("InternetConnectA (FTP): %lu", GetLastError());
    }

    double seconds = 0;
    unsigned long failed = 0;
    if (o.floor) {
        run.hostWindow = bench::CreateMessageWindow("XferBenchFloor", HostProc);
        run.cancelEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (run.cancelEvent == nullptr) Fail("CreateEventA: %lu", GetLastError());
        const double start = Now();
        HANDLE thread = CreateThread(nullptr, 0, Worker, &run, 0, nullptr);
        if (thread == nullptr) Fail("CreateThread: %lu", GetLastError());
        while (WaitForSingleObject(thread, kSliceMs) == WAIT_TIMEOUT) PumpSome();
        seconds = Now() - start;
        GetExitCodeThread(thread, &failed);
        CloseHandle(thread);
        bench::DrainMessages();
    } else {
        const double start = Now();
        failed = FetchAll(run);
        seconds = Now() - start;
    }
    if (run.ftp != nullptr) InternetCloseHandle(run.ftp);
    InternetCloseHandle(run.session);
    if (failed != 0) Fail("%s", run.error.c_str());

    const bench::Memory memory = bench::ReadMemory();
    std::printf("RESULT ok=1 seconds=%.4f files=%zu bytes=%llu posted=%ld progress=%ld peak_ws_mb=%.2f\n", seconds,
                o.names.size(), run.bytes, run.progressPosted, g_progressSeen, memory.peakMb);
    std::fflush(stdout);
    return 0;
}
