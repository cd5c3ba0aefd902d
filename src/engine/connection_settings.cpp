// The engine's side of the connection options (config/connection_options.h):
// the two read afresh where a connection or a request needs them, and the
// proxy password, decrypted from the blob read at load when a proxy first
// asks for it.
#include "config/connection_options.h"
#include "config/proxy_secret.h"
#include "engine/transfer_engine.h"

namespace xfer {

static_assert(kProxyTextSize > kMaxProxyPasswordLength, "the engine must hold the longest stored password");

const char *TransferEngine::ProxyPassword() {
    if (!worker_.proxyPasswordTried) {
        worker_.proxyPasswordTried = true;
        if (UnprotectProxyPassword(options.proxyPasswordBlob.get(), options.proxyPasswordBlobSize, worker_.proxyPasswordText,
                                   sizeof worker_.proxyPasswordText)) {
            worker_.proxyPassword = worker_.proxyPasswordText;
            EncodeCredentialPair(options.ProxyUserName(), worker_.proxyPassword, worker_.proxyPair, kProxyPairSize);
        }
    }
    return worker_.proxyPassword;
}

void TransferEngine::PrepareFtp() {
    // The port is read afresh before each connection.
    ftpPort = ReadFtpPort();
}

int TransferEngine::UsePassiveFtp() { return ReadPassiveFtp() ? 1 : 0; }

} // namespace xfer
