// The engine's side of one download: the context transfer/download works
// with, made of the engine's handles and the worker's state, and the sinks behind it, which post
// to the host and note the failure's detail over the engine's members.
#include "engine/job_queue.h"
#include "engine/transfer_engine.h"
#include "transfer/download.h"

namespace xfer {

namespace {

class EngineSinks final : public CancelToken, public ProgressSink, public FailureNotes, public ProxySecret {
public:
    EngineSinks(TransferEngine &engine, TransferWorker &worker, WorkerState &state)
        : CancelToken(engine.Status().Cancel(), engine.Events().CancelSlot()),
          engine_(engine),
          worker_(worker),
          state_(state) {}

    int RunResult() override {
        engine_.NoteCancel();
        return engine_.Status().LastResult();
    }

    void Receiving() override { engine_.ReportReceiving(); }
    void FileStarted(int tag, uint64_t expected, bool expectedKnown, uint64_t resumedFrom) override {
        engine_.ReportFileStarted(tag, expected, expectedKnown, resumedFrom);
    }
    void Received(uint64_t total, DWORD now) override { engine_.ReportReceived(total, now); }
    void FinalTotal(uint64_t total) override { engine_.ReportFinalTotal(total); }
    void FileEnded() override { engine_.ReportFileEnded(); }
    bool Stalled() override { return engine_.FileStalled(); }
    void Unchanged() override { state_.fileUnchanged = true; }

    void Error(DWORD error) override { engine_.Status().SetPlatformError(error); }
    void ErrorWithoutReply(DWORD error) override { engine_.NotePlatformError(error); }
    void ServerReply() override { engine_.NoteServerReply(); }
    void ReplyText(const char *text) override { engine_.NoteReplyText(text); }
    void HttpStatus(HINTERNET request, DWORD status) override {
        engine_.NoteHttpStatus(request, status);
        // For telling a busy server from a refusal when the try fails.
        state_.lastHttpStatus = status;
    }
    void Clear() override { engine_.ClearDetail(); }

    const char *ProxyPassword() override { return worker_.ProxyPassword(); }

private:
    TransferEngine &engine_;
    TransferWorker &worker_;
    WorkerState &state_;
};

} // namespace

TransferSlots TransferWorker::Slots() {
    TransferHandles &h = engine_.Handles();
    return TransferSlots{h.InternetSession(),     h.FtpConnection(),          h.HttpConnection(),
                         h.RemoteFile(),          h.LocalFile(),              engine_.Events().StateLock(),
                         state_.writingPath,      state_.platformCopy,        state_.requestHeaders,
                         state_.readBuffer};
}

int TransferWorker::DownloadFile(const TransferJob &job) {
    TransferEngine &e = engine_;
    EngineSinks sinks(e, *this, state_);
    // The run's options ask for every file what XferAddFileEx asks for one.
    const bool ifNewer = e.options.ifNewer != 0 || (job.request.flags & XFER_FILE_IF_NEWER) != 0;
    const bool keepTime = e.options.keepServerTime != 0 || (job.request.flags & XFER_FILE_KEEP_SERVER_TIME) != 0;
    const DownloadContext context{{job.remoteName, job.tag, job.localName, job.localDirectory, job.pathLimit,
                                   job.boundExtra, job.remoteExact, job.wideName,
                                   job.request.hasDigest ? job.request.sha256 : nullptr, ifNewer, keepTime},
                                  e.options,
                                  {e.Session().server, e.Session().userName, e.Session().password, e.FtpPort()},
                                  Slots(),
                                  state_.ftpState,
                                  state_.localVolumes,
                                  e.Status().Watch(),
                                  e.Session().hostWindow != nullptr,
                                  sinks,
                                  sinks,
                                  sinks,
                                  sinks};
    return Download(context);
}

} // namespace xfer
