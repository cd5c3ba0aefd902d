#include "xferget_codes.h"

#include <cstdio>

#include "xfer.h"

namespace xferget {

namespace {

const CodeInfo kCodes[] = {
    {XFER_OK, "XFER_OK", "success", nullptr},
    {XFER_E_QUEUE_MEMORY, "XFER_E_QUEUE_MEMORY", "there was no memory left to queue the file", nullptr},
    {XFER_E_SETTINGS_MEMORY, "XFER_E_SETTINGS_MEMORY", "there was no memory left to read the settings file", nullptr},
    {XFER_E_WORKER_LOST, "XFER_E_WORKER_LOST",
     "the library's worker stopped answering (no reply in time) or ended unexpectedly",
     "whether the server answers at all; a server that accepts connections but never replies looks like this"},
    {XFER_E_THREAD, "XFER_E_THREAD", "the library's worker thread could not be started or waited for", nullptr},
    {XFER_E_EVENT, "XFER_E_EVENT", "the library could not create the events it waits on", nullptr},
    {XFER_E_LOCAL_CREATE, "XFER_E_LOCAL_CREATE", "the local file could not be created",
     "that the directory is writable, that no folder or locked file of that name is in the way, and that "
     "any sub-folder in the remote name exists under the directory"},
    {XFER_E_PATH_TOO_LONG, "XFER_E_PATH_TOO_LONG",
     "the local directory and the file name together are longer than 260 characters",
     "use a shorter --dir"},
    {XFER_E_INTERNET_OPEN, "XFER_E_INTERNET_OPEN", "the Internet session could not be opened",
     "the registry values AccessType and ProxyServer under HKLM\\" XFER_CONNECTION_KEY},
    {XFER_E_CONNECT, "XFER_E_CONNECT",
     "the connection to the server could not be made or was refused at login (or a proxy asked for "
     "credentials that are missing or were refused)",
     "the server text, user name and password in the settings file section, the registry values FtpPort and "
     "PassiveFtp (FTP mode), and ProxyUser and ProxyPassword when a proxy is used"},
    {XFER_E_NO_CONNECTION, "XFER_E_NO_CONNECTION",
     "the server could not be reached: no connection, refused, reset or timed out",
     "that the server runs, the server text in the settings file, the registry values FtpPort or HttpPort, "
     "and AccessType and ProxyServer"},
    {XFER_E_READ, "XFER_E_READ",
     "reading the remote data failed, the data ended early, or the server said the transfer failed",
     "the network and the server's log; try again"},
    {XFER_E_WRITE, "XFER_E_WRITE", "writing the local file failed",
     "the free space and access rights of the local directory"},
    {XFER_E_REMOTE_FILE, "XFER_E_REMOTE_FILE",
     "the remote file was not found or could not be opened (an HTTP status other than 200, a redirect "
     "refused, or an HTTP length that is no number)",
     "the file's name and its case on the server, the path part of the server text in the settings file, "
     "and the user's rights on the server"},
    {XFER_E_LOGIN, "XFER_E_LOGIN",
     "the server refused the request: its address, the login, or (over an FTP URL) the file itself; or the "
     "remote name holds a control character (a line break would start another FTP command)",
     "the user name and password in the settings file, the server text, and the file's name on the server"},
    {XFER_E_CURRENT_DIR, "XFER_E_CURRENT_DIR", "the current directory could not be determined",
     "give the directory with --dir"},
    {XFER_E_NO_DRIVE, "XFER_E_NO_DRIVE", "the drive of the local directory is not present",
     "the drive letter in --dir"},
    {XFER_E_FREE_SPACE, "XFER_E_FREE_SPACE", "the free space of the local drive could not be determined",
     "that --dir names a local drive"},
    {XFER_E_DISK_FULL, "XFER_E_DISK_FULL", "the file does not fit into the free space of the local drive",
     "free some space, or choose another drive with --dir"},
    {XFER_E_CANCELLED, "XFER_E_CANCELLED", "the transfer was cancelled", nullptr},
    {XFER_E_ALREADY_OPEN, "XFER_E_ALREADY_OPEN", "the engine was already open in this process", nullptr},
    {XFER_E_NOT_READY, "XFER_E_NOT_READY", "the engine was not ready to take files", nullptr},
    {XFER_E_BUSY, "XFER_E_BUSY", "a file was still waiting while another was queued in synchronous mode", nullptr},
    {XFER_E_LOCAL_DIR, "XFER_E_LOCAL_DIR",
     "the local directory does not exist, or the remote name would lead out of it (absolute, with a drive "
     "or with a \"..\" part), or names a device (NUL, CON, COM1, ...) or a stream (a ':')",
     "that the --dir folder exists, and the remote name"},
    {XFER_E_NO_SERVER, "XFER_E_NO_SERVER",
     "the settings name no server: the settings file, its section or its Server value is missing",
     "the --settings path (a full path: a relative one is looked up in the Windows folder), --section, and "
     "`xfercfg get FILE SECTION server`"},
};

} // namespace

const CodeInfo *FindCode(int code) {
    for (const CodeInfo &info : kCodes)
        if (info.code == code) return &info;
    return nullptr;
}

std::string CodeLabel(int code) {
    char text[64];
    const CodeInfo *info = FindCode(code);
    if (info != nullptr) {
        std::snprintf(text, sizeof text, "%s (%d)", info->name, code);
    } else {
        std::snprintf(text, sizeof text, "result code %d", code);
    }
    return text;
}

} // namespace xferget
