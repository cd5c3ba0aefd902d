/*
 * Takes a new proxy password from standard input, passes it to StoreProxyPassword and turns the
 * outcome into an exit code: 0 stored, 1 failed, 2 extra arguments. Prompts and errors go to
 * standard error, leaving standard output to the success line. ErrorText also words the system
 * errors of the other xfercfg commands.
 */
#include "xfercfg_proxy.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "config/registry_names.h"
#include "engine/proxy_secret.h"
#include "platform/sys_calls.h"
#include "proxy_password_store.h"
#include "secret_line.h"

using xfer::platform::sys;

namespace {

const char kCommand[] = "proxy-password";

int Fail(const char *message) {
    std::fprintf(stderr, "xfercfg proxy-password: %s\n", message);
    return 1;
}

// The command word in any case, as the other commands take theirs.
bool IsCommand(const char *word) { return _stricmp(word, kCommand) == 0; }

} // namespace

std::string ErrorText(DWORD error) {
    char text[512];
    DWORD length = sys.FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                      0, text, sizeof text, nullptr);
    // System texts usually end in CR LF, which would break the one-line message. A failed lookup
    // gives length 0, so only "(error N)" is returned.
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' '))
        --length;
    std::string message(text, length);
    if (!message.empty()) message += " ";
    return message + "(error " + std::to_string(error) + ")";
}

int RunProxyPasswordCommand(int argc, char **argv) {
    // Counts the leading words to skip: main passes argv + 1, so the command word is at index 0
    // and first becomes 1.
    int first = 0;
    if (argc > 0 && IsCommand(argv[0])) {
        first = 1;
    } else if (argc > 1 && IsCommand(argv[1])) {
        first = 2;
    }
    if (argc > first) {
        std::fputs("xfercfg proxy-password: takes no arguments; the password is read from standard input"
                   " (see xfercfg --help)\n",
                   stderr);
        return 2;
    }

    // One byte beyond the longest password, for the terminator.
    char line[xfer::kMaxProxyPasswordLength + 1];
    const xfer::LineResult read = xfer::ReadNewSecret(sys.GetStdHandle(STD_INPUT_HANDLE),
                                                      sys.GetStdHandle(STD_ERROR_HANDLE), "proxy password: ", line,
                                                      sizeof line);
    // No branch below returns early, so that the wipe at the end is reached on failure too.
    int code = 0;
    if (read == xfer::LineResult::ReadFailed) {
        code = Fail("cannot read standard input");
    } else if (read == xfer::LineResult::Empty) {
        code = Fail("no password on standard input");
    } else if (read == xfer::LineResult::TooLong) {
        code = Fail("password longer than 255 bytes");
    } else if (read == xfer::LineResult::Mismatch) {
        code = Fail("the two entries differ; nothing stored");
    } else {
        const DWORD error = xfer::StoreProxyPassword(line);
        if (error != 0) {
            const std::string message =
                std::string("cannot store the password in HKEY_LOCAL_MACHINE\\") + xfer::kConnectionSubKey + ": " + ErrorText(error);
            code = Fail(message.c_str());
        } else {
            std::printf("proxy password stored (protected)\n");
        }
    }
    // Unlike a plain memset of a buffer about to go out of scope, this is not optimized away.
    SecureZeroMemory(line, sizeof line);
    return code;
}
