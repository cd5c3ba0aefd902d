// The server's time of a file and the local file's, compared to the second:
// an FTP MDTM reply, an HTTP date (If-Modified-Since, Last-Modified) and a
// FILETIME, all as whole seconds since 1601-01-01 UTC, the FILETIME epoch.
// Plain arithmetic: no system call, so no clock or time zone is involved.
#pragma once

#include <windows.h>

#include <cstdint>

namespace xfer {

// "YYYYMMDDHHMMSS" with an optional ".fraction" (dropped), as MDTM gives it
// (UTC). False for anything else, an impossible date or time included.
bool ParseMdtmTime(const char *text, uint64_t *seconds);

// A SYSTEMTIME (UTC) in seconds; false for one out of range.
bool SecondsOfSystemTime(const SYSTEMTIME &time, uint64_t *seconds);

uint64_t SecondsOfFileTime(const FILETIME &time);
FILETIME FileTimeOfSeconds(uint64_t seconds);

// The IMF-fixdate of RFC 9110, "Sun, 06 Nov 1994 08:49:37 GMT", into out
// (kHttpDateSize bytes). False for a time before 1601 or after 9999.
constexpr int kHttpDateSize = 32;
bool FormatHttpDate(uint64_t seconds, char *out);

} // namespace xfer
