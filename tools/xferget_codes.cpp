/*
 * Turns numeric results into text for the user from two constant tables, one for the library's own
 * codes and one for platform errors. FindCode searches the first table and CodeLabel builds its
 * short label on that search. DescribeDetail works apart from them: it takes the platform error
 * and the server's reply, and returns lines ready to print. Nothing is changed between calls, so
 * they can come in any order.
 */
#include "xferget_codes.h"

#include <cstdio>

#include "xfer.h"

namespace xferget {

namespace {

// FindCode goes through this from the front and compares codes, so the order of the rows does not
// matter and a code that has no row is reported as unknown. A null in the last column means there
// is no advice, so whoever prints it has to test for that first. XFER_CONNECTION_KEY is joined to
// the text around it by the compiler, which works only while it is a plain string literal.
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
     "the registry values AccessType and ProxyServer under HKCU\\" XFER_CONNECTION_KEY " and HKLM\\" XFER_CONNECTION_KEY},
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
     "or with a \"..\" part), or names a device (NUL, CON, COM1, ...) or a stream (a ':'), or the mode cannot "
     "carry the name to the server (FTP: a server that refuses UTF-8; URL mode: outside the code page)",
     "that the --dir folder exists, and the remote name"},
    {XFER_E_CHECKSUM, "XFER_E_CHECKSUM",
     "a file's data does not have the SHA-256 the list names; the older copy was kept as it was",
     "that the list is the one for the files on the server now (sha256sum on the server's copies)"},
    {XFER_E_NO_SERVER, "XFER_E_NO_SERVER",
     "the settings name no server: the settings file, its section or its Server value is missing",
     "the --settings path (a full path: a relative one is looked up in the Windows folder), --section, and "
     "`xfercfg get FILE SECTION server`"},
};

// The number is an unsigned long to match the error DescribeDetail is given and the %lu it prints
// with. No row has null words, which lets DescribeDetail use null for "not in the table".
struct ErrorWords {
    unsigned long error;
    const char *words;
};

// The Internet library's errors a user meets most.
const ErrorWords kErrors[] = {
    {2, "the file was not found"},
    {3, "the path was not found"},
    {5, "access was denied"},
    {18, "the server's listing holds no such file"},
    {32, "the file is in use"},
    {38, "the data ended early"},
    {112, "the disk is full"},
    {12002, "the server did not answer in time"},
    {12003, "the server refused the request"},
    {12005, "the address is not valid"},
    {12007, "the server name could not be resolved"},
    {12013, "the user name was refused"},
    {12014, "the password was refused"},
    {12015, "the login was refused"},
    {12017, "the request was broken off"},
    {12029, "no connection to the server could be made"},
    {12030, "the connection was broken off"},
    {12031, "the connection was reset"},
    {12037, "the server's certificate has expired or is not yet valid"},
    {12038, "the server's certificate names another host"},
    {12044, "the server asks for a client certificate"},
    {12045, "the server's certificate is not trusted"},
    {12055, "the server's certificate is not valid"},
    {12056, "the server's certificate could not be checked for revocation"},
    {12057, "the server's certificate could not be checked for revocation"},
    {12152, "the server's answer could not be understood"},
    {12169, "the server's certificate is not valid"},
    {12175, "the secure connection could not be made"},
};

// The line breaks and blanks a text starts and ends with, gone.
std::string Trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(" \r\n\t");
    // A text of blanks alone gives an empty string; going on with npos as the start would make
    // substr throw.
    if (first == std::string::npos) return "";
    // Both positions are inclusive, hence the + 1: in "  ab \n" the first is 2 and the last 3, so
    // 2 characters are kept.
    return text.substr(first, text.find_last_not_of(" \r\n\t") - first + 1);
}

} // namespace

// An HTTP status line is handled first and returns alone. Otherwise the error gives at most one
// line and the reply one for each of its lines that is not blank. With error 0 and a blank reply
// the result is empty.
std::vector<std::string> DescribeDetail(unsigned long error, const std::string &response) {
    std::vector<std::string> lines;
    const std::string reply = Trimmed(response);
    // With an HTTP status the response is its status line: "HTTP/1.1 404 Not Found".
    if (reply.rfind("HTTP/", 0) == 0) {
        // Cuts off the protocol version: in "HTTP/1.1 404 Not Found" the blank is at 8, which
        // leaves "HTTP 404 Not Found". A status line without a blank falls back to the number in
        // error.
        const size_t blank = reply.find(' ');
        lines.push_back("HTTP " + (blank != std::string::npos ? Trimmed(reply.substr(blank + 1))
                                                                : std::to_string(error)));
        return lines;
    }
    if (error != 0) {
        const char *words = nullptr;
        // The loop does not stop at a match, but each number stands in the table once, so the
        // result is the same.
        for (const ErrorWords &known : kErrors)
            if (known.error == error) words = known.words;
        char text[160];
        // The order of these tests matters, because the ranges overlap with numbers in the table:
        // 112 lies between 100 and 599, yet is named as a full disk even when there is a reply.
        if (words != nullptr) {
            std::snprintf(text, sizeof text, "%s (%lu)", words, error);
        } else if (error >= 12000 && error < 13000) {
            // The Windows Internet library numbers its errors from 12000, so one without words is
            // still told apart from a system error: 12111 gives "Internet error 12111".
            std::snprintf(text, sizeof text, "Internet error %lu", error);
        } else if (error >= 100 && error < 600 && !reply.empty()) {
            // A number in this range can be an HTTP status or a system error, and a reply decides
            // it: 404 with a reply gives "HTTP 404", without one "system error 404".
            std::snprintf(text, sizeof text, "HTTP %lu", error);
        } else {
            std::snprintf(text, sizeof text, "system error %lu", error);
        }
        // The server's own reply says more than "refused the request".
        if (error != 12003 || reply.empty()) lines.push_back(text);
    }
    if (!reply.empty()) {
        size_t start = 0;
        bool first = true;
        // The last line ends at reply.size(), so start then moves one past it and the loop ends.
        // "530 No\r\n530 Bye" has 15 characters: start goes from 0 to 8 and then to 16.
        while (start <= reply.size()) {
            size_t end = reply.find('\n', start);
            if (end == std::string::npos) end = reply.size();
            // Splitting at the line feed leaves the carriage return of a CR LF on the line;
            // trimming takes it off.
            const std::string line = Trimmed(reply.substr(start, end - start));
            if (!line.empty()) {
                // Only the first line gets the introduction; those after it are indented, so that
                // a reply of several lines reads as one block.
                lines.push_back((first ? "the server replied: " : "    ") + line);
                first = false;
            }
            start = end + 1;
        }
    }
    return lines;
}

// The pointer leads into the constant table, so it stays valid while the program runs and must not
// be freed. XFER_OK has a row too: a result that is not null does not mean a failure.
const CodeInfo *FindCode(int code) {
    // Has to be a reference: with a copy, the address returned would be that of a local that is
    // gone.
    for (const CodeInfo &info : kCodes)
        if (info.code == code) return &info;
    return nullptr;
}

std::string CodeLabel(int code) {
    // Room enough for the longest name in the table, 22 characters, with the longest int, 11, and
    // the brackets around it. A much longer name would be cut off by snprintf, not written past
    // the end.
    char text[64];
    const CodeInfo *info = FindCode(code);
    if (info != nullptr) {
        std::snprintf(text, sizeof text, "%s (%d)", info->name, code);
    } else {
        // Codes without a row still show their number, so the user has something to report.
        std::snprintf(text, sizeof text, "result code %d", code);
    }
    return text;
}

} // namespace xferget
