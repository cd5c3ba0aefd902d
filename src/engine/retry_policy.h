// When a file that failed is tried again within its job (Retries), and how
// long the worker waits before each new try (RetryDelay).
#pragma once

#include <windows.h>

#include <cstdint>

namespace xfer {

// No wait before a retry is longer than this, whatever RetryDelay says.
constexpr DWORD kMaxRetryDelay = 60000;

// Whether a try that failed with `code` may succeed if made again: the
// network failed it (reset, time-out, no connection, data cut short) or the
// server said it could not answer now (HTTP 5xx, 408). `platformError` is
// the error noted with the failure, `httpStatus` the final HTTP status of
// the try (0 without one). Anything the request, the names, the login or
// the local disk decided fails the same way every time and is never retried.
bool IsTransientFailure(int code, DWORD platformError, DWORD httpStatus);

// The wait before retry number `retry` (1 for the first): `base` doubled
// for each retry after the first, then spread over [0.75, 1.25) of that by
// `random` (any 32-bit value), and never above kMaxRetryDelay.
DWORD RetryDelayFor(DWORD base, DWORD retry, uint32_t random);

// The jitter's numbers: a xorshift generator, enough to keep hosts that
// failed together from all coming back at the same moment.
class RetryJitter {
public:
    explicit RetryJitter(uint32_t seed);
    // Seeded from the tick count.
    static RetryJitter FromClock();
    uint32_t Next();

private:
    uint32_t state_;
};

} // namespace xfer
