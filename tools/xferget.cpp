// xferget: fetches files with xfer.dll from the command line, as a host
// application would: the DLL loaded from the program's folder, a
// (message-only) window that receives the notifications, every library call
// made from this one thread (but the cancel of a Ctrl+C, made from the
// console handler's), and the waits inside the library keeping this thread's
// messages flowing.
//
//   xferget [--settings FILE] [--section NAME] [--sync] [--dir DIR]
//           [--keep-going] [--quiet | --verbose]
//           [--option NAME=VALUE]... [--proxy-system]
//           [--check LIST] [--if-newer] [--keep-time] REMOTE...
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/ascii_name.h"
#include "config/code_options.h"
#include "config/connection_options.h"
#include "config/install_path.h"
#include "config/kept_part.h"
#include "config/proxy_secret.h"
#include "config/registry_names.h"
#include "console_text.h"
#include "secret_line.h"
#include "xfer.h"
#include "xferget_check.h"
#include "xferget_codes.h"
#include "xferget_display.h"
#include "xferget_options.h"

namespace {

using xferget::CodeInfo;
using xferget::CodeLabel;
using xferget::Display;
using xferget::FileRecord;
using xferget::Outcome;
using xferget::Verbosity;
using xfer::Utf8FromWide;
using xfer::WideFromUtf8;

// Each line shorter than 80 columns, the narrowest usual console (a line
// of exactly 80 would leave an empty one after it).
const char kHelp[] =
    "usage: xferget [--settings FILE] [--section NAME] [--sync] [--dir DIR]\n"
    "               [--keep-going] [--quiet | --verbose]\n"
    "               [--option NAME=VALUE]... [--proxy-system]\n"
    "               [--check LIST] [--if-newer] [--keep-time] [REMOTE...]\n"
    "Fetches each REMOTE, in order, from the server that the settings file names.\n"
    "REMOTE is a file's name on that server (data.csv, sub/data.csv), not a URL.\n"
    "\n"
    "  --settings FILE  the settings file holding server, user and password\n"
    "                   (written with xfercfg); default: xfer.ini in the folder\n"
    "                   that the registry key HKLM\\" XFER_INSTALL_KEY " names in its\n"
    "                   value " XFER_VALUE_INSTALL_DIR " (or, failing that, " XFER_VALUE_INSTALL_PATH ")\n"
    "  --section NAME   the section of the settings file to read (default: main)\n"
    "  --sync           hand the files over one at a time, each once the one\n"
    "                   before has arrived (default: queue them all, then wait)\n"
    "  --dir DIR        where the files are written (default: the current\n"
    "                   directory); an older file of the same name is replaced\n"
    "  --keep-going     after a file fails, close, open again and go on with the\n"
    "                   rest (default: the first failure ends the run)\n"
    "  --quiet          print only failures and the line of how many files arrived\n"
    "  --verbose        also print the settings file, section, mode, port and\n"
    "                   proxy used, where each option came from (code,\n"
    "                   per-user, machine or default), and the detail behind\n"
    "                   each failure as it happens\n"
    "  --option NAME=VALUE  sets a connection option below for this run, over\n"
    "                   the registry (repeatable); ProxyPassword=- reads the\n"
    "                   password from standard input, never the command line\n"
    "  --proxy-system   the same as --option AccessType=0\n"
    "  --check LIST     fetches every file that LIST names (as sha256sum writes\n"
    "                   it: HEX  NAME, UTF-8), each checked against its SHA-256;\n"
    "                   goes on after a failure as --keep-going does, and a file\n"
    "                   whose digest differs leaves the older copy as it was\n"
    "  --if-newer       leaves a local file that the server's is not newer than\n"
    "  --keep-time      gives each file the server's time\n"
    "  --help           show this text\n"
    "\n"
    "Connection options, read when the library loads, each from --option, else\n"
    "from HKCU\\" XFER_CONNECTION_KEY " when it is there, else from\n"
    "HKLM\\" XFER_CONNECTION_KEY ", else the default:\n"
    "  FtpMode       DWORD   non-zero: FTP mode, one connection a run (default 1)\n"
    "  FtpPort       DWORD   FTP port (default 21)\n"
    "  PassiveFtp    DWORD   non-zero: passive FTP (default 1)\n"
    "  HttpMode      DWORD   non-zero: one HTTP GET per file (default 0)\n"
    "  HttpPort      DWORD   HTTP port (default 80)\n"
    "  HttpTls       DWORD   non-zero: HTTPS (default 1 on port 443, else 0)\n"
    "  AccessType    DWORD   1 direct, 3 through ProxyServer, 0 the system's\n"
    "                        Internet settings, 4 the same without automatic\n"
    "                        configuration (default 1)\n"
    "  ProxyServer   SZ      proxy list;  ProxyBypass  SZ  its bypass list\n"
    "  ProxyUser     SZ      proxy user name\n"
    "  ProxyPassword BINARY  proxy password, protected (xfercfg proxy-password,\n"
    "                        with --user for HKCU)\n"
    "  ExtraHeader   SZ      the value of one extra request header (URL mode)\n"
    "  ProgressInterval DWORD  ms between two progress reports of a file; 0:\n"
    "                        after every block (default 50)\n"
    "  BlockSize     DWORD   bytes read at a time, 2048 to 1048576 (default 2048)\n"
    "Options for flaky links, in the same key, each off when missing:\n"
    "  ReplaceWhenDone DWORD 1: the new file replaces the old one once complete\n"
    "  Retries       DWORD   tries again after a transient failure, 10 at most\n"
    "  RetryDelay    DWORD   ms before the first retry, then doubled (1000)\n"
    "  Resume        DWORD   1: a cut transfer resumes (implies ReplaceWhenDone)\n"
    "  MaxBytesPerSecond DWORD  receive at most this many bytes a second (0: none)\n"
    "For updaters, each off when missing (--if-newer and --keep-time for a run):\n"
    "  IfNewer       DWORD   1: a local file the server's is not newer than stays\n"
    "  KeepServerTime DWORD  1: a fetched file gets the server's time\n"
    "Time limits, in ms, 1000 to 3600000:\n"
    "  ReceiveTimeout DWORD  the platform's wait for data on a request (180000)\n"
    "  ConnectTimeout DWORD  the platform's wait to connect (default: its own)\n"
    "  StallTimeout  DWORD   a file that receives nothing this long fails (0: off)\n"
    "\n"
    "A percentage and the time left are shown where the size of a file is known:\n"
    "in FTP mode, and in the second mode when the server gives the length and\n"
    "xfer.dll reports it in full. Sizes are in binary units (1 KiB = 1024 bytes);\n"
    "the rate shown is that of the last few seconds, the summary's the mean of the\n"
    "bytes this run received (a resumed file's kept part does not count).\n"
    "\n"
    "Ctrl+C cancels; a second Ctrl+C closes at once. A partly received file is\n"
    "removed; with Resume the library keeps it as NAME.xfer-part (or\n"
    "NAME.xfer-N-part) beside its record, xferget says so, and the next run goes\n"
    "on from it.\n"
    "Exit status: 0 when every file arrived, 1 when one did not, 2 for a usage or\n"
    "settings problem, 130 when cancelled.\n";

constexpr UINT kCtrlMessage = WM_APP + 1;
constexpr UINT_PTR kRedrawTimer = 1;
constexpr UINT kRedrawTimerMs = 100;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 130;

struct Options {
    std::string settings;  // full path; empty: the library's default file
    std::string section = "main";
    bool sync = false;
    std::string directory; // full path
    std::vector<std::string> remotes;
    // --option and --proxy-system, in their order.
    std::vector<xferget::CodeOption> codeOptions;
    std::string checkList; // --check
    DWORD fileFlags = 0;   // --if-newer, --keep-time: XFER_FILE_...
    bool keepGoing = false;
    Verbosity verbosity = Verbosity::Normal;
};

// Texts are UTF-8 throughout (see console_text.h); names reach the library
// and the disk in UTF-16.
// The run as the window procedure sees it.
struct Run {
    std::vector<FileRecord> files;
    Display *display = nullptr;
    int openCode = 0;      // a non-zero XFER_MSG_OPENED or XFER_MSG_FAILED
    bool cancelled = false;
    bool closed = false;
    std::string directory; // where the files go, with a trailing backslash
    size_t roundFirst = 0; // the first file of the current open (--keep-going opens again)
    // What the library said lay behind the first failure, taken before an
    // open again would clear it.
    bool detailTaken = false;
    unsigned long detail = 0;
    std::string response;
    // What XferAddFileEx is asked for each file, beside files.
    std::vector<xferget::CheckEntry> requests;
};

// The exports, found by their plain names; those after the first six are
// optional, since an older xfer.dll lacks them (and one that has
// XferGetFileInfo may not answer it yet).
struct Library {
    XferOpenFn Open = nullptr;
    XferAddFileFn AddFile = nullptr;
    XferWaitAllFn WaitAll = nullptr;
    XferCancelFn Cancel = nullptr;
    XferCloseFn Close = nullptr;
    XferGetStateFn GetState = nullptr;
    XferGetLastErrorFn GetLastError = nullptr;
    XferGetLastResponseFn GetLastResponse = nullptr;
    XferGetFileInfoFn GetFileInfo = nullptr;
    XferSetOptionFn SetOption = nullptr;
    XferSetOptionTextFn SetOptionText = nullptr;
    XferAddFileExFn AddFileEx = nullptr;
    XferOpenWFn OpenW = nullptr;
    XferAddFileWFn AddFileW = nullptr;
    XferGetLastResponseWFn GetLastResponseW = nullptr;
};

Run g_run;
Library g_xfer;
HWND g_window = nullptr;
// Counted by the console handler's thread; g_ctrlSeen is how many of them
// this thread has acted on.
volatile LONG g_ctrlPresses = 0;
LONG g_ctrlSeen = 0;
// The console handler cancels from its own thread; this keeps that cancel
// out of the host's XferClose, which frees the events the cancel signals.
CRITICAL_SECTION g_engineLock;
bool g_engineOpen = false; // under g_engineLock

// One message on standard error, broken between words at the console's
// width, and kept on one line for a log or a pipe.
void PrintWrapped(const std::string &text) {
    for (const std::string &line :
         xferget::WrapWords("xferget: " + text, xferget::ConsoleColumns(STD_ERROR_HANDLE)))
        xfer::PrintError(line + "\n");
}

int Usage(const std::string &message) {
    PrintWrapped(message + " (see xferget --help)");
    return kExitUsage;
}

template <typename Function> bool Find(HMODULE module, const char *name, Function *out) {
    *out = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    return *out != nullptr;
}

// folder, a backslash unless it ends with one, then name. UTF-8 has no
// byte '\\' inside another character.
std::string JoinPath(const std::string &folder, const std::string &name) {
    return folder + (!folder.empty() && folder.back() == '\\' ? "" : "\\") + name;
}

// From the program's own folder, never from the search path.
bool LoadLibraryBeside(std::string *error) {
    std::wstring wide(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, &wide[0], static_cast<DWORD>(wide.size()));
    const size_t slash = wide.rfind(L'\\', length);
    if (length == 0 || length >= wide.size() || slash == std::wstring::npos) {
        *error = "cannot find the program's own folder";
        return false;
    }
    wide.resize(slash + 1);
    wide += L"xfer.dll";
    const std::string path = Utf8FromWide(wide.c_str());
    HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    if (!Find(module, "XferOpen", &g_xfer.Open) || !Find(module, "XferAddFile", &g_xfer.AddFile) ||
        !Find(module, "XferWaitAll", &g_xfer.WaitAll) || !Find(module, "XferCancel", &g_xfer.Cancel) ||
        !Find(module, "XferClose", &g_xfer.Close) || !Find(module, "XferGetState", &g_xfer.GetState)) {
        *error = path + " lacks one of the six exports";
        return false;
    }
    Find(module, "XferGetLastError", &g_xfer.GetLastError);
    Find(module, "XferGetLastResponse", &g_xfer.GetLastResponse);
    Find(module, "XferGetFileInfo", &g_xfer.GetFileInfo);
    Find(module, "XferSetOption", &g_xfer.SetOption);
    Find(module, "XferSetOptionText", &g_xfer.SetOptionText);
    Find(module, "XferAddFileEx", &g_xfer.AddFileEx);
    Find(module, "XferOpenW", &g_xfer.OpenW);
    Find(module, "XferAddFileW", &g_xfer.AddFileW);
    Find(module, "XferGetLastResponseW", &g_xfer.GetLastResponseW);
    return true;
}

// The full path of an option's value; "" or the reason it is not usable.
std::string FullPath(const char *option, const std::string &path, std::string *out) {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetFullPathNameW(WideFromUtf8(path).c_str(), MAX_PATH, buffer, nullptr);
    // Too long: the system gives the length it needs (its terminator
    // counted), or fails with ERROR_FILENAME_EXCED_RANGE.
    const bool tooLong = length >= MAX_PATH || (length == 0 && GetLastError() == ERROR_FILENAME_EXCED_RANGE);
    if (tooLong) {
        const std::string size = length != 0 ? " (" + std::to_string(length - 1) + " characters)" : "";
        return std::string("the ") + option + " path is longer in full" + size + " than the " +
               std::to_string(MAX_PATH - 1) + " characters a path may have (MAX_PATH, " + std::to_string(MAX_PATH) +
               " with its terminator)";
    }
    if (length == 0) return std::string("the ") + option + " name is not a usable path";
    *out = Utf8FromWide(buffer);
    return "";
}

bool IsFile(const std::string &path) {
    const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The default settings file as the library finds it, or "" with *why set.
std::string DefaultSettingsFile(std::string *why) {
    // Like the library, a first value that is there but empty is the folder.
    xfer::platform::WideText wideFolder;
    if (!xfer::FindInstallDirectory(wideFolder)) {
        *why = "no --settings given, and HKLM\\" XFER_INSTALL_KEY " has neither " XFER_VALUE_INSTALL_DIR
               " nor " XFER_VALUE_INSTALL_PATH;
        return "";
    }
    return JoinPath(Utf8FromWide(wideFolder.get()), xfer::kDefaultSettingsFile);
}

int ParseOptions(const std::vector<std::string> &args, Options *options, bool *help) {
    std::string directory;
    const size_t argc = args.size();
    for (size_t i = 1; i < argc; ++i) {
        const char *arg = args[i].c_str();
        const bool takesValue = std::strcmp(arg, "--settings") == 0 || std::strcmp(arg, "--section") == 0 ||
                                std::strcmp(arg, "--dir") == 0 || std::strcmp(arg, "--option") == 0 ||
                                std::strcmp(arg, "--check") == 0;
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            *help = true;
            return 0;
        } else if (std::strcmp(arg, "--sync") == 0) {
            options->sync = true;
        } else if (std::strcmp(arg, "--keep-going") == 0) {
            options->keepGoing = true;
        } else if (std::strcmp(arg, "--if-newer") == 0) {
            options->fileFlags |= XFER_FILE_IF_NEWER;
        } else if (std::strcmp(arg, "--keep-time") == 0) {
            options->fileFlags |= XFER_FILE_KEEP_SERVER_TIME;
        } else if (std::strcmp(arg, "--proxy-system") == 0) {
            options->codeOptions.push_back({XFER_VALUE_ACCESS_TYPE, "0"});
        } else if (std::strcmp(arg, "--quiet") == 0 || std::strcmp(arg, "--verbose") == 0) {
            const Verbosity wanted = arg[2] == 'q' ? Verbosity::Quiet : Verbosity::Verbose;
            if (options->verbosity != Verbosity::Normal && options->verbosity != wanted)
                return Usage("--quiet and --verbose exclude each other");
            options->verbosity = wanted;
        } else if (takesValue) {
            if (i + 1 >= argc || args[i + 1].empty()) return Usage(std::string(arg) + " needs a value");
            const std::string &value = args[++i];
            if (std::strcmp(arg, "--settings") == 0) {
                const std::string bad = FullPath("--settings", value, &options->settings);
                if (!bad.empty()) return Usage(bad);
            } else if (std::strcmp(arg, "--section") == 0) {
                options->section = value;
            } else if (std::strcmp(arg, "--check") == 0) {
                // A list checks every file it names: one that fails does not stop the rest.
                options->checkList = value;
                options->keepGoing = true;
            } else if (std::strcmp(arg, "--option") == 0) {
                xferget::CodeOption option;
                const std::string bad = xferget::SplitCodeOption(value, &option);
                if (!bad.empty()) return Usage(bad);
                // The library takes option texts in the code page.
                std::string ansi;
                if (!xfer::AnsiFromUtf8(option.value, &ansi))
                    return Usage("--option " + option.name + ": the value has characters that the code page " +
                                 std::to_string(GetACP()) + " cannot hold");
                option.value = ansi;
                // A password in the command line is there for every process of the machine to read.
                if (xfer::SameAsciiName(option.name.c_str(), XFER_VALUE_PROXY_PASSWORD) && option.value != "-")
                    return Usage("--option " XFER_VALUE_PROXY_PASSWORD "=- reads the password from standard input; "
                                 "it is never taken from the command line");
                options->codeOptions.push_back(option);
            } else {
                directory = value;
            }
        } else if (std::strcmp(arg, "--") == 0) {
            for (++i; i < argc; ++i) options->remotes.push_back(args[i]);
        } else if (arg[0] == '-' && arg[1] == '-') {
            return Usage(std::string("unknown option ") + arg);
        } else if (arg[0] == '\0') {
            return Usage("a remote file name must not be empty");
        } else {
            options->remotes.push_back(arg);
        }
    }
    if (options->remotes.empty() && options->checkList.empty()) return Usage("no remote file named");
    // Always a directory, never a bare name: the library then refuses a
    // remote name that would lead out of it.
    if (directory.empty()) directory = ".";
    const std::string bad = FullPath("--dir", directory, &options->directory);
    if (!bad.empty()) return Usage(bad);
    return 0;
}

// Gives one --option to the library; its answer. A password is read from
// standard input and wiped once the library has its copy.
int SetCodeOption(const xferget::CodeOption &option) {
    DWORD number = 0;
    if (xferget::AsNumber(option, &number)) return g_xfer.SetOption(option.name.c_str(), number);
    if (option.value != "-" || !xfer::SameAsciiName(option.name.c_str(), XFER_VALUE_PROXY_PASSWORD))
        return g_xfer.SetOptionText(option.name.c_str(), option.value.c_str());
    char password[xfer::kMaxProxyPasswordLength + 2];
    const xfer::LineResult read = xfer::ReadNewSecret(GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE),
                                                      "proxy password: ", password, sizeof password);
    const int result =
        read == xfer::LineResult::Ok ? g_xfer.SetOptionText(option.name.c_str(), password) : XFER_E_BAD_ARGUMENT;
    SecureZeroMemory(password, sizeof password);
    return result;
}

// The --option values, given to the library before it opens and kept in
// `code` as well, for what --verbose says of them (a password only as given).
// 0, or the exit status after saying what was refused.
int ApplyCodeOptions(const Options &options, xfer::HeldLayer *code) {
    if (options.codeOptions.empty()) return 0;
    if (g_xfer.SetOption == nullptr || g_xfer.SetOptionText == nullptr) {
        PrintWrapped("this xfer.dll cannot take connection options from a program (no XferSetOption): "
                     "set them in the registry instead");
        return kExitFailed;
    }
    for (const xferget::CodeOption &option : options.codeOptions) {
        const int result = SetCodeOption(option);
        if (result != XFER_OK) {
            PrintWrapped("--option " + option.name + ": refused with " + xferget::CodeLabel(result) + ": " +
                         xferget::WhatItTakes(option.name));
            return kExitUsage;
        }
        DWORD number = 0;
        const bool secret = xfer::SameAsciiName(option.name.c_str(), XFER_VALUE_PROXY_PASSWORD);
        if (xferget::AsNumber(option, &number)) {
            xfer::SetCodeNumber(*code, option.name.c_str(), number);
        } else {
            xfer::SetCodeText(*code, option.name.c_str(), secret ? "*" : option.value.c_str());
        }
    }
    return 0;
}

FileRecord *FindFile(int tag) {
    if (tag < 1 || tag > static_cast<int>(g_run.files.size())) return nullptr;
    return &g_run.files[static_cast<size_t>(tag - 1)];
}

// The file that XferWaitAll means with tag 0: the one being received, else
// the next one the worker took.
FileRecord *CurrentFile() {
    // An open ends at its first failed file; a later report is about that one.
    const size_t first = g_run.roundFirst;
    for (size_t i = first; i < g_run.files.size(); ++i)
        if (g_run.files[i].outcome == Outcome::Failed) return nullptr;
    for (size_t i = first; i < g_run.files.size(); ++i)
        if (g_run.files[i].outcome == Outcome::Receiving) return &g_run.files[i];
    for (size_t i = first; i < g_run.files.size(); ++i)
        if (g_run.files[i].outcome == Outcome::Waiting) return &g_run.files[i];
    return nullptr;
}

void FileFailed(FileRecord *file, int code) {
    if (file == nullptr || file->outcome == Outcome::Arrived || file->outcome == Outcome::Failed) return;
    // After the first failure of an open the library refuses every later
    // file with that failure's code: those were never tried, so they wait
    // (for the next open of --keep-going, or as not fetched).
    if (file->outcome == Outcome::Waiting) {
        for (size_t i = g_run.roundFirst; i < g_run.files.size(); ++i)
            if (g_run.files[i].outcome == Outcome::Failed) return;
    }
    file->outcome = Outcome::Failed;
    file->code = code;
    file->endTick = GetTickCount();
    g_run.display->Finished(*file, file->endTick);
}

void SetEngineOpen(bool open) {
    EnterCriticalSection(&g_engineLock);
    g_engineOpen = open;
    LeaveCriticalSection(&g_engineLock);
}

void CloseEngine() {
    SetEngineOpen(false);
    g_xfer.Close();
}

// The presses the console handler has counted and this thread has not yet
// acted on: the first has cancelled already (from the handler's thread) and
// is only shown here; a second one closes.
void OnCtrlPresses() {
    const LONG presses = g_ctrlPresses;
    if (presses == g_ctrlSeen) return;
    const LONG before = g_ctrlSeen;
    // Taken first: a message dispatched while acting on this press must not
    // act on it again.
    g_ctrlSeen = presses;
    if (before == 0) {
        g_run.cancelled = true;
        g_run.display->Note("xferget: cancelling; press Ctrl+C again to close at once");
        // Once more from this thread: a press met while XferOpen was still
        // setting up could have been cleared by it.
        g_xfer.Cancel();
    }
    if (presses >= 2 && !g_run.closed) {
        g_run.closed = true;
        g_run.display->Note("xferget: closing");
        CloseEngine();
    }
}

// The library's own account of the file, in full 64-bit sizes; false when
// it does not answer (an older xfer.dll, or one that knows no such tag yet),
// and the messages' 32-bit values are all there is.
bool QueryFileInfo(FileRecord *file) {
    if (g_xfer.GetFileInfo == nullptr) return false;
    XFER_FILE_INFO info = {};
    info.cbSize = sizeof info;
    if (g_xfer.GetFileInfo(file->tag, &info) != XFER_OK) return false;
    xferget::ApplyFileInfo(file, info);
    return true;
}

bool IsXferMessage(UINT message) { return message >= XFER_MSG_OPENED && message <= XFER_MSG_FILE_UNCHANGED; }

// The library pumps a bounded number of messages per wait slice, while the
// worker may post progress after every block (ProgressInterval 0): take
// everything waiting, so that the bars follow the transfer, not a backlog.
void DrainMessages() {
    static bool draining = false;
    if (draining) return;
    draining = true;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    draining = false;
}

LRESULT CALLBACK HostProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Asked at every message, not only at the one the handler posts: a
    // second press is acted on at once even behind a queue of progress.
    if (g_ctrlPresses != g_ctrlSeen) OnCtrlPresses();
    const DWORD now = GetTickCount();
    const int first = static_cast<int>(wParam);
    const int second = static_cast<int>(lParam);
    switch (message) {
    case XFER_MSG_OPENED:
    case XFER_MSG_FAILED:
        if (first != XFER_OK && g_run.openCode == XFER_OK) g_run.openCode = first;
        break;
    case XFER_MSG_FILE_STARTED:
        if (FileRecord *file = FindFile(first)) {
            file->outcome = Outcome::Receiving;
            file->started = true;
            file->announced = static_cast<DWORD>(lParam);
            file->bytes = 0;
            file->infoKnown = false;
            file->resumedFrom = 0;
            // A try that goes on from a kept part starts at its end: the
            // rate then counts only what comes now.
            if (QueryFileInfo(file)) file->bytes = file->resumedFrom;
            file->startTick = now;
            g_run.display->Started(*file, now);
        }
        break;
    case XFER_MSG_FILE_PROGRESS:
        if (FileRecord *file = FindFile(first)) {
            // The low 32 bits of a total that only grows: a smaller value
            // has passed a multiple of 4 GiB. The file info has it in full.
            if (!QueryFileInfo(file)) file->bytes = xferget::WidenLow32(file->bytes, static_cast<DWORD>(lParam));
            g_run.display->Progress(*file, now);
        }
        break;
    case XFER_MSG_FILE_DONE:
        if (FileRecord *file = FindFile(second)) {
            file->outcome = Outcome::Arrived;
            file->endTick = now;
            QueryFileInfo(file);
            // Progress may be dropped from a full queue; the file on disk
            // says how much arrived.
            WIN32_FILE_ATTRIBUTE_DATA data;
            if (GetFileAttributesExW(WideFromUtf8(g_run.directory + file->name).c_str(), GetFileExInfoStandard, &data))
                file->bytes = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
            if (!file->started) {
                file->started = true;
                file->startTick = now;
            }
            g_run.display->Finished(*file, now);
        }
        break;
    case XFER_MSG_FILE_FAILED:
        FileFailed(second != 0 ? FindFile(second) : CurrentFile(), first);
        break;
    case XFER_MSG_FILE_UNCHANGED:
        if (FileRecord *file = FindFile(second)) {
            file->outcome = Outcome::Unchanged;
            file->endTick = now;
            g_run.display->Finished(*file, now);
        }
        break;
    case kCtrlMessage:
        // Acted on above; the message only makes sure this thread wakes.
        break;
    case WM_TIMER:
        g_run.display->Tick(now);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
    if (IsXferMessage(message)) DrainMessages();
    return 0;
}

// Runs on a thread of its own. The first press cancels from here:
// XferCancel only stores into the engine's atomics and signals its cancel
// event, so it may come from any thread, and the worker stops at its next
// block however many messages wait in this program's queue. Everything else
// (the note on the screen, the close of a second press) is the host
// thread's, woken by the posted message.
BOOL WINAPI OnConsoleCtrl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    const LONG presses = InterlockedIncrement(&g_ctrlPresses);
    if (presses == 1) {
        EnterCriticalSection(&g_engineLock);
        if (g_engineOpen) g_xfer.Cancel();
        LeaveCriticalSection(&g_engineLock);
    }
    PostMessageA(g_window, kCtrlMessage, static_cast<WPARAM>(presses), 0);
    return TRUE;
}

HWND CreateHostWindow() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = HostProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "XferGetHost";
    if (!RegisterClassA(&windowClass)) return nullptr;
    return CreateWindowExA(0, windowClass.lpszClassName, "xferget", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           windowClass.hInstance, nullptr);
}

// The library removes a partly written file; this makes sure of it, for the
// files of this run only (a file that started was created by this run).
// Written to a temporary file first (always so with a digest), the target
// is an older copy, or nothing: the library keeps it as it was, and so does
// this.
void RemovePartialFiles(bool replaceWhenDone) {
    if (replaceWhenDone) return;
    for (const FileRecord &file : g_run.files) {
        if (!file.started || file.outcome == Outcome::Arrived) continue;
        if (g_run.requests[static_cast<size_t>(file.tag - 1)].hasDigest) continue;
        const std::string path = g_run.directory + file.name;
        if (IsFile(path)) DeleteFileW(WideFromUtf8(path).c_str());
    }
}

bool Missing(const xfer::platform::WideText &path) {
    if (GetFileAttributesW(path.get()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::string Narrow(const wchar_t *ascii) {
    std::string text;
    for (; *ascii != L'\0'; ++ascii) text += static_cast<char>(*ascii);
    return text;
}

std::string BytesText(uint64_t bytes) {
    return std::to_string(bytes) + " bytes (" + xferget::HumanBytes(bytes) + ")";
}

// What stands beside a failed file once the library is done with it: the
// part the next run goes on from, found as the library finds it (the first
// numbered pair whose record names its very data file), and only read. ""
// when there is none.
std::string KeptPart(const FileRecord &file) {
    const std::string target = g_run.directory + file.name;
    xfer::platform::WideText wideTarget;
    if (!wideTarget.Assign(WideFromUtf8(target).c_str())) return "";
    for (int slot = 0; slot < xfer::kPartialSlots; ++slot) {
        xfer::PartialPaths paths;
        if (!xfer::MakePartialPaths(wideTarget.get(), slot, &paths)) break;
        // Parts take the first free pair: past one there is none to find.
        if (Missing(paths.record) && Missing(paths.data)) break;
        xfer::PartialRecord record;
        uint64_t kept = 0;
        if (xfer::LoadPartial(paths, &record, &kept) != xfer::PartState::Resumable) continue;
        // The suffixes are plain ASCII.
        const std::string part = file.name + Narrow(paths.data.get() + xfer::platform::WideLength(wideTarget.get()));
        const std::string info = file.name + Narrow(paths.record.get() + xfer::platform::WideLength(wideTarget.get()));
        return "kept " + part + ", the first " + BytesText(kept) + " of " + file.name + "'s " +
               BytesText(record.size) + ", with its record " + info + ": the next run goes on from there";
    }
    return "";
}

// One line for each failed file whose data the library kept.
std::vector<std::string> KeptParts(const xfer::ConnectionOptions &connection) {
    std::vector<std::string> lines;
    // URL mode keeps nothing, and would not go on from a part.
    if (!connection.resume || connection.UrlMode()) return lines;
    for (const FileRecord &file : g_run.files) {
        if (file.outcome != Outcome::Failed) continue;
        std::string line = KeptPart(file);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// The library's detail behind the failure that ended the last open.
void ReadDetail(unsigned long *detail, std::string *response) {
    *detail = g_xfer.GetLastError != nullptr ? g_xfer.GetLastError() : 0;
    response->clear();
    // The wide form reads a reply in UTF-8 as such; the narrow one gives
    // the code page's bytes.
    if (g_xfer.GetLastResponseW != nullptr) {
        const int length = g_xfer.GetLastResponseW(nullptr, 0);
        if (length > 0) {
            std::wstring wide(static_cast<size_t>(length) + 1, L'\0');
            g_xfer.GetLastResponseW(&wide[0], length + 1);
            *response = Utf8FromWide(wide.c_str());
        }
    } else if (g_xfer.GetLastResponse != nullptr) {
        const int length = g_xfer.GetLastResponse(nullptr, 0);
        if (length > 0) {
            std::string ansi(static_cast<size_t>(length) + 1, '\0');
            g_xfer.GetLastResponse(&ansi[0], length + 1);
            *response = xfer::Utf8FromAnsi(ansi.c_str());
        }
    }
}

// XferOpen through the wide export; an older xfer.dll without it gets the
// code page's form, and a name the code page cannot hold names no section
// or file there, as the wide export would say.
int OpenEngine(const Options &options, const std::string *settingsPath) {
    const int sync = options.sync ? 1 : 0;
    if (g_xfer.OpenW != nullptr) {
        const std::wstring section = WideFromUtf8(options.section);
        const std::wstring settings = settingsPath != nullptr ? WideFromUtf8(*settingsPath) : std::wstring();
        return g_xfer.OpenW(g_window, section.c_str(), sync, settingsPath != nullptr ? settings.c_str() : nullptr);
    }
    std::string section, settings;
    if (!xfer::AnsiFromUtf8(options.section, &section) ||
        (settingsPath != nullptr && !xfer::AnsiFromUtf8(*settingsPath, &settings)))
        return XFER_E_NO_SERVER;
    return g_xfer.Open(g_window, section.c_str(), sync, settingsPath != nullptr ? settings.c_str() : nullptr);
}

// XferAddFile the same way: without the wide export a name the code page
// cannot hold is refused as the wide export refuses it.
int AddOneFile(const FileRecord &file, const std::string &directory) {
    if (g_xfer.AddFileW != nullptr)
        return g_xfer.AddFileW(WideFromUtf8(file.name).c_str(), file.tag, WideFromUtf8(directory).c_str());
    std::string name, folder;
    if (!xfer::AnsiFromUtf8(file.name, &name) || !xfer::AnsiFromUtf8(directory, &folder)) return XFER_E_LOCAL_DIR;
    return g_xfer.AddFile(name.c_str(), file.tag, folder.c_str());
}

// A file with a digest or flags goes through XferAddFileEx, any other as always.
int QueueFile(const FileRecord &file, const Options &options) {
    const xferget::CheckEntry &request = g_run.requests[static_cast<size_t>(file.tag - 1)];
    if (!request.hasDigest && options.fileFlags == 0) return AddOneFile(file, options.directory);
    const std::wstring directory = WideFromUtf8(options.directory);
    XFER_FILE ask = {};
    ask.cbSize = sizeof ask;
    ask.remoteName = request.name.c_str();
    ask.tag = file.tag;
    ask.localDirectory = directory.c_str();
    ask.sha256 = request.hasDigest ? request.sha256 : nullptr;
    ask.flags = options.fileFlags;
    return g_xfer.AddFileEx(&ask);
}

// One open: queues the files still waiting and waits for them. The result
// code of the open.
int TransferOnce(const Options &options, const std::string *settingsPath) {
    SetEngineOpen(true);
    int result = OpenEngine(options, settingsPath);
    // A press while the open set up may have been cleared by it.
    if (g_ctrlPresses != 0) g_xfer.Cancel();
    // Asynchronous: the open returns once the session is up; files are
    // taken only once the worker has connected and gone idle.
    if (result == XFER_OK && !options.sync && g_ctrlPresses == 0) result = g_xfer.WaitAll();
    for (size_t i = g_run.roundFirst; result == XFER_OK && i < g_run.files.size(); ++i) {
        if (g_ctrlPresses != 0 || g_run.cancelled) break;
        FileRecord &file = g_run.files[i];
        if (file.outcome != Outcome::Waiting) continue;
        result = QueueFile(file, options);
        if (result != XFER_OK) {
            // The failure of an earlier file may be what refused this one:
            // its message comes first.
            DrainMessages();
            FileFailed(&file, result);
        }
    }
    if (result == XFER_OK && !options.sync && g_ctrlPresses == 0) result = g_xfer.WaitAll();
    CloseEngine();
    DrainMessages();
    if (result == XFER_OK && (g_ctrlPresses != 0 || g_run.cancelled)) result = XFER_E_CANCELLED;
    return result;
}

bool Cancelled() { return g_ctrlPresses != 0 || g_run.cancelled; }

// All the files: one open, or with --keep-going one more after each failed
// file, for the files after it. Stops when an open adds no failed file (it
// failed itself, or everything arrived) so that it cannot go round forever.
int Transfer(const Options &options, const std::string *settingsPath) {
    int result = XFER_OK;
    for (;;) {
        size_t first = 0;
        while (first < g_run.files.size() && g_run.files[first].outcome != Outcome::Waiting) ++first;
        if (first == g_run.files.size()) break;
        g_run.roundFirst = first;
        result = TransferOnce(options, settingsPath);
        const DWORD now = GetTickCount();
        const FileRecord *failed = nullptr;
        for (size_t i = first; i < g_run.files.size(); ++i) {
            FileRecord &file = g_run.files[i];
            // Ended by the close: counted as failed with the open's code.
            if (file.outcome == Outcome::Receiving) {
                file.outcome = Outcome::Failed;
                file.code = result != XFER_OK ? result : XFER_E_CANCELLED;
                file.endTick = now;
            }
            if (file.outcome == Outcome::Failed && failed == nullptr) failed = &file;
        }
        // Nothing failed: all arrived, or (never expected) the open ended
        // with files untaken; either way no open again.
        if (failed == nullptr && result == XFER_OK) break;
        unsigned long detail = 0;
        std::string response;
        ReadDetail(&detail, &response);
        if (!g_run.detailTaken) {
            g_run.detailTaken = true;
            g_run.detail = detail;
            g_run.response = response;
        }
        // Each file of a list whose data was not the one it names.
        if (failed != nullptr && failed->code == XFER_E_CHECKSUM && !response.empty())
            g_run.display->Note(("mismatch " + failed->name + ": " + response).c_str());
        if (options.verbosity == Verbosity::Verbose) {
            const std::string about = failed != nullptr ? failed->name : std::string("the open");
            std::vector<std::string> lines = xferget::DescribeDetail(detail, response);
            if (lines.empty()) lines.push_back("no detail from the library");
            for (const std::string &line : lines) g_run.display->Note(("detail   " + about + ": " + line).c_str());
        }
        if (!options.keepGoing || Cancelled() || failed == nullptr) break;
        bool anyLeft = false;
        for (const FileRecord &file : g_run.files) anyLeft = anyLeft || file.outcome == Outcome::Waiting;
        if (!anyLeft) break;
        if (options.verbosity != Verbosity::Quiet) g_run.display->Note("xferget: opening again for the files left");
    }
    return result;
}

void ReportFailure(int code, const Options &options, const std::string &settingsShown) {
    const CodeInfo *info = xferget::FindCode(code);
    PrintWrapped(CodeLabel(code) + ": " + (info != nullptr ? info->meaning : "a failure this program does not know"));
    // What the library says lay behind it: its error number, the server's
    // reply; as taken after the open it ended, when that has been done.
    unsigned long detail = g_run.detail;
    std::string response = g_run.response;
    if (!g_run.detailTaken) ReadDetail(&detail, &response);
    for (const std::string &line : xferget::DescribeDetail(detail, response)) PrintWrapped(line);
    if (info != nullptr && info->check != nullptr) PrintWrapped(std::string("check ") + info->check);
    if (code == XFER_E_CONNECT || code == XFER_E_NO_CONNECTION || code == XFER_E_LOGIN || code == XFER_E_REMOTE_FILE)
        PrintWrapped("settings file " + settingsShown + ", section \"" + options.section + "\"");
}

// "scheme://...", as a URL starts: a letter, then letters, digits, '+', '-'
// or '.'. No file name looks like that (Windows refuses ':' in one).
bool LooksLikeUrl(const std::string &text) {
    const size_t colon = text.find("://");
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// What the user likely meant by a URL: its path on the server ("data.csv"
// of "http://host:8080/data.csv"), or "" when it has none.
std::string PathOfUrl(const std::string &url) {
    const size_t host = url.find("://") + 3;
    const size_t slash = url.find('/', host);
    if (slash == std::string::npos) return "";
    std::string path = url.substr(slash + 1);
    const size_t end = path.find_first_of("?#");
    if (end != std::string::npos) path.resize(end);
    return path;
}

// A curl user's habit: the server is named in the settings, never on the
// command line. Said before anything is sent.
int RefuseUrl(const std::string &url, const Options &options, const std::string &settingsShown,
              const std::string &why) {
    const std::string path = PathOfUrl(url);
    std::string text = url + " is a URL; xferget takes file names";
    if (!path.empty()) text += " (here probably " + path + ")";
    text += " and fetches them from the server that the settings file names: the server value in section \"" +
            options.section + "\" of " +
            (settingsShown.empty() ? "the file given with --settings (" + why + ")" : settingsShown) +
            " (`xfercfg get FILE " + options.section +
            " server` shows it), with the port and protocol from the registry values under HKCU\\" XFER_CONNECTION_KEY
            " or HKLM\\" XFER_CONNECTION_KEY " (see xferget --help)";
    PrintWrapped(text);
    return kExitUsage;
}

// --check's list, after the command line's files; and whether the DLL can
// take what is asked of them. 0, or the exit status after saying why not.
int ReadList(const Options &options, std::vector<xferget::CheckEntry> *requests) {
    if (!options.checkList.empty()) {
        std::string text;
        std::string bad = xferget::ReadCheckFile(WideFromUtf8(options.checkList), &text);
        if (bad.empty()) bad = xferget::ParseCheckList(text, requests);
        if (!bad.empty()) return Usage("--check " + options.checkList + ": " + bad);
        if (requests->empty()) return Usage("--check " + options.checkList + " names no file");
    }
    if ((!options.checkList.empty() || options.fileFlags != 0) && g_xfer.AddFileEx == nullptr) {
        PrintWrapped("this xfer.dll cannot check digests or compare times (no XferAddFileEx): "
                     "--check, --if-newer and --keep-time need a newer one");
        return kExitFailed;
    }
    return 0;
}

} // namespace

// Wide: the arguments come as typed, whatever the code page holds.
int wmain(int argc, wchar_t **argv) {
    Options options;
    bool help = false;
    if (const int bad = ParseOptions(xfer::Utf8Arguments(argc, argv), &options, &help)) return bad;
    if (help) {
        xfer::Print(kHelp);
        return 0;
    }

    // A settings file that is not there reads as empty texts; say so now
    // rather than as a failed connection to no server.
    std::string settingsShown = options.settings;
    std::string why;
    if (settingsShown.empty()) settingsShown = DefaultSettingsFile(&why);
    for (const std::string &remote : options.remotes)
        if (LooksLikeUrl(remote)) return RefuseUrl(remote, options, settingsShown, why);
    if (settingsShown.empty()) return Usage(why);
    if (!IsFile(settingsShown)) {
        PrintWrapped("the settings file " + settingsShown + " does not exist");
        return kExitUsage;
    }

    // Checked before connecting: a missing drive would only show once the
    // first file had been looked up on the server.
    const std::string &directory = options.directory;
    if (directory.size() >= 2 && directory[1] == ':') {
        char letter = directory[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        if (letter < 'A' || letter > 'Z' || (GetLogicalDrives() & (1u << (letter - 'A'))) == 0) {
            PrintWrapped(directory + ": drive " + letter + ": is not present");
            ReportFailure(XFER_E_NO_DRIVE, options, settingsShown);
            return kExitFailed;
        }
    }

    // Loaded only now: the library reads its connection options as it loads.
    std::string loadError;
    if (!LoadLibraryBeside(&loadError)) {
        PrintWrapped(loadError);
        return kExitFailed;
    }

    g_run.directory = JoinPath(directory, "");
    std::vector<xferget::CheckEntry> requests;
    for (const std::string &remote : options.remotes) {
        xferget::CheckEntry request;
        request.name = WideFromUtf8(remote);
        request.hasDigest = false;
        requests.push_back(request);
    }
    if (const int bad = ReadList(options, &requests)) return bad;
    for (size_t i = 0; i < requests.size(); ++i) {
        FileRecord file;
        file.name = i < options.remotes.size() ? options.remotes[i] : Utf8FromWide(requests[i].name.c_str());
        file.tag = static_cast<int>(i + 1);
        g_run.files.push_back(file);
    }
    g_run.requests = requests;
    // The connection options as the library read them when it loaded: the
    // mode, and what a failed file leaves on disk. Without the file info the
    // library reports the real size only in FTP mode.
    xfer::HeldLayer codeValues;
    if (const int refused = ApplyCodeOptions(options, &codeValues)) return refused;
    const xfer::ConnectionOptions connection = xfer::ReadConnectionOptions(&codeValues);
    const bool ftpMode = connection.FtpMode();
    Display display(xferget::IsConsole(STD_OUTPUT_HANDLE), ftpMode, g_run.files, options.verbosity);
    g_run.display = &display;
    if (options.verbosity == Verbosity::Verbose) {
        // What the run uses; the settings file's texts stay in it (one is a password).
        std::string lines = "settings " + settingsShown + ", section \"" + options.section + "\"\n";
        const std::string modeDetail = std::string(options.sync ? ", synchronous" : ", asynchronous") +
                                       (options.keepGoing ? ", going on after a failed file" : "");
        // The registry's texts (a proxy list, say) are in the code page.
        for (const std::string &line : xferget::ConnectionLines(connection, modeDetail))
            lines += xfer::Utf8FromAnsi(line) + "\n";
        xfer::Print(lines + "into     " + directory + "\n");
    }

    g_window = CreateHostWindow();
    if (g_window == nullptr) {
        PrintWrapped("cannot create the message window (error " + std::to_string(GetLastError()) + ")");
        return kExitFailed;
    }
    SetTimer(g_window, kRedrawTimer, kRedrawTimerMs, nullptr);
    InitializeCriticalSection(&g_engineLock);
    SetConsoleCtrlHandler(OnConsoleCtrl, TRUE);

    int result = Transfer(options, options.settings.empty() ? nullptr : &options.settings);

    KillTimer(g_window, kRedrawTimer);
    const DWORD now = GetTickCount();
    for (FileRecord &file : g_run.files) {
        if (file.outcome == Outcome::Receiving) {
            file.outcome = Outcome::Failed;
            file.code = result != XFER_OK ? result : XFER_E_CANCELLED;
            file.endTick = now;
        } else if (file.outcome == Outcome::Waiting) {
            file.outcome = Outcome::NotFetched;
        }
    }
    RemovePartialFiles(connection.replaceWhenDone != 0);
    display.Summary(g_run.files, directory);
    SetConsoleCtrlHandler(OnConsoleCtrl, FALSE);

    // The code of the first file that failed says most; then the run's own.
    int code = result;
    for (const FileRecord &file : g_run.files) {
        if (file.outcome == Outcome::Failed) {
            code = file.code;
            break;
        }
    }
    if (code == XFER_OK) code = g_run.openCode;
    bool allArrived = true;
    for (const FileRecord &file : g_run.files)
        allArrived = allArrived && (file.outcome == Outcome::Arrived || file.outcome == Outcome::Unchanged);
    if (allArrived) return 0;

    // Looked at on disk, now that the library is closed: what it kept, and
    // its record with it, is what the next run goes on from.
    const std::vector<std::string> kept = KeptParts(connection);
    if (g_run.cancelled || g_ctrlPresses != 0) {
        if (kept.empty()) PrintWrapped("cancelled; no partly received file was kept");
        for (size_t i = 0; i < kept.size(); ++i) PrintWrapped((i == 0 ? "cancelled; " : "") + kept[i]);
        return kExitCancelled;
    }
    if (code == XFER_OK) {
        PrintWrapped("not every file arrived, though the library reported no failure");
    } else {
        ReportFailure(code, options, settingsShown);
    }
    for (const std::string &line : kept) PrintWrapped(line);
    return kExitFailed;
}
