// Real servers on 127.0.0.1 for integration tests, started through
// tests/fixtures/serve.py.
//
// Under Wine a Unix process can be started but not waited for, so the
// launcher and this class talk through files in a state folder: the launcher
// writes its pid and, once listening, the port; a "stop" file ends it, and it
// writes "exited" when it has gone. A launcher also ends by itself after its
// lifetime, so a crashed test leaves nothing running.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

namespace xfer::test {

enum class ServerKind {
    Ftp,     // pyftpdlib: user() / password(), root() served
    Vsftpd,  // vsftpd: anonymous, root() served
    Http,    // static files of root(): 200 for a file, 404 otherwise
    Proxy,   // tinyproxy asking for Basic credentials user() / password()
    OddHttp, // tests/fixtures/http_misbehave.py over root(): faults chosen by the path
    Https,   // tests/fixtures/https_serve.py over root(); options name its certificate
};

const char *ServerKindName(ServerKind kind);

class TestServer {
public:
    // `rootUnix`: the folder served (ignored for a proxy). Empty user or
    // password take the kind's defaults. `options`: more of the launcher's
    // options, as command-line text (OddHttp: "--host 127.0.0.2"; Ftp and
    // Http: "--host ::1"; Https: "--cert C --key K", required).
    TestServer(ServerKind kind, const std::string &rootUnix, const std::string &user = "",
               const std::string &password = "", const std::string &options = "");
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    bool ok() const { return port_ != 0; }
    unsigned short port() const { return port_; }
    const std::string &user() const { return user_; }
    const std::string &password() const { return password_; }
    // Why the start failed, with the server's log.
    const std::string &error() const { return error_; }
    // The server's log so far; FTP servers log every command they get.
    std::string Log() const;

    // Stops the server and waits (bounded) until its process is gone.
    void Stop();

private:
    std::string State(const char *name) const;

    ServerKind kind_;
    std::string stateUnix_;
    std::string stateWin_;
    std::string user_;
    std::string password_;
    std::string error_;
    unsigned short port_ = 0;
    unsigned pid_ = 0;
    bool running_ = false;
};

// Starts a Unix program by its absolute path; false if it could not start.
// The process cannot be waited for.
bool StartUnixProcess(const std::string &commandLine);

// Ends a server started through the state folder `stateWin` ("stop", then
// "exited"), by signal if it does not answer; true once it is gone.
bool EndUnixServer(const std::string &stateWin, unsigned pid);

// Runs a Windows program and waits for it; its exit code, or -1.
int RunWindowsProgram(const std::string &commandLine, DWORD timeoutMs, std::string *output = nullptr);

// Quotes one argument for a Windows command line.
std::string QuoteArgument(const std::string &argument);

// A 127.0.0.1 port that nothing listens on (bound, then released).
unsigned short UnusedPort();

// A listening socket that completes connections but never answers: a server
// that hangs a client in its first read.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;
    unsigned short port() const { return port_; }

private:
    SOCKET socket_ = INVALID_SOCKET;
    unsigned short port_ = 0;
};

} // namespace xfer::test
