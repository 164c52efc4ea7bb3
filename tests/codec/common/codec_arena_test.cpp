/*
 * Exercises the arena allocator through its public calls and then reads the counters and lists in
 * the arena header to see what each call did. Each test lays an arena over an ArenaBlock, whose
 * address is chosen so that the padding before the data area is known in advance. Refused requests
 * are observed through an error hook that the fixture installs before a test and removes after it,
 * with the messages gathered in a global list. The last test drops the hook and compares a long
 * random run with a separate model of the live blocks.
 */
#include "codec/common/codec_arena.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/common/codec_error.h"

namespace {

// Heap storage for an arena placed so that (block + 32788) falls at a chosen offset from a 1024
// boundary.
struct ArenaBlock {
  explicit ArenaBlock(size_t size, size_t misalign = 0) : size(size) {
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding to 1024.
    // The extra 2048 bytes cover the start offset below, which is at most 1023, so size bytes
    // after block stay inside the storage.
    storage.reset(static_cast<uint8_t*>(std::aligned_alloc(1024, (size + 2048 + 1023) / 1024 * 1024)));
    // 32788 % 1024 = 20: starting 1004 bytes past a boundary puts headerEnd on a boundary.
    block = storage.get() + (1004 + misalign) % 1024;
  }
  CODEC_ARENA* arena() { return reinterpret_cast<CODEC_ARENA*>(block); }
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  // Memory from aligned_alloc has to go back through std::free, so the default deleter would not
  // do. block points into this storage and owns nothing.
  std::unique_ptr<uint8_t, Free> storage;
  uint8_t* block;
  size_t size;
};

// Global because the hook is a plain function pointer with no argument for caller data.
std::vector<std::string> gReported;
void RecordError(const char* title, const char* text) {
  EXPECT_STREQ(title, "Quillmark codec Internal Error");
  gReported.emplace_back(text);
}

class Arena : public testing::Test {
 protected:
  void SetUp() override {
    gReported.clear();
    SetCodecErrorHook(&RecordError);
  }
  // The hook outlives a test, so it is taken out again; otherwise later tests in the same program
  // would still report into this list.
  void TearDown() override { SetCodecErrorHook(nullptr); }
};

uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST_F(Arena, FreshArenaOnAlignedHeaderEnd) {
  ArenaBlock b(1 << 20);
  ASSERT_EQ(CodecArenaInit(b.block, b.size), 1);
  CODEC_ARENA* a = b.arena();
  EXPECT_EQ((Addr(b.block) + 32788) % 1024, 0u);
  EXPECT_EQ(a->headerEnd, 32788u);
  EXPECT_EQ(a->dataStart, a->headerEnd);
  EXPECT_EQ(a->usedCount, 0);
  ASSERT_EQ(a->freeCount, 1);
  EXPECT_EQ(a->freeList[0].start, a->dataStart);
  // 1048576 - 32788 = 1015788 bytes: with headerEnd on a boundary no padding is lost before the
  // data.
  EXPECT_EQ(a->freeList[0].length, static_cast<int32_t>(b.size - 32788));
  EXPECT_EQ(a->freeTotal, static_cast<int32_t>(b.size - 32788));
}

TEST_F(Arena, DataStartIsRoundedUpToTheNext1024) {
  // misalign becomes the distance of headerEnd past a boundary. With 4, dataStart moves up by 1020
  // bytes; with 1020 it moves up by only 4.
  for (size_t misalign : {4u, 20u, 500u, 1020u}) {
    ArenaBlock b(1 << 20, misalign);
    ASSERT_EQ(CodecArenaInit(b.block, b.size), 1);
    CODEC_ARENA* a = b.arena();
    EXPECT_EQ((Addr(b.block) + a->dataStart) % 1024, 0u) << misalign;
    EXPECT_GE(a->dataStart, a->headerEnd);
    EXPECT_LT(a->dataStart - a->headerEnd, 1024u);
    EXPECT_EQ(a->freeTotal, static_cast<int32_t>(b.size - a->dataStart));
  }
}

TEST_F(Arena, InitRefusesBlocksThatCannotHoldTheHeader) {
  ArenaBlock b(40000);
  // One byte short of the 32788-byte header.
  EXPECT_EQ(CodecArenaInit(b.block, 32787), 0);
  EXPECT_EQ(CodecArenaInit(nullptr, 1 << 20), 0);
  EXPECT_EQ(CodecArenaInit(b.block + 2, 36000), 0);  // the header needs 4-byte alignment
  ASSERT_EQ(CodecArenaInit(b.block, 32788), 1);  // header only: nothing to give
  EXPECT_EQ(b.arena()->freeCount, 0);
  EXPECT_EQ(CodecArenaAlloc(b.arena(), 1), nullptr);
}

TEST_F(Arena, RequestsRoundToTheNextMultipleOf128StrictlyAbove) {
  EXPECT_EQ(CodecArenaRoundSize(0), 128);
  ArenaBlock b(1 << 20);
  ASSERT_EQ(CodecArenaInit(b.block, b.size), 1);
  CODEC_ARENA* a = b.arena();
  // The rounded size is (n / 128 + 1) * 128, so an exact multiple moves up a whole step: 128 gives
  // 256, while 127 gives 128. A request for 0 bytes still takes 128.
  struct Case {
    size_t n;
    int32_t taken;
  } cases[] = {{1, 128}, {127, 128}, {128, 256}, {0, 128}, {255, 256}, {256, 384}};
  for (const Case& c : cases) {
    const int32_t before = a->freeTotal;
    void* p = CodecArenaAlloc(a, c.n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Addr(p) % 128, 0u);
    EXPECT_EQ(before - a->freeTotal, c.taken) << c.n;
    // A new block is appended, so the last used entry describes the allocation just made.
    EXPECT_EQ(a->usedList[a->usedCount - 1].length, c.taken) << c.n;
  }
}

TEST_F(Arena, RequestEqualToTheOnlyFreeBlockFails) {
  ArenaBlock b(32788 + 1280);
  ASSERT_EQ(CodecArenaInit(b.block, b.size), 1);
  CODEC_ARENA* a = b.arena();
  ASSERT_EQ(a->freeTotal, 1280);
  EXPECT_EQ(CodecArenaAlloc(a, 1279), nullptr);  // rounds to 1280: the block must be strictly larger
  ASSERT_EQ(gReported.size(), 1u);
  EXPECT_EQ(gReported[0], "memory overflow");
  EXPECT_EQ(a->freeTotal, 1280);
  EXPECT_EQ(a->usedCount, 0);
  // 1151 rounds to 1152, which is below 1280, so the same block that refused 1279 can serve this
  // request.
  EXPECT_NE(CodecArenaAlloc(a, 1151), nullptr);  // 1152 fits, 128 stay free
  EXPECT_EQ(a->freeTotal, 128);
  EXPECT_EQ(a->freeCount, 1);
}

TEST_F(Arena, RequestAboveTheFreeTotalReportsCapitalMemoryOverflow) {
  ArenaBlock b(32788 + 4096);
  ASSERT_EQ(CodecArenaInit(b.block, b.size), 1);
  // 5000 rounds to 5120, above the 4096 free bytes. The capital M marks a request larger than the
  // whole free total; the lower-case message means the total would do but no single block is large
  // enough.
  EXPECT_EQ(CodecArenaAlloc(b.arena(), 5000), nullptr);
  // The low 32 bits of this size are zero, so cutting it to 32 bits before the comparison would
  // turn it into a tiny request that succeeds.
  EXPECT_EQ(CodecArenaAlloc(b.arena(), size_t{1} << 40), nullptr);
  ASSERT_EQ(gReported.size(), 2u);
  EXPECT_EQ(gReported[0], "Memory overflow");
  EXPECT_EQ(gReported[1], "Memory overflow");
}

TEST_F(Arena, FragmentationIsReportedAfterAMerge) {
  ArenaBlock b(32788 + 128 * 8);
  ASSERT_EQ(CodecArenaInit(b.block, b.size), 1);
  CODEC_ARENA* a = b.arena();
  void* p[7];
  for (void*& q : p) q = CodecArenaAlloc(a, 1);  // 7 x 128, 128 left
  CodecArenaFree(a, p[1]);
  CodecArenaFree(a, p[4]);
  // The two released blocks plus the 128-byte remainder make 384, but no two of the three are
  // neighbours, so the largest single block stays at 128.
  EXPECT_EQ(a->freeTotal, 384);
  EXPECT_EQ(CodecArenaAlloc(a, 200), nullptr);  // 256 needs a single block larger than 256
  ASSERT_EQ(gReported.size(), 1u);
  EXPECT_EQ(gReported[0], "memory overflow");
  // Freeing the neighbours makes a block large enough after the merge.
  CodecArenaFree(a, p[2]);
  CodecArenaFree(a, p[3]);
  void* q = CodecArenaAlloc(a, 300);  // 384 bytes from the merged 512
  // No merge is called here, so the allocation joined blocks 1 to 4 itself. It hands out the low
  // end of the joined block, which is where p[1] began.
  EXPECT_EQ(q, p[1]);
}

TEST_F(Arena, FreeingAThenCThenBMergesIntoOneBlock) {
  ArenaBlock b(1 << 20);
  ASSERT_EQ(CodecArenaInit(b.block, b.size), 1);
  CODEC_ARENA* a = b.arena();
  const int32_t total = a->freeTotal;
  void* A = CodecArenaAlloc(a, 1000);
  void* B = CodecArenaAlloc(a, 300);
  void* C = CodecArenaAlloc(a, 5000);
  // Released out of address order, so the merge has to find neighbours by address and not by their
  // place in the list.
  CodecArenaFree(a, A);
  CodecArenaFree(a, C);
  CodecArenaFree(a, B);
  // Three released blocks and the untouched remainder: a release alone joins nothing while the
  // list is short.
  EXPECT_EQ(a->freeCount, 4);
  CodecArenaMergeFree(a);
  ASSERT_EQ(a->freeCount, 1);
  EXPECT_EQ(CodecArenaAddress(a, a->freeList[0].start), A);
  EXPECT_EQ(a->freeList[0].length, total);
  EXPECT_EQ(a->freeTotal, total);
  EXPECT_EQ(a->usedCount, 0);
}

TEST_F(Arena, FreeingNullOrAnInteriorAddressChangesNothing) {
  ArenaBlock b(1 << 20);
  ASSERT_EQ(CodecArenaInit(b.block, b.size), 1);
  CODEC_ARENA* a = b.arena();
  auto* p = static_cast<uint8_t*>(CodecArenaAlloc(a, 1000));
  CodecArenaAlloc(a, 10);
  // Comparing the header byte for byte catches a change in any counter or list entry, including
  // slots past the current counts.
  std::vector<uint8_t> before(b.block, b.block + sizeof(CODEC_ARENA));
  CodecArenaFree(a, nullptr);
  CodecArenaFree(a, p + 1);
  // 1000 rounds to 1024, so this address is 128-byte aligned yet still inside the block. Alignment
  // alone must not make it count as a block start.
  CodecArenaFree(a, p + 128);
  CodecArenaFree(a, b.block);          // the header itself
  CodecArenaFree(a, b.block + b.size); // past the arena
  int outside = 0;
  CodecArenaFree(a, &outside);
  EXPECT_EQ(std::memcmp(before.data(), b.block, before.size()), 0);
  // Freeing the same block twice: the second release finds nothing.
  CodecArenaFree(a, p);
  std::vector<uint8_t> once(b.block, b.block + sizeof(CODEC_ARENA));
  CodecArenaFree(a, p);
  EXPECT_EQ(std::memcmp(once.data(), b.block, once.size()), 0);
}

TEST_F(Arena, The1025thFreeEntryTriggersAMerge) {
  ArenaBlock b(32788 + 128 * 1100);
  ASSERT_EQ(CodecArenaInit(b.block, b.size), 1);
  CODEC_ARENA* a = b.arena();
  std::vector<void*> blocks;
  for (int i = 0; i < 1030; ++i) blocks.push_back(CodecArenaAlloc(a, 1));
  for (int i = 0; i < 1023; ++i) CodecArenaFree(a, blocks[i]);  // adjacent, but not merged yet
  // 1023 released blocks and the remainder.
  EXPECT_EQ(a->freeCount, 1024);
  CodecArenaFree(a, blocks[1023]);
  // Blocks 1024 to 1029 are still live and lie between the merged run and the remainder, which is
  // why two entries are left and not one.
  EXPECT_EQ(a->freeCount, 2);  // blocks 0..1023 in one entry, the remainder in the other
  int32_t largest = 0;
  for (int i = 0; i < a->freeCount; ++i) largest = std::max(largest, a->freeList[i].length);
  EXPECT_EQ(largest, 1024 * 128);
}

TEST_F(Arena, The2049thLiveBlockIsRefused) {
  ArenaBlock b(32788 + 128 * 2100);
  ASSERT_EQ(CodecArenaInit(b.block, b.size), 1);
  CODEC_ARENA* a = b.arena();
  // The arena has room for 2100 such blocks, so 52 * 128 bytes are still free when the next
  // request fails: the limit met is the used list, not the space.
  for (int i = 0; i < 2048; ++i) ASSERT_NE(CodecArenaAlloc(a, 1), nullptr) << i;
  const int32_t freeTotal = a->freeTotal;
  EXPECT_EQ(CodecArenaAlloc(a, 1), nullptr);
  EXPECT_EQ(a->usedCount, 2048);
  EXPECT_EQ(a->freeTotal, freeTotal);
  ASSERT_EQ(gReported.size(), 1u);
  EXPECT_NE(gReported[0].find("2048"), std::string::npos);
}

TEST_F(Arena, AReleaseIntoAFullFreeListIsRefused) {
  ArenaBlock b(32788 + 128 * 4200);
  ASSERT_EQ(CodecArenaInit(b.block, b.size), 1);
  CODEC_ARENA* a = b.arena();
  // Lay out 2048 free entries that no merge can join (each followed by a gap) and one live block.
  const uint32_t base = a->dataStart;
  for (int i = 0; i < 2048; ++i) a->freeList[i] = {base + 256u * static_cast<uint32_t>(i), 128};
  a->freeCount = 2048;
  a->freeTotal = 2048 * 128;
  // Starts 128 bytes after the end of the last free entry, so even this block would not join a
  // neighbour once released.
  a->usedList[0] = {base + 256u * 2048u, 128};
  a->usedCount = 1;
  CodecArenaFree(a, CodecArenaAddress(a, a->usedList[0].start));
  EXPECT_EQ(a->freeCount, 2048);
  EXPECT_EQ(a->usedCount, 1) << "the block stays live";
  EXPECT_EQ(a->freeTotal, 2048 * 128);
  ASSERT_EQ(gReported.size(), 1u);
  EXPECT_NE(gReported[0].find("free list full"), std::string::npos);
}

// A random sequence of allocations and releases checked against a model of the live blocks.
TEST_F(Arena, RandomSequenceKeepsBlocksAlignedDisjointInsideAndConserved) {
  SetCodecErrorHook(nullptr);
  testing::internal::CaptureStderr();  // the failed requests report themselves
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    ArenaBlock b(32788 + (1 << 20), seed * 36);
    ASSERT_EQ(CodecArenaInit(b.block, b.size), 1);
    CODEC_ARENA* a = b.arena();
    const int64_t total = a->freeTotal;
    const uintptr_t lo = Addr(b.block) + a->dataStart;
    const uintptr_t hi = Addr(b.block) + b.size;
    // Kept in address order, which lets the check below prove that blocks are disjoint by
    // comparing each start with the end before it.
    std::map<uintptr_t, int64_t> live;  // address -> rounded length
    std::mt19937 rng(seed);
    auto check = [&] {
      int64_t used = 0;
      uintptr_t end = 0;
      for (const auto& [p, len] : live) {
        ASSERT_GE(p, end) << "blocks overlap";
        ASSERT_EQ(p % 128, 0u);
        ASSERT_GE(p, lo);
        ASSERT_LE(p + static_cast<uintptr_t>(len), hi);
        end = p + static_cast<uintptr_t>(len);
        used += len;
      }
      // Conservation: live rounded lengths plus the free total must give the starting total after
      // every step, so no byte is lost or counted twice.
      ASSERT_EQ(used + a->freeTotal, total);
      ASSERT_EQ(a->usedCount, static_cast<int>(live.size()));
      int64_t freeSum = 0;
      for (int i = 0; i < a->freeCount; ++i) {
        ASSERT_GT(a->freeList[i].length, 0);
        freeSum += a->freeList[i].length;
      }
      ASSERT_EQ(freeSum, a->freeTotal);
    };
    for (int step = 0; step < 6000; ++step) {
      const unsigned op = rng() % 100;
      // An empty model forces an allocation, because the release branch takes a remainder by
      // live.size() and would divide by zero.
      if (op < 55 || live.empty()) {
        const size_t n = (rng() % 4 == 0) ? rng() % 60000 : rng() % 700;
        void* p = CodecArenaAlloc(a, n);
        if (p == nullptr) {
          // Only when no free block is larger than the rounded request.
          const int64_t r = CodecArenaRoundSize(static_cast<int64_t>(n));
          bool fits = false;
          for (int i = 0; i < a->freeCount; ++i) fits |= a->freeList[i].length > r;
          // A refusal is also legitimate with 2048 live blocks, however much space is left.
          ASSERT_FALSE(fits && live.size() < 2048) << "step " << step;
        } else {
          live[Addr(p)] = CodecArenaRoundSize(static_cast<int64_t>(n));
        }
      } else if (op < 95) {
        // Usually the newest block (the coding stages free last-in first-out), sometimes any.
        auto it = live.begin();
        std::advance(it, static_cast<long>(rng() % live.size()));
        if (op < 70) {
          // The index is valid: live is not empty here, and the previous check matched usedCount
          // to live.size().
          const CODEC_ARENA_ENTRY& newest = a->usedList[a->usedCount - 1];
          it = live.find(Addr(CodecArenaAddress(a, newest.start)));
        }
        CodecArenaFree(a, reinterpret_cast<void*>(it->first));
        live.erase(it);
      } else {
        CodecArenaMergeFree(a);
      }
      check();
      // An ASSERT inside the lambda returns from the lambda alone, so the loop has to ask whether
      // it failed.
      if (testing::Test::HasFatalFailure()) break;
    }
    for (const auto& [p, len] : live) CodecArenaFree(a, reinterpret_cast<void*>(p));
    CodecArenaMergeFree(a);
    EXPECT_EQ(a->freeCount, 1) << "everything released merges back into one block";
    EXPECT_EQ(a->freeTotal, total);
    if (testing::Test::HasFatalFailure()) break;
  }
  const std::string reports = testing::internal::GetCapturedStderr();
  EXPECT_NE(reports.find("memory overflow"), std::string::npos) << "the sequence also exercises failures";
}

}  // namespace
