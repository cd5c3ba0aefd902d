// Process-heap memory, through the platform table so that a test can make an
// allocation fail.
#pragma once

#include <cstddef>

namespace xfer::platform {

// Zero-filled block of `size` bytes, or nullptr.
void *HeapNew(std::size_t size);
// Frees a block from HeapNew; nullptr is harmless.
void HeapDelete(void *block);
// Heap copy of a zero-terminated text, or nullptr (also for a null text).
char *HeapCopyText(const char *text);

} // namespace xfer::platform
