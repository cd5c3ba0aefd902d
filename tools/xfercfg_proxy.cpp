#include "xfercfg_proxy.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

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

} // namespace

int RunProxyPasswordCommand(int argc, char **argv) {
    int first = 0;
    if (argc > 0 && std::strcmp(argv[0], kCommand) == 0) {
        first = 1;
    } else if (argc > 1 && std::strcmp(argv[1], kCommand) == 0) {
        first = 2;
    }
    if (argc > first) return Fail("takes no arguments; the password is read from standard input");

    char line[xfer::kMaxProxyPasswordLength + 1];
    const xfer::LineResult read = xfer::ReadSecretLine(sys.GetStdHandle(STD_INPUT_HANDLE), line, sizeof line);
    int code = 0;
    if (read == xfer::LineResult::ReadFailed) {
        code = Fail("cannot read standard input");
    } else if (read == xfer::LineResult::Empty) {
        code = Fail("no password on standard input");
    } else if (read == xfer::LineResult::TooLong) {
        code = Fail("password longer than 255 bytes");
    } else {
        const DWORD error = xfer::StoreProxyPassword(line);
        if (error != 0) {
            char message[96];
            std::snprintf(message, sizeof message, "cannot store the password (error %lu)",
                          static_cast<unsigned long>(error));
            code = Fail(message);
        } else {
            std::printf("proxy password stored (protected)\n");
        }
    }
    SecureZeroMemory(line, sizeof line);
    return code;
}
