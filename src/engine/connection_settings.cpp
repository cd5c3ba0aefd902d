// The engine's side of the connection options (config/connection_options.h):
// the keys copied at load, the values set in code and laid over them at each
// open, the two read afresh where a connection or a request needs them, and
// the proxy password, taken from the code's values or decrypted from the
// blob read at load when a proxy first asks for it.
#include "config/code_options.h"
#include "config/connection_options.h"
#include "config/proxy_secret.h"
#include "config/registry_names.h"
#include "engine/transfer_engine.h"

namespace xfer {

ConnectionOptions TransferEngine::RecordKeysAtLoad() {
    {
        RegistryLayer user(HKEY_CURRENT_USER, kConnectionSubKey);
        RegistryLayer machine(HKEY_LOCAL_MACHINE, kConnectionSubKey);
        userKeyAtLoad_.Record(user);
        machineKeyAtLoad_.Record(machine);
    }
    OptionLookup lookup;
    lookup.Add(userKeyAtLoad_, OptionSource::User);
    lookup.Add(machineKeyAtLoad_, OptionSource::Machine);
    return ReadConnectionOptions(lookup);
}

void TransferEngine::ApplyCodeValues() {
    if (!ownOptions_ || (codeValues_.Empty() && !codeInForce_)) return;
    OptionLookup lookup;
    lookup.Add(codeValues_, OptionSource::Code);
    lookup.Add(userKeyAtLoad_, OptionSource::User);
    lookup.Add(machineKeyAtLoad_, OptionSource::Machine);
    inForce_ = ReadConnectionOptions(lookup);
    codeInForce_ = !codeValues_.Empty();
}

// A worker may still read the values while one is recorded.
bool TransferEngine::SettersRefused() const {
    return GetState() != XFER_STATE_CLOSED || handles_.HasWorker();
}

// A value refused is refused whatever the state; a good one waits for the close.
int TransferEngine::SetOption(const char *name, DWORD value) {
    const OptionRule *rule = FindOption(name);
    if (rule == nullptr || !AcceptsNumber(*rule, value)) return XFER_E_BAD_ARGUMENT;
    if (SettersRefused()) return XFER_E_NOT_READY;
    return SetCodeNumber(codeValues_, name, value);
}

int TransferEngine::SetOptionText(const char *name, const char *value) {
    const OptionRule *rule = FindOption(name);
    if (rule == nullptr || (value != nullptr && !AcceptsText(*rule, value))) return XFER_E_BAD_ARGUMENT;
    if (SettersRefused()) return XFER_E_NOT_READY;
    return SetCodeText(codeValues_, name, value);
}

bool TransferEngine::ProxyPasswordInCode(char *out, DWORD size) {
    return codeValues_.Text(XFER_VALUE_PROXY_PASSWORD, out, size) && out[0] != '\0';
}

static_assert(kProxyTextSize > kMaxProxyPasswordLength, "the engine must hold the longest stored password");

const char *TransferWorker::ProxyPassword() {
    if (!state_.proxyPasswordTried) {
        state_.proxyPasswordTried = true;
        const ConnectionOptions &options = engine_.options;
        const bool known =
            options.proxyPasswordInCode
                ? engine_.ProxyPasswordInCode(state_.proxyPasswordText, sizeof state_.proxyPasswordText)
                : UnprotectProxyPassword(options.proxyPasswordBlob.get(), options.proxyPasswordBlobSize,
                                         state_.proxyPasswordText, sizeof state_.proxyPasswordText);
        if (known) {
            state_.proxyPassword = state_.proxyPasswordText;
            EncodeCredentialPair(options.ProxyUserName(), state_.proxyPassword, state_.proxyPair, kProxyPairSize);
        }
    }
    return state_.proxyPassword;
}

void TransferEngine::PrepareFtp() {
    // The port is read afresh before each connection.
    ftpPort_ = ReadFtpPort(&codeValues_);
}

int TransferEngine::UsePassiveFtp() { return ReadPassiveFtp(&codeValues_) ? 1 : 0; }

} // namespace xfer
