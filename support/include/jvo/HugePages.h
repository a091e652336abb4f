// Large buffers (a caller's result, a reply) that are written once right after they are
// allocated: backing them with huge pages saves a page fault per 4 KiB on first touch.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace jvo {

inline void AdviseHugePages(void* address, size_t size) {
  const size_t kWorthIt = 4u << 20;
  if (!address || size < kWorthIt) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(address) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + size) & ~(page - 1);
  // Only advice: without transparent huge pages nothing changes.
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace jvo
