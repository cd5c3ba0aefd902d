// bench_loop: the bare WinINet read loop to hold the engine against, as a
// developer writes it by hand: one thread, no window, no messages, one
// buffer of --block bytes for the whole run.
//
//   bench_loop --mode ftp|url|http --host H --port N --dir DIR --block BYTES
//              [--ftp-size size|list] [--url-session per-file|shared]
//              [--list FILE] [NAME...]
//
// Per file it makes the network calls the engine makes with its defaults,
// with the same flags, and nothing more (no disk check, no progress):
//   FTP mode: over the run's one passive connection, TYPE I once, then SIZE
//     of the name (--ftp-size list: a listing of the name instead, which the
//     engine does only when SIZE is refused) and the open;
//   URL mode: one ftp:// request; each file after the first in an Internet
//     session of its own, as the engine does (--url-session shared: all in
//     the one session, which holds a connection per file until it closes);
//   HTTP mode: a connection and a GET without cookies;
// then reads and writes until the data ends. The user and password come from
// XFER_BENCH_USER and XFER_BENCH_PASSWORD.
#include "bench_common.h"

#include <wininet.h>

namespace {

using bench::Fail;
using bench::Now;

constexpr DWORD kMinBlock = 512;
constexpr DWORD kMaxBlock = 1u << 20;
constexpr DWORD kFtpFlags = FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
// The engine follows redirects itself and sends no cookies by default.
constexpr DWORD kHttpFlags = kRequestFlags | INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_COOKIES;
// The engine's read time-outs, set on every open file.
constexpr DWORD kTransferTimeout = 180000;
constexpr char kAgent[] = "XferBench/1.0";

struct Options {
    std::string mode;
    std::string host = "127.0.0.1";
    INTERNET_PORT port = 0;
    std::string directory;
    DWORD block = 0;
    bool ftpList = false;       // list each name instead of asking its SIZE
    bool urlSharedSession = false;
    std::vector<std::string> names;
};

struct Run {
    Options options;
    std::string user;
    std::string password;
    HINTERNET session = nullptr;
    HINTERNET ftp = nullptr;
    bool ftpBinary = false;     // a binary transfer leaves the connection in TYPE I
    bool sessionUsed = false;   // URL mode: the first file takes the run's session
    std::vector<char> buffer;
    unsigned long long bytes = 0;
    std::string error;
};

// Call this straight after the failing call, because a later API call may replace the thread's
// last error. It returns false so that callers can record the error and leave in one statement.
// The text looks like "WriteFile: 112".
bool SetError(Run &run, const std::string &what) {
    char text[64];
    std::snprintf(text, sizeof text, ": %lu", GetLastError());
    run.error = what + text;
    return false;
}

// Copies the open remote file into path.
bool Copy(Run &run, HINTERNET remote, const std::string &path) {
    DWORD timeout = kTransferTimeout;
    InternetSetOptionExA(remote, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &timeout, sizeof timeout, 0);
    InternetSetOptionExA(remote, INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT, &timeout, sizeof timeout, 0);
    InternetSetOptionExA(remote, INTERNET_OPTION_CONTROL_SEND_TIMEOUT, &timeout, sizeof timeout, 0);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return SetError(run, "CreateFileA " + path);
    const DWORD size = static_cast<DWORD>(run.buffer.size());
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!InternetReadFile(remote, run.buffer.data(), size, &got)) {
            ok = SetError(run, "InternetReadFile");
            break;
        }
        if (got == 0) break;
        DWORD written = 0;
        if (!WriteFile(file, run.buffer.data(), got, &written, nullptr) || written != got) {
            ok = SetError(run, "WriteFile");
            break;
        }
        run.bytes += written;
    }
    CloseHandle(file);
    return ok;
}

// The expected size, as the engine learns it over the connection: SIZE in
// binary mode (TYPE I first, once per connection), or with --ftp-size list
// a listing of the name, after which the connection may be in ASCII again.
bool FtpSize(Run &run, const std::string &name) {
    if (run.options.ftpList) {
        WIN32_FIND_DATAA found;
        HINTERNET search = FtpFindFirstFileA(run.ftp, name.c_str(), &found, INTERNET_FLAG_RELOAD, 0);
        if (search == nullptr) return SetError(run, "FtpFindFirstFileA " + name);
        InternetCloseHandle(search);
        run.ftpBinary = false;
        return true;
    }
    if (!run.ftpBinary) {
        if (!FtpCommandA(run.ftp, FALSE, FTP_TRANSFER_TYPE_BINARY, "TYPE I", 0, nullptr)) {
            return SetError(run, "TYPE I");
        }
        run.ftpBinary = true;
    }
    const std::string command = "SIZE " + name;
    if (!FtpCommandA(run.ftp, FALSE, FTP_TRANSFER_TYPE_BINARY, command.c_str(), 0, nullptr)) {
        return SetError(run, command);
    }
    char reply[512];
    DWORD length = sizeof reply;
    DWORD code = 0;
    if (!InternetGetLastResponseInfoA(&code, reply, &length) || length < 4 || std::strncmp(reply, "213 ", 4) != 0) {
        run.error = "no size for " + name;
        return false;
    }
    return true;
}

// True when the last reply on this thread says the transfer failed.
bool FinalReplyFailed() {
    char reply[1024];
    DWORD length = sizeof reply;
    DWORD code = 0;
    if (!InternetGetLastResponseInfoA(&code, reply, &length) || length < 3 || length > sizeof reply) return false;
    return reply[0] == '4' || reply[0] == '5';
}

// URL mode: the Internet library keeps an ftp:// request's control
// connection until its session closes, so the engine gives each file after
// the first a session of its own; so does the loop unless told to share one.
bool RenewSession(Run &run) {
    if (run.options.urlSharedSession) return true;
    if (!run.sessionUsed) {
        run.sessionUsed = true;
        return true;
    }
    InternetCloseHandle(run.session);
    run.session = InternetOpenA(kAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    if (run.session == nullptr) return SetError(run, "InternetOpenA");
    return true;
}

bool FetchOne(Run &run, const std::string &name) {
    const Options &o = run.options;
    const std::string path = bench::JoinPath(o.directory, name);
    if (o.mode == "ftp") {
        if (!FtpSize(run, name)) return false;
        HINTERNET remote = FtpOpenFileA(run.ftp, name.c_str(), GENERIC_READ, kFtpFlags, 0);
        if (remote == nullptr) return SetError(run, "FtpOpenFileA " + name);
        run.ftpBinary = true;
        const bool ok = Copy(run, remote, path);
        InternetCloseHandle(remote);
        return ok;
    }
    if (o.mode == "url") {
        if (!RenewSession(run)) return false;
        std::string url = "ftp://" + run.user + ":" + run.password + "@" + o.host + ":" + std::to_string(o.port) +
                          "/" + name;
        HINTERNET remote =
            InternetOpenUrlA(run.session, url.c_str(), nullptr, 0, kRequestFlags | INTERNET_FLAG_PASSIVE, 0);
        SecureZeroMemory(&url[0], url.size());
        if (remote == nullptr) return SetError(run, "InternetOpenUrlA " + name);
        bool ok = Copy(run, remote, path);
        InternetCloseHandle(remote);
        // The close reads the transfer's final reply, which the engine checks.
        if (ok && FinalReplyFailed()) {
            run.error = "the server's final reply refutes " + name;
            ok = false;
        }
        return ok;
    }
    HINTERNET connection =
        InternetConnectA(run.session, o.host.c_str(), o.port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (connection == nullptr) return SetError(run, "InternetConnectA");
    const std::string object = "/" + name;
    HINTERNET request = HttpOpenRequestA(connection, "GET", object.c_str(), nullptr, nullptr, nullptr, kHttpFlags, 0);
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
    if (ok) ok = Copy(run, request, path);
    if (request != nullptr) InternetCloseHandle(request);
    InternetCloseHandle(connection);
    return ok;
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
        else if (arg == "--host") o.host = value();
        else if (arg == "--port") o.port = static_cast<INTERNET_PORT>(std::strtoul(value().c_str(), nullptr, 10));
        else if (arg == "--dir") o.directory = value();
        else if (arg == "--block") o.block = static_cast<DWORD>(std::strtoul(value().c_str(), nullptr, 10));
        else if (arg == "--ftp-size") {
            const std::string how = value();
            if (how != "size" && how != "list") Fail("--ftp-size must be size or list");
            o.ftpList = how == "list";
        } else if (arg == "--url-session") {
            const std::string how = value();
            if (how != "per-file" && how != "shared") Fail("--url-session must be per-file or shared");
            o.urlSharedSession = how == "shared";
        } else if (arg == "--list") {
            for (auto &name : bench::ReadList(value().c_str())) o.names.push_back(name);
        } else if (arg.rfind("--", 0) == 0) Fail("unknown option %s", arg.c_str());
        else o.names.push_back(arg);
    }
    if (o.mode != "ftp" && o.mode != "url" && o.mode != "http") Fail("--mode must be ftp, url or http");
    if (o.block < kMinBlock || o.block > kMaxBlock) Fail("--block must be %lu to %lu bytes", kMinBlock, kMaxBlock);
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
    run.buffer.resize(o.block);

    run.session = InternetOpenA(kAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    if (run.session == nullptr) Fail("InternetOpenA: %lu", GetLastError());
    if (o.mode == "ftp") {
        run.ftp = InternetConnectA(run.session, o.host.c_str(), o.port, run.user.c_str(), run.password.c_str(),
                                   INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
        if (run.ftp == nullptr) Fail("InternetConnectA (FTP): %lu", GetLastError());
    }
    const bench::Memory base = bench::ReadMemory();

    // Timed as the engine's host times it: first request to last file closed.
    const double start = Now();
    bool ok = true;
    for (const auto &name : o.names) {
        if (!FetchOne(run, name)) {
            ok = false;
            break;
        }
    }
    const double seconds = Now() - start;
    if (run.ftp != nullptr) InternetCloseHandle(run.ftp);
    if (run.session != nullptr) InternetCloseHandle(run.session);
    if (!ok) Fail("%s", run.error.c_str());

    const bench::Memory memory = bench::ReadMemory();
    std::printf("RESULT ok=1 seconds=%.4f files=%zu bytes=%llu block=%lu base_ws_mb=%.2f peak_ws_mb=%.2f\n", seconds,
                o.names.size(), run.bytes, static_cast<unsigned long>(o.block), base.currentMb, memory.peakMb);
    std::fflush(stdout);
    return 0;
}
