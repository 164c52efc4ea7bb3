// Copy, load, store and fill kernels: exact bytes moved, nothing written outside the target.
#include "codec/common/copy_kernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// These tests pin down the plain versions, which define every result, at any alignment and stride. The
// processor-specific variants need the callers' alignment and strides; the kernel-check harness
// (tests/codec/x86) proves them equal to these inside that domain.
const CODEC_KERNELS& Plain() {
  // The table has static storage, so the reference returned below stays valid for the whole run.
  static CODEC_KERNELS table;
  // The comma expression turns a call made for its side effect into an initializer, so the table
  // is filled once, on the first call to Plain(), and later calls reuse it.
  static const bool filled = (CodecFillPlainKernels(&table), true);
  (void)filled;
  return table;
}

// A fixed seed gives the same bytes on every run, so a failure can be repeated. Each draw keeps
// its low 8 bits.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// The counts include zero, which must write nothing, and lengths just below, at and above eight.
// The value 0x1234 does not fit a byte, and only its low part, 0x34, may be stored.
TEST(CopyKernelsTest, FillBytesWritesExactlyCount) {
  for (int count : {0, 1, 7, 8, 13}) {
    // The longest fill covers indexes 2 to 14, so guard bytes remain on both sides of it.
    std::array<uint8_t, 24> buffer;
    buffer.fill(0xEE);
    Plain().FillBytes(buffer.data() + 2, 0x1234, count);
    for (int i = 0; i < 24; ++i)
      EXPECT_EQ(buffer[i], i >= 2 && i < 2 + count ? 0x34 : 0xEE) << "count " << count << " i " << i;
  }
}

// A work block is 10x10 bytes: an 8x8 interior with a border one pixel wide, so the interior
// starts at work[11].
TEST(CopyKernelsTest, WorkBlockRoundTrips) {
  constexpr int kStride = 24;
  auto plane = RandomBytes(kStride * 16, 1);
  std::array<uint8_t, 100> work;
  // The pointer names the interior's first pixel, row 4 and column 6, but the copy starts one row
  // up and one column left. So work[0] is plane row 3, column 5, and the plane must have pixels on
  // all sides of the block.
  Plain().LoadBlock10x10(plane.data() + 4 * kStride + 6, work.data(), kStride);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) EXPECT_EQ(work[10 * r + c], plane[(3 + r) * kStride + 5 + c]);
  // The interior goes back into another plane; the border is not written.
  std::vector<uint8_t> other(kStride * 16, 0x55);
  // The work argument is the start of the whole block, border included, while the plane argument
  // is where the interior goes: work[11] lands on row 4, column 6.
  Plain().CopyFromWork(work.data(), other.data() + 4 * kStride + 6, kStride);
  std::vector<uint8_t> other2(kStride * 16, 0x55);
  Plain().CopyFromWork2(work.data(), other2.data() + 4 * kStride + 6, kStride);
  // Whole planes are compared, guard bytes included, so the loop below needs to check just one of
  // them.
  EXPECT_EQ(other, other2);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < kStride; ++c) {
      const bool inside = r >= 4 && r < 12 && c >= 6 && c < 14;
      EXPECT_EQ(other[r * kStride + c], inside ? plane[r * kStride + c] : 0x55);
    }
  // CopyToWork fills the interior only.
  std::array<uint8_t, 100> fresh;
  fresh.fill(9);
  Plain().CopyToWork(plane.data() + 4 * kStride + 6, fresh.data(), kStride);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) {
      const bool border = r == 0 || r == 9 || c == 0 || c == 9;
      EXPECT_EQ(fresh[10 * r + c], border ? 9 : work[10 * r + c]);
    }
}

// Packed blocks have no gap between rows, so their row step equals the block width; the stride
// argument belongs to the plane side alone.
TEST(CopyKernelsTest, PackedLoadsAndStores) {
  constexpr int kStride = 40;
  auto plane = RandomBytes(kStride * 40, 2);
  std::array<uint8_t, 64> packed8;
  Plain().Copy8x8(plane.data() + 3 * kStride + 5, packed8.data(), kStride);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(packed8[8 * r + c], plane[(3 + r) * kStride + 5 + c]);
  // The block is stored at row 1, column 4 and ends at row 8, column 11, which leaves guard rows
  // above and below and guard columns at both sides.
  std::vector<uint8_t> out(kStride * 12, 0x11);
  Plain().Store8x8(packed8.data(), out.data() + kStride + 4, kStride);
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < kStride; ++c) {
      const bool inside = r >= 1 && r < 9 && c >= 4 && c < 12;
      EXPECT_EQ(out[r * kStride + c], inside ? packed8[8 * (r - 1) + c - 4] : 0x11);
    }

  std::array<uint8_t, 16> packed4;
  Plain().Load4x4(plane.data() + 6 * kStride + 9, packed4.data(), kStride);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(packed4[4 * r + c], plane[(6 + r) * kStride + 9 + c]);
  std::vector<uint8_t> out4(kStride * 6, 0x22);
  Plain().Store4x4(packed4.data(), out4.data() + kStride + 8, kStride);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < kStride; ++c) {
      const bool inside = r >= 1 && r < 5 && c >= 8 && c < 12;
      EXPECT_EQ(out4[r * kStride + c], inside ? packed4[4 * (r - 1) + c - 8] : 0x22);
    }

  std::array<uint8_t, 256> packed16;
  Plain().Load16x16(plane.data() + 2 * kStride + 3, packed16.data(), kStride);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) EXPECT_EQ(packed16[16 * r + c], plane[(2 + r) * kStride + 3 + c]);
  // Load16xN copies exactly 8 rows; at twice the stride they are one field.
  std::array<uint8_t, 256> field;
  field.fill(0x33);
  // With the stride doubled, field row r comes from plane row 3 + 2r, so row 7 reads plane row 17.
  // Rows 8 to 15 of the field must keep 0x33.
  Plain().Load16xN(plane.data() + 3 * kStride + 3, field.data(), 2 * kStride);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c)
      EXPECT_EQ(field[16 * r + c], r < 8 ? plane[(3 + 2 * r) * kStride + 3 + c] : 0x33);
}

TEST(CopyKernelsTest, Copy16x16LeavesTheGapsOfAWiderDestination) {
  auto source = RandomBytes(32 * 20, 3);
  std::vector<uint8_t> destination(24 * 18, 0x44);
  // The source stride comes before the destination stride. Offset 33 is row 1, column 1 of the
  // 32-wide source, and the 24-wide destination has 8 bytes in each row that must survive.
  Plain().Copy16x16(source.data() + 33, destination.data() + 24 + 2, 32, 24);
  for (int r = 0; r < 18; ++r)
    for (int c = 0; c < 24; ++c) {
      const bool inside = r >= 1 && r < 17 && c >= 2 && c < 18;
      EXPECT_EQ(destination[r * 24 + c], inside ? source[33 + (r - 1) * 32 + c - 2] : 0x44);
    }
}

TEST(CopyKernelsTest, Load8x8WorkReadsTheWindow) {
  auto work = RandomBytes(56 * 20, 4);
  std::array<uint8_t, 64> out;
  // The last two arguments are column, then row. No stride is passed because the work area has a
  // fixed row length of 56, so out[0] is work[7 * 56 + 11], index 403.
  Plain().Load8x8Work(work.data(), out.data(), 11, 7);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(out[8 * r + c], work[(7 + r) * 56 + 11 + c]);
}

TEST(CopyKernelsTest, MacroblockGatherAndScatter) {
  constexpr int kStride = 48;
  auto y = RandomBytes(kStride * 40, 5), u = RandomBytes(kStride / 2 * 20, 6),
       v = RandomBytes(kStride / 2 * 20, 7);
  // Chroma planes have half the luma stride and half the position: luma row 8, column 16 matches
  // chroma row 4, column 8.
  uint8_t* yAt = y.data() + 8 * kStride + 16;
  uint8_t* uAt = u.data() + 4 * (kStride / 2) + 8;
  uint8_t* vAt = v.data() + 4 * (kStride / 2) + 8;
  std::array<std::array<uint8_t, 100>, 6> work;
  Plain().GatherMacroblock6(yAt, uAt, vAt, work[0].data(), work[1].data(), work[2].data(), work[3].data(),
                            work[4].data(), work[5].data(), kStride);
  std::array<uint8_t, 100> expected;
  // The luma blocks run left to right, then top to bottom, and blocks 0 to 3 of the gather must
  // follow this order.
  const uint8_t* lumaAt[4] = {yAt, yAt + 8, yAt + 8 * kStride, yAt + 8 * kStride + 8};
  for (int i = 0; i < 4; ++i) {
    // LoadBlock10x10 serves as the definition of the gather, borders included. Neighbouring blocks
    // therefore overlap: the left border of block 1 repeats the last interior column of block 0.
    Plain().LoadBlock10x10(lumaAt[i], expected.data(), kStride);
    EXPECT_EQ(work[i], expected) << "luma block " << i;
  }
  Plain().LoadBlock10x10(uAt, expected.data(), kStride / 2);
  EXPECT_EQ(work[4], expected);
  Plain().LoadBlock10x10(vAt, expected.data(), kStride / 2);
  EXPECT_EQ(work[5], expected);
  // Scattering into fresh planes writes exactly the macroblock.
  std::vector<uint8_t> y2(y.size(), 0), u2(u.size(), 0), v2(v.size(), 0);
  // Just the luma stride is passed; the chroma rows must step by half of it, 24 bytes here.
  Plain().ScatterMacroblock6(work[0].data(), work[1].data(), work[2].data(), work[3].data(),
                                   work[4].data(), work[5].data(), y2.data() + (yAt - y.data()),
                                   u2.data() + (uAt - u.data()), v2.data() + (vAt - v.data()), kStride);
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < kStride; ++c) {
      const bool inside = r >= 8 && r < 24 && c >= 16 && c < 32;
      EXPECT_EQ(y2[r * kStride + c], inside ? y[r * kStride + c] : 0);
    }
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < kStride / 2; ++c) {
      const bool inside = r >= 4 && r < 12 && c >= 8 && c < 16;
      EXPECT_EQ(u2[r * kStride / 2 + c], inside ? u[r * kStride / 2 + c] : 0);
      EXPECT_EQ(v2[r * kStride / 2 + c], inside ? v[r * kStride / 2 + c] : 0);
    }
}

TEST(CopyKernelsTest, CoefficientBlocksAndSplitStore) {
  std::array<int16_t, 64> a, b;
  // The values run from -16000 to 16571, so they fit in 16 bits, cover both signs and are all
  // different, which exposes a swapped or truncated entry.
  for (int i = 0; i < 64; ++i) a[i] = static_cast<int16_t>(i * 517 - 16000);
  b.fill(3);
  Plain().Copy64Shorts(a.data(), b.data());
  EXPECT_EQ(a, b);
  // The return value is part of the kernel's contract and is checked along with the cleared block.
  EXPECT_EQ(Plain().ClearBlock64(b.data()), 0);
  EXPECT_EQ(b, (std::array<int16_t, 64>{}));

  auto source = RandomBytes(64, 8);
  std::vector<uint8_t> plane(16 * 6, 0x66);
  // The two targets are 8 columns apart on the same row, so the halves of each 16-byte source row
  // meet again in the plane. Rows 0 and 5 are guards.
  Plain().StoreSplit8x4(source.data(), plane.data() + 16, plane.data() + 16 + 8, 16);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 16; ++c)
      EXPECT_EQ(plane[r * 16 + c], r >= 1 && r < 5 ? source[16 * (r - 1) + c] : 0x66);
}

}  // namespace
