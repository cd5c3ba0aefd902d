// What lies behind a run's failure, for a host that wants more than the code:
// the server's reply text, held without any password in it.
#pragma once

namespace xfer {

// Room for the server's last reply, terminator included; a longer reply
// keeps its last lines, which carry the code that ended the exchange.
constexpr int kResponseSize = 1024;

// What a masked secret becomes: a fixed text, so that not even the length
// of the password shows.
constexpr char kMaskText[] = "****";

// Copies text into out (size bytes, always terminated when size > 0) with
// every occurrence of each non-empty secret replaced by kMaskText, and the
// argument of a PASS command (to the end of its line) masked too, should a
// server ever echo one. Returns the length written.
int MaskSecrets(const char *text, const char *const *secrets, int secretCount, char *out, int size);

// The bounded copy the host's buffer gets: the length of text, with at most
// size - 1 characters copied and a terminator whenever size > 0; a null
// buffer only asks the length.
int CopyBounded(const char *text, char *buffer, int size);

} // namespace xfer
