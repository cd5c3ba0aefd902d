// The worker's side of the engine: its run (open the Internet session,
// connect in FTP mode, take the jobs one at a time with their retries), the
// download of each file through transfer/download, and the state only it
// touches. The engine starts it on its own thread and, after ending it by
// force, cleans up what it left.
#pragma once

#include <windows.h>

#include "engine/worker_state.h"
#include "transfer/download_context.h"

namespace xfer {

class TransferEngine;
struct TransferJob;

class TransferWorker {
public:
    explicit TransferWorker(TransferEngine &engine) : engine_(engine) {}
    TransferWorker(const TransferWorker &) = delete;
    TransferWorker &operator=(const TransferWorker &) = delete;

    // The worker thread's whole run; its exit code.
    int Run();
    // The proxy password, decrypted on first use (never under the loader
    // lock); nullptr when none is configured or it cannot be decrypted.
    const char *ProxyPassword();
    // The proxy's secrets as far as they are known, for the detail to mask.
    const char *KnownProxyPassword() const { return state_.proxyPassword; }
    const char *ProxyPair() const { return state_.proxyPair; }

    // For StopWorker alone, once the worker is ended by force: a file cut
    // off mid-write must not stay behind under its final name (its handle is
    // closed by then), and the read buffer goes back to the heap.
    void RemoveWhatAForcedStopLeft();
    // For StopWorker once the worker is gone, however it went.
    void ForgetDownload() {
        state_.writingPath[0] = L'\0';
        state_.readBuffer = nullptr;
    }

private:
    friend struct EngineTestAccess;

    // One file through transfer/download, with the engine's handles and this
    // worker's state as its context and the engine behind its sinks
    // (download_sinks.cpp).
    int DownloadFile(const TransferJob &job);
    TransferSlots Slots();

    int ConnectFtp();
    int OpenFtpConnection();
    int RunJobs();
    int RenewUrlSession();
    // An Internet session as the options ask for it, into its slot; false
    // with the platform's error noted.
    bool OpenSession();
    int FetchFile(const TransferJob &job);
    int TryFile(const TransferJob &job);
    bool PauseBeforeRetry(DWORD ms);
    void EndRun();

    TransferEngine &engine_;
    WorkerState state_;
};

} // namespace xfer
