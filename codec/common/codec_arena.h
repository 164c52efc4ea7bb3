// The codec arena: every block a codec instance uses (its record, planes, tables, output buffer and the
// per-frame scratch buffers) is carved out of one caller-supplied memory block. The bookkeeping header
// sits at the start of that block; block positions are 32-bit offsets from the arena start, so the
// header has the same size (32788 bytes) on every build.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kCodecArenaMaxBlocks = 2048;       // entries of each list
inline constexpr int kCodecArenaMergeThreshold = 1024;  // a release past this many free entries merges
inline constexpr int kCodecArenaHeaderBytes = 32788;
inline constexpr uint32_t kCodecArenaDataAlign = 1024;
inline constexpr uint32_t kCodecArenaGranule = 128;

struct CODEC_ARENA_ENTRY {
  uint32_t start;   // offset of the block from the arena start
  int32_t length;   // bytes
};

struct CODEC_ARENA {
  int32_t usedCount;   // entries in usedList
  int32_t freeCount;   // entries in freeList
  uint32_t headerEnd;  // offset of the first byte after this header (32788)
  uint32_t dataStart;  // offset of the data area: the first 1024-aligned address at or after headerEnd
  int32_t freeTotal;   // bytes in all free entries
  CODEC_ARENA_ENTRY usedList[kCodecArenaMaxBlocks];  // live blocks, in allocation order
  CODEC_ARENA_ENTRY freeList[kCodecArenaMaxBlocks];  // free blocks, in no particular order
};

static_assert(sizeof(CODEC_ARENA) == kCodecArenaHeaderBytes, "the arena header layout is fixed");

// Rounded length of a request of n bytes: the next multiple of 128 strictly above n.
constexpr int64_t CodecArenaRoundSize(int64_t n) { return 128 * (n / 128 + 1); }

// Lays out an arena over block (size bytes; its header is cleared, the blocks it hands out are not). Returns 1, or 0 when the block is not
// 4-byte aligned, cannot hold the header or exceeds what 32-bit offsets and lengths address (nothing is
// written then).
int CodecArenaInit(void* block, size_t size);

// A block of at least n bytes, 128-byte aligned, or null when the arena cannot give one (reported
// through the codec's error notification).
void* CodecArenaAlloc(CODEC_ARENA* arena, size_t n);

// Releases the block that starts at p; null or any other address changes nothing.
void CodecArenaFree(CODEC_ARENA* arena, void* p);

// Merges free blocks that end where another begins.
void CodecArenaMergeFree(CODEC_ARENA* arena);

// Diagnostics: a process-wide observer told the bytes in use after every allocation (tests measure the
// peak use of an instance with it), and the bytes in use now.
using CodecArenaObserver = void (*)(const CODEC_ARENA* arena, int64_t bytesInUse);
void CodecArenaSetObserver(CodecArenaObserver observer);
int64_t CodecArenaBytesInUse(const CODEC_ARENA* arena);

// Address of an offset inside the arena.
inline uint8_t* CodecArenaAddress(CODEC_ARENA* arena, uint32_t offset) {
  return reinterpret_cast<uint8_t*>(arena) + offset;
}
