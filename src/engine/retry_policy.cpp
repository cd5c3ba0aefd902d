#include "engine/retry_policy.h"

#include <wininet.h>

#include "platform/sys_calls.h"
#include "xfer.h"

namespace xfer {

using platform::sys;

namespace {

// What the platform says when the link, not the request, failed.
bool IsNetworkError(DWORD error) {
    switch (error) {
    case ERROR_INTERNET_TIMEOUT:
    case ERROR_INTERNET_CANNOT_CONNECT:
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_INTERNET_CONNECTION_RESET:
    case ERROR_FTP_DROPPED:
        return true;
    default:
        return false;
    }
}

bool IsBusyStatus(DWORD status) { return status == HTTP_STATUS_REQUEST_TIMEOUT || (status >= 500 && status <= 599); }

} // namespace

bool IsTransientFailure(int code, DWORD platformError, DWORD httpStatus) {
    switch (code) {
    case XFER_E_NO_CONNECTION:
        // A refused login comes this way too, and heals no more than -89 does.
        return platformError != ERROR_INTERNET_LOGIN_FAILURE;
    case XFER_E_READ:
        // Cut, reset, timed out or ended short: the next try may get it all.
        return true;
    case XFER_E_REMOTE_FILE:
    case XFER_E_CONNECT:
        // Mostly the answer itself (a 404, a refused certificate); only a
        // busy server or a link lost on the way is worth another try. -76
        // comes within a job only from the FTP connection made again.
        return IsBusyStatus(httpStatus) || IsNetworkError(platformError);
    default:
        return false;
    }
}

DWORD RetryDelayFor(DWORD base, DWORD retry, uint32_t random) {
    uint64_t nominal = base;
    for (DWORD i = 1; i < retry && nominal < kMaxRetryDelay; ++i) nominal *= 2;
    if (nominal > kMaxRetryDelay) nominal = kMaxRetryDelay;
    // 0.75 of it plus up to a half more: random / 2^33 of it.
    const uint64_t jittered = nominal * 3 / 4 + ((nominal * random) >> 33);
    return static_cast<DWORD>(jittered < kMaxRetryDelay ? jittered : kMaxRetryDelay);
}

RetryJitter::RetryJitter(uint32_t seed) : state_(seed * 2654435761u) {
    // xorshift stays at 0 once there.
    if (state_ == 0) state_ = 0x9E3779B9u;
}

RetryJitter RetryJitter::FromClock() { return RetryJitter(sys.GetTickCount()); }

uint32_t RetryJitter::Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
}

} // namespace xfer
