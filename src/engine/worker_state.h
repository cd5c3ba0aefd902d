// What only the worker touches: the state of the download under way and of
// the run's FTP connection. StopWorker reaches it too, once it has ended the
// worker by force and so is the only thread left to.
#pragma once

#include <windows.h>

#include "platform/buffer_sizes.h"
#include "platform/heap.h"
#include "transfer/disk_space_check.h"
#include "transfer/download_context.h"

namespace xfer {

struct WorkerState {
    WorkerState() = default;
    WorkerState(const WorkerState &) = delete;
    WorkerState &operator=(const WorkerState &) = delete;
    // The header block and the proxy's secrets go with the engine.
    ~WorkerState() {
        platform::HeapDelete(requestHeaders);
        requestHeaders = nullptr;
        SecureZeroMemory(proxyPasswordText, sizeof proxyPasswordText);
        SecureZeroMemory(proxyPair, sizeof proxyPair);
    }

    // What the run's FTP connection has shown of itself (reset at each connect).
    FtpConnectionState ftpState;
    // Numbers the files the worker takes, for the verdict each is owed.
    unsigned filesTaken = 0;
    // URL mode: the Internet session has served a request since it was opened.
    bool urlSessionUsed = false;
    // The run's local folders and the volumes that hold them.
    VolumeCache localVolumes;
    // The Internet library's own copy of the file under way, kept though it
    // was asked not to (Wine copies every FTP download into the URL cache):
    // removed once the request is closed. Empty when there is none.
    wchar_t platformCopy[kPathSize] = {};
    // The final HTTP status of the try under way (0: none yet), for telling
    // a busy server from a refusal when the try fails.
    DWORD lastHttpStatus = 0;
    // The file under way was found as new as the server's and left alone.
    bool fileUnchanged = false;
    // Header block built for each URL request (it may hold the credentials).
    char *requestHeaders = nullptr;
    // Local path of the file being written, for removal after a forced stop;
    // empty while no file is open for writing.
    wchar_t writingPath[kWritingPathSize] = {};
    // The heap block the download under way reads into, for a forced stop to
    // give back (the worker's own way out frees it); nullptr when none.
    void *readBuffer = nullptr;
    // The proxy password once decrypted (TransferEngine::ProxyPassword); the
    // failure's detail masks it, and the pair below, in the worker's notes.
    const char *proxyPassword = nullptr;
    bool proxyPasswordTried = false;
    char proxyPasswordText[kProxyTextSize] = {};
    // The proxy's user name and password in Base64, as the Internet library
    // sends them to the proxy; made with the decryption, masked like it.
    char proxyPair[kProxyPairSize] = {};
};

} // namespace xfer
