#include "config/server_text.h"

#include "platform/sys_calls.h"

namespace xfer {

using platform::sys;

const char *ServerPathStart(const char *server) {
    // By characters: a double-byte character's trail byte may be '/'.
    const char *c = server;
    while (*c != '\0' && *c != '/') c = sys.CharNextA(c);
    return c;
}

void CopyServerHost(const char *server, char *host, int size) {
    const int length = static_cast<int>(ServerPathStart(server) - server);
    sys.lstrcpynA(host, server, length + 1 < size ? length + 1 : size);
}

} // namespace xfer
