#include "torture/harness.h"

#include "platform/owned.h"
#include <cstring>

#include "support/wide_text.h"
#include "transfer/partial_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

namespace xfer::test {

namespace {

// A run that takes longer than this has hung: the program stops with the run
// named, rather than CI waiting for its own limit.
constexpr DWORD kRunBoundMs = 90000;
// The library's clock runs normally this long into a run, then fast: a
// deadline of minutes (open, watchdog) passes in about a second.
constexpr unsigned long kClockPatienceMs = 3000;
// With this factor five minutes of the library's time, 300000 ms, pass in 750 ms of real time once
// the patience is over.
constexpr unsigned long kClockFactor = 400;
// A server that stalls is given up on after this long.
constexpr unsigned long kShortTransferTimeoutMs = 3000;
// Servers live 600 s; they are renewed well before.
constexpr DWORD kServerRenewMs = 400000;

const std::set<int> kAllCodes = {0,   -8,  -9,  -12, -14, -16, -17, -18,  -75,  -76,  -78,  -80,  -82,
                                 -84, -89, -91, -92, -93, -94, -101, -102, -104, -106, -108, -110, -114};
const std::set<int> kDownloadCodes = {-17, -18, -76, -78, -80, -82, -84, -89, -91, -92, -93, -94, -101, -108, -114};
// Also decides whether the second open in RunOnce may fail when the injected failure fell into the
// engine's construction.
const std::set<int> kOpenCodes = {0, -9, -12, -14, -16, -75, -76, -101, -110};

// The first set is taken by value, and that copy is filled up and returned; the caller's sets stay
// as they are.
std::set<int> Union(std::set<int> a, const std::set<int> &b) {
    a.insert(b.begin(), b.end());
    return a;
}

// The sets are built once and handed out by reference, so asking for each recorded call costs
// nothing. An AddFile is judged by the mode stored with it, since only a synchronous call waits
// for the worker and can return its connection errors.
const std::set<int> &AllowedFor(const Op &op) {
    // Refusals, and once the run has ended on a failure, that failure.
    static const std::set<int> addAsync = Union({0, -8, -16, -18, -101, -104}, kDownloadCodes);
    // In synchronous mode the call returns the worker's outcome.
    static const std::set<int> addSync = Union(Union({0, -8, -12, -14, -16, -75, -76, -101, -104, -106}, kDownloadCodes), {});
    // The last result of whatever went before, or the watchdog's table.
    static const std::set<int> waitAll =
        Union(Union({0, -8, -12, -14, -16, -75, -76, -78, -80, -101, -104, -106, -110}, kDownloadCodes), {});
    switch (op.kind) {
    case Op::Open: return kOpenCodes;
    case Op::AddFile: return op.sync ? addSync : addAsync;
    case Op::WaitAll: return waitAll;
    }
    return kAllCodes;
}

const char *OpName(Op::Kind kind) {
    switch (kind) {
    case Op::Open: return "XferOpen";
    case Op::AddFile: return "XferAddFile";
    case Op::WaitAll: return "XferWaitAll";
    }
    return "?";
}

// The code that a failure of this call must bring to the host (in a result
// or a message), where exactly one fits; 0 when none is fixed.
int FittingCode(Call call, Mode mode) {
    switch (call) {
    case Call::beginthreadex: return XFER_E_THREAD;
    case Call::CreateEventA: return XFER_E_EVENT;
    case Call::InternetOpenA: return XFER_E_INTERNET_OPEN;
    case Call::InternetConnectA: return mode == Mode::Ftp ? XFER_E_CONNECT : XFER_E_NO_CONNECTION;
    case Call::FtpFindFirstFileA: return XFER_E_REMOTE_FILE;
    case Call::InternetOpenUrlA: return XFER_E_NO_CONNECTION; // failed with "cannot connect"
    case Call::InternetReadFile:
    case Call::InternetQueryDataAvailable: return XFER_E_READ;
    case Call::WriteFile: return XFER_E_WRITE;
    case Call::CreateFileW:
    case Call::MoveFileExW:
    case Call::SetFileAttributesW:
    case Call::SetFilePointerEx: return XFER_E_LOCAL_CREATE;
    case Call::GetDiskFreeSpaceW: return XFER_E_FREE_SPACE;
    // A file that cannot be hashed cannot be proven.
    case Call::BCryptOpenAlgorithmProvider:
    case Call::BCryptCreateHash:
    case Call::BCryptHashData:
    case Call::BCryptFinishHash: return XFER_E_CHECKSUM;
    default: return 0;
    }
}

// Failures that the library ignores: the run must end as if none happened.
// utf8Asked: a name beyond ASCII goes over FTP, so a failed command may be
// the server's refusal of UTF-8, which fails that file.
bool Ignored(Call call, Mode mode, bool utf8Asked) {
    switch (call) {
    case Call::HttpQueryInfoA: return mode != Mode::Http; // an HTTP status that cannot be read fails the file
    case Call::InternetSetOptionExA:
    case Call::CloseHandle:
    case Call::InternetCloseHandle:
    case Call::HeapFree:
    case Call::FindClose:
    case Call::RegCloseKey:
    case Call::PostMessageA:
    case Call::DeleteFileW:
    case Call::FtpCommandA: return !utf8Asked; // the size then comes from the listing
    case Call::InternetQueryOptionW: // the platform's own copy of the file then stays
    case Call::BCryptDestroyHash:
    case Call::BCryptCloseAlgorithmProvider:
    case Call::SetFileTime: // the file keeps the time of its writing
        return true;
    default:
        return false;
    }
}

bool UsesUtf8Names(const Scenario &s) {
    if (s.mode != Mode::Ftp) return false;
    for (const auto &file : s.files) {
        for (const char c : file.first) {
            if (static_cast<unsigned char>(c) >= 0x80) return true;
        }
    }
    return false;
}

std::string Code(int code) { return std::to_string(code); }

// What the watchdog and the crash filter need to know of the run in progress. The flag and the
// start time are atomic and read without the lock; the text is a string, so each access to it must
// hold the lock.
struct Watch {
    std::atomic<bool> active{false};
    std::atomic<DWORD> started{0};
    CRITICAL_SECTION lock;
    std::string current;
};

// Allocated once and never deleted, because the watchdog thread runs until the process ends and
// may still read it while static objects are being destroyed.
Watch &TheWatch() {
    static Watch *watch = [] {
        auto *w = new Watch;
        InitializeCriticalSection(&w->lock);
        return w;
    }();
    return *watch;
}

// Returns a copy made under the lock, so the caller can print it while another run's name is being
// set.
std::string CurrentRun() {
    Watch &w = TheWatch();
    EnterCriticalSection(&w.lock);
    std::string out = w.current;
    LeaveCriticalSection(&w.lock);
    return out;
}

// Looks twice a second, so a hang is reported up to about half a second after the bound.
DWORD WINAPI WatchdogThread(void *) {
    Watch &w = TheWatch();
    for (;;) {
        Sleep(500);
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to
        // 0x00000100 it gives 0x200, which is 512 ms.
        if (w.active.load() && GetTickCount() - w.started.load() > kRunBoundMs) {
            const FailedCall failed = Failure();
            std::fprintf(stderr, "\nHANG: %s did not end within %lu ms (failed call: %s%s)\n", CurrentRun().c_str(),
                         static_cast<unsigned long>(kRunBoundMs), failed.happened ? CallName(failed.call) : "none",
                         failed.happened && failed.onHostThread ? " on the host's thread" : "");
            std::fflush(stderr);
            // Ending the process directly runs no destructors, which could wait for the very
            // thread that hangs. The text is flushed first because nothing else would write it
            // out. Exit code 3 means a hang, 4 a crash.
            TerminateProcess(GetCurrentProcess(), 3);
        }
    }
}

LONG WINAPI CrashReport(EXCEPTION_POINTERS *info) {
    const FailedCall failed = Failure();
    std::fprintf(stderr, "\nCRASH: exception 0x%08lx at %p in %s (failed call: %s)\n",
                 static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                 info->ExceptionRecord->ExceptionAddress, CurrentRun().c_str(),
                 failed.happened ? CallName(failed.call) : "none");
    // Where it happened: the module of the address, this thread, and the
    // words on the stack that point into a loaded module (return addresses
    // for addr2line, most recent first).
    HMODULE module = nullptr;
    char moduleName[MAX_PATH] = "?";
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(info->ExceptionRecord->ExceptionAddress), &module)) {
        GetModuleFileNameA(module, moduleName, sizeof moduleName);
    }
    std::fprintf(stderr, "  module %s base %p, thread %lu, access %p\n", moduleName, static_cast<void *>(module),
                 GetCurrentThreadId(),
                 info->ExceptionRecord->NumberParameters > 1
                     ? reinterpret_cast<void *>(info->ExceptionRecord->ExceptionInformation[1])
                     : nullptr);
#if defined(_M_IX86) || defined(__i386__)
    const auto *stack = reinterpret_cast<const uintptr_t *>(info->ContextRecord->Esp);
    std::fprintf(stderr, "  eip %08lx esp %08lx ebp %08lx eax %08lx ecx %08lx edx %08lx\n",
                 static_cast<unsigned long>(info->ContextRecord->Eip), static_cast<unsigned long>(info->ContextRecord->Esp),
                 static_cast<unsigned long>(info->ContextRecord->Ebp), static_cast<unsigned long>(info->ContextRecord->Eax),
                 static_cast<unsigned long>(info->ContextRecord->Ecx), static_cast<unsigned long>(info->ContextRecord->Edx));
#else
    const auto *stack = reinterpret_cast<const uintptr_t *>(info->ContextRecord->Rsp);
#endif
    int shown = 0;
    for (int i = 0; i < 2048 && shown < 40; ++i) {
        MEMORY_BASIC_INFORMATION where;
        if (VirtualQuery(stack + i, &where, sizeof where) == 0 || where.State != MEM_COMMIT) break;
        HMODULE owner = nullptr;
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCSTR>(stack[i]), &owner)) {
            char name[MAX_PATH] = "?";
            GetModuleFileNameA(owner, name, sizeof name);
            const char *base = std::strrchr(name, '\\');
            std::fprintf(stderr, "  [%d] %p %s+%lx\n", i, reinterpret_cast<void *>(stack[i]), base ? base + 1 : name,
                         static_cast<unsigned long>(stack[i] - reinterpret_cast<uintptr_t>(owner)));
            ++shown;
        }
    }
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 4);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Dispatches what is waiting for this thread until nothing is left.
void Drain(HostWindow &window) { window.Pump(30); }

void CheckClosed(const TransferEngine &e, const char *when, std::vector<std::string> &breaks) {
    std::string wrong;
    if (e.Status().State() != XFER_STATE_CLOSED) wrong += " state " + std::to_string(e.Status().State());
    if (e.Handles().WorkerThread().load() != nullptr) wrong += " workerThread";
    const SessionEvents &ev = e.Events();
    const std::pair<const char *, HANDLE> events[] = {{"jobsEvent", ev.Jobs()},   {"quitEvent", ev.Quit()},
                                                      {"cancelEvent", ev.Cancel()}, {"idleEvent", ev.Idle()},
                                                      {"readyEvent", ev.Ready()}, {"finishedEvent", ev.Finished()}};
    for (const auto &[name, handle] : events) {
        if (handle != nullptr) wrong += std::string(" ") + name;
    }
    if (e.Handles().InternetSession().load() != nullptr) wrong += " internetSession";
    if (e.Handles().FtpConnection().load() != nullptr) wrong += " ftpConnection";
    if (e.Handles().HttpConnection().load() != nullptr) wrong += " httpConnection";
    if (e.Handles().RemoteFile().load() != nullptr) wrong += " remoteFile";
    if (e.Handles().LocalFile().load() != INVALID_HANDLE_VALUE) wrong += " localFile";
    if (!wrong.empty()) breaks.push_back(std::string("not closed ") + when + ":" + wrong);
}

// A static inside the function is built at first use, so rows can be added whatever the order in
// which other static objects are set up.
std::vector<ScenarioRow> &Rows() {
    static std::vector<ScenarioRow> rows;
    return rows;
}

std::vector<std::pair<std::string, std::string>> &Figures() {
    static std::vector<std::pair<std::string, std::string>> figures;
    return figures;
}

} // namespace

Options &TheOptions() {
    static Options options;
    return options;
}

void AddRow(const ScenarioRow &row) { Rows().push_back(row); }
void AddFigure(const std::string &name, const std::string &value) { Figures().emplace_back(name, value); }

// Prints the rows in the order they were added, then their sums, then the single figures. In a
// row, breaks, leaks and partial count runs, not single findings: a run with three broken rules
// adds one.
void PrintReport() {
    long counted = 0, failed = 0, breaks = 0, leaks = 0, partial = 0;
    std::printf("\nReliability report (every %ld%s k)\n", TheOptions().sample,
                TheOptions().sample == 1 ? "st" : "th");
    std::printf("%-28s %8s %8s %8s %8s %8s\n", "scenario", "counted", "failed", "breaks", "leaks", "partial");
    for (const ScenarioRow &row : Rows()) {
        std::printf("%-28s %8ld %8ld %8ld %8ld %8ld\n", row.name.c_str(), row.counted, row.failed, row.breaks, row.leaks,
                    row.partial);
        counted += row.counted, failed += row.failed, breaks += row.breaks, leaks += row.leaks, partial += row.partial;
    }
    std::printf("%-28s %8ld %8ld %8ld %8ld %8ld\n", "total", counted, failed, breaks, leaks, partial);
    for (const auto &[name, value] : Figures()) std::printf("%-40s %s\n", name.c_str(), value.c_str());
    std::fflush(stdout);
}

const char *ModeName(Mode mode) {
    switch (mode) {
    case Mode::Ftp: return "ftp";
    case Mode::Url: return "url";
    case Mode::Http: return "http";
    }
    return "?";
}

// --- Site -------------------------------------------------------------------

Site::Site(Mode mode, bool throughProxy, const std::string &fault, const std::string &serverOptions)
    : mode_(mode), proxy_(throughProxy), fault_(fault), serverOptions_(serverOptions) {
    servedUnix_ = dir_.Unix("served");
    local_ = dir_.Win("local");
    settings_ = dir_.Win("xfer.ini");
    test::MakeDirectories(test::WindowsPath(servedUnix_));
    test::MakeDirectories(local_);
    ok_ = Start();
}

// The connection options live outside the site, so they are put back here; otherwise the next test
// would start with this site's ports and proxy.
Site::~Site() { test::connection_options::Reset(); }

bool Site::Start() {
    proxyServer_.reset();
    server_.reset();
    odd_.reset();
    const bool oddProxy = fault_ == "proxy-407";
    unsigned short port = 0;
    std::string user = "tester", password = "secret";
    if (!fault_.empty()) {
        odd_ = std::make_unique<OddServer>(fault_, servedUnix_);
        if (!odd_->ok()) {
            error_ = odd_->error();
            return false;
        }
        port = oddProxy ? test::UnusedPort() : odd_->port();
    } else {
        const test::ServerKind kind = mode_ == Mode::Http ? test::ServerKind::Http : test::ServerKind::Ftp;
        server_ = std::make_unique<test::TestServer>(kind, servedUnix_, "", "", serverOptions_);
        if (!server_->ok()) {
            error_ = server_->error();
            return false;
        }
        port = server_->port();
        user = server_->user(), password = server_->password();
    }
    namespace options = test::connection_options;
    options::Reset();
    std::string server = "127.0.0.1";
    switch (mode_) {
    case Mode::Ftp:
        options::SetNumber("FtpMode", 1);
        options::SetNumber("FtpPort", port);
        options::SetNumber("PassiveFtp", 1);
        break;
    case Mode::Url:
        options::SetNumber("FtpMode", 0);
        options::SetNumber("PassiveFtp", 1);
        server += ":" + std::to_string(port);
        break;
    case Mode::Http:
        options::SetNumber("HttpMode", 1);
        options::SetNumber("HttpPort", port);
        options::SetNumber("HttpTls", 0);
        user.clear(), password.clear();
        break;
    }
    if (proxy_ || oddProxy) {
        std::string proxyUser = "proxyuser", proxyPassword = "proxypass";
        unsigned short proxyPort = oddProxy ? odd_->port() : 0;
        if (!oddProxy) {
            proxyServer_ = std::make_unique<test::TestServer>(test::ServerKind::Proxy, "");
            if (!proxyServer_->ok()) {
                error_ = proxyServer_->error();
                return false;
            }
            proxyUser = proxyServer_->user(), proxyPassword = proxyServer_->password();
            proxyPort = proxyServer_->port();
        }
        options::SetNumber("AccessType", 3);
        options::SetText("ProxyServer", "127.0.0.1:" + std::to_string(proxyPort));
        options::SetText("ProxyUser", proxyUser);
        if (!options::SetProxyPassword(proxyPassword)) {
            error_ = "cannot store the proxy password";
            return false;
        }
    }
    if (!test::WriteSettingsFile(settings_, kSection, server, user, password, &error_)) return false;
    startedAt_ = GetTickCount();
    return true;
}

// Does nothing until the servers are 400 s old. It must be called between runs, because a restart
// would cut off a transfer in progress. The served files stay on disk and in files_, so they need
// not be served again.
bool Site::Refresh() {
    if (GetTickCount() - startedAt_ < kServerRenewMs) return ok_;
    ok_ = Start();
    return ok_;
}

// The tag goes into the pattern's seed, so tag 1 uses 12 and tag 2 uses 13. That lets the content
// check notice a file stored under another file's name.
const ServedFile &Site::Serve(const std::string &name, size_t size, int tag) {
    ServedFile file{name, test::PatternBytes(size, static_cast<unsigned>(tag) + 11), tag};
    test::WriteBytes(test::WindowsPath(servedUnix_ + "/" + name), file.content);
    files_.push_back(file);
    return files_.back();
}

const ServedFile *Site::Find(const std::string &name) const {
    for (const ServedFile &f : files_) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

// Gives the first file with the tag, or null; CheckFiles treats a done tag without a file as a
// break.
const ServedFile *Site::ByTag(int tag) const {
    for (const ServedFile &f : files_) {
        if (f.tag == tag) return &f;
    }
    return nullptr;
}

// Changes only the record that maps a tag to a file. The content on disk was made from the first
// tag and stays as it was.
void Site::Retag(const std::string &name, int tag) {
    for (ServedFile &f : files_) {
        if (f.name == name) f.tag = tag;
    }
}

// Removes the whole folder, so a file left by one run cannot be blamed on the next. The older
// copies are written afterwards, as files the host already had before the transfer.
void Site::ResetLocal(const std::map<std::string, std::string> &older) {
    test::RemoveTree(local_);
    test::MakeDirectories(local_);
    for (const auto &[name, content] : older) test::WriteBytes(LocalFile(name), content);
}

// --- Driver -----------------------------------------------------------------

int Driver::Open(bool synchronous) {
    sync = synchronous;
    const int r = wide ? engine.Open(window.hwnd(), test::Wide(kSection).c_str(), synchronous ? 1 : 0,
                                     test::Wide(site.settingsPath()).c_str())
                       : engine.Open(window.hwnd(), kSection, synchronous ? 1 : 0, site.settingsPath().c_str());
    ops.push_back({Op::Open, r, sync});
    return r;
}

int Driver::Add(const std::string &name, int tag) {
    if (verified) {
        const ServedFile *served = site.Find(name);
        const std::string digest = Sha256Of(served != nullptr ? served->content : std::string());
        const std::wstring remote = test::Wide(name);
        const std::wstring directory = test::Wide(site.localDir());
        XFER_FILE file = {};
        file.cbSize = sizeof file;
        file.remoteName = remote.c_str();
        file.tag = tag;
        file.localDirectory = directory.c_str();
        file.sha256 = reinterpret_cast<const BYTE *>(digest.data());
        file.flags = fileFlags;
        const int r = engine.AddFile(&file);
        ops.push_back({Op::AddFile, r, sync});
        return r;
    }
    const int r = wide ? engine.AddFile(test::Wide(name).c_str(), tag, test::Wide(site.localDir()).c_str())
                       : engine.AddFile(name.c_str(), tag, site.localDir().c_str());
    ops.push_back({Op::AddFile, r, sync});
    return r;
}

int Driver::WaitAll() {
    const int r = engine.WaitAll();
    ops.push_back({Op::WaitAll, r, sync});
    return r;
}

void Driver::WaitIdle(DWORD ms) {
    window.PumpUntil(
        [&] {
            const int s = engine.GetState();
            return s == XFER_STATE_IDLE || s == XFER_STATE_CLOSED ||
                   WaitForSingleObject(engine.Events().Finished(), 0) == WAIT_OBJECT_0;
        },
        ms);
}

// --- One run ----------------------------------------------------------------

void SetCurrentRun(const std::string &what) {
    Watch &w = TheWatch();
    EnterCriticalSection(&w.lock);
    w.current = what;
    LeaveCriticalSection(&w.lock);
}

namespace {

// Checks only that each code is one the call or message may carry at all. Whether it fits the
// failure that was injected is decided later in RunOnce.
void CheckCodes(const Outcome &o, std::vector<std::string> &breaks) {
    for (const Op &op : o.ops) {
        if (!AllowedFor(op).count(op.result))
            breaks.push_back(std::string(OpName(op.kind)) + " returned " + Code(op.result) +
                             ", not a code it can give");
    }
    for (const XferMessage &m : o.messages) {
        const bool carriesCode = m.message == XFER_MSG_OPENED || m.message == XFER_MSG_FAILED ||
                                 m.message == XFER_MSG_FILE_FAILED;
        // XFER_MSG_OPENED may carry 0 for success, so it is left out here and only checked for
        // unknown codes below.
        if (carriesCode && (!kAllCodes.count(m.wParam) || m.wParam == 0) && m.message != XFER_MSG_OPENED)
            breaks.push_back("message " + test::Describe(m) + " carries no failure code");
        if (m.message == XFER_MSG_OPENED && !kAllCodes.count(m.wParam))
            breaks.push_back("message " + test::Describe(m) + " carries an unknown code");
    }
}

// Looks in the results and in the messages, since a failure on the worker may reach the host by
// either way.
bool Appears(const Outcome &o, int code) {
    for (const Op &op : o.ops) {
        if (op.result == code) return true;
    }
    for (const XferMessage &m : o.messages) {
        const bool carriesCode = m.message == XFER_MSG_OPENED || m.message == XFER_MSG_FAILED ||
                                 m.message == XFER_MSG_FILE_FAILED;
        if (carriesCode && m.wParam == code) return true;
    }
    return false;
}

// Whether the scenario has the worker try a failed file again.
bool Retrying(const Scenario &s) {
    for (const auto &[name, value] : s.options) {
        if (name == XFER_VALUE_RETRIES && value != 0) return true;
    }
    return false;
}

// With retries, a try that failed in a way that may heal is made again: the
// host then sees the last try's outcome (every file arrived, or a file failed
// in a way a retry could have healed), not this failure.
bool SupersededByARetry(const Scenario &s, const Outcome &o, int fitting) {
    // Only a broken read or connection counts as something a retry can heal. A failed WriteFile,
    // for example, must still show its own code even with retries on.
    auto healable = [](int code) {
        return code == XFER_E_READ || code == XFER_E_NO_CONNECTION || code == XFER_E_CONNECT;
    };
    if (!Retrying(s) || !healable(fitting)) return false;
    size_t done = 0;
    bool fileFailed = false;
    for (const XferMessage &m : o.messages) {
        if (m.message == XFER_MSG_FILE_DONE) ++done;
        // A tag of 0 marks the message that belongs to XferWaitAll and to no file, so it does not
        // prove that a last try failed.
        if (m.message == XFER_MSG_FILE_FAILED && m.lParam != 0 && healable(m.wParam)) fileFailed = true;
    }
    return done == s.files.size() || fileFailed;
}

// Per tag: STARTED, growing PROGRESS, then DONE or FAILED; never both. A
// retried file starts again (its progress anew) before its one outcome.
void CheckMessageOrder(const Outcome &o, bool retrying, std::vector<std::string> &breaks) {
    std::map<int, int> phase; // 0 none, 1 started, 2 ended
    std::map<int, DWORD> total;
    for (const XferMessage &m : o.messages) {
        switch (m.message) {
        case XFER_MSG_FILE_STARTED:
            if (phase[m.wParam] == 2 || (phase[m.wParam] == 1 && !retrying))
                breaks.push_back("second FILE_STARTED for tag " + Code(m.wParam));
            phase[m.wParam] = 1;
            total[m.wParam] = 0;
            break;
        case XFER_MSG_FILE_PROGRESS:
            if (phase[m.wParam] != 1) breaks.push_back("FILE_PROGRESS outside a transfer, tag " + Code(m.wParam));
            if (static_cast<DWORD>(m.lParam) <= total[m.wParam]) breaks.push_back("progress does not grow");
            total[m.wParam] = static_cast<DWORD>(m.lParam);
            break;
        case XFER_MSG_FILE_DONE:
        case XFER_MSG_FILE_UNCHANGED:
        case XFER_MSG_FILE_FAILED: {
            const int tag = m.lParam;
            if (m.message == XFER_MSG_FILE_FAILED && tag == 0) break; // XferWaitAll's own
            if (m.message == XFER_MSG_FILE_FAILED &&
                (m.wParam == -104 || m.wParam == -106 || m.wParam == -8 || m.wParam == -18))
                break; // refused by XferAddFile: no transfer
            if (phase[tag] == 2) breaks.push_back("second outcome for tag " + Code(tag));
            phase[tag] = 2;
            break;
        }
        default: break;
        }
    }
}

bool OptionOn(const Scenario &s, const char *name) {
    for (const auto &option : s.options) {
        if (option.first == name && option.second != 0) return true;
    }
    return false;
}

// Whether the failed call was one of those that prove a kept part the
// library's own (finding its record, reading it, opening the part, reading
// its identity): without the proof the part is left alone, even once its
// file has arrived through another temporary name.
bool ProofFailed(const Outcome &o, const std::string &dataPath, const std::string &recordPath) {
    if (!o.failed.happened) return false;
    switch (o.failed.call) {
    case Call::ReadFile:
    case Call::GetFileInformationByHandle: return true;
    case Call::CreateFileW:
    case Call::GetFileAttributesW: return o.failed.argument == dataPath || o.failed.argument == recordPath;
    default: return false;
    }
}

// Resume keeps the part of a file that did not arrive, with its record, on
// purpose: intended when both are there, the record reads, the part is the
// start of the served file and that file was not reported done (or the
// proof that the part is the library's failed). name: the part's or the
// record's.
// why: what is wrong with it otherwise.
bool KeptOnPurpose(const Scenario &s, Site &site, const Outcome &o, const std::set<int> &done,
                   const std::string &name, std::string *why) {
    if (!OptionOn(s, "Resume")) return false;
    // "NAME.xfer-part", or a numbered "NAME.xfer-D-part" (and the records).
    const bool numbered = name.size() > kLongestSuffix && name[name.size() - 7] == '-';
    const std::string target = name.substr(0, name.size() - (numbered ? kLongestSuffix : kSuffixLength));
    const ServedFile *f = site.Find(target);
    if (f == nullptr) return false;
    PartialPaths paths;
    if (!MakePartialPaths(test::Wide(site.LocalFile(target)).c_str(), numbered ? name[name.size() - 6] - '1' : 0,
                          &paths))
        return false;
    const std::string dataPath = test::Narrow(paths.data.get());
    const std::string recordPath = test::Narrow(paths.record.get());
    if (done.count(f->tag) && !ProofFailed(o, dataPath, recordPath)) return false;
    std::string data, record;
    if (!test::ReadBytes(dataPath, data) || !test::ReadBytes(recordPath, record)) {
        *why = " (the part or its record is missing)";
        return false;
    }
    PartialRecord parsed;
    if (!ParseRecord(record.data(), static_cast<int>(record.size()), &parsed) || parsed.size != f->content.size()) {
        *why = " (record \"" + record + "\")";
        return false;
    }
    if (data.empty() || data.size() >= f->content.size() || f->content.compare(0, data.size(), data) != 0) {
        *why = " (" + std::to_string(data.size()) + " bytes kept, not the start of the file)";
        return false;
    }
    return true;
}

// The tags the host was told were left as they were.
std::set<int> Unchanged(const Outcome &o) {
    std::set<int> tags;
    for (const XferMessage &m : o.messages) {
        if (m.message == XFER_MSG_FILE_UNCHANGED) tags.insert(static_cast<int>(m.lParam));
    }
    return tags;
}

void CheckFiles(const Scenario &s, Site &site, const Outcome &o, std::vector<std::string> &breaks, bool *partial) {
    std::set<int> done;
    for (const XferMessage &m : o.messages) {
        if (m.message == XFER_MSG_FILE_DONE) done.insert(m.lParam);
    }
    // A post made to fail may have dropped a progress message, the last one too.
    const bool postFailed = o.failed.happened && o.failed.call == Call::PostMessageA;
    for (int tag : done) {
        const ServedFile *f = site.ByTag(tag);
        std::string got;
        if (f == nullptr || !test::ReadBytes(site.LocalFile(f->name), got) || got != f->content)
            breaks.push_back("FILE_DONE for tag " + Code(tag) + " but the local file is missing or wrong");
        // The last progress of a file that arrived is its size (none for an empty one).
        DWORD last = 0;
        for (const XferMessage &m : o.messages) {
            if (m.message == XFER_MSG_FILE_PROGRESS && m.wParam == tag) last = static_cast<DWORD>(m.lParam);
        }
        if (f != nullptr && !postFailed && last != static_cast<DWORD>(f->content.size()))
            breaks.push_back("the last FILE_PROGRESS for tag " + Code(tag) + " is not the file's size");
        // XferGetFileInfo tells the same file in full: all of it received, the
        // announced size, known where the server gave one.
        const auto info = o.infos.find(tag);
        DWORD announced = 0;
        for (const XferMessage &m : o.messages) {
            if (m.message == XFER_MSG_FILE_STARTED && static_cast<int>(m.wParam) == tag) announced = static_cast<DWORD>(m.lParam);
        }
        // (A header query made to fail may make a length look absent: then
        // the size is the placeholder, and not known.)
        const bool known = info != o.infos.end() && info->second.second.expectedKnown != FALSE;
        if (f != nullptr && !postFailed &&
            (info == o.infos.end() || info->second.first != XFER_OK ||
             info->second.second.received != f->content.size() ||
             static_cast<DWORD>(info->second.second.expected) != announced ||
             (known && info->second.second.expected != f->content.size()) || (known && site.mode() == Mode::Url) ||
             (!known && site.mode() == Mode::Ftp))) {
            breaks.push_back("XferGetFileInfo for tag " + Code(tag) + " does not tell the file that arrived");
        }
    }
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((site.localDir() + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        if (NameEndsInReservedSuffix(test::Wide(name).c_str())) {
            std::string why;
            if (KeptOnPurpose(s, site, o, done, name, &why)) continue;
            if (o.failed.happened && o.failed.call == Call::DeleteFileW && o.failed.argument == site.LocalFile(name))
                continue;
            *partial = true;
            breaks.push_back("temporary file " + name + " left" + why);
            continue;
        }
        std::string got;
        test::ReadBytes(site.LocalFile(name), got);
        const ServedFile *f = site.Find(name);
        if (f != nullptr && got == f->content) continue;
        auto older = s.older.find(name);
        if (older != s.older.end() && got == older->second) {
            if (f != nullptr && done.count(f->tag)) breaks.push_back("older " + name + " left after FILE_DONE");
            continue;
        }
        if (f != nullptr && Unchanged(o).count(f->tag)) breaks.push_back(name + " changed after FILE_UNCHANGED");
        // A file whose deletion was the failed call stays; nothing else may.
        if (o.failed.happened && o.failed.call == Call::DeleteFileW && o.failed.argument == site.LocalFile(name))
            continue;
        *partial = true;
        breaks.push_back("partial local file " + name + " (" + std::to_string(got.size()) + " bytes)");
    } while (FindNextFileA(search, &found));
    FindClose(search);
    // Replaced only by a whole new file: an older copy never just goes (a
    // file with a digest goes through the temporary file too).
    if (OptionOn(s, "ReplaceWhenDone") || OptionOn(s, "Resume") || s.verified) {
        for (const auto &[name, content] : s.older) {
            (void)content;
            if (!test::FileExists(site.LocalFile(name))) breaks.push_back("older " + name + " lost");
        }
    }
}

} // namespace

Outcome RunOnce(const Scenario &s, Site &site, HostWindow &window, long failAt) {
    Outcome o;
    site.ResetLocal(s.older);
    Drain(window);
    window.Clear();
    window.onMessage = nullptr;

    Watch &watch = TheWatch();
    SetCurrentRun(s.name + " k=" + std::to_string(failAt));
    watch.started = GetTickCount();
    watch.active = true;

    std::vector<std::string> &breaks = o.breaks;
    for (const auto &option : s.options) test::connection_options::SetNumber(option.first.c_str(), option.second);
    platform::ScopeExit removeOptions([&s] {
        for (const auto &option : s.options) test::connection_options::DeleteValue(option.first.c_str());
    });
    BeginRun(failAt);
    {
        JobQueue queue;
        TransferEngine engine(queue);
        // The options are read once, at construction: a failure there may
        // leave the engine in another mode for good (a missing option reads
        // as its default), so the open afterwards may fail in a documented way.
        o.constructionCalls = FailableCalls();
        for (const auto &option : s.codeOptions) {
            const int set = engine.SetOption(option.first.c_str(), option.second);
            if (set != XFER_OK) breaks.push_back("XferSetOption " + option.first + " returned " + Code(set));
        }
        Driver driver(engine, window, site);
        driver.wide = s.wide;
        driver.verified = s.verified;
        driver.fileFlags = s.fileFlags;
        s.body(driver);
        engine.Close();
        StopFailing();
        window.onMessage = nullptr;
        o.calls = FailableCalls();
        CheckClosed(engine, "after XferClose", breaks);
        Drain(window);
        o.messages = window.messages();
        o.ops = driver.ops;
        window.Clear();
        // What a host may ask after the close, for every file it was told arrived.
        for (const XferMessage &m : o.messages) {
            if (m.message != XFER_MSG_FILE_DONE) continue;
            XFER_FILE_INFO info = {};
            info.cbSize = sizeof info;
            const int code = engine.GetFileInfo(static_cast<int>(m.lParam), &info);
            o.infos[static_cast<int>(m.lParam)] = {code, info};
        }

        // Closable and openable again: a fresh open must work at once.
        RestartClock();
        const int again =
            engine.Open(window.hwnd(), kSection, s.sync && !s.reopenAsync ? 1 : 0, site.settingsPath().c_str());
        const bool duringConstruction = Failure().happened && Failure().index <= o.constructionCalls;
        if (again != XFER_OK && !(duringConstruction && kOpenCodes.count(again)))
            breaks.push_back("XferOpen after the run returned " + Code(again));
        engine.Close();
        CheckClosed(engine, "after the second XferClose", breaks);
    }
    Drain(window);
    window.Clear();
    o.failed = Failure();

    for (const std::string &m : Misuse()) breaks.push_back(m);
    std::vector<std::string> leaks = ThreadsAlive(3000);
    for (const std::string &m : StillOpen()) leaks.push_back("left open: " + m);
    o.leak = !leaks.empty();
    breaks.insert(breaks.end(), leaks.begin(), leaks.end());
    watch.active = false;

    CheckCodes(o, breaks);
    CheckMessageOrder(o, Retrying(s), breaks);
    CheckFiles(s, site, o, breaks, &o.partial);

    // The worker makes one event pair and one thread of its own: the ticker
    // that keeps progress fresh. Without it progress comes as blocks arrive,
    // and nothing else changes.
    const bool tickerFailed = o.failed.happened && !o.failed.onHostThread &&
                              (o.failed.call == Call::CreateEventA || o.failed.call == Call::beginthreadex);
    if (o.failed.happened) {
        const int fitting = tickerFailed ? 0 : FittingCode(o.failed.call, site.mode());
        const bool healed = SupersededByARetry(s, o, fitting);
        // A cancel (XferClose cancels first) may be seen before the failure
        // and take its place: -101 is then the documented outcome.
        if (fitting != 0 && !healed && !Appears(o, fitting) && !Appears(o, XFER_E_CANCELLED))
            breaks.push_back("the failure did not bring " + Code(fitting) + " to the host");
    }
    const bool optionsLost = o.failed.happened && o.failed.index <= o.constructionCalls;
    if (s.cleanOutcomeKnown && !optionsLost &&
        (!o.failed.happened || tickerFailed || Ignored(o.failed.call, site.mode(), UsesUtf8Names(s)))) {
        std::set<int> done = Unchanged(o);
        for (const XferMessage &m : o.messages) {
            if (m.message == XFER_MSG_FILE_DONE) done.insert(m.lParam);
        }
        for (const auto &[name, size] : s.files) {
            (void)size;
            const ServedFile *f = site.Find(name);
            if (f != nullptr && !done.count(f->tag))
                breaks.push_back(name + " not fetched although no failure needs that");
        }
        for (const Op &op : o.ops) {
            if (op.result != XFER_OK)
                breaks.push_back(std::string(OpName(op.kind)) + " returned " + Code(op.result) +
                                 " although no failure needs that");
        }
    }
    return o;
}

void Torture(const Scenario &s) {
    Site site(s.mode, s.proxy, s.fault, s.serverOptions);
    ASSERT_TRUE(site.ok()) << site.error();
    int tag = 1;
    for (const auto &[name, size] : s.files) site.Serve(name, size, tag++);
    HostWindow window;

    ScenarioRow row;
    row.name = s.name;
    const DWORD start = GetTickCount();
    Outcome base = RunOnce(s, site, window, 0);
    row.counted = base.calls;
    auto report = [&](long k, const Outcome &o) {
        std::ostringstream out;
        out << "BREAK " << s.name << " k=" << k;
        if (o.failed.happened)
            out << " call=" << CallName(o.failed.call) << (o.failed.onHostThread ? " (host thread)" : " (worker)");
        else
            out << " (no call failed)";
        out << "\n  messages: " << test::Describe(o.messages) << "\n  results:";
        for (const Op &op : o.ops) out << " " << OpName(op.kind) << "=" << op.result;
        for (const std::string &b : o.breaks) out << "\n  - " << b;
        std::printf("%s\n", out.str().c_str());
        std::fflush(stdout);
    };
    if (!base.breaks.empty()) {
        report(0, base);
        ++row.breaks;
    }
    ASSERT_GT(base.calls, 0);

    const long step = std::max(1L, TheOptions().sample);
    for (long k = TheOptions().only > 0 ? TheOptions().only : 1; k <= base.calls; k += step) {
        ASSERT_TRUE(site.Refresh()) << site.error();
        Outcome o = RunOnce(s, site, window, k);
        if (o.failed.happened) ++row.failed;
        if (o.leak) ++row.leaks;
        if (o.partial) ++row.partial;
        if (!o.breaks.empty()) {
            ++row.breaks;
            report(k, o);
        } else if (TheOptions().verbose) {
            std::printf("ok %s k=%ld %s%s: ", s.name.c_str(), k, o.failed.happened ? CallName(o.failed.call) : "-",
                        o.failed.onHostThread ? "(host)" : "");
            for (const Op &op : o.ops) std::printf("%s=%d ", OpName(op.kind), op.result);
            std::printf("| %s\n", test::Describe(o.messages).c_str());
        }
        if (TheOptions().only > 0) break;
    }
    std::printf("%s: %ld calls counted, %ld failed one at a time, %ld rule breaks (%lu s)\n", s.name.c_str(),
                row.counted, row.failed, row.breaks, static_cast<unsigned long>((GetTickCount() - start) / 1000));
    std::fflush(stdout);
    AddRow(row);
    EXPECT_EQ(row.breaks, 0) << s.name;
}

// Sets the harness's usual clock again, for use after a test that has called SetClockWarp with
// values of its own.
void RestoreClockWarp() { SetClockWarp(kClockPatienceMs, kClockFactor); }

// To be called once before the first run: each call starts another watchdog thread.
void InstallHarness() {
    InstallLayer();
    RestoreClockWarp();
    SetUnhandledExceptionFilter(&CrashReport);
    // Creates the shared record and its lock before the thread that reads them is started.
    TheWatch();
    HANDLE thread = CreateThread(nullptr, 0, &WatchdogThread, nullptr, 0, nullptr);
    // Closing the handle does not stop the thread; it runs on until the process ends. If it could
    // not be created, the tests still run, but without the hang report.
    if (thread != nullptr) CloseHandle(thread);
    (void)kShortTransferTimeoutMs;
}

} // namespace xfer::test
