// Owners of the library's handles and heap blocks. Each kind of resource has
// a policy (its type, the value that means "none", how it is closed); the
// owners close through the policy, and every policy closes through the
// platform table, so a test still sees (and may fail) each close.
//
//   Owned<Policy>       one owner, move-only; closes what it holds when it
//                       is reset or destroyed.
//   SharedSlot<Policy>  a handle field that two threads may close at once:
//                       Close() takes it by exchange, so it is closed exactly
//                       once whichever thread gets there first. Assigning a
//                       handle to it closes the one it held, as reset does;
//                       store and exchange are the atomic's own, for the rare
//                       hand-off that must not close.
//   ScopeExit           runs a function when the scope is left, on every path.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

#include "platform/heap.h"
#include "platform/sys_calls.h"

namespace xfer::platform {

// --- Policies ---------------------------------------------------------------

// An event, whose "none" is nullptr.
struct EventPolicy {
    using Handle = HANDLE;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle handle) noexcept { sys.CloseHandle(handle); }
};

// A thread's handle, whose "none" is nullptr (_beginthreadex's failure).
// Closing it does not stop the thread: whoever holds it waits for the thread
// to end first.
struct ThreadPolicy {
    using Handle = HANDLE;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle handle) noexcept { sys.CloseHandle(handle); }
};

// A file, whose "none" is INVALID_HANDLE_VALUE (CreateFileA's failure).
struct FilePolicy {
    using Handle = HANDLE;
    static Handle Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(Handle handle) noexcept { sys.CloseHandle(handle); }
};

// A WinINet handle: a session, a connection or a request.
struct InternetPolicy {
    using Handle = HINTERNET;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle handle) noexcept { sys.InternetCloseHandle(handle); }
};

// A block from HeapNew.
template <typename T>
struct HeapPolicy {
    using Handle = T *;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle block) noexcept { HeapDelete(block); }
};

// A heap text that held a secret: its characters are wiped before the block
// goes back to the heap, so no copy stays in freed memory.
struct HeapSecretPolicy {
    using Handle = char *;
    static Handle Invalid() noexcept { return nullptr; }
    static void Wipe(Handle text) noexcept { SecureZeroMemory(text, static_cast<SIZE_T>(sys.lstrlenA(text))); }
    static void Close(Handle text) noexcept {
        Wipe(text);
        HeapDelete(text);
    }
};

// An object built in a block from HeapNew (see MakeOnHeap): destroyed, then
// its block freed.
template <typename T>
struct HeapObjectPolicy {
    using Handle = T *;
    static Handle Invalid() noexcept { return nullptr; }
    static void Close(Handle object) noexcept {
        object->~T();
        HeapDelete(object);
    }
};

// --- Owned ------------------------------------------------------------------

template <typename Policy>
class Owned {
public:
    using Handle = typename Policy::Handle;

    Owned() noexcept : handle_(Policy::Invalid()) {}
    explicit Owned(Handle handle) noexcept : handle_(handle) {}
    Owned(Owned &&other) noexcept : handle_(other.release()) {}
    Owned &operator=(Owned &&other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned() { reset(); }

    Handle get() const noexcept { return handle_; }
    bool valid() const noexcept { return handle_ != Policy::Invalid(); }
    explicit operator bool() const noexcept { return valid(); }
    // For an owned object (HeapObjectPolicy); meaningless for other handles.
    Handle operator->() const noexcept { return handle_; }

    // Closes what is held (if anything) and takes `handle` instead; the
    // handle already held is kept, not closed.
    void reset(Handle handle = Policy::Invalid()) noexcept {
        const Handle old = handle_;
        handle_ = handle;
        if (old != handle && old != Policy::Invalid()) Policy::Close(old);
    }
    // Hands the handle out without closing it; the owner is left empty.
    Handle release() noexcept {
        const Handle handle = handle_;
        handle_ = Policy::Invalid();
        return handle;
    }

    friend bool operator==(const Owned &owned, std::nullptr_t) noexcept { return owned.handle_ == nullptr; }
    friend bool operator!=(const Owned &owned, std::nullptr_t) noexcept { return owned.handle_ != nullptr; }
    friend bool operator==(std::nullptr_t, const Owned &owned) noexcept { return owned.handle_ == nullptr; }
    friend bool operator!=(std::nullptr_t, const Owned &owned) noexcept { return owned.handle_ != nullptr; }

private:
    Handle handle_;
};

// Builds a T in a block from HeapNew (so that a test can make the allocation
// fail); empty when there is no memory.
template <typename T, typename... Args>
Owned<HeapObjectPolicy<T>> MakeOnHeap(Args &&...args) {
    void *block = HeapNew(sizeof(T));
    if (block == nullptr) return Owned<HeapObjectPolicy<T>>();
    return Owned<HeapObjectPolicy<T>>(new (block) T(std::forward<Args>(args)...));
}

// --- SharedSlot -------------------------------------------------------------

template <typename Policy>
class SharedSlot {
public:
    using Handle = typename Policy::Handle;

    SharedSlot() noexcept : handle_(Policy::Invalid()) {}
    SharedSlot(const SharedSlot &) = delete;
    SharedSlot &operator=(const SharedSlot &) = delete;
    ~SharedSlot() { Close(); }

    // Closes the handle if one is held; true for the thread that closed it.
    bool Close() noexcept {
        const Handle handle = handle_.exchange(Policy::Invalid());
        if (handle == Policy::Invalid()) return false;
        Policy::Close(handle);
        return true;
    }
    // Takes the handle out without closing it; the slot is left empty.
    Handle release() noexcept { return handle_.exchange(Policy::Invalid()); }
    bool valid() const noexcept { return load() != Policy::Invalid(); }

    // Takes `handle` and closes the one held before (if any, and unless it
    // is the same): a slot never loses a handle it owns.
    void reset(Handle handle = Policy::Invalid()) noexcept {
        const Handle old = handle_.exchange(handle);
        if (old != handle && old != Policy::Invalid()) Policy::Close(old);
    }
    Handle operator=(Handle handle) noexcept {
        reset(handle);
        return handle;
    }
    Handle load(std::memory_order order = std::memory_order_seq_cst) const noexcept { return handle_.load(order); }
    operator Handle() const noexcept { return load(); }
    // As std::atomic<Handle>: neither closes what it replaces. The caller
    // takes over the old handle (exchange) or knows the slot held none.
    void store(Handle handle, std::memory_order order = std::memory_order_seq_cst) noexcept {
        handle_.store(handle, order);
    }
    Handle exchange(Handle handle, std::memory_order order = std::memory_order_seq_cst) noexcept {
        return handle_.exchange(handle, order);
    }

private:
    std::atomic<Handle> handle_;
};

// --- ScopeExit --------------------------------------------------------------

template <typename Fn>
class ScopeExit {
public:
    explicit ScopeExit(Fn fn) noexcept : fn_(std::move(fn)) {}
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;
    ~ScopeExit() {
        if (armed_) fn_();
    }
    // The scope is left without running the function.
    void Dismiss() noexcept { armed_ = false; }

private:
    Fn fn_;
    bool armed_ = true;
};

} // namespace xfer::platform
