/*
 * Allocates and frees blocks on the process heap; text copies come from the same allocator, so
 * HeapDelete frees them too.
 */
#include "platform/heap.h"

#include "platform/sys_calls.h"

namespace xfer::platform {

void *HeapNew(std::size_t size) { return sys.HeapAlloc(sys.GetProcessHeap(), HEAP_ZERO_MEMORY, size); }

void HeapDelete(void *block) {
    if (block != nullptr) sys.HeapFree(sys.GetProcessHeap(), 0, block);
}

char *HeapCopyText(const char *text) {
    if (text == nullptr) return nullptr;
    const int length = sys.lstrlenA(text);
    // The extra byte holds the terminator: "abc" takes 4.
    auto *copy = static_cast<char *>(HeapNew(static_cast<std::size_t>(length) + 1));
    if (copy != nullptr) sys.lstrcpyA(copy, text);
    return copy;
}

} // namespace xfer::platform
