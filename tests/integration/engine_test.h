// What every engine test starts from: an empty folder with a served part and
// a local part, no connection options, a host window, and the real xfer.dll
// loaded only once the test has written its options and settings.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/fault_server.h"
#include "support/test_files.h"
#include "support/test_server.h"
#include "support/xfer_host.h"

namespace xfer::test {

// 20 MB: long enough under Wine that a transfer can be caught mid-flow.
constexpr size_t kLargeFileSize = 20u << 20;

// The expected notifications of one file that succeeds.
struct ExpectedFile {
    int tag;
    int startedSize;  // lParam of FILE_STARTED
    size_t size;      // bytes the progress messages must add up to
};

// The three routes to a server, as the connection options choose them: FTP
// mode (one connection per run, its port among the options), URL mode (an
// ftp:// request per file, the port in the settings' server text) and the
// second mode (an HTTP GET per file, its port among the options).
enum class Route { Ftp, Url, Second };
// "FtpMode", "UrlMode", "SecondMode": test names for a Route parameter.
std::string RouteName(const testing::TestParamInfo<Route> &info);
// The plain server a route fetches from: pyftpdlib for both FTP routes, the
// static HTTP server for the second mode.
ServerKind PlainServer(Route route);
// A server that sends half of each file and then nothing, without closing:
// one of the two, by route.
struct StallingServer {
    std::unique_ptr<FaultServer> ftp;
    std::unique_ptr<TestServer> http;
    std::string Log() const { return ftp != nullptr ? ftp->Log() : http->Log(); }
};

class EngineTest : public testing::Test {
protected:
    static constexpr const char *kSection = "site";

    TempDir dir;
    const std::string servedUnix = dir.Unix("served");
    const std::string localWin = dir.Win("local");
    const std::string settingsWin = dir.Win("xfer.ini");
    HostWindow window;
    std::unique_ptr<XferLibrary> library;

    void SetUp() override;
    void TearDown() override;

    // A file of `size` pattern bytes on the server side; its content.
    std::string Serve(const std::string &name, size_t size, unsigned seed = 1);
    std::string LocalFile(const std::string &name) const { return localWin + "\\" + name; }
    // Every name in the local folder, hidden ones too.
    std::set<std::string> LocalNames() const;

    // Writes the connection options of `route` to a server on `port` (FTP
    // passive unless told otherwise; the second mode without TLS), for the
    // next Load(). Gives the settings' server text for `host`: with ":port"
    // in URL mode, which takes the port from there.
    static std::string UseRoute(Route route, unsigned short port, const std::string &host = "127.0.0.1",
                                bool passive = true);

    // Writes the settings file and loads the DLL (which reads the options).
    void Load(const std::string &server, const std::string &user, const std::string &password);
    // Starts a stalling server for the route, writes its options and loads
    // the DLL for it.
    void LoadStallingServer(Route route, StallingServer &server);
    // UseRoute for 127.0.0.1, then Load() with that server text followed by
    // `path` (the second mode's path on the server).
    void LoadRoute(Route route, unsigned short port, const std::string &user, const std::string &password,
                   const std::string &path = "") {
        Load(UseRoute(route, port) + path, user, password);
    }

    int Open(bool synchronous) {
        return library->Open(window.hwnd(), kSection, synchronous ? 1 : 0, settingsWin.c_str());
    }
    int State() const { return library->GetState(); }
    // Pumps until the worker waits for jobs (state 7).
    bool WaitUntilIdle(DWORD timeoutMs = 10000) {
        return window.PumpUntil([&] { return State() == XFER_STATE_IDLE; }, timeoutMs);
    }
    // Opens asynchronously and waits until jobs are accepted.
    void OpenAndWaitIdle();
    // With the options already written: loads the DLL for `server` (the
    // settings' server text) as user "ann" with password "pw", opens, fetches
    // a.bin (tag 7) into the local folder; XferWaitAll's code.
    int FetchAsAnn(const std::string &server);
};

// The exact notifications of a batch in which every file succeeds: for each
// file in order FILE_STARTED(tag, startedSize), FILE_PROGRESS(tag, total)
// with strictly growing totals, the last one the size (none for an empty
// file), and FILE_DONE(0, tag); nothing else.
void ExpectBatch(const std::vector<XferMessage> &messages, const std::vector<ExpectedFile> &files);

// The three calls that wait inside the library, pumping the host's messages.
enum class Wait { Open, AddFile, WaitAll };
// "XferOpen", "XferAddFile", "XferWaitAll": test names for a Wait parameter.
std::string WaitName(const testing::TestParamInfo<Wait> &info);

// How often `what` stands in `text` (a server's log, say).
size_t Occurrences(const std::string &text, const std::string &what);

// The messages of this number, in order.
std::vector<XferMessage> Only(const std::vector<XferMessage> &messages, UINT message);
// Every message but progress ones.
std::vector<XferMessage> WithoutProgress(const std::vector<XferMessage> &messages);

} // namespace xfer::test
