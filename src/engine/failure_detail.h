// What lies behind a run's failure, for a host that wants more than the code:
// the server's reply text, held without any credential in it.
#pragma once

#include "platform/buffer_sizes.h"

namespace xfer {

// Room for the server's last reply, terminator included; a longer reply
// keeps its last lines, which carry the code that ended the exchange.
constexpr int kResponseSize = 1024;

// What a masked secret becomes: a fixed text, so that not even the length
// of the password shows.
constexpr char kMaskText[] = "****";

// The shortest start of a secret masked where a text ends: the platform cuts
// a long reply (Wine at 4,095 characters) wherever it reaches, maybe inside a
// secret it quotes, and two characters say too little to be worth a mask.
constexpr int kMinCutPrefix = 3;

// Room for the Base64 of "user:password", each part at most its buffer's
// size less the terminator.
constexpr int CredentialPairSize(int userSize, int passwordSize) {
    return 4 * ((userSize - 1 + 1 + passwordSize - 1 + 2) / 3) + 1;
}
constexpr int kServerPairSize = CredentialPairSize(kUserNameSize, kPasswordSize);
constexpr int kProxyPairSize = CredentialPairSize(kProxyTextSize, kProxyTextSize);

// The credentials as a Basic header carries them, Base64 of "user:password",
// into out (size bytes); empty when neither part is set or it does not fit.
// The joined plain text is wiped before it goes.
void EncodeCredentialPair(const char *userName, const char *password, char *out, int size);

// Copies text into out (size bytes, always terminated when size > 0) with
// every occurrence of each non-empty secret replaced by kMaskText, the
// argument of a PASS command (to the end of its line) masked too, should a
// server ever echo one, and the text's last characters masked when they are
// the start (kMinCutPrefix characters or more) of a secret, as a reply cut
// inside one ends. Returns the length written.
int MaskSecrets(const char *text, const char *const *secrets, int secretCount, char *out, int size);

// The bounded copy the host's buffer gets: the length of text, with at most
// size - 1 characters copied and a terminator whenever size > 0; a null
// buffer only asks the length.
int CopyBounded(const char *text, char *buffer, int size);

} // namespace xfer
