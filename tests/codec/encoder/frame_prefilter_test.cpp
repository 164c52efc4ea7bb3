/*
 * Checks which smoothing and denoise filters RunPreFilters applies for given flag bits and Q, by
 * running the filter functions directly on saved duplicates of the planes and comparing samples.
 * The fixture fills three planes with random samples, and its helper sets flags and Q before each
 * run. The soft and min-max filters change the planes in place, whereas denoising writes to copies
 * taken from the arena, which are given back afterwards. Denoising also needs work blocks
 * published globally, so teardown withdraws them.
 */
#include "codec/encoder/frame_prefilter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/denoise_filter.h"
#include "codec/encoder/smooth_filters.h"
#include "tests/support/reference_transform.h"

namespace frame_prefilter_test {

namespace {

using Plane = std::vector<uint8_t>;

constexpr int kW = 64, kH = 48, kCW = 32, kCH = 24;

class PreFilters : public ::testing::Test {
 protected:
  // Some tests call this again halfway to undo in-place filtering. The fixed seed yields the same
  // samples (100 to 139) on each call, and the arena starts afresh.
  void SetUp() override {
    if (!SmoothFiltersSupported()) GTEST_SKIP() << "processor without MMX and SSE";
    ASSERT_EQ(CodecArenaInit(arenaBlock_.data(), arenaBlock_.size()), 1);
    ctx_.arena = reinterpret_cast<CODEC_ARENA*>(arenaBlock_.data());
    ctx_.width = kW;
    ctx_.height = kH;
    ctx_.analysisEnable = 1;
    ctx_.qualityI = 10;
    ctx_.qualityP = 20;
    std::mt19937 rng(3);
    for (Plane* p : {&y_, &u_, &v_})
      for (auto& s : *p) s = static_cast<uint8_t>(100 + rng() % 40);
    y0_ = y_, u0_ = u_, v0_ = v_;
  }
  // Published pointers refer to vectors local to a test body, which are gone by now. Withdrawing
  // them also gives the denoise test its starting state, in which nothing is published.
  void TearDown() override { PublishDenoiseBlocks(nullptr, 0, nullptr); }
  PREFILTER_PLANES Run(int flags, int q) {
    ctx_.preFilterFlags = flags;
    ctx_.Q = q;
    PREFILTER_PLANES planes;
    RunPreFilters(&ctx_, y_.data(), u_.data(), v_.data(), &planes);
    return planes;
  }
  bool Untouched() const { return y_ == y0_ && u_ == u0_ && v_ == v0_; }

  std::vector<uint8_t> arenaBlock_ = std::vector<uint8_t>(1 << 20);
  CODEC_CONTEXT ctx_{};
  Plane y_ = Plane(kW * kH), u_ = Plane(kCW * kCH), v_ = Plane(kCW * kCH);
  Plane y0_, u0_, v0_;
};

TEST_F(PreFilters, QualityThresholds) {
  EXPECT_EQ(Run(0x10 | 0x20 | 0x80, 3).copies[0], nullptr);
  EXPECT_TRUE(Untouched()) << "Q 3 runs no filter";
  Run(0x20, 29);
  EXPECT_TRUE(Untouched()) << "Q 29 runs no soft filter";

  // The level falls as Q rises: Q 30 gives 15 and Q 60 gives 0. The planes are restored before
  // each pass because the previous one filtered y_ in place.
  for (auto [q, level] : {std::pair{30, 15}, {60, 0}}) {
    SetUp();
    Plane want = y0_;
    SoftFilter(want.data(), kW, kH, level);
    const PREFILTER_PLANES p = Run(0x20, q);
    EXPECT_EQ(y_, want) << "Q " << q;
    EXPECT_EQ(u_, u0_);  // chroma untouched by the soft filter
    EXPECT_EQ(p.y, y_.data());
  }
}

TEST_F(PreFilters, MinMaxOnAllPlanesThenSoftOnLuma) {
  Plane wy = y0_, wu = u0_, wv = v0_;
  MinMaxFilter(wy.data(), kW, kH, 18);
  MinMaxFilter(wu.data(), kCW, kCH, 18);
  MinMaxFilter(wv.data(), kCW, kCH, 18);
  const PREFILTER_PLANES p = Run(0x10, 70);  // strength 18, no soft filter
  EXPECT_EQ(y_, wy);
  EXPECT_EQ(u_, wu);
  EXPECT_EQ(v_, wv);
  EXPECT_EQ(p.copies[0], nullptr);

  SetUp();
  wy = y0_;
  // The order matters: the soft filter takes the min-max output as its input, so swapping the two
  // calls would give other samples.
  MinMaxFilter(wy.data(), kW, kH, MinMaxStrengthForQuality(40));
  SoftFilter(wy.data(), kW, kH, SoftLevelForQuality(40));
  Run(0x10 | 0x20 | 0x80, 40);  // the smoothing filters win over the denoise filter
  EXPECT_EQ(y_, wy);
}

TEST_F(PreFilters, AnalysisOffRunsNothing) {
  ctx_.analysisEnable = 0;
  Run(0x10 | 0x20, 70);
  EXPECT_TRUE(Untouched());
}

TEST_F(PreFilters, DenoiseCodesFromArenaCopies) {
  reference::ScopedReferenceTransform transform;
  std::vector<int16_t> work(kW * kH), weights(kDenoiseWeightEntries);
  BuildDenoiseWeights(weights.data());
  // Not set up: the planes are coded unfiltered.
  PREFILTER_PLANES p = Run(0x80, 50);
  EXPECT_EQ(p.y, y_.data());
  EXPECT_EQ(p.copies[0], nullptr);

  PublishDenoiseBlocks(work.data(), kW * kH, weights.data());
  const int64_t before = CodecArenaBytesInUse(ctx_.arena);
  p = Run(0x80, 50);
  ASSERT_NE(p.copies[0], nullptr);
  EXPECT_EQ(p.y, p.copies[0]);
  EXPECT_TRUE(Untouched()) << "the input planes stay as they are";
  // With Q 50, qualityI 10 and qualityP 20 this is the 79 of the table in DenoiseStrength, so
  // chroma is filtered at 79 / 2 + 2 = 41.
  const int32_t t = DenoiseStrengthForFrame(&ctx_);
  Plane want(y0_.size()), wantU(u0_.size());
  gCodecKernels.SpatialDenoise(y0_.data(), want.data(), kH, kW, t, 0);
  gCodecKernels.SpatialDenoise(u0_.data(), wantU.data(), kCH, kCW, t / 2 + 2, 1);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), p.y));
  EXPECT_TRUE(std::equal(wantU.begin(), wantU.end(), p.u));
  // Without this check, a kernel that merely copied its input would pass the comparisons above.
  EXPECT_NE(want, y0_);
  ReleasePreFilterCopies(&ctx_, &p);
  EXPECT_EQ(CodecArenaBytesInUse(ctx_.arena), before);
  EXPECT_EQ(p.copies[0], nullptr);
}

TEST_F(PreFilters, DenoiseSkippedWhenTheArenaIsShort) {
  std::vector<int16_t> work(kW * kH), weights(kDenoiseWeightEntries);
  BuildDenoiseWeights(weights.data());
  PublishDenoiseBlocks(work.data(), kW * kH, weights.data());
  // The copies need 3072 + 2 * 768 = 4608 bytes, but only 4096 remain behind the header. Whatever
  // was taken before the shortage must be returned, hence the bytes-in-use check below.
  std::vector<uint8_t> small(kCodecArenaHeaderBytes + 2048 + 2048);
  ASSERT_EQ(CodecArenaInit(small.data(), small.size()), 1);
  ctx_.arena = reinterpret_cast<CODEC_ARENA*>(small.data());
  const int64_t before = CodecArenaBytesInUse(ctx_.arena);
  const PREFILTER_PLANES p = Run(0x80, 50);
  EXPECT_EQ(p.y, y_.data());
  EXPECT_EQ(p.copies[0], nullptr);
  EXPECT_EQ(CodecArenaBytesInUse(ctx_.arena), before);
}

TEST(DenoiseStrength, FromQualityHistory) {
  struct Case {
    int q, qualityI, qualityP, t;
  };
  // In the first row sqrt(38251) / 3 is about 65.2, giving 65. In the third the difference of 10
  // gets 1 added before halving, and 11 >> 1 drops the fraction to 5.
  const Case cases[] = {
      {50, 10, -1, 65},    // e = qualityI while qualityP <= 0: sqrt(38251) / 3
      {50, 10, 5, 46},     // e = qualityP below qualityI
      {50, 10, 20, 79},    // e = 10 + (11 >> 1) = 15
      {4, 0, 0, 2},        // raised to 2
      {300, 300, 300, 300} // limited to 300
  };
  for (const Case& c : cases) {
    CODEC_CONTEXT ctx{};
    ctx.Q = c.q;
    ctx.qualityI = c.qualityI;
    ctx.qualityP = c.qualityP;
    EXPECT_EQ(DenoiseStrengthForFrame(&ctx), c.t) << c.q << " " << c.qualityI << " " << c.qualityP;
  }
}

}  // namespace

}  // namespace frame_prefilter_test
