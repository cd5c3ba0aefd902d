// The one table through which the library reaches the operating system.
//
// Every kernel, user, registry, profile, WinINet, DPAPI and CNG hashing call of the library
// goes through `sys`, which holds the real functions. A test swaps single
// entries for its own duration with `SysOverride` (make a call fail, pin the
// clock); production code has no second path for that.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <wininet.h>
#include <wincrypt.h>
#include <bcrypt.h>
#include <process.h>

namespace xfer::platform {

// The C runtime's thread start and end, as the table stores them.
using BeginThreadFn = uintptr_t(__cdecl *)(void *, unsigned, unsigned(__stdcall *)(void *), void *, unsigned,
                                           unsigned *);
using EndThreadFn = void(__cdecl *)(unsigned);

// X(name): one entry, typed after the real function of the same name.
#define XFER_SYSCALLS_KERNEL(X)                                                                         \
    X(GetLastError) X(SetLastError) X(GetTickCount) X(Sleep)                                            \
    X(CreateEventA) X(SetEvent) X(ResetEvent) X(CloseHandle) X(WaitForSingleObject)                     \
    X(WaitForMultipleObjects) X(GetExitCodeThread) X(TerminateThread) X(ResumeThread)                   \
    X(InitializeCriticalSection) X(DeleteCriticalSection) X(EnterCriticalSection)                       \
    X(LeaveCriticalSection) X(TryEnterCriticalSection) X(GetProcessHeap) X(HeapAlloc) X(HeapFree)      \
    X(CreateFileA) X(WriteFile) X(ReadFile) X(DeleteFileA) X(FindFirstFileA) X(FindClose)               \
    X(MoveFileExA) X(SetFileAttributesA) X(SetFilePointerEx) X(GetFileInformationByHandle)              \
    X(GetFileAttributesA) X(GetFileAttributesExA) X(GetCurrentDirectoryA) X(GetLogicalDrives) X(GetDiskFreeSpaceA)              \
    X(GetSystemDirectoryA) X(GetPrivateProfileStringA) X(WritePrivateProfileStringA)                    \
    X(lstrlenA) X(lstrcpyA) X(lstrcpynA) X(lstrcatA) X(LocalFree) X(GetStdHandle)                    \
    X(GetCurrentThreadId) X(ExpandEnvironmentStringsA) X(GetFullPathNameA) X(GetVolumePathNameA)      \
    X(FormatMessageA) X(GetConsoleMode) X(SetConsoleMode) X(SetConsoleCtrlHandler)                   \
    XFER_SYSCALLS_WIDE_FILES(X)

// The local side in UTF-16: every local path the library uses goes through these.
#define XFER_SYSCALLS_WIDE_FILES(X)                                                                     \
    X(CreateFileW) X(DeleteFileW) X(MoveFileExW) X(SetFileAttributesW) X(GetFileAttributesW)            \
    X(GetFileAttributesExW) X(GetDiskFreeSpaceW) X(GetFullPathNameW) X(GetVolumePathNameW)              \
    X(GetSystemDirectoryW) X(GetPrivateProfileStringW) X(WritePrivateProfileStringW)                    \
    X(ExpandEnvironmentStringsW)                                                                        \
    X(MultiByteToWideChar) X(WideCharToMultiByte) X(lstrlenW) X(GetCPInfo) X(SetFileTime)

#define XFER_SYSCALLS_USER(X)                                                                           \
    X(PostMessageA) X(PostQuitMessage) X(IsWindow) X(PeekMessageA) X(TranslateMessage) X(DispatchMessageA)  \
    X(MsgWaitForMultipleObjectsEx)                                                                      \
    X(CharNextA) X(CharPrevA) X(CharUpperA) X(CharUpperW) X(wsprintfA) X(GetWindowThreadProcessId)

#define XFER_SYSCALLS_REGISTRY(X)                                                                       \
    X(RegOpenKeyA) X(RegOpenKeyExA) X(RegCreateKeyA) X(RegQueryValueExA) X(RegSetValueExA)             \
    X(RegCloseKey) X(RegOpenKeyExW) X(RegQueryValueExW)

#define XFER_SYSCALLS_INTERNET(X)                                                                       \
    X(InternetOpenA) X(InternetConnectA) X(FtpFindFirstFileA) X(FtpOpenFileA) X(InternetOpenUrlA)       \
    X(FtpCommandA)                                                                                      \
    X(HttpOpenRequestA) X(HttpSendRequestA) X(HttpQueryInfoA) X(InternetSetOptionA)                     \
    X(InternetSetOptionExA) X(InternetReadFile) X(InternetQueryDataAvailable) X(InternetCloseHandle)    \
    X(InternetGetLastResponseInfoA) X(InternetQueryOptionA) X(InternetQueryOptionW)

#define XFER_SYSCALLS_CRYPT(X) X(CryptProtectData) X(CryptUnprotectData) XFER_SYSCALLS_HASH(X)

// SHA-256 of a download as it arrives.
#define XFER_SYSCALLS_HASH(X)                                                                           \
    X(BCryptOpenAlgorithmProvider) X(BCryptCloseAlgorithmProvider) X(BCryptCreateHash)                  \
    X(BCryptHashData) X(BCryptFinishHash) X(BCryptDestroyHash)

#define XFER_SYSCALLS(X)                                                                                \
    XFER_SYSCALLS_KERNEL(X) XFER_SYSCALLS_USER(X) XFER_SYSCALLS_REGISTRY(X)                             \
    XFER_SYSCALLS_INTERNET(X) XFER_SYSCALLS_CRYPT(X)

struct SysCalls {
#define XFER_SYSCALL_FIELD(name) decltype(&::name) name;
    XFER_SYSCALLS(XFER_SYSCALL_FIELD)
#undef XFER_SYSCALL_FIELD
    BeginThreadFn beginthreadex;
    EndThreadFn endthreadex;
};

extern SysCalls sys;

// Replaces one entry of `sys` until the guard goes out of scope.
template <typename Fn>
class SysOverride {
public:
    SysOverride(Fn SysCalls::*entry, Fn replacement) : entry_(entry), saved_(sys.*entry) { sys.*entry = replacement; }
    ~SysOverride() { sys.*entry_ = saved_; }
    SysOverride(const SysOverride &) = delete;
    SysOverride &operator=(const SysOverride &) = delete;

private:
    Fn SysCalls::*entry_;
    Fn saved_;
};

} // namespace xfer::platform
