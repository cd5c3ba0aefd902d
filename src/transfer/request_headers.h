// The header text of a request: the fixed block with the optional extra
// header, and, for the HTTP route, Basic credentials in Base64. Built from
// plain texts into heap blocks, so nothing here needs an engine.
#pragma once

#include "platform/owned.h"

namespace xfer {

// A text that is there and not empty.
inline bool IsSet(const char *text) { return text != nullptr && text[0] != '\0'; }

// "Accept: */*\r\n", then "X-Xfer-Client: <extra>\r\n" when extra is set, in
// a new heap block; nullptr when the heap refuses it.
char *BuildRequestHeaders(const char *extra);

// Base64 of length bytes into out (room for 4 * ((length + 2) / 3) + 1).
void EncodeBase64(const unsigned char *data, int length, char *out);

// A heap text that holds a password: wiped, then freed, when its owner goes.
using SecretText = platform::Owned<platform::HeapSecretPolicy>;

// "user:password" in a new heap block for MakeHttpHeaders; empty when the
// heap refuses it.
SecretText JoinCredentials(const char *userName, const char *password);

// common (nullptr: none) followed, when userName is set, by an
// Authorization line carrying credentials in Base64; empty when it cannot
// be made.
SecretText MakeHttpHeaders(const char *common, const char *userName, const char *credentials);

} // namespace xfer
