// The one engine of the process: the host's window, the events through which
// the host's thread and the worker meet, the worker, the Internet handles,
// the settings copied at open, the connection options and the state.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <cstdint>

#include "xfer.h"

namespace xfer {

class JobQueue;
class SettingsRecord;

constexpr int kServerSize = 2058;
constexpr int kUserNameSize = 128;
constexpr int kPasswordSize = 128;
constexpr int kPathSize = 260;
constexpr int kUrlSize = 512;
constexpr int kBlockSize = 2048;

constexpr DWORD kOpenTimeoutAsync = 20000;
constexpr DWORD kOpenTimeoutSync = 180000;
constexpr DWORD kOpenGracePeriod = 5000;
constexpr DWORD kWaitTimeout = 180000;
constexpr DWORD kFtpWaitTimeout = 240000;
constexpr DWORD kSliceMs = 55;
constexpr DWORD kCloseWaitMs = 3000;
constexpr int kPumpLimit = 30;

// Storage for a proxy credential text that must outlive every request.
constexpr int kProxyTextSize = 256;

class TransferEngine {
public:
    explicit TransferEngine(JobQueue &queue);
    ~TransferEngine();
    TransferEngine(const TransferEngine &) = delete;
    TransferEngine &operator=(const TransferEngine &) = delete;

    // Host-side operations behind the exports.
    int Open(HWND window, const char *section, int synchronous, const char *settingsPath);
    int AddFile(const char *remoteName, int tag, const char *localDirectory);
    int WaitAll();
    void Cancel();
    void Close();
    int GetState() const { return state.load(std::memory_order_relaxed); }

    // Companions used by both threads.
    void CloseTransferHandles();
    void StopWorker();
    bool IsCancelled();
    bool WatchdogCheck();
    void ArmWatchdog(DWORD period);

    // Notifications to the host window.
    WPARAM Notify(UINT message, WPARAM wParam, LPARAM lParam);
    void NotifyAndPump(UINT message, WPARAM wParam, LPARAM lParam);
    static void PumpMessages();

    // Open's pieces.
    void DestroySettings();
    int WaitForWorkerStart(bool *direct);

    // The worker.
    static unsigned __stdcall WorkerThreadProc(void *engine);
    int ConnectFtp();
    int RunJobs();
    int RunWorker();
    int DownloadFile(const char *remoteName, int tag, const char *localDirectory);

    // Connection options (registry).
    void LoadConnectionSettings();
    int ReadCommonOptions();
    int ReadSecondMode();
    int ReadSecondModeOptions();
    int ReadFtpMode();
    int ReadFtpOptions();
    int ReadAccessOptions();
    int ProxyConfigured();
    int ReadProxyOptions();
    int PrepareFtp();
    int UsePassiveFtp();
    // The proxy password, decrypted on first use (never under the loader
    // lock); nullptr when none is configured or it cannot be decrypted.
    const char *ProxyPassword();

    // --- Data model ---------------------------------------------------------
    HWND hostWindow = nullptr;
    HANDLE jobsEvent = nullptr;
    HANDLE quitEvent = nullptr;
    HANDLE cancelEvent = nullptr;
    HANDLE idleEvent = nullptr;
    HANDLE readyEvent = nullptr;
    HANDLE finishedEvent = nullptr;
    std::atomic<HANDLE> workerThread{nullptr};
    unsigned workerThreadId = 0;
    // Taken by exchange when closed: both threads may close them at once.
    std::atomic<HINTERNET> internetSession{nullptr};
    std::atomic<HINTERNET> ftpConnection{nullptr};
    std::atomic<HINTERNET> remoteFile{nullptr};
    std::atomic<HANDLE> localFile{INVALID_HANDLE_VALUE};
    std::atomic<DWORD> watchdogDeadline{0};
    DWORD waitTimeout = 0;
    DWORD ftpWaitTimeout = 0;
    CRITICAL_SECTION stateLock;
    char server[kServerSize] = {};
    char userName[kUserNameSize] = {};
    char password[kPasswordSize] = {};
    int syncMode = 0;
    std::atomic<int> cancelRequested{0};
    int ftpMode = 0;
    int secondMode = 0;
    std::atomic<DWORD> lastPlatformError{0};
    std::atomic<int> state{XFER_STATE_CLOSED};
    std::atomic<int> lastResult{XFER_OK};
    SettingsRecord *settings = nullptr;
    DWORD accessType = 0;
    char *proxyList = nullptr;
    char *proxyBypass = nullptr;
    char *extraHeader = nullptr;
    const char *proxyUserName = nullptr;
    const char *proxyPassword = nullptr;
    char *requestHeaders = nullptr;
    uint16_t ftpPort = 0;
    uint16_t httpPort = 0;

    // --- Beyond the core model ----------------------------------------------
    JobQueue &jobs;
    // Second mode over TLS (INTERNET_FLAG_SECURE).
    int httpTls = 0;
    // The second mode's HTTP connection, closed with the other handles.
    std::atomic<HINTERNET> httpConnection{nullptr};
    // The protected proxy password as stored (a DPAPI blob), decrypted lazily.
    BYTE *proxyPasswordBlob = nullptr;
    DWORD proxyPasswordBlobSize = 0;
    bool proxyPasswordTried = false;
    char proxyUserNameText[kProxyTextSize] = {};
    char proxyPasswordText[kProxyTextSize] = {};
    // Local path of the file being written, for removal after a forced stop;
    // empty while no file is open for writing.
    char writingPath[kPathSize + 2] = {};
};

} // namespace xfer
