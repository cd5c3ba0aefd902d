// The torture harness: a scenario runs the engine in this process against
// real local servers, once counting the platform calls it makes and then once
// for each counted call k with call k failing; every run is checked against
// the rules (bounded, documented codes, closable and openable again, nothing
// leaked, no partial file).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/transfer_engine.h"
#include "support/fault_server.h"
#include "support/test_files.h"
#include "support/test_server.h"
#include "support/xfer_host.h"
#include "torture/sys_layer.h"
#include "engine/job_queue.h"

namespace xfer::test {

// Command line: --sample=N runs every N-th k (1: all of them).
struct Options {
    long sample = 10;
    bool quick = true; // soak and load at a tenth of their counts
    bool verbose = false; // one line per run
    long only = 0;        // run just this k (after the counting run)
};
Options &TheOptions();

// --- Report -----------------------------------------------------------------

struct ScenarioRow {
    std::string name;
    long counted = 0;  // calls that can fail in the counting run
    long failed = 0;   // runs in which the chosen call really failed
    long breaks = 0;   // runs that broke a rule
    long leaks = 0;    // runs that left a handle, block or thread
    long partial = 0;  // runs that left a partial file
};
void AddRow(const ScenarioRow &row);
void AddFigure(const std::string &name, const std::string &value);
void PrintReport();

// --- Sites: a served folder, its server(s), the options and settings --------

enum class Mode { Ftp, Url, Http };
const char *ModeName(Mode mode);

constexpr const char *kSection = "site";

struct ServedFile {
    std::string name;
    std::string content;
    int tag;
};

// tests/torture/misbehave.py: a server that misbehaves in one chosen way.
using OddServer = test::FaultServer;

class Site {
public:
    // fault: "" for the real servers, else a fault of misbehave.py, which
    // then stands in for the FTP server, the HTTP server or (proxy-407) the
    // proxy. serverOptions: more of the real server's launcher options.
    Site(Mode mode, bool throughProxy, const std::string &fault = "", const std::string &serverOptions = "");
    ~Site();
    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }
    Mode mode() const { return mode_; }

    // Serves a file; its content.
    const ServedFile &Serve(const std::string &name, size_t size, int tag);
    const ServedFile *Find(const std::string &name) const;
    const ServedFile *ByTag(int tag) const;
    // The tag under which a served file is queued next.
    void Retag(const std::string &name, int tag);

    // Restarts the servers when they near the end of their lifetime.
    bool Refresh();
    const std::string &settingsPath() const { return settings_; }
    const std::string &localDir() const { return local_; }
    OddServer *odd() const { return odd_.get(); }
    std::string LocalFile(const std::string &name) const { return local_ + "\\" + name; }

    // The local folder emptied, with older files put back.
    void ResetLocal(const std::map<std::string, std::string> &older);

private:
    bool Start();

    Mode mode_;
    bool proxy_;
    bool ok_ = false;
    std::string error_;
    test::TempDir dir_;
    std::string servedUnix_;
    std::string local_;
    std::string settings_;
    std::unique_ptr<test::TestServer> server_;
    std::unique_ptr<test::TestServer> proxyServer_;
    std::string fault_;
    std::string serverOptions_;
    std::unique_ptr<OddServer> odd_;
    DWORD startedAt_ = 0;
    std::vector<ServedFile> files_;
};

// --- Runs -------------------------------------------------------------------

// What the scenario body did, for the checks.
struct Op {
    enum Kind { Open, AddFile, WaitAll } kind;
    int result;
    bool sync;
};

class Driver {
public:
    Driver(TransferEngine &engine, HostWindow &window, Site &site) : engine(engine), window(window), site(site) {}
    int Open(bool sync);
    int Add(const std::string &name, int tag);
    int WaitAll();
    // Pumps until the worker is idle or gone (bounded).
    void WaitIdle(DWORD ms = 10000);

    TransferEngine &engine;
    HostWindow &window;
    Site &site;
    std::vector<Op> ops;
    bool sync = false;
    // Through the wide entry points (XferOpenW, XferAddFileW).
    bool wide = false;
    // Through XferAddFileEx, each file with its served content's SHA-256 and
    // these flags.
    bool verified = false;
    DWORD fileFlags = 0;
};

struct Scenario {
    std::string name;
    Mode mode;
    bool sync;
    bool proxy;
    std::vector<std::pair<std::string, size_t>> files; // served: name and size
    std::map<std::string, std::string> older;          // local files there before
    std::function<void(Driver &)> body;
    // The outcome a run must have when the failed call is one the library
    // ignores (all files fetched); false when the scenario has none.
    bool cleanOutcomeKnown;
    // The open after the run is asynchronous (a server that never lets a
    // login finish cannot pass a synchronous one).
    bool reopenAsync = false;
    // Connection options set for this scenario's runs only, removed after each.
    std::vector<std::pair<std::string, DWORD>> options = {};
    // A fault of misbehave.py for the scenario's server, or "" for the real one.
    std::string fault = "";
    // Opens and queues through the wide entry points.
    bool wide = false;
    // Options set in code (XferSetOption) on each run's engine before its body.
    std::vector<std::pair<std::string, DWORD>> codeOptions = {};
    // Queues through XferAddFileEx with a digest per file and these flags.
    bool verified = false;
    DWORD fileFlags = 0;
    // More of the real server's launcher options ("--utf8-opts").
    std::string serverOptions = "";
};

struct Outcome {
    long calls = 0;
    long constructionCalls = 0; // of them, made by the engine's construction
    FailedCall failed;
    std::vector<std::string> breaks;
    bool leak = false;
    bool partial = false;
    std::vector<XferMessage> messages;
    std::vector<Op> ops;
    // XferGetFileInfo after the close, for each tag reported done: its code and answer.
    std::map<int, std::pair<int, XFER_FILE_INFO>> infos;
};

// One run; failAt 0 counts only.
Outcome RunOnce(const Scenario &scenario, Site &site, HostWindow &window, long failAt);
// The counting run and the failing runs (every sample-th k); fails the test
// on any broken rule and adds a report row.
void Torture(const Scenario &scenario);

// The fast clock of the torture runs, set again.
void RestoreClockWarp();

// Installs the layer, the hang watchdog and the crash report for the whole
// program.
void InstallHarness();
// What the watchdog and the crash report name as the current run.
void SetCurrentRun(const std::string &what);

} // namespace xfer::test
