/*
 * Starts and stops the Unix server scripts that tests talk to, runs Windows programs with their
 * output captured, and supplies loopback ports. A TestServer and its script share a state folder:
 * the script's port, pid, log and exited files are read here, and a stop file written here asks it
 * to end. The constructor returns once a port is known or the start has failed, with the reason in
 * error_. Stop passes the pid to EndUnixServer and removes the folder only if the server is gone.
 */
#include "support/test_server.h"

#include <cstdio>
#include <cstdlib>

#include "support/test_files.h"

namespace xfer::test {

namespace {

constexpr const char *kPython = "/usr/bin/python3";
constexpr DWORD kStartTimeoutMs = 10000;
constexpr DWORD kStopTimeoutMs = 5000;
constexpr int kLifetimeSeconds = 600;

// Combined with the process id, this gives each server of a run a state folder of its own.
int g_serverCount = 0;

bool WaitFor(DWORD timeoutMs, const std::string &path) {
    DWORD start = GetTickCount();
    while (!FileExists(path)) {
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms. The file is looked for before the time, so one that already exists succeeds even
        // with a timeout of 0.
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(10);
    }
    return true;
}

std::string ReadText(const std::string &path) {
    std::string text;
    ReadBytes(path, text);
    return text;
}

// Drive Z: shows the Unix root, so a process exists as long as its folder under /proc does. Pid 0
// stands for "not known" and counts as not alive.
bool ProcessAlive(unsigned pid) { return pid != 0 && FileExists("Z:\\proc\\" + std::to_string(pid)); }

struct WinsockUser {
    WinsockUser() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockUser() { WSACleanup(); }
};

SOCKET BoundSocket(unsigned short &port) {
    // Set up at the first call and kept until the program exits. Winsock counts its startups, so
    // this pair does not disturb others in the process.
    static WinsockUser winsock;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname then tells which it was. On failure
    // `port` is left as the caller set it.
    address.sin_port = 0;
    int length = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    port = ntohs(address.sin_port);
    return s;
}

} // namespace

// For the kinds that run serve.py the name is also the argument that selects the server, so a
// changed spelling changes the command line. It is part of the state folder's name and of error
// texts as well.
const char *ServerKindName(ServerKind kind) {
    switch (kind) {
    case ServerKind::Ftp: return "ftp";
    case ServerKind::Vsftpd: return "vsftpd";
    case ServerKind::Http: return "http";
    case ServerKind::Proxy: return "proxy";
    case ServerKind::OddHttp: return "oddhttp";
    case ServerKind::Https: return "https";
    }
    return "?";
}

std::string QuoteArgument(const std::string &argument) {
    // An empty argument needs the quotes too, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only in front of a quote. There each is doubled and one more
        // escapes the quote itself, so a "b becomes "a \"b"; elsewhere they are copied unchanged.
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// True means only that the process was launched. What becomes of it has to be learned in other
// ways, such as the files of a state folder or /proc.
bool StartUnixProcess(const std::string &commandLine) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessA takes a writable buffer, hence the copy.
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    // Wine hands back no usable handles for a Unix process (hProcess 0, a
    // stray hThread): close them only if they are real.
    if (process.hProcess != nullptr) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    return true;
}

int RunWindowsProgram(const std::string &commandLine, DWORD timeoutMs, std::string *output) {
    // On a failure of our own the output says which step failed and why, so
    // that a -1 in a test log can be told apart from the program's exit code.
    auto fail = [&](const char *step) {
        DWORD error = GetLastError();
        if (output != nullptr) *output = std::string("(") + step + " failed, error " + std::to_string(error) + ")";
        return -1;
    };
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return fail("CreatePipe");
    // The child should inherit only the write end, so the inheritable flag that CreatePipe gave
    // both ends is taken off this one.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // Standard input from NUL gives the child an immediate end of file instead of a wait for
    // input.
    HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process = {};
    std::string line = commandLine;
    BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    // Saved at once, because the CloseHandle calls below may change the last error that fail
    // reports.
    DWORD startError = GetLastError();
    // Our copy of the write end must go before the read loop: ReadFile reports the end of the
    // output only when no write handle is left open.
    CloseHandle(writeEnd);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!started) {
        CloseHandle(readEnd);
        SetLastError(startError);
        return fail("CreateProcessA");
    }
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(readEnd);
    // Stays -1 unless the exit code is really fetched, so a timeout gives -1 and a "(timed out)"
    // note at the end of the output.
    DWORD code = static_cast<DWORD>(-1);
    const DWORD waited = WaitForSingleObject(process.hProcess, timeoutMs);
    if (waited == WAIT_OBJECT_0) {
        if (!GetExitCodeProcess(process.hProcess, &code))
            text += "(GetExitCodeProcess failed, error " + std::to_string(GetLastError()) + ")";
    } else if (waited == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 1);
        text += "(timed out)";
    } else {
        // A handle of ours closed by someone else: worth knowing, since the
        // library runs in this process.
        text += "(WaitForSingleObject failed, error " + std::to_string(GetLastError()) + ")";
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (output != nullptr) *output = text;
    return static_cast<int>(code);
}

TestServer::TestServer(ServerKind kind, const std::string &rootUnix, const std::string &user,
                       const std::string &password, const std::string &options)
    : kind_(kind) {
    // Default credentials by kind, each replaced below by a non-empty argument. The HTTP kinds
    // have none, and an empty user or password leaves its option off the command line.
    switch (kind) {
    case ServerKind::Ftp: user_ = "tester", password_ = "secret"; break;
    case ServerKind::Vsftpd: user_ = "anonymous", password_ = "guest"; break;
    case ServerKind::Proxy: user_ = "proxyuser", password_ = "proxypass"; break;
    case ServerKind::Http:
    case ServerKind::OddHttp:
    case ServerKind::Https: break;
    }
    if (!user.empty()) user_ = user;
    if (!password.empty()) password_ = password;

    stateUnix_ = std::string(XFER_BINARY_DIR) + "/test-tmp/servers/" + ServerKindName(kind) + "-" +
                 std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++g_serverCount);
    stateWin_ = WindowsPath(stateUnix_);
    RemoveTree(stateWin_);
    MakeDirectories(stateWin_);

    // The misbehaving HTTP server and the HTTPS one are scripts of their
    // own, with no kind argument.
    const char *script = kind == ServerKind::OddHttp ? "/tests/fixtures/http_misbehave.py"
                         : kind == ServerKind::Https ? "/tests/fixtures/https_serve.py"
                                                     : "/tests/fixtures/serve.py";
    const bool ownScript = kind == ServerKind::OddHttp || kind == ServerKind::Https;
    std::string command = std::string(kPython) + " -I " + QuoteArgument(std::string(XFER_SOURCE_DIR) + script) +
                          (ownScript ? std::string() : std::string(" ") + ServerKindName(kind)) + " --dir " +
                          QuoteArgument(stateUnix_) + " --lifetime " + std::to_string(kLifetimeSeconds);
    // The proxy gets no root folder; for the others an empty one becomes ".".
    if (kind != ServerKind::Proxy) command += " --root " + QuoteArgument(rootUnix.empty() ? "." : rootUnix);
    if (!user_.empty()) command += " --user " + QuoteArgument(user_);
    if (!password_.empty()) command += " --password " + QuoteArgument(password_);
    if (!options.empty()) command += " " + options;

    if (!StartUnixProcess(command)) {
        error_ = "cannot start " + command + " (error " + std::to_string(GetLastError()) + ")";
        return;
    }
    running_ = true;
    DWORD start = GetTickCount();
    while (GetTickCount() - start < kStartTimeoutMs) {
        if (FileExists(State("port"))) {
            // A port file that does not hold its number yet reads as 0 and leads to another round.
            // The pid may still be 0 when the port is known; Stop then reads it again.
            port_ = static_cast<unsigned short>(std::atoi(ReadText(State("port")).c_str()));
            pid_ = static_cast<unsigned>(std::atoi(ReadText(State("pid")).c_str()));
            if (port_ != 0) return;
        }
        // The launcher has already ended, so waiting out the rest of the timeout would gain
        // nothing.
        if (FileExists(State("exited"))) break;
        Sleep(10);
    }
    // The log is copied before Stop, which may delete the folder it lies in.
    error_ = std::string(ServerKindName(kind)) + " server did not come up; its log:\n" + Log();
    Stop();
}

TestServer::~TestServer() { Stop(); }

std::string TestServer::State(const char *name) const { return stateWin_ + "\\" + name; }

std::string TestServer::Log() const {
    // vsftpd keeps its own log of the commands it was given.
    return ReadText(State("log")) + ReadText(State("vsftpd.log"));
}

void TestServer::Stop() {
    // Makes a second call harmless, such as the destructor's after an explicit Stop. It also
    // covers a server that was never launched.
    if (!running_) return;
    running_ = false;
    if (pid_ == 0) pid_ = static_cast<unsigned>(std::atoi(ReadText(State("pid")).c_str()));
    port_ = 0;
    // If the process could not be seen to end, its folder and log stay on disk.
    if (EndUnixServer(stateWin_, pid_)) RemoveTree(stateWin_);
}

// Asks through the stop file first and gives the launcher 5 seconds to write "exited". With a
// known pid, each signal then gets up to 5 seconds more, judged by /proc because a killed launcher
// may leave no such file. With pid 0 no signal is sent and the result is false.
bool EndUnixServer(const std::string &stateWin, unsigned pid) {
    WriteBytes(stateWin + "\\stop", "");
    bool gone = WaitFor(kStopTimeoutMs, stateWin + "\\exited");
    // A launcher that missed its stop file gets SIGTERM (it still stops its
    // server then), and SIGKILL only as the last resort: a stray one would
    // hold the test run up for its whole lifetime.
    for (const char *signal : {"-TERM", "-KILL"}) {
        if (gone || pid == 0) break;
        StartUnixProcess(std::string("/bin/kill ") + signal + " " + std::to_string(pid));
        DWORD start = GetTickCount();
        while (ProcessAlive(pid) && GetTickCount() - start < kStopTimeoutMs) Sleep(20);
        gone = !ProcessAlive(pid);
    }
    return gone;
}

// The port was free a moment ago and has no listener, which suits tests of a refused connection.
// The result is 0 if no socket could be bound.
unsigned short UnusedPort() {
    unsigned short port = 0;
    SOCKET s = BoundSocket(port);
    if (s != INVALID_SOCKET) closesocket(s);
    return port;
}

SilentListener::SilentListener() {
    socket_ = BoundSocket(port_);
    // Connections are never accepted here, yet the system completes them into the backlog of 8. A
    // client therefore connects and then hears nothing, as a test of reply timeouts needs.
    if (socket_ != INVALID_SOCKET && listen(socket_, 8) != 0) {
        closesocket(socket_);
        socket_ = INVALID_SOCKET;
        port_ = 0;
    }
}

SilentListener::~SilentListener() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
}

} // namespace xfer::test
