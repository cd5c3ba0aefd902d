// tests/torture/misbehave.py for integration tests: an FTP (or HTTP) server
// on 127.0.0.1 that misbehaves in one chosen way and logs every command it
// gets. Started and stopped through a state folder, as TestServer does.
#pragma once

#include <string>

namespace xfer::test {

class FaultServer {
public:
    // fault: one of misbehave.py's (see its header); cutAfter: bytes of a
    // file sent before a cut or reset, or -1 for half of the file.
    FaultServer(const std::string &fault, const std::string &rootUnix, long cutAfter = -1);
    ~FaultServer();
    FaultServer(const FaultServer &) = delete;
    FaultServer &operator=(const FaultServer &) = delete;

    bool ok() const { return port_ != 0; }
    unsigned short port() const { return port_; }
    const std::string &error() const { return error_; }
    // "< COMMAND" for each command received, "> reply" for each reply.
    std::string Log() const;
    void Stop();

    // The user and password it accepts.
    static constexpr const char *kUser = "tester";
    static constexpr const char *kPassword = "secret";

private:
    std::string stateWin_;
    std::string error_;
    unsigned short port_ = 0;
    bool running_ = false;
};

} // namespace xfer::test
