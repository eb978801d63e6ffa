#include "vessamond/base/memory.hpp"

#include <malloc.h>

namespace vessamond {

namespace {
// The largest block malloc may still take from its heaps (64-bit glibc caps the setting here);
// larger ones are mapped on their own and returned when freed.
constexpr int kLargestHeapBlock = 32 * 1024 * 1024;
// Free memory kept at the top of a heap before the heap is shrunk.
constexpr int kKeptFreeBytes = 128 * 1024 * 1024;
}  // namespace

void keep_freed_memory() {
  // Fixed values also stop malloc from moving the thresholds by itself.
  (void)mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  (void)mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
}

}  // namespace vessamond
