/*
 * Checks overlapped block prediction at two levels: the 8x8 and 4x4 blend kernels on hand-built
 * predictions, and DecodeMotionCompensate on small whole pictures. The picture tests set the block
 * records first, run the call, then compare the reconstruction with blocks that PlainMc fetches
 * from the same reference planes. Vectors count half pixels, with 4096 meaning no motion. In a
 * record, codeFlagA selects the luma block and codeFlagB both chroma blocks; a block whose flag is
 * clear must keep what the plane already held.
 */
#include "codec/common/obmc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/reference_bounds.h"
#include "tests/support/motion_test_context.h"

namespace {

// Plain motion compensation of one block with one vector, through the phase table, as the reference
// the blend must reproduce when all five vectors agree.
void PlainMc(const uint8_t* plane, int32_t pitch, int32_t x, int32_t y, int32_t vx, int32_t vy, int32_t n,
             uint8_t* out) {
  // The whole part picks the source sample and the phase index picks the kernel for the half-pixel
  // remainder. The output is packed, with a pitch of n.
  const uint8_t* src = plane + (y + VectorWholePart(vy)) * pitch + x + VectorWholePart(vx);
  (n == 8 ? gPhaseMc8x8 : gPhaseMc4x4)[PhaseIndex(vx, vy)](src, out, pitch, n);
}

}  // namespace

TEST(BlendOverlapped, EqualPredictionsBlendToThemselves) {
  std::mt19937 rng(1);
  uint8_t own[64], out[64];
  for (uint8_t& b : own) b = static_cast<uint8_t>(rng());
  BlendOverlapped8x8Plain(own, own, own, own, own, out);
  EXPECT_EQ(std::memcmp(out, own, 64), 0);
  // The 4x4 form reads its inputs as 16 packed bytes, so only the start of each buffer matters
  // here.
  BlendOverlapped4x4Plain(own, own, own, own, own, out);
  EXPECT_EQ(std::memcmp(out, own, 16), 0);
}

TEST(BlendOverlapped, NeighboursContributeTheirNearHalves) {
  // Rows 4..7 of above and rows 0..3 of below, columns 4..7 of left and 0..3 of right are not used.
  uint8_t own[64], above[64], below[64], left[64], right[64], out[64], expected[64];
  std::memset(own, 100, 64);
  for (int i = 0; i < 64; ++i) {
    const int r = i / 8, c = i % 8;
    // The unused halves hold 0 or 255, so a kernel that gave them any real weight would move the
    // result off 100.
    above[i] = r < 4 ? 100 : 0;
    below[i] = r < 4 ? 255 : 100;
    left[i] = c < 4 ? 100 : 0;
    right[i] = c < 4 ? 255 : 100;
  }
  std::memset(expected, 100, 64);
  BlendOverlapped8x8Plain(own, above, below, left, right, out);
  EXPECT_EQ(std::memcmp(out, expected, 64), 0);
  BlendOverlapped8x8Plain(own, below, above, right, left, out);  // the far halves: every sample moves
  // Opposite extremes do not cancel: the bottom left corner now mixes 0 from below with 255 from
  // the left, (4 x 100 + 2 x 0 + 2 x 255) / 8 = 113.75.
  for (int i = 0; i < 64; ++i) EXPECT_NE(out[i], 100) << i;
  // The 4x4 form: rows 2, 3 and columns 2, 3 come from below and right.
  uint8_t a4[16], b4[16], l4[16], r4[16];
  for (int i = 0; i < 16; ++i) {
    const int r = i / 4, c = i % 4;
    a4[i] = r < 2 ? 100 : 0;
    b4[i] = r < 2 ? 255 : 100;
    l4[i] = c < 2 ? 100 : 0;
    r4[i] = c < 2 ? 255 : 100;
  }
  BlendOverlapped4x4Plain(own, a4, b4, l4, r4, out);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], 100) << i;
}

TEST(BlendOverlapped, ChromaRoundsEighthsAwayFrom128) {
  // Corner weights 4, 2, 2: own 128, horizontal 128 and vertical 126 or 130 give sums 1020 and 1028.
  struct Case {
    uint8_t vertical;
    uint8_t luma, chroma;
  };
  // 1020 / 8 is 127.5, which luma rounds up to 128 and chroma down to 127; 1028 / 8 is 128.5,
  // which both round up to 129.
  for (const Case& k : {Case{126, 128, 127}, Case{130, 129, 129}}) {
    uint8_t own[64], vertical[64], horizontal[64], out[64];
    std::memset(own, 128, 64);
    std::memset(horizontal, 128, 64);
    std::memset(vertical, k.vertical, 64);
    BlendOverlapped8x8Plain(own, vertical, vertical, horizontal, horizontal, out);
    EXPECT_EQ(out[0], k.luma);
    BlendOverlapped4x4Plain(own, vertical, vertical, horizontal, horizontal, out);
    EXPECT_EQ(out[0], k.chroma);
  }
}

TEST(DecodeMotionCompensate, EqualVectorsGivePlainMotionCompensation) {
  // Every record carries the same vector; neighbours with two vectors and missing neighbours also
  // contribute the block's own vector, so the blend is the plain prediction everywhere.
  const int16_t vectors[][2] = {{4096, 4096}, {4101, 4093}, {4090, 4097}, {4097, 4098}};
  for (const auto& vec : vectors) {
    MotionTestContext t(48, 32);
    t.RandomReferences(21);
    std::mt19937 rng(4);
    for (MACROBLOCK_INFO& r : t.info) {
      r.vecX = vec[0];
      r.vecY = vec[1];
      r.codeFlagA = static_cast<uint8_t>(rng() % 2);
      r.codeFlagB = static_cast<uint8_t>(rng() % 2);
    }
    t.At(2, 1).twoVectors = 1;  // its neighbours take their own vectors instead of its
    t.At(2, 1).vecX = 5000;
    // With its flags clear this block must stay at 77, so the comparison below never needs a
    // prediction for its odd vector.
    t.At(2, 1).codeFlagA = t.At(2, 1).codeFlagB = 0;
    std::memset(t->reconY, 77, static_cast<size_t>(t.lumaSize));
    std::memset(t->reconU, 77, static_cast<size_t>(t.chromaSize));
    std::memset(t->reconV, 77, static_cast<size_t>(t.chromaSize));
    EXPECT_EQ(DecodeMotionCompensate(t.ctx.get(), t->reconY, t->reconU, t->reconV), 0);

    const int32_t w = 48, cw = 24;
    // Halving the vector also halves its 4096 bias, and 2048 restores it: 4101 becomes 2050 + 2048
    // = 4098, one whole chroma pixel to the right.
    const int32_t cvx = (vec[0] >> 1) + 2048, cvy = (vec[1] >> 1) + 2048;
    for (int32_t by = 0; by < t.H; ++by) {
      for (int32_t bx = 0; bx < t.W; ++bx) {
        const MACROBLOCK_INFO& r = t.At(bx, by);
        uint8_t luma[64], u[16], v[16];
        PlainMc(t->refY, w, 8 * bx, 8 * by, vec[0], vec[1], 8, luma);
        PlainMc(t->refU, cw, 4 * bx, 4 * by, cvx, cvy, 4, u);
        PlainMc(t->refV, cw, 4 * bx, 4 * by, cvx, cvy, 4, v);
        for (int32_t k = 0; k < 64; ++k) {
          const uint8_t got = t->reconY[(8 * by + k / 8) * w + 8 * bx + k % 8];
          ASSERT_EQ(got, r.codeFlagA ? luma[k] : 77) << bx << "," << by;
        }
        for (int32_t k = 0; k < 16; ++k) {
          const int32_t at = (4 * by + k / 4) * cw + 4 * bx + k % 4;
          ASSERT_EQ(t->reconU[at], r.codeFlagB ? u[k] : 77) << bx << "," << by;
          ASSERT_EQ(t->reconV[at], r.codeFlagB ? v[k] : 77) << bx << "," << by;
        }
      }
    }
  }
}

TEST(DecodeMotionCompensate, NeighbourVectorsChangeTheBlend) {
  MotionTestContext t(32, 32);
  t.RandomReferences(22);
  t.At(1, 1).codeFlagA = 1;
  // 4106 is ten half pixels, so five whole pixels to the right.
  t.At(2, 1).vecX = 4106;  // the right neighbour moves
  DecodeMotionCompensate(t.ctx.get(), t->reconY, t->reconU, t->reconV);
  uint8_t own[64], right[64], expected[64];
  PlainMc(t->refY, 32, 8, 8, 4096, 4096, 8, own);
  // The neighbour's vector is applied at the position of the block being predicted, (8, 8), not at
  // the neighbour's own.
  PlainMc(t->refY, 32, 8, 8, 4106, 4096, 8, right);
  BlendOverlapped8x8Plain(own, own, own, own, right, expected);
  for (int32_t k = 0; k < 64; ++k) EXPECT_EQ(t->reconY[(8 + k / 8) * 32 + 8 + k % 8], expected[k]) << k;
}

TEST(DecodeMotionCompensate, DamagedVectorsReadInsideThePlanes) {
  std::mt19937 rng(5);
  for (int round = 0; round < 4; ++round) {
    MotionTestContext t(32, 32);
    t.RandomReferences(round);
    for (MACROBLOCK_INFO& r : t.info) {
      r.vecX = static_cast<int16_t>(rng() % 8192);
      // Even rounds point about 2048 rows up and odd rounds about as far down, far beyond a 32-row
      // picture. Only the return value is compared; a stray read shows up under a memory checker.
      r.vecY = static_cast<int16_t>(round % 2 ? 8191 - rng() % 4 : rng() % 4);
      r.codeFlagA = r.codeFlagB = 1;
    }
    EXPECT_EQ(DecodeMotionCompensate(t.ctx.get(), t->reconY, t->reconU, t->reconV), 0);
  }
}
