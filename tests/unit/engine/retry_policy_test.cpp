// Which failures are tried again, and the wait before each retry: doubled
// per retry, spread by the jitter within its bounds, never above a minute.
#include <gtest/gtest.h>

#include <windows.h>
#include <wininet.h>

#include <vector>

#include "engine/retry_policy.h"
#include "platform/sys_calls.h"
#include "xfer.h"

namespace xfer::test {
namespace {

using platform::SysCalls;
using platform::SysOverride;

TEST(IsTransientFailure, OnlyWhatTheLinkOrABusyServerCaused) {
    struct Case {
        int code;
        DWORD platformError;
        DWORD httpStatus;
        bool transient;
    };
    const Case cases[] = {
        // No connection: reset, timed out, refused, not resolved...
        {XFER_E_NO_CONNECTION, ERROR_INTERNET_CONNECTION_RESET, 0, true},
        {XFER_E_NO_CONNECTION, ERROR_INTERNET_TIMEOUT, 0, true},
        {XFER_E_NO_CONNECTION, ERROR_INTERNET_CANNOT_CONNECT, 0, true},
        {XFER_E_NO_CONNECTION, ERROR_INTERNET_NAME_NOT_RESOLVED, 0, true},
        // ...but not a refused login.
        {XFER_E_NO_CONNECTION, ERROR_INTERNET_LOGIN_FAILURE, 0, false},
        // Any read failure: cut, reset, ended short, a final 426.
        {XFER_E_READ, ERROR_INTERNET_CONNECTION_RESET, 0, true},
        {XFER_E_READ, ERROR_HANDLE_EOF, 0, true},
        {XFER_E_READ, ERROR_INTERNET_EXTENDED_ERROR, 0, true},
        // The remote file: a busy server or a lost link, not the answer.
        {XFER_E_REMOTE_FILE, 503, 503, true},
        {XFER_E_REMOTE_FILE, 500, 500, true},
        {XFER_E_REMOTE_FILE, 599, 599, true},
        {XFER_E_REMOTE_FILE, 408, 408, true},
        {XFER_E_REMOTE_FILE, 404, 404, false},
        {XFER_E_REMOTE_FILE, 403, 403, false},
        {XFER_E_REMOTE_FILE, 302, 302, false},
        {XFER_E_REMOTE_FILE, 600, 600, false},
        {XFER_E_REMOTE_FILE, ERROR_INTERNET_CONNECTION_RESET, 0, true},
        {XFER_E_REMOTE_FILE, ERROR_FTP_DROPPED, 0, true},
        {XFER_E_REMOTE_FILE, ERROR_INTERNET_EXTENDED_ERROR, 0, false},
        {XFER_E_REMOTE_FILE, 0, 0, false},
        // A Windows error code that looks like a status is not one.
        {XFER_E_REMOTE_FILE, 503, 0, false},
        // The FTP connection made again: a server still down, not a refusal.
        {XFER_E_CONNECT, ERROR_INTERNET_CANNOT_CONNECT, 0, true},
        {XFER_E_CONNECT, ERROR_INTERNET_LOGIN_FAILURE, 0, false},
        {XFER_E_CONNECT, ERROR_INTERNET_INVALID_CA, 0, false},
        {XFER_E_CONNECT, 407, 407, false},
        // What the request, the names or the disk decided, and the cancel.
        {XFER_E_LOGIN, 401, 401, false},
        {XFER_E_LOGIN, ERROR_INTERNET_CONNECTION_RESET, 0, false},
        {XFER_E_DISK_FULL, 0, 0, false},
        {XFER_E_LOCAL_DIR, 0, 0, false},
        {XFER_E_LOCAL_CREATE, ERROR_ACCESS_DENIED, 0, false},
        {XFER_E_PATH_TOO_LONG, 0, 0, false},
        {XFER_E_WRITE, ERROR_DISK_FULL, 0, false},
        {XFER_E_FREE_SPACE, 0, 0, false},
        {XFER_E_CANCELLED, ERROR_INTERNET_CONNECTION_RESET, 0, false},
        {XFER_E_WORKER_LOST, 0, 0, false},
        {XFER_OK, 0, 0, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(IsTransientFailure(c.code, c.platformError, c.httpStatus), c.transient)
            << c.code << " " << c.platformError << " " << c.httpStatus;
    }
}

TEST(RetryDelayFor, DoublesWithinItsJitterAndStopsAtAMinute) {
    // random 0: three quarters; 2^32 - 1: just under five quarters.
    const uint32_t lowest = 0;
    const uint32_t middle = 0x80000000u;
    const uint32_t highest = 0xFFFFFFFFu;
    struct Case {
        DWORD base;
        DWORD retry;
        DWORD nominal; // base doubled retry - 1 times, capped
    };
    const Case cases[] = {{1000, 1, 1000},       {1000, 2, 2000},          {1000, 3, 4000},
                          {1000, 6, 32000},      {1000, 7, 60000},         {1000, 10, 60000},
                          {40000, 1, 40000},     {40000, 2, 60000},        {0xFFFFFFFFu, 1, 60000},
                          {0xFFFFFFFFu, 10, 60000}, {3, 10, 1536},         {0, 5, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.base) + " retry " + std::to_string(c.retry));
        EXPECT_EQ(RetryDelayFor(c.base, c.retry, lowest), c.nominal * 3 / 4);
        EXPECT_EQ(RetryDelayFor(c.base, c.retry, middle), c.nominal);
        const DWORD high = RetryDelayFor(c.base, c.retry, highest);
        EXPECT_LE(high, c.nominal * 5 / 4);
        EXPECT_LE(high, kMaxRetryDelay);
        if (c.nominal * 5 / 4 <= kMaxRetryDelay && c.nominal >= 4) {
            EXPECT_GE(high, c.nominal * 5 / 4 - 1);
        }
    }
}

DWORD WINAPI PinnedTicks() { return 123456; }
DWORD WINAPI OtherTicks() { return 123457; }

TEST(RetryJitter, SeededFromTheClockAndSpreadOverItsRange) {
    std::vector<DWORD> first;
    {
        SysOverride clock(&SysCalls::GetTickCount, &PinnedTicks);
        RetryJitter a = RetryJitter::FromClock();
        RetryJitter b = RetryJitter::FromClock();
        for (int i = 0; i < 8; ++i) {
            first.push_back(RetryDelayFor(1000, 1, a.Next()));
            EXPECT_EQ(RetryDelayFor(1000, 1, b.Next()), first.back()) << "the same tick, the same delays";
        }
    }
    SysOverride clock(&SysCalls::GetTickCount, &OtherTicks);
    RetryJitter c = RetryJitter::FromClock();
    std::vector<DWORD> second;
    for (int i = 0; i < 8; ++i) second.push_back(RetryDelayFor(1000, 1, c.Next()));
    EXPECT_NE(first, second) << "hosts a tick apart wait differently";

    // Many draws stay within the bounds and reach both ends of them.
    RetryJitter jitter(0);
    DWORD low = 0xFFFFFFFFu, high = 0;
    for (int i = 0; i < 4000; ++i) {
        const DWORD delay = RetryDelayFor(1000, 1, jitter.Next());
        low = delay < low ? delay : low;
        high = delay > high ? delay : high;
    }
    EXPECT_GE(low, 750u);
    EXPECT_LT(low, 760u);
    EXPECT_LT(high, 1250u);
    EXPECT_GT(high, 1240u);
}

} // namespace
} // namespace xfer::test
