#include "codec/common/large_block.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

size_t RoundUpToHugePages(size_t bytes) {
  return (bytes + kCodecHugePageBytes - 1) & ~(kCodecHugePageBytes - 1);
}

bool UsesOwnMapping(size_t bytes) {
#if defined(__linux__)
  // The rounding must not wrap: such a request fails in the heap's way instead.
  return bytes >= kCodecHugePageThreshold && bytes <= SIZE_MAX - 2 * kCodecHugePageBytes;
#else
  (void)bytes;
  return false;
#endif
}

}  // namespace

void* CodecAllocLargeBlock(size_t bytes) {
  if (bytes == 0) return nullptr;
  if (!UsesOwnMapping(bytes)) return std::calloc(1, bytes);
#if defined(__linux__)
  // Map one huge page more than needed, then give back the unaligned head and the tail past the
  // rounded length, leaving a mapping that starts on a 2 MB boundary. Fresh anonymous pages read as 0.
  const size_t length = RoundUpToHugePages(bytes);
  const size_t mapped = length + kCodecHugePageBytes;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kCodecHugePageBytes - 1) & ~uintptr_t{kCodecHugePageBytes - 1};
  const size_t head = aligned - start;
  const size_t tail = mapped - head - length;
  if (head > 0) munmap(raw, head);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  void* block = reinterpret_cast<void*>(aligned);
  // Advice only: a kernel without transparent huge pages (or with them off) refuses it, and the block
  // is used on small pages.
  (void)madvise(block, length, MADV_HUGEPAGE);
  return block;
#else
  return nullptr;
#endif
}

void CodecFreeLargeBlock(void* block, size_t bytes) {
  if (block == nullptr) return;
  if (!UsesOwnMapping(bytes)) {
    std::free(block);
    return;
  }
#if defined(__linux__)
  munmap(block, RoundUpToHugePages(bytes));
#endif
}
