/*
 * Hands out pieces of one caller-supplied memory block and takes them back, keeping all
 * bookkeeping in two flat lists in the header at its start. An allocation cuts its bytes from the
 * front of the first free entry that fits and records them as used; a release moves the record
 * back to the free list. Neighbouring free entries are joined lazily, when no entry fits or the
 * free list grows long. CodecArenaInit has to run first, and since the lists are changed without a
 * lock, calls on one arena must not overlap.
 */
#include "codec/common/codec_arena.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "codec/common/codec_error.h"

namespace {

std::atomic<CodecArenaObserver> gObserver{nullptr};

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Sums the rounded lengths, so the result includes the padding added to each request.
int64_t InUse(const CODEC_ARENA* arena) {
  int64_t used = 0;
  for (int i = 0; i < arena->usedCount; ++i) used += arena->usedList[i].length;
  return used;
}

// First free entry strictly longer than r, or -1.
int FirstFit(const CODEC_ARENA* arena, int64_t r) {
  // Strictly longer means a cut never leaves an entry of length 0. A lone free entry of 1024 bytes
  // therefore refuses a request for 1000, which rounds to 1024.
  for (int i = 0; i < arena->freeCount; ++i) {
    if (arena->freeList[i].length > r) return i;
  }
  return -1;
}

}  // namespace

void CodecArenaSetObserver(CodecArenaObserver observer) {
  gObserver.store(observer, std::memory_order_release);
}

int64_t CodecArenaBytesInUse(const CODEC_ARENA* arena) { return InUse(arena); }

int CodecArenaInit(void* block, size_t size) {
  if (block == nullptr || size < static_cast<size_t>(kCodecArenaHeaderBytes) ||
      size > static_cast<size_t>(INT32_MAX) || Address(block) % alignof(CODEC_ARENA) != 0) {
    return 0;
  }
  // Only the bookkeeping is cleared: every block handed out is written by its user before it is read
  // (the planes and tables are filled where they are taken), so clearing the whole block (tens of
  // megabytes, every page touched at once) would change no byte the codec produces.
  std::memset(block, 0, static_cast<size_t>(kCodecArenaHeaderBytes));
  auto* arena = static_cast<CODEC_ARENA*>(block);
  arena->headerEnd = kCodecArenaHeaderBytes;
  const uintptr_t headerEnd = Address(block) + kCodecArenaHeaderBytes;
  // The address is aligned, not the offset: a block at address 4096 has its header end at 36884,
  // rounded up to 37888, so dataStart is 33792.
  const uintptr_t dataStart = (headerEnd + kCodecArenaDataAlign - 1) & ~uintptr_t{kCodecArenaDataAlign - 1};
  arena->dataStart = static_cast<uint32_t>(dataStart - Address(block));
  const int64_t available = static_cast<int64_t>(size) - static_cast<int64_t>(arena->dataStart);
  arena->usedCount = 0;
  // A block with room for the header alone is still a valid arena, but every request on it fails.
  if (available > 0) {
    arena->freeList[0] = {arena->dataStart, static_cast<int32_t>(available)};
    arena->freeCount = 1;
    arena->freeTotal = static_cast<int32_t>(available);
  } else {
    arena->freeCount = 0;
    arena->freeTotal = 0;
  }
  return 1;
}

void* CodecArenaAlloc(CODEC_ARENA* arena, size_t n) {
  if (arena == nullptr) return nullptr;
  // Checked before rounding, so that a huge n cannot turn negative in the signed conversion.
  if (n > static_cast<size_t>(INT32_MAX)) {
    CodecReportError("Memory overflow");
    return nullptr;
  }
  const int64_t r = CodecArenaRoundSize(static_cast<int64_t>(n));
  if (r > arena->freeTotal) {
    CodecReportError("Memory overflow");
    return nullptr;
  }
  if (arena->usedCount >= kCodecArenaMaxBlocks) {
    // The used list has no room for another live block.
    CodecReportError("codec arena: more than 2048 live blocks, request refused");
    return nullptr;
  }
  int i = FirstFit(arena, r);
  if (i < 0) {
    CodecArenaMergeFree(arena);
    i = FirstFit(arena, r);
  }
  if (i < 0) {
    CodecReportError("memory overflow");
    return nullptr;
  }
  CODEC_ARENA_ENTRY& free = arena->freeList[i];
  const uint32_t start = free.start;
  arena->usedList[arena->usedCount++] = {start, static_cast<int32_t>(r)};
  // Lengths are multiples of 128 and the data area starts 1024-aligned, so cutting from the front
  // keeps each start 128-byte aligned.
  free.start += static_cast<uint32_t>(r);
  free.length -= static_cast<int32_t>(r);
  arena->freeTotal -= static_cast<int32_t>(r);
  if (CodecArenaObserver observer = gObserver.load(std::memory_order_acquire)) observer(arena, InUse(arena));
  return CodecArenaAddress(arena, start);
}

void CodecArenaFree(CODEC_ARENA* arena, void* p) {
  if (arena == nullptr || p == nullptr || Address(p) < Address(arena)) return;
  const uintptr_t offset = Address(p) - Address(arena);
  int u = arena->usedCount - 1;
  while (u >= 0 && arena->usedList[u].start != offset) --u;
  if (u < 0) return;
  if (arena->freeCount >= kCodecArenaMaxBlocks) {
    CodecArenaMergeFree(arena);
    if (arena->freeCount >= kCodecArenaMaxBlocks) {
      // No room in the free list: the block stays live rather than being written past the list.
      CodecReportError("codec arena: free list full, block not released");
      return;
    }
  }
  const CODEC_ARENA_ENTRY entry = arena->usedList[u];
  arena->freeList[arena->freeCount++] = entry;
  arena->freeTotal += entry.length;
  // Closing the gap by shifting keeps the used list in allocation order.
  std::memmove(&arena->usedList[u], &arena->usedList[u + 1],
               sizeof(CODEC_ARENA_ENTRY) * static_cast<size_t>(arena->usedCount - u - 1));
  --arena->usedCount;
  if (arena->freeCount > kCodecArenaMergeThreshold) CodecArenaMergeFree(arena);
}

void CodecArenaMergeFree(CODEC_ARENA* arena) {
  if (arena == nullptr) return;
  int j = 0;
  while (j < arena->freeCount) {
    // Looks for an entry k that ends where j starts and absorbs it: {1024, 128} and {1152, 256}
    // become {1024, 384}. freeTotal stays as it is.
    const uint32_t startJ = arena->freeList[j].start;
    int k = 0;
    while (k < arena->freeCount &&
           (k == j || arena->freeList[k].start + static_cast<uint32_t>(arena->freeList[k].length) != startJ)) {
      ++k;
    }
    if (k == arena->freeCount) {
      ++j;
      continue;
    }
    arena->freeList[j].start = arena->freeList[k].start;
    arena->freeList[j].length += arena->freeList[k].length;
    std::memmove(&arena->freeList[k], &arena->freeList[k + 1],
                 sizeof(CODEC_ARENA_ENTRY) * static_cast<size_t>(arena->freeCount - k - 1));
    --arena->freeCount;
    // The removal shifted indices and j's start moved down, so the scan restarts; it ends because
    // each merge removes one entry.
    j = 0;
  }
}
