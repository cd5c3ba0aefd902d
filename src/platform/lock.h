// A critical section reached through the platform table, so that a test
// sees each call, and the guard that holds one for a scope.
#pragma once

#include <windows.h>

#include "platform/sys_calls.h"

namespace xfer::platform {

class Lock {
public:
    Lock() noexcept { sys.InitializeCriticalSection(&section_); }
    ~Lock() { sys.DeleteCriticalSection(&section_); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    void Enter() noexcept { sys.EnterCriticalSection(&section_); }
    void Leave() noexcept { sys.LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

// Holds the lock from construction to the end of the scope.
class LockGuard {
public:
    explicit LockGuard(Lock &lock) noexcept : lock_(lock) { lock_.Enter(); }
    ~LockGuard() { lock_.Leave(); }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;

private:
    Lock &lock_;
};

} // namespace xfer::platform
