// bench_loop: the bare WinINet read loop to hold the engine against, as a
// developer writes it by hand: one thread, no window, no messages, one
// buffer of --block bytes for the whole run.
//
//   bench_loop --mode ftp|url|http --host H --port N --dir DIR --block BYTES
//              [--list FILE] [NAME...]
//
// Per file it makes the calls the engine makes: in FTP mode a listing of the
// name and an open over the run's one connection; in URL mode one ftp://
// request; in HTTP mode a connection and a GET; then reads and writes until
// the data ends. The user and password come from XFER_BENCH_USER and
// XFER_BENCH_PASSWORD.
#include "bench_common.h"

#include <wininet.h>

namespace {

using bench::Fail;
using bench::Now;

// ParseOptions holds --block to this range, both ends included, and the value then sizes the one
// buffer and each read request.
constexpr DWORD kMinBlock = 512;
constexpr DWORD kMaxBlock = 1u << 20;
constexpr DWORD kFtpFlags = FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD;
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;

// Zero or empty means "not given": ParseOptions ends the program if mode, port, directory, block
// or names is still unset, so later code doesn't check them again. Only host has a usable default.
struct Options {
    std::string mode;
    std::string host = "127.0.0.1";
    INTERNET_PORT port = 0;
    std::string directory;
    DWORD block = 0;
    std::vector<std::string> names;
};

// State shared by main, FetchOne and Copy. main opens and closes session and ftp; ftp stays null
// outside FTP mode. buffer is sized once and reused for every file, bytes adds up over all files,
// and error holds the text that main prints after a failure.
struct Run {
    Options options;
    std::string user;
    std::string password;
    HINTERNET session = nullptr;
    HINTERNET ftp = nullptr;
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
    // CREATE_ALWAYS empties a file left by an earlier run, so a shorter download has no old tail.
    // The folder must already exist.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return SetError(run, "CreateFileA " + path);
    const DWORD size = static_cast<DWORD>(run.buffer.size());
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        // A read may return fewer bytes than asked for, so only got bytes are written. With a
        // 4096-byte block, a 10000-byte file takes at least three reads with data (4096, 4096,
        // 1808) and one more that returns nothing.
        if (!InternetReadFile(remote, run.buffer.data(), size, &got)) {
            ok = SetError(run, "InternetReadFile");
            break;
        }
        // Success with zero bytes is how WinINet marks the end of the data; a failed read is
        // handled above.
        if (got == 0) break;
        DWORD written = 0;
        if (!WriteFile(file, run.buffer.data(), got, &written, nullptr) || written != got) {
            ok = SetError(run, "WriteFile");
            break;
        }
        run.bytes += written;
    }
    // Reached on success and on failure. A failed copy leaves the partial file on disk, and its
    // bytes stay in run.bytes.
    CloseHandle(file);
    return ok;
}

// The name serves as both the remote name and the local name under the directory. Each branch
// closes the handles it opened before returning, except the run-wide ftp and session handles,
// which belong to main.
bool FetchOne(Run &run, const std::string &name) {
    const Options &o = run.options;
    const std::string path = bench::JoinPath(o.directory, name);
    if (o.mode == "ftp") {
        WIN32_FIND_DATAA found;
        HINTERNET search = FtpFindFirstFileA(run.ftp, name.c_str(), &found, INTERNET_FLAG_RELOAD, 0);
        if (search == nullptr) return SetError(run, "FtpFindFirstFileA " + name);
        // Only the success of the listing matters; found is not used. The search must be closed
        // before the open, since WinINet allows one such operation at a time on an FTP connection.
        InternetCloseHandle(search);
        HINTERNET remote = FtpOpenFileA(run.ftp, name.c_str(), GENERIC_READ, kFtpFlags, 0);
        if (remote == nullptr) return SetError(run, "FtpOpenFileA " + name);
        const bool ok = Copy(run, remote, path);
        InternetCloseHandle(remote);
        return ok;
    }
    if (o.mode == "url") {
        std::string url = "ftp://" + run.user + ":" + run.password + "@" + o.host + ":" + std::to_string(o.port) +
                          "/" + name;
        HINTERNET remote =
            InternetOpenUrlA(run.session, url.c_str(), nullptr, 0, kRequestFlags | INTERNET_FLAG_PASSIVE, 0);
        // The URL holds the password, so this string is wiped as soon as the open returns, whether
        // it worked or not. The error below names only the file.
        SecureZeroMemory(&url[0], url.size());
        if (remote == nullptr) return SetError(run, "InternetOpenUrlA " + name);
        const bool ok = Copy(run, remote, path);
        InternetCloseHandle(remote);
        return ok;
    }
    // Every mode other than ftp and url ends up here, which relies on ParseOptions having refused
    // unknown modes.
    HINTERNET connection =
        InternetConnectA(run.session, o.host.c_str(), o.port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (connection == nullptr) return SetError(run, "InternetConnectA");
    const std::string object = "/" + name;
    HINTERNET request = HttpOpenRequestA(connection, "GET", object.c_str(), nullptr, nullptr, nullptr, kRequestFlags, 0);
    bool ok = request != nullptr ? true : SetError(run, "HttpOpenRequestA");
    if (ok && !HttpSendRequestA(request, nullptr, 0, nullptr, 0)) ok = SetError(run, "HttpSendRequestA");
    if (ok) {
        // HttpSendRequestA also succeeds when the server answers 404, so the status has to be
        // checked or an error page would be saved as the file. SetError doesn't fit, as such an
        // answer sets no last error. If the query itself fails, the message shows status 0.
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
        // Captures i by reference and advances it, so the loop doesn't read the value again as a
        // name.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Fail("%s needs a value", arg.c_str());
            return argv[++i];
        };
        if (arg == "--mode") o.mode = value();
        else if (arg == "--host") o.host = value();
        else if (arg == "--port") o.port = static_cast<INTERNET_PORT>(std::strtoul(value().c_str(), nullptr, 10));
        else if (arg == "--dir") o.directory = value();
        else if (arg == "--block") o.block = static_cast<DWORD>(std::strtoul(value().c_str(), nullptr, 10));
        else if (arg == "--list") {
            for (auto &name : bench::ReadList(value().c_str())) o.names.push_back(name);
        } else if (arg.rfind("--", 0) == 0) Fail("unknown option %s", arg.c_str());
        else o.names.push_back(arg);
    }
    if (o.mode != "ftp" && o.mode != "url" && o.mode != "http") Fail("--mode must be ftp, url or http");
    // strtoul gives 0 for text that is not a number, so "--block abc" is refused here, just like a
    // missing --block.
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
    // Done before the base memory reading, so the buffer counts towards the base and not as growth
    // during the transfers.
    run.buffer.resize(o.block);

    run.session = InternetOpenA("XferBench/1.0", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    if (run.session == nullptr) Fail("InternetOpenA: %lu", GetLastError());
    if (o.mode == "ftp") {
        run.ftp = InternetConnectA(run.session, o.host.c_str(), o.port, run.user.c_str(), run.password.c_str(),
                                   INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
        if (run.ftp == nullptr) Fail("InternetConnectA (FTP): %lu", GetLastError());
    }
    // Taken with the session open and, in FTP mode, the connection made. That FTP connect is also
    // outside the timing, while the connections of the url and http modes fall inside it.
    const bench::Memory base = bench::ReadMemory();

    // Timed as the engine's host times it: first request to last file closed.
    const double start = Now();
    bool ok = true;
    for (const auto &name : o.names) {
        // The first failure ends the run, so a RESULT line with ok=1 means that every name was
        // fetched.
        if (!FetchOne(run, name)) {
            ok = false;
            break;
        }
    }
    const double seconds = Now() - start;
    if (run.ftp != nullptr) InternetCloseHandle(run.ftp);
    InternetCloseHandle(run.session);
    // Fail doesn't return, so it comes after the handles are closed.
    if (!ok) Fail("%s", run.error.c_str());

    const bench::Memory memory = bench::ReadMemory();
    std::printf("RESULT ok=1 seconds=%.4f files=%zu bytes=%llu block=%lu base_ws_mb=%.2f peak_ws_mb=%.2f\n", seconds,
                o.names.size(), run.bytes, static_cast<unsigned long>(o.block), base.currentMb, memory.peakMb);
    std::fflush(stdout);
    return 0;
}
