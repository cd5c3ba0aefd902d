/*
 * Stores the proxy password for the whole machine or, with --user, for the current user.
 * RunProxyPasswordCommand settles where its own arguments begin and which scope is meant, has
 * ReadNewSecret fill a stack buffer, and passes that buffer to StoreProxyPassword only when the
 * read gave Ok. Refused arguments return 2 before standard input is touched; a failed read or
 * store returns 1. ErrorText supplies the system's reason when storing fails.
 */
#include "xfercfg_proxy.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "config/registry_names.h"
#include "config/proxy_secret.h"
#include "console_text.h"
#include "platform/sys_calls.h"
#include "proxy_password_store.h"
#include "secret_line.h"

using xfer::platform::sys;

namespace {

const char kCommand[] = "proxy-password";

int Fail(const char *message) {
    xfer::PrintError(std::string("xfercfg proxy-password: ") + message + "\n");
    return 1;
}

// The command word in any case, as the other commands take theirs.
bool IsCommand(const char *word) { return _stricmp(word, kCommand) == 0; }

} // namespace

std::string ErrorText(DWORD error) {
    char text[512];
    // Inserts are ignored because no arguments are passed for placeholders such as %1. If the
    // lookup fails, length is 0 and the result is just "(error N)".
    DWORD length = sys.FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                      0, text, sizeof text, nullptr);
    // System messages usually end in a line break, which would split the one-line result.
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' '))
        --length;
    // The system's words are in the code page.
    std::string message = xfer::Utf8FromAnsi(std::string(text, length));
    if (!message.empty()) message += " ";
    return message + "(error " + std::to_string(error) + ")";
}

int RunProxyPasswordCommand(int argc, char **argv) {
    int first = 0;
    if (argc > 0 && IsCommand(argv[0])) {
        first = 1;
    } else if (argc > 1 && IsCommand(argv[1])) {
        first = 2;
    }
    // --user: the per-user key, which needs no administrator and which the
    // library prefers to the machine-wide one.
    xfer::PasswordScope scope = xfer::PasswordScope::Machine;
    // For "xfercfg proxy-password --user", first is 2 and argc 3, so the scope becomes User and
    // first 3, leaving nothing over. With a further word argc is 4, this test fails, and the check
    // below refuses the call.
    if (argc == first + 1 && _stricmp(argv[first], "--user") == 0) {
        scope = xfer::PasswordScope::User;
        ++first;
    }
    if (argc > first) {
        xfer::PrintError("xfercfg proxy-password: takes no arguments but --user; the password is read from standard"
                         " input (see xfercfg --help)\n");
        return 2;
    }

    char line[xfer::kMaxProxyPasswordLength + 1];
    const xfer::LineResult read = xfer::ReadNewSecret(sys.GetStdHandle(STD_INPUT_HANDLE),
                                                      sys.GetStdHandle(STD_ERROR_HANDLE), "proxy password: ", line,
                                                      sizeof line);
    // Each outcome sets code instead of returning, so that control always reaches the wipe of line
    // at the end.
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
        const bool user = scope == xfer::PasswordScope::User;
        const std::string key =
            std::string(user ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\") + xfer::kConnectionSubKey;
        const DWORD error = xfer::StoreProxyPassword(line, scope);
        if (error != 0) {
            const std::string message = "cannot store the password in " + key + ": " + ErrorText(error);
            code = Fail(message.c_str());
        } else {
            xfer::Print(std::string("proxy password stored (protected") + (user ? " for this user" : "") + ") in " + key +
                        "\n");
        }
    }
    SecureZeroMemory(line, sizeof line);
    return code;
}
