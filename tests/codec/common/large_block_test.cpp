#include "codec/common/large_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "codec/common/codec_instance.h"

namespace {

uintptr_t BlockAddress(const void* p) { return reinterpret_cast<uintptr_t>(p); }

struct BlockMapping {
  bool found = false;
  uintptr_t start = 0, end = 0;
  std::string flags;  // the VmFlags line of /proc/self/smaps
};

// The mapping of this process that holds address a, from /proc/self/smaps.
BlockMapping BlockMappingAt(uintptr_t a) {
  BlockMapping m;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long long lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
      if (m.found) break;
      inside = a >= lo && a < hi;
      if (inside) {
        m.found = true;
        m.start = static_cast<uintptr_t>(lo);
        m.end = static_cast<uintptr_t>(hi);
      }
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      m.flags = line;
    }
  }
  return m;
}

bool KernelHasHugePages() { return std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good(); }

bool HasVmFlag(const std::string& flags, const char* flag) {
  std::istringstream words(flags);
  std::string w;
  while (words >> w) {
    if (w == flag) return true;
  }
  return false;
}

// Every size class: the heap's (below the threshold) and the own 2 MB-aligned mappings, at and around
// the threshold and the huge page size, and the arena of a 1920x1088 encoder.
TEST(LargeBlock, GivesZeroFilledWritableBlocksAlignedWhenLarge) {
  const size_t kArena1080 = static_cast<size_t>(CodecGetMemorySize(1920, 1088, 0));
  const size_t sizes[] = {1,
                          4096,
                          kCodecHugePageThreshold - 1,
                          kCodecHugePageThreshold,
                          kCodecHugePageBytes - 1,
                          kCodecHugePageBytes,
                          kCodecHugePageBytes + 1,
                          3 * kCodecHugePageBytes + 4096,
                          kArena1080};
  for (const size_t bytes : sizes) {
    SCOPED_TRACE(bytes);
    auto* p = static_cast<uint8_t*>(CodecAllocLargeBlock(bytes));
    ASSERT_NE(p, nullptr);
    for (const size_t at : {size_t{0}, bytes / 2, bytes - 1}) EXPECT_EQ(p[at], 0) << at;
    p[0] = 1;
    p[bytes - 1] = 2;  // the last byte belongs to the block
    if (bytes >= kCodecHugePageThreshold) {
      EXPECT_EQ(BlockAddress(p) % kCodecHugePageBytes, 0u);
      const BlockMapping m = BlockMappingAt(BlockAddress(p));
      ASSERT_TRUE(m.found);
      // The whole rounded length is mapped (the tail of the last huge page is the block's too).
      const size_t rounded = (bytes + kCodecHugePageBytes - 1) / kCodecHugePageBytes * kCodecHugePageBytes;
      EXPECT_LE(m.start, BlockAddress(p));
      EXPECT_GE(m.end, BlockAddress(p) + rounded);
      if (KernelHasHugePages()) {
        EXPECT_TRUE(HasVmFlag(m.flags, "hg")) << m.flags;
      }
    } else {
      EXPECT_EQ(BlockAddress(p) % alignof(std::max_align_t), 0u);
    }
    CodecFreeLargeBlock(p, bytes);
    // A large block's pages are given back whole, up to the end of its last huge page, with nothing
    // of the mapping left behind.
    if (bytes >= kCodecHugePageThreshold) {
      const size_t rounded = (bytes + kCodecHugePageBytes - 1) / kCodecHugePageBytes * kCodecHugePageBytes;
      EXPECT_FALSE(BlockMappingAt(BlockAddress(p)).found);
      EXPECT_FALSE(BlockMappingAt(BlockAddress(p) + rounded - 1).found);
    }
  }
}

TEST(LargeBlock, NothingForZeroBytesAndFreeingNullIsHarmless) {
  EXPECT_EQ(CodecAllocLargeBlock(0), nullptr);
  CodecFreeLargeBlock(nullptr, 0);
  CodecFreeLargeBlock(nullptr, kCodecHugePageBytes);
  CodecLargeBlock none(0);
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_EQ(none.size(), 0u);
}

TEST(LargeBlock, OwnerMovesAndReleases) {
  const size_t bytes = 2 * kCodecHugePageBytes;
  CodecLargeBlock a(bytes);
  ASSERT_NE(a.data(), nullptr);
  EXPECT_EQ(a.size(), bytes);
  void* const p = a.data();
  CodecLargeBlock b(std::move(a));
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(b.data(), p);
  EXPECT_EQ(b.size(), bytes);
  // Moving into an owner releases the block it held.
  CodecLargeBlock c(3 * kCodecHugePageBytes);
  void* const q = c.data();
  ASSERT_NE(q, nullptr);
  c = std::move(b);
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(c.data(), p);
  EXPECT_EQ(c.size(), bytes);
  EXPECT_FALSE(BlockMappingAt(BlockAddress(q)).found);
  // Taking a new block in an owner that holds one.
  ASSERT_TRUE(c.Allocate(kCodecHugePageBytes));
  EXPECT_EQ(c.size(), kCodecHugePageBytes);
  EXPECT_EQ(static_cast<const uint8_t*>(c.data())[kCodecHugePageBytes - 1], 0);
  void* const r = c.data();
  c.Reset();
  EXPECT_EQ(c.data(), nullptr);
  EXPECT_EQ(c.size(), 0u);
  EXPECT_FALSE(BlockMappingAt(BlockAddress(r)).found);
}

}  // namespace
