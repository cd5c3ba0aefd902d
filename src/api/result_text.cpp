#include "api/result_text.h"

#include "xfer.h"

namespace xfer {

namespace {

// The text points at a string literal, so a returned sentence stays valid while the DLL is loaded
// and must not be freed or written to.
struct CodeText {
    int code;
    const char *text;
};

// Kept to plain statements of what happened: a host may show them as they
// are, and xferget adds its own advice.
constexpr CodeText kTexts[] = {
    {XFER_OK, "The operation succeeded."},
    {XFER_E_QUEUE_MEMORY, "There was not enough memory to queue the file."},
    {XFER_E_SETTINGS_MEMORY, "There was not enough memory to read the settings."},
    {XFER_E_WORKER_LOST, "The transfer worker gave no answer in time, or ended unexpectedly."},
    {XFER_E_THREAD, "The transfer worker thread could not be started or waited for."},
    {XFER_E_EVENT, "An event the library waits on could not be created."},
    {XFER_E_LOCAL_CREATE, "The local file could not be created."},
    {XFER_E_PATH_TOO_LONG, "The local directory and the file name together are too long."},
    {XFER_E_INTERNET_OPEN, "The Internet session could not be opened."},
    {XFER_E_CONNECT, "The connection to the server could not be made or was refused."},
    {XFER_E_NO_CONNECTION, "The server could not be reached."},
    {XFER_E_READ, "Reading the remote data failed, or it ended early."},
    {XFER_E_WRITE, "Writing the local file failed."},
    {XFER_E_REMOTE_FILE, "The remote file was not found or could not be opened."},
    {XFER_E_LOGIN, "The server refused the login or the request, or the request could not be formed safely."},
    {XFER_E_CURRENT_DIR, "The current directory could not be determined."},
    {XFER_E_NO_DRIVE, "The drive of the local path is not present."},
    {XFER_E_FREE_SPACE, "The free space of the local drive could not be read."},
    {XFER_E_DISK_FULL, "The file does not fit on the local drive."},
    {XFER_E_CANCELLED, "The transfer was cancelled."},
    {XFER_E_ALREADY_OPEN, "The engine is already open."},
    {XFER_E_NOT_READY, "The engine is not ready to take files yet."},
    {XFER_E_BUSY, "A file is still waiting in synchronous mode."},
    {XFER_E_LOCAL_DIR, "The local directory does not exist, or the name leads out of it or names a device."},
    {XFER_E_NO_SERVER, "The settings name no server."},
    {XFER_E_BAD_ARGUMENT, "A pointer argument is null, the structure's cbSize is too small, or a flag is unknown."},
    {XFER_E_CHECKSUM, "The received data does not have the expected SHA-256; the older copy was kept."},
};

} // namespace

// A code added to xfer.h needs its own row in the table, or it gets the fallback sentence. For
// example, -84 stops at the XFER_E_REMOTE_FILE row, while -1 matches none and runs past the end.
const char *ResultText(int code) {
    for (const CodeText &entry : kTexts)
        if (entry.code == code) return entry.text;
    return "Unknown result code.";
}

} // namespace xfer
