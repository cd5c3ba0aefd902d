// What one download is handed by whoever runs it (the engine's worker): the
// job, the options, the login, the handle slots it opens and closes, the FTP
// connection's state, and the sinks that hear of its progress and its
// failures. The slots and fields are the runner's own, by reference: a handle
// stored here is the one the other thread may close.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <cstdint>

#include "config/connection_options.h"
#include "platform/buffer_sizes.h"
#include "platform/lock.h"
#include "platform/owned.h"
#include "platform/sys_calls.h"
#include "platform/wide_path.h"
#include "transfer/disk_space_check.h"
#include "transfer/run_signals.h"

namespace xfer {

// One queued file.
struct DownloadJob {
    const char *remoteName; // as the route sends it
    int tag;
    const wchar_t *localName;      // the same name on the local side
    const wchar_t *localDirectory; // nullptr or "": the local name is the local path
    // The longest local path, a temporary suffix included, and what the
    // texts count for beyond their characters (see TransferJob).
    int pathLimit;
    int boundExtra;
    // False: the code page cannot hold the local name, so no remote text names it.
    bool remoteExact;
    // From the wide export: the second mode sends the local name in UTF-8.
    bool wideName;
    // The SHA-256 the data must have (kDigestBytes), or nullptr.
    const uint8_t *sha256 = nullptr;
    // A local file the server's is not newer than stays as it is.
    bool ifNewer = false;
    // The server's time becomes the local file's last-write time.
    bool keepServerTime = false;
};

// Room for the local path being written as the system takes it: the
// longest path it takes, with its terminator.
constexpr int kWritingPathSize = 32768;

// The server of the session and its credentials; ftpPort is the port of the
// run's FTP connection as it was read for that connection.
struct ServerLogin {
    const char *server;
    const char *userName;
    const char *password;
    uint16_t ftpPort;
};

// A cancel as the download sees it: the flags it reads after every block
// (two loads, no call), the event its waits end on, and the run's result,
// which the runner keeps.
class CancelToken {
public:
    CancelToken(const CancelFlags &flags, const platform::SharedSlot<platform::EventPolicy> &event)
        : flags_(flags), event_(event) {}

    bool IsCancelled() const { return flags_.Any(); }
    // The host's own cancel, which closes a request under a blocked call.
    bool HostCancelled() const { return flags_.Requested(); }
    // nullptr when there is none to wait on.
    HANDLE Event() const { return event_.load(); }
    // XFER_OK while the file may go on; otherwise the run's result, a
    // pending cancel recorded in it first.
    virtual int RunResult() = 0;

protected:
    ~CancelToken() = default;

private:
    const CancelFlags &flags_;
    const platform::SharedSlot<platform::EventPolicy> &event_;
};

// What the host hears of the file under way.
class ProgressSink {
public:
    // The data is about to flow (the state the host sees says so).
    virtual void Receiving() = 0;
    virtual void FileStarted(int tag, uint64_t expected, bool expectedKnown, uint64_t resumedFrom) = 0;
    // Each total written, at the tick it was read; the last total before the
    // file is done; and the file's end however it ends.
    virtual void Received(uint64_t total, DWORD now) = 0;
    virtual void FinalTotal(uint64_t total) = 0;
    virtual void FileEnded() = 0;
    // StallTimeout's watch ended the file under way: no byte came for that long.
    virtual bool Stalled() = 0;
    // The local file is as new as the server's: nothing was fetched, and the
    // download's XFER_OK means "left as it was".
    virtual void Unchanged() = 0;

protected:
    ~ProgressSink() = default;
};

// The detail behind a failure, noted at the call that failed.
class FailureNotes {
public:
    // The platform error alone; a reply text noted before stays.
    virtual void Error(DWORD error) = 0;
    // A platform error that has no reply text: an earlier one is dropped.
    virtual void ErrorWithoutReply(DWORD error) = 0;
    // The Internet library's last reply on this thread.
    virtual void ServerReply() = 0;
    // A reply already read.
    virtual void ReplyText(const char *text) = 0;
    // A final HTTP status other than 200, with the request's status line.
    virtual void HttpStatus(HINTERNET request, DWORD status) = 0;
    // Nothing noted: a redirect or a proxy's request met on the way is no failure.
    virtual void Clear() = 0;

protected:
    ~FailureNotes() = default;
};

// The proxy's password, decrypted when a proxy first asks for it; nullptr
// when none is configured or it cannot be decrypted.
class ProxySecret {
public:
    virtual const char *ProxyPassword() = 0;

protected:
    ~ProxySecret() = default;
};

// What the run's FTP connection has shown of itself (reset at each connect):
// the transfer type is known to be binary, so a SIZE answer counts the bytes
// a transfer sends; the server does not know SIZE, so every size comes from a
// listing; whether names beyond ASCII may go in UTF-8 (asked only when
// such a name comes).
enum class FtpUtf8 : unsigned char { Unasked, On, Refused };
struct FtpConnectionState {
    bool typeBinary = false;
    bool sizeUnsupported = false;
    FtpUtf8 utf8 = FtpUtf8::Unasked;
};

// The handles and paths a download opens and closes. Either thread may close
// a handle; each slot closes its handle once.
struct TransferSlots {
    platform::SharedSlot<platform::InternetPolicy> &session;
    platform::SharedSlot<platform::InternetPolicy> &ftpConnection;
    // The second mode's HTTP connection, closed with the request.
    platform::SharedSlot<platform::InternetPolicy> &httpConnection;
    // The request that serves the remote file.
    platform::SharedSlot<platform::InternetPolicy> &request;
    platform::SharedSlot<platform::FilePolicy> &localFile;
    // Held while the local file is closed (see CloseLocalFile).
    platform::Lock &localFileLock;
    // The local path being written, for removal after a forced stop; empty
    // while no file is open for writing.
    wchar_t (&writingPath)[kWritingPathSize];
    // The Internet library's own copy of the file under way, kept though it
    // was asked not to; removed once the request is closed. Empty when none.
    wchar_t (&platformCopy)[kPathSize];
    // The header block of the last request (it may hold the credentials).
    char *&requestHeaders;
    // The heap block the download reads into, for a forced stop to give back.
    void *&readBuffer;

    // Closes the request, which ends a call blocked on it.
    void CloseRequest() const {
        request.Close();
        httpConnection.Close();
    }
    // The file is opened without sharing, and the thread that finds the slot
    // already empty goes on to delete or move it: under the lock, it waits
    // until a close that the other thread has begun is done.
    void CloseLocalFile() const {
        platform::LockGuard hold(localFileLock);
        localFile.Close();
    }
};

struct DownloadContext {
    DownloadJob job;
    const ConnectionOptions &options;
    ServerLogin login;
    TransferSlots slots;
    FtpConnectionState &ftp;
    // The run's local folders and the volumes that hold them.
    VolumeCache &volumes;
    // The host's watchdog (0: not armed); each block received moves it on.
    Watchdog &watchdog;
    // Reports go to a window, so progress is paced by the clock.
    bool hostWindow;
    CancelToken &cancel;
    ProgressSink &progress;
    FailureNotes &notes;
    ProxySecret &proxy;
};

} // namespace xfer
