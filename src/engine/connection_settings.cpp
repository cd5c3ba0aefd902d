// The engine's side of the connection options (config/connection_options.h):
// the two read afresh where a connection or a request needs them, and the
// proxy password, decrypted from the blob read at load when a proxy first
// asks for it.
#include "config/connection_options.h"
#include "config/proxy_secret.h"
#include "engine/transfer_engine.h"

namespace xfer {

static_assert(kProxyTextSize > kMaxProxyPasswordLength, "the engine must hold the longest stored password");

const char *TransferWorker::ProxyPassword() {
    if (!state_.proxyPasswordTried) {
        state_.proxyPasswordTried = true;
        const ConnectionOptions &options = engine_.options;
        if (UnprotectProxyPassword(options.proxyPasswordBlob.get(), options.proxyPasswordBlobSize,
                                   state_.proxyPasswordText, sizeof state_.proxyPasswordText)) {
            state_.proxyPassword = state_.proxyPasswordText;
            EncodeCredentialPair(options.ProxyUserName(), state_.proxyPassword, state_.proxyPair, kProxyPairSize);
        }
    }
    return state_.proxyPassword;
}

void TransferEngine::PrepareFtp() {
    // The port is read afresh before each connection.
    ftpPort_ = ReadFtpPort();
}

int TransferEngine::UsePassiveFtp() { return ReadPassiveFtp() ? 1 : 0; }

} // namespace xfer
