/*
 * Puts counting wrappers in place of the entries of platform::sys, so that a run can make one
 * chosen call fail and can tell afterwards what was not given back. InstallLayer saves the real
 * table in g_real, which the wrappers call through, and BeginRun then clears the counters and
 * books and picks the call to fail. A wrapper asks Counts whether its call is the chosen one; if
 * not, it makes the real call, with Before entering releases ahead of it and After entering opens
 * behind it. The books are shared by the host and worker threads under one lock, and the counters
 * are atomic. The tick count passes through here as well, so a run's clock can be made to go
 * faster.
 */
#include "torture/sys_layer.h"

#include "support/wide_text.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <tuple>
#include <type_traits>
#include <utility>

namespace xfer::test {

namespace {

using platform::SysCalls;

// Filled by InstallLayer. WarpedTicks and KeepLastError call through it, so they need the layer
// installed first.
SysCalls g_real;
bool g_installed = false;

// What a call gives when it fails. `release`: the call frees something; it
// is done for real before the failure is reported.
struct FailureShape {
    // Only failable calls get a number in Counts; the others just add to the total.
    bool failable;
    // Held as an integer for every return type; FailValue turns it into a pointer, BOOL, DWORD or
    // status.
    intptr_t value;
    DWORD error;
    bool release;
};

constexpr FailureShape kNeverFails{false, 0, 0, false};

// constexpr, so that Invoke can choose its branches by shape when it is compiled. A value of -1
// becomes INVALID_HANDLE_VALUE, INVALID_FILE_ATTRIBUTES or the DWORD 0xFFFFFFFF, according to the
// return type.
constexpr FailureShape FailureOf(Call call) {
    switch (call) {
    case Call::CreateEventA: return {true, 0, ERROR_NOT_ENOUGH_MEMORY, false};
    case Call::SetEvent:
    case Call::ResetEvent: return {true, FALSE, ERROR_INVALID_HANDLE, false};
    case Call::CloseHandle: return {true, FALSE, ERROR_INVALID_HANDLE, true};
    case Call::WaitForSingleObject:
    case Call::WaitForMultipleObjects:
    case Call::MsgWaitForMultipleObjectsEx: return {true, static_cast<intptr_t>(WAIT_FAILED), ERROR_INVALID_HANDLE, false};
    case Call::GetExitCodeThread: return {true, FALSE, ERROR_INVALID_HANDLE, false};
    case Call::TerminateThread: return {true, FALSE, ERROR_ACCESS_DENIED, false};
    case Call::ResumeThread: return {true, -1, ERROR_INVALID_HANDLE, false};
    case Call::HeapAlloc: return {true, 0, ERROR_NOT_ENOUGH_MEMORY, false};
    case Call::HeapFree: return {true, FALSE, ERROR_INVALID_PARAMETER, true};
    case Call::CreateFileA:
    case Call::CreateFileW: return {true, -1, ERROR_ACCESS_DENIED, false};
    case Call::WriteFile: return {true, FALSE, ERROR_DISK_FULL, false};
    case Call::ReadFile: return {true, FALSE, ERROR_READ_FAULT, false};
    case Call::DeleteFileA:
    case Call::DeleteFileW: return {true, FALSE, ERROR_ACCESS_DENIED, false};
    case Call::FindFirstFileA: return {true, -1, ERROR_ACCESS_DENIED, false};
    case Call::FindClose: return {true, FALSE, ERROR_INVALID_HANDLE, true};
    case Call::GetFileAttributesA:
    case Call::GetFileAttributesW: return {true, -1, ERROR_ACCESS_DENIED, false};
    case Call::GetFileAttributesExA:
    case Call::GetFileAttributesExW: return {true, FALSE, ERROR_ACCESS_DENIED, false};
    case Call::MoveFileExA:
    case Call::MoveFileExW:
    case Call::SetFileAttributesA:
    case Call::SetFileAttributesW: return {true, FALSE, ERROR_ACCESS_DENIED, false};
    case Call::SetFilePointerEx: return {true, FALSE, ERROR_INVALID_PARAMETER, false};
    case Call::GetFileInformationByHandle: return {true, FALSE, ERROR_ACCESS_DENIED, false};
    case Call::GetCurrentDirectoryA:
    case Call::GetLogicalDrives:
    case Call::GetSystemDirectoryA:
    case Call::GetSystemDirectoryW: return {true, 0, ERROR_ACCESS_DENIED, false};
    case Call::GetDiskFreeSpaceA:
    case Call::GetDiskFreeSpaceW: return {true, FALSE, ERROR_NOT_READY, false};
    case Call::ExpandEnvironmentStringsA:
    case Call::ExpandEnvironmentStringsW:
    case Call::GetFullPathNameA:
    case Call::GetFullPathNameW: return {true, 0, ERROR_NOT_ENOUGH_MEMORY, false};
    case Call::GetVolumePathNameA:
    case Call::GetVolumePathNameW: return {true, FALSE, ERROR_ACCESS_DENIED, false};
    case Call::GetWindowThreadProcessId: return {true, 0, ERROR_INVALID_WINDOW_HANDLE, false};
    case Call::GetPrivateProfileStringA:
    case Call::GetPrivateProfileStringW: return {true, 0, ERROR_FILE_NOT_FOUND, false};
    case Call::WritePrivateProfileStringA:
    case Call::WritePrivateProfileStringW: return {true, FALSE, ERROR_ACCESS_DENIED, false};
    // Not failable, so the release flag is not consulted; the block leaves the books on the
    // ordinary path through Before.
    case Call::LocalFree: return {false, 0, 0, true};
    case Call::GetStdHandle: return {true, -1, ERROR_INVALID_HANDLE, false};
    case Call::PostMessageA: return {true, FALSE, ERROR_NOT_ENOUGH_QUOTA, false};
    // Registry calls return their error code directly, so value and error are the same here.
    case Call::RegOpenKeyA:
    case Call::RegOpenKeyExA:
    case Call::RegCreateKeyA:
    case Call::RegOpenKeyExW:
    case Call::RegQueryValueExW:
    case Call::RegQueryValueExA:
    case Call::RegSetValueExA: return {true, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, false};
    case Call::RegCloseKey: return {true, ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE, true};
    case Call::InternetOpenA: return {true, 0, ERROR_INTERNET_INTERNAL_ERROR, false};
    case Call::InternetConnectA: return {true, 0, ERROR_INTERNET_CANNOT_CONNECT, false};
    case Call::FtpFindFirstFileA:
    case Call::FtpOpenFileA: return {true, 0, ERROR_INTERNET_EXTENDED_ERROR, false};
    case Call::FtpCommandA: return {true, FALSE, ERROR_INTERNET_EXTENDED_ERROR, false};
    case Call::InternetOpenUrlA: return {true, 0, ERROR_INTERNET_CANNOT_CONNECT, false};
    case Call::HttpOpenRequestA: return {true, 0, ERROR_INTERNET_INTERNAL_ERROR, false};
    case Call::HttpSendRequestA: return {true, FALSE, ERROR_INTERNET_CONNECTION_ABORTED, false};
    case Call::HttpQueryInfoA: return {true, FALSE, ERROR_HTTP_HEADER_NOT_FOUND, false};
    case Call::InternetSetOptionA:
    case Call::InternetSetOptionExA: return {true, FALSE, ERROR_INTERNET_BAD_OPTION_LENGTH, false};
    case Call::InternetReadFile:
    case Call::InternetQueryDataAvailable: return {true, FALSE, ERROR_INTERNET_CONNECTION_RESET, false};
    case Call::InternetGetLastResponseInfoA: return {true, FALSE, ERROR_INSUFFICIENT_BUFFER, false};
    case Call::InternetQueryOptionA:
    case Call::InternetQueryOptionW: return {true, FALSE, ERROR_INTERNET_INVALID_OPERATION, false};
    case Call::InternetCloseHandle: return {true, FALSE, ERROR_INVALID_HANDLE, true};
    case Call::CryptProtectData:
    case Call::CryptUnprotectData: return {true, FALSE, ERROR_NOT_ENOUGH_MEMORY, false};
    // These calls report by NTSTATUS, not by last error, which is therefore set to 0. Cast to the
    // 32-bit NTSTATUS, 0xC0000017 is negative, which is what a failure test looks for.
    case Call::BCryptOpenAlgorithmProvider:
    case Call::BCryptCreateHash:
    case Call::BCryptHashData:
    case Call::BCryptFinishHash: return {true, static_cast<intptr_t>(0xC0000017L), 0, false}; // STATUS_NO_MEMORY
    case Call::BCryptDestroyHash:
    case Call::BCryptCloseAlgorithmProvider: return {true, static_cast<intptr_t>(0xC0000008L), 0, true}; // STATUS_INVALID_HANDLE
    case Call::SetFileTime: return {true, FALSE, ERROR_ACCESS_DENIED, false};
    case Call::beginthreadex: return {true, 0, ERROR_NOT_ENOUGH_MEMORY, false};
    // A call added to the list without a case above lands here: it is counted in the total but is
    // not made to fail.
    default: return kNeverFails;
    }
}

// Indexed by the value of Call, so the order must be that of the enumeration: the listed calls
// first, then the two thread functions.
const char *const kNames[] = {
#define XFER_TORTURE_CALL_NAME(name) #name,
    XFER_SYSCALLS(XFER_TORTURE_CALL_NAME)
#undef XFER_TORTURE_CALL_NAME
    "_beginthreadex",
    "_endthreadex",
};

// --- Books ------------------------------------------------------------------

enum class Kind { Kernel, Find, Internet, RegistryKey, Heap, CryptoMemory, Hash };

const char *KindName(Kind kind) {
    switch (kind) {
    case Kind::Kernel: return "kernel handle";
    case Kind::Find: return "find handle";
    case Kind::Internet: return "Internet handle";
    case Kind::RegistryKey: return "registry key";
    case Kind::Heap: return "heap block";
    case Kind::CryptoMemory: return "crypto output block";
    case Kind::Hash: return "hashing handle";
    }
    return "?";
}

// index is the failable number the opening call had in its run, which StillOpen prints to show
// where a leak came from.
struct Record {
    Call opener;
    long index;
};

struct Books {
    CRITICAL_SECTION lock;
    // The key holds the kind as well as the value, since an Internet handle and a kernel handle
    // may have the same number.
    std::map<std::pair<int, uintptr_t>, Record> live;
    std::vector<std::string> misuse;
    // Duplicates, because the library closes its own thread handles and the layer must still be
    // able to wait for the threads.
    std::vector<std::pair<HANDLE, long>> threads; // our duplicates, and the start's index
    Books() { InitializeCriticalSection(&lock); }
};

Books &TheBooks() {
    static Books *books = new Books; // never destroyed: calls may come late
    return *books;
}

// Numbers the failable calls from 1, across all threads; g_all counts the others too.
std::atomic<long> g_failable{0};
std::atomic<long> g_all{0};
// 0 fails nothing, as no call has that number.
std::atomic<long> g_failAt{0};
// Lets one call per run claim the failure and write g_failure.
std::atomic<bool> g_failed{false};
FailedCall g_failure;
DWORD g_hostThread = 0;
std::atomic<DWORD> g_runStart{0};
std::atomic<DWORD> g_clockOffset{0};
std::atomic<unsigned long> g_patience{0};
std::atomic<unsigned long> g_warp{1};
std::atomic<unsigned long> g_transferTimeout{0};

std::string Hex(uintptr_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value));
    return text;
}

// The books are kept without touching the caller's last error.
class KeepLastError {
public:
    // Reads through the real table, since the wrapped entry would count the layer's own call as
    // one of the library's.
    KeepLastError() : error_(g_real.GetLastError()) {}
    ~KeepLastError() { g_real.SetLastError(error_); }

private:
    DWORD error_;
};

// Null is an open that failed and is not entered. INVALID_HANDLE_VALUE is not null, so callers
// must sort it out themselves.
void Opened(Kind kind, const void *value, Call opener, long index) {
    if (value == nullptr) return;
    KeepLastError keep;
    Books &books = TheBooks();
    EnterCriticalSection(&books.lock);
    books.live[{static_cast<int>(kind), reinterpret_cast<uintptr_t>(value)}] = Record{opener, index};
    LeaveCriticalSection(&books.lock);
}

// Releasing null is ignored. A value that is not in the books, such as a handle closed twice or
// one opened before the last BeginRun, is noted as misuse.
void Released(Kind kind, const void *value, Call releaser) {
    if (value == nullptr) return;
    KeepLastError keep;
    Books &books = TheBooks();
    EnterCriticalSection(&books.lock);
    auto found = books.live.find({static_cast<int>(kind), reinterpret_cast<uintptr_t>(value)});
    if (found != books.live.end()) {
        books.live.erase(found);
    } else {
        books.misuse.push_back(std::string(kNames[static_cast<int>(releaser)]) + " of " + KindName(kind) + " " +
                               Hex(reinterpret_cast<uintptr_t>(value)) + " that the library does not hold");
    }
    LeaveCriticalSection(&books.lock);
}

// Counts one call; true when this one is to fail.
bool Counts(Call call, long *index) {
    ++g_all;
    if (!FailureOf(call).failable) return false;
    // One atomic step gives each call its own number. When two threads call at once, which of them
    // gets which number can differ from run to run.
    const long n = ++g_failable;
    *index = n;
    const long target = g_failAt.load();
    if (target == 0 || n != target) return false;
    bool expected = false;
    if (!g_failed.compare_exchange_strong(expected, true)) return false;
    g_failure.happened = true;
    g_failure.call = call;
    g_failure.index = n;
    // Tells a failure on the thread that called BeginRun from one on any other thread.
    g_failure.onHostThread = GetCurrentThreadId() == g_hostThread;
    return true;
}

// Ticks run at normal speed for the patience period and factor times as fast after it. With
// patience 3000 and factor 10, a run 5000 ms old gets (5000 - 3000) x 9 = 18000 ms added and so
// reads as 23000 ms old. At the end of the patience nothing is added yet, so the clock does not
// jump there.
DWORD WarpedTicks() {
    const DWORD real = g_real.GetTickCount() + g_clockOffset.load();
    const unsigned long factor = g_warp.load();
    if (factor <= 1) return real;
    // Unsigned subtraction, so the elapsed time stays right when the tick count wraps past zero.
    const DWORD elapsed = real - g_clockOffset.load() - g_runStart.load();
    const unsigned long patience = g_patience.load();
    if (elapsed <= patience) return real;
    return real + (elapsed - patience) * (factor - 1);
}

template <typename R>
R FailValue(intptr_t value) {
    // Pointers need reinterpret_cast and numbers static_cast; neither cast compiles for the other,
    // hence the compile-time choice.
    if constexpr (std::is_pointer_v<R>) {
        return reinterpret_cast<R>(value);
    } else {
        return static_cast<R>(value);
    }
}

// Book-keeping before the real call (releases) and after it (opens).
template <Call I, typename Args>
void Before(const Args &args) {
    // The record goes before the real call. Once a handle or block is free, another thread may be
    // given the same value, and a later erase would remove that thread's new record.
    if constexpr (I == Call::CloseHandle) Released(Kind::Kernel, std::get<0>(args), I);
    if constexpr (I == Call::FindClose) Released(Kind::Find, std::get<0>(args), I);
    if constexpr (I == Call::InternetCloseHandle) Released(Kind::Internet, std::get<0>(args), I);
    if constexpr (I == Call::RegCloseKey) Released(Kind::RegistryKey, std::get<0>(args), I);
    // The block is HeapFree's third argument, after the heap and the flags.
    if constexpr (I == Call::HeapFree) Released(Kind::Heap, std::get<2>(args), I);
    if constexpr (I == Call::LocalFree) Released(Kind::CryptoMemory, std::get<0>(args), I);
    if constexpr (I == Call::BCryptDestroyHash || I == Call::BCryptCloseAlgorithmProvider) {
        Released(Kind::Hash, std::get<0>(args), I);
    }
}

// Enters what a successful real call has opened. Handles come from the result or through an out
// pointer, which args still holds as the caller passed it, so reading it here gives what the call
// wrote.
template <Call I, typename R, typename Args>
void After(R result, const Args &args, long index) {
    (void)args;
    if constexpr (I == Call::CreateEventA) Opened(Kind::Kernel, result, I, index);
    if constexpr (I == Call::CreateFileA || I == Call::CreateFileW) {
        // CreateFile and FindFirstFile report failure as INVALID_HANDLE_VALUE, which Opened would
        // enter as a live handle.
        if (result != INVALID_HANDLE_VALUE) Opened(Kind::Kernel, result, I, index);
    }
    if constexpr (I == Call::FindFirstFileA) {
        if (result != INVALID_HANDLE_VALUE) Opened(Kind::Find, result, I, index);
    }
    if constexpr (I == Call::InternetOpenA || I == Call::InternetConnectA || I == Call::FtpFindFirstFileA ||
                  I == Call::FtpOpenFileA || I == Call::InternetOpenUrlA || I == Call::HttpOpenRequestA) {
        Opened(Kind::Internet, result, I, index);
    }
    if constexpr (I == Call::RegOpenKeyA || I == Call::RegCreateKeyA) {
        if (result == ERROR_SUCCESS) Opened(Kind::RegistryKey, *std::get<2>(args), I, index);
    }
    if constexpr (I == Call::RegOpenKeyExA || I == Call::RegOpenKeyExW) {
        if (result == ERROR_SUCCESS) Opened(Kind::RegistryKey, *std::get<4>(args), I, index);
    }
    if constexpr (I == Call::HeapAlloc) Opened(Kind::Heap, result, I, index);
    if constexpr (I == Call::BCryptOpenAlgorithmProvider) {
        if (result == 0) Opened(Kind::Hash, *std::get<0>(args), I, index);
    }
    if constexpr (I == Call::BCryptCreateHash) {
        if (result == 0) Opened(Kind::Hash, *std::get<1>(args), I, index);
    }
    if constexpr (I == Call::CryptProtectData || I == Call::CryptUnprotectData) {
        if (result) {
            // The output bytes are the caller's to free with LocalFree, which is why both blocks
            // here are of the kind that LocalFree releases.
            Opened(Kind::CryptoMemory, std::get<6>(args)->pbData, I, index);
            if constexpr (I == Call::CryptUnprotectData) {
                // The description is a second block, handed out only when the caller asked for it.
                if (std::get<1>(args) != nullptr) Opened(Kind::CryptoMemory, *std::get<1>(args), I, index);
            }
        }
    }
}

// A failed profile read behaves as a missing file: the default comes back.
template <typename Char>
DWORD FailedProfileRead(const Char *app, const Char *key, const Char *fallback, Char *out, DWORD size, const Char *) {
    // Without room for even a terminator nothing is written.
    if (out == nullptr || size == 0) return 0;
    static const Char kEmpty[1] = {};
    const Char *text = fallback != nullptr ? fallback : kEmpty;
    DWORD n = 0;
    // Stops two short of the size, so a second terminator still fits: with size 8 at most 6
    // characters are copied and out[6] ends them.
    while (text[n] != '\0' && n + 2 < size) {
        out[n] = text[n];
        ++n;
    }
    out[n] = '\0';
    // Without a section or key the caller asks for a list of names, which ends with two
    // terminators.
    if ((app == nullptr || key == nullptr) && n + 1 < size) out[n + 1] = '\0';
    return n;
}

// The option call takes a pointer, so the shortened value needs storage that outlives the block
// that sets it. One per thread keeps simultaneous calls apart.
thread_local DWORD t_shortTimeout = 0;

template <Call I, auto M, typename R, typename... A>
struct Wrap {
    static R __stdcall Invoke(A... a);
};

// The counted wrapper of an entry, its type deduced from the entry rather
// than written as a template argument: x64's va_list (in FormatMessageA)
// carries an attribute that a type argument would drop, with a warning.
// Entries of another shape (the one variadic entry) get null here and a
// wrapper by hand.
template <Call I, auto M, typename R, typename... A>
constexpr auto EntryOf(R(__stdcall *SysCalls::*)(A...)) {
    return &Wrap<I, M, R, A...>::Invoke;
}

template <Call I, auto M>
constexpr std::nullptr_t EntryOf(...) {
    return nullptr;
}

template <Call I, auto M, typename R, typename... A>
R __stdcall Wrap<I, M, R, A...>::Invoke(A... a) {
    {
        if constexpr (I == Call::GetTickCount) {
            // Not sent through Counts, as a tick count has no failure to report.
            ++g_all;
            return WarpedTicks();
        } else {
            if constexpr (I == Call::InternetSetOptionExA) {
                // (handle, option, buffer, length, flags)
                auto args = std::tie(a...);
                // std::tie holds references to the parameters, so the assignment below changes
                // what is passed on to the real call.
                const DWORD option = std::get<1>(args);
                const unsigned long shortened = g_transferTimeout.load();
                if (shortened != 0 && std::get<3>(args) == sizeof(DWORD) &&
                    (option == INTERNET_OPTION_DATA_RECEIVE_TIMEOUT || option == INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT ||
                     option == INTERNET_OPTION_CONTROL_SEND_TIMEOUT || option == INTERNET_OPTION_RECEIVE_TIMEOUT ||
                     option == INTERNET_OPTION_SEND_TIMEOUT)) {
                    t_shortTimeout = shortened;
                    // The pointer is exchanged and the caller's own buffer left as it was, so the
                    // library still sees the time-out it chose.
                    std::get<2>(args) = &t_shortTimeout;
                }
            }
            long index = 0;
            // Copied after the exchange above, so the books and the call work on the same
            // arguments.
            const auto args = std::make_tuple(a...);
            if (Counts(I, &index)) {
                constexpr FailureShape shape = FailureOf(I);
                if constexpr (I == Call::CreateFileA || I == Call::DeleteFileA || I == Call::FindFirstFileA ||
                              I == Call::GetFileAttributesExA || I == Call::MoveFileExA || I == Call::SetFileAttributesA) {
                    // Keeps the path with the failure, so a report can name the file concerned.
                    g_failure.argument = std::get<0>(args) != nullptr ? std::get<0>(args) : "(null)";
                }
                if constexpr (I == Call::CreateFileW || I == Call::DeleteFileW || I == Call::GetFileAttributesW ||
                              I == Call::GetFileAttributesExW || I == Call::MoveFileExW || I == Call::SetFileAttributesW) {
                    g_failure.argument = std::get<0>(args) != nullptr ? xfer::test::Narrow(std::get<0>(args)) : "(null)";
                }
                // The resource is really freed and struck from the books, so the reported failure
                // is not itself a leak. If the library then releases it once more, that shows up
                // as misuse.
                if constexpr (shape.release) {
                    Before<I>(args);
                    (g_real.*M)(a...);
                }
                if constexpr (I == Call::GetPrivateProfileStringA || I == Call::GetPrivateProfileStringW) {
                    // Leaves the default in the caller's buffer; returning a failure value alone
                    // would leave the buffer unwritten.
                    const DWORD n = FailedProfileRead(a...);
                    g_real.SetLastError(shape.error);
                    return n;
                } else if constexpr (I == Call::RegOpenKeyA || I == Call::RegCreateKeyA) {
                    *std::get<2>(args) = nullptr;
                } else if constexpr (I == Call::RegOpenKeyExA || I == Call::RegOpenKeyExW) {
                    *std::get<4>(args) = nullptr;
                }
                if constexpr (!std::is_void_v<R> && I != Call::GetPrivateProfileStringA &&
                              I != Call::GetPrivateProfileStringW) {
                    // Set as the last step before returning, so that nothing done above can
                    // replace the error the caller is to see.
                    g_real.SetLastError(shape.error);
                    return FailValue<R>(shape.value);
                }
            }
            Before<I>(args);
            if constexpr (std::is_void_v<R>) {
                (g_real.*M)(a...);
            } else {
                R result = (g_real.*M)(a...);
                // Opened puts the last error back, so the caller still reads the one the real call
                // left.
                After<I>(result, args, index);
                return result;
            }
        }
    }
}

// Written by hand because the entry is __cdecl, which EntryOf does not match. A chosen failure
// starts no thread and reports as the C runtime does, with 0 and errno.
uintptr_t __cdecl BeginThread(void *security, unsigned stack, unsigned(__stdcall *start)(void *), void *argument,
                              unsigned flags, unsigned *id) {
    long index = 0;
    if (Counts(Call::beginthreadex, &index)) {
        errno = EAGAIN;
        g_real.SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const uintptr_t thread = g_real.beginthreadex(security, stack, start, argument, flags, id);
    if (thread != 0) {
        // Covers DuplicateHandle as well, which may change the last error when it fails.
        KeepLastError keep;
        Opened(Kind::Kernel, reinterpret_cast<void *>(thread), Call::beginthreadex, index);
        HANDLE copy = nullptr;
        // SYNCHRONIZE is what the later waits need. If duplication fails, the thread still runs
        // but is missing from ThreadsAlive and Count.
        if (DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(thread), GetCurrentProcess(), &copy,
                            SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, 0)) {
            Books &books = TheBooks();
            EnterCriticalSection(&books.lock);
            books.threads.emplace_back(copy, index);
            LeaveCriticalSection(&books.lock);
        }
    }
    return thread;
}

void __cdecl EndThread(unsigned code) {
    // Counted first, because the real call does not return. The thread's handle stays in the books
    // until it is closed.
    ++g_all;
    g_real.endthreadex(code);
}

// Variable arguments cannot be handed on to another variadic function, so the list goes to
// wvsprintfA instead.
int WINAPIV PrintF(LPSTR out, LPCSTR format, ...) {
    ++g_all;
    va_list list;
    va_start(list, format);
    const int n = wvsprintfA(out, format, list);
    va_end(list);
    return n;
}

} // namespace

const char *CallName(Call call) {
    // The range check also covers kCount, which has no entry in kNames.
    const int i = static_cast<int>(call);
    return i >= 0 && i < static_cast<int>(Call::kCount) ? kNames[i] : "(none)";
}

bool CanFail(Call call) { return FailureOf(call).failable; }

void InstallLayer() {
    // A second install would save the wrappers as the real table, and each would then call itself
    // without end.
    if (g_installed) return;
    TheBooks();
    // Must come before the first replacement below, or a wrapper would be saved as a real
    // function.
    g_real = platform::sys;
#define XFER_TORTURE_WRAP(name)                                                                                   \
    platform::sys.name = EntryOf<Call::name, &SysCalls::name>(&SysCalls::name);
    XFER_SYSCALLS(XFER_TORTURE_WRAP)
#undef XFER_TORTURE_WRAP
    platform::sys.wsprintfA = &PrintF;
    // An entry of a shape no wrapper fits stays real (uncounted), rather
    // than null.
#define XFER_TORTURE_KEEP_REAL(name)                                                                              \
    if (platform::sys.name == nullptr) platform::sys.name = g_real.name;
    XFER_SYSCALLS(XFER_TORTURE_KEEP_REAL)
#undef XFER_TORTURE_KEEP_REAL
    platform::sys.beginthreadex = &BeginThread;
    platform::sys.endthreadex = &EndThread;
    g_installed = true;
}

void UninstallLayer() {
    if (!g_installed) return;
    platform::sys = g_real;
    g_installed = false;
}

// Gives the real functions whether or not the layer is installed, for calls that must not be
// counted.
const platform::SysCalls &Real() { return g_installed ? g_real : platform::sys; }

// Call it on the host thread, whose id is kept, and when the library holds nothing: the books
// forget what is open, so a later release of it would count as misuse.
void BeginRun(long failAt) {
    Books &books = TheBooks();
    EnterCriticalSection(&books.lock);
    books.live.clear();
    books.misuse.clear();
    // The layer's own duplicates, closed directly and not through the table, so this is neither
    // counted nor entered.
    for (auto &thread : books.threads) CloseHandle(thread.first);
    books.threads.clear();
    LeaveCriticalSection(&books.lock);
    g_failable = 0;
    g_all = 0;
    g_failed = false;
    g_failure = FailedCall{};
    g_hostThread = GetCurrentThreadId();
    g_runStart = GetTickCount();
    // Set last, when the counters and the failure record are clear for the new run.
    g_failAt = failAt;
}

// Counting and book-keeping go on; only the chosen failure is off.
void StopFailing() { g_failAt = 0; }

long FailableCalls() { return g_failable.load(); }
long AllCalls() { return g_all.load(); }

FailedCall Failure() { return g_failure; }

std::vector<std::string> Misuse() {
    Books &books = TheBooks();
    EnterCriticalSection(&books.lock);
    std::vector<std::string> out = books.misuse;
    LeaveCriticalSection(&books.lock);
    return out;
}

std::vector<std::string> StillOpen() {
    Books &books = TheBooks();
    std::vector<std::string> out;
    EnterCriticalSection(&books.lock);
    for (const auto &[key, record] : books.live) {
        out.push_back(std::string(KindName(static_cast<Kind>(key.first))) + " " + Hex(key.second) + " from " +
                      kNames[static_cast<int>(record.opener)] + " (call " + std::to_string(record.index) + ")");
    }
    LeaveCriticalSection(&books.lock);
    return out;
}

// waitMs is shared by all the threads: if the first takes 1000 of 3000 ms, the others have 2000
// between them. With the time used up, the remaining ones are still polled once.
std::vector<std::string> ThreadsAlive(unsigned long waitMs) {
    Books &books = TheBooks();
    EnterCriticalSection(&books.lock);
    // Copied so that the wait happens outside the lock; an ending worker needs the lock to enter
    // its last releases and would otherwise be held up. BeginRun closes these handles, so it must
    // not run meanwhile.
    auto threads = books.threads;
    LeaveCriticalSection(&books.lock);
    std::vector<std::string> out;
    // The system's own tick count, so a fast clock does not shorten the wait.
    const DWORD start = GetTickCount();
    for (const auto &[handle, index] : threads) {
        const DWORD spent = GetTickCount() - start;
        const DWORD left = spent < waitMs ? waitMs - spent : 0;
        if (WaitForSingleObject(handle, left) != WAIT_OBJECT_0) {
            out.push_back("thread started at call " + std::to_string(index) + " still runs");
        }
    }
    return out;
}

// Registry keys and hashing handles count as handles, crypto output as blocks. A running thread
// whose handle is still open appears twice, once under handles and once under threads.
Outstanding Count() {
    Books &books = TheBooks();
    Outstanding out;
    EnterCriticalSection(&books.lock);
    for (const auto &entry : books.live) {
        const Kind kind = static_cast<Kind>(entry.first.first);
        if (kind == Kind::Heap || kind == Kind::CryptoMemory) {
            ++out.blocks;
        } else {
            ++out.handles;
        }
    }
    for (const auto &thread : books.threads) {
        if (WaitForSingleObject(thread.first, 0) != WAIT_OBJECT_0) ++out.threads;
    }
    LeaveCriticalSection(&books.lock);
    return out;
}

// Starts the patience period afresh without turning the clock back. If the real count is 10000 and
// the warped one 28000, the offset becomes 18000, so the next reading goes on from 28000 at normal
// speed.
void RestartClock() {
    const DWORD now = WarpedTicks();
    g_runStart = GetTickCount();
    g_clockOffset = now - GetTickCount();
}

// Replaces the send and receive time-outs the library sets from now on; 0 lets its own values
// through again.
void SetTransferTimeout(unsigned long ms) { g_transferTimeout = ms; }

// Applies to the current run at once, as WarpedTicks reads both values on each call; a factor of 0
// or 1 turns the speed-up off.
void SetClockWarp(unsigned long patienceMs, unsigned long factor) {
    g_patience = patienceMs;
    g_warp = factor;
}

} // namespace xfer::test
