/*
 * Runs misbehave.py as a Unix process and follows it through files in a state folder. The
 * constructor empties that folder, launches the script and polls the port file until it holds a
 * number; Stop reads the pid file and leaves the shutdown to EndUnixServer. A non-zero port is
 * what marks the server as usable.
 */
#include "support/fault_server.h"

#include <windows.h>

#include <cstdlib>

#include "support/test_files.h"
#include "support/test_server.h"

namespace xfer::test {

namespace {

constexpr DWORD kStartTimeoutMs = 10000;

} // namespace

FaultServer::FaultServer(const std::string &fault, const std::string &rootUnix, long cutAfter) {
    static int count = 0;
    // Process id and running count keep state folders apart, between test programs and within one:
    // the second server of process 312 gets fault-312-2.
    const std::string stateUnix = std::string(XFER_BINARY_DIR) + "/test-tmp/servers/fault-" +
                                  std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count);
    stateWin_ = WindowsPath(stateUnix);
    RemoveTree(stateWin_);
    MakeDirectories(stateWin_);
    std::string command = "/usr/bin/python3 -I " +
                          QuoteArgument(std::string(XFER_SOURCE_DIR) + "/tests/torture/misbehave.py") + " " +
                          QuoteArgument(fault) + " --dir " + QuoteArgument(stateUnix) + " --root " +
                          QuoteArgument(rootUnix) + " --lifetime 600";
    if (cutAfter >= 0) command += " --cut-after " + std::to_string(cutAfter);
    if (!StartUnixProcess(command)) {
        error_ = "cannot start " + command;
        return;
    }
    running_ = true;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kStartTimeoutMs) {
        std::string text;
        // The file may be seen before its number is in it; empty text or a 0 means another round.
        if (ReadBytes(stateWin_ + "\\port", text) && !text.empty()) {
            port_ = static_cast<unsigned short>(std::atoi(text.c_str()));
            if (port_ != 0) return;
        }
        if (FileExists(stateWin_ + "\\exited")) break;
        Sleep(10);
    }
    // The log has to be read before Stop, which may delete the folder it lies in.
    error_ = "misbehave.py " + fault + " did not come up; its log:\n" + Log();
    Stop();
}

FaultServer::~FaultServer() { Stop(); }

std::string FaultServer::Log() const {
    std::string text;
    ReadBytes(stateWin_ + "\\log", text);
    return text;
}

void FaultServer::Stop() {
    if (!running_) return;
    running_ = false;
    std::string pid;
    ReadBytes(stateWin_ + "\\pid", pid);
    port_ = 0;
    if (EndUnixServer(stateWin_, static_cast<unsigned>(std::atoi(pid.c_str())))) RemoveTree(stateWin_);
}

} // namespace xfer::test
