#include "codec/encoder/encoder_instance.h"
#include "codec/encoder/frame_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/common/block_record.h"
#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_instance.h"
#include "codec/common/codec_kernels.h"
#include "codec/encoder/frame_compress.h"

namespace {

constexpr int kW = 64, kH = 48, kCW = 32, kCH = 24;
constexpr int kLumaBlocks = kW * kH / 64, kChromaBlocks = kCW * kCH / 64;

int32_t gTextureBytes = 0;
int gTextureCalls = 0;
int32_t FixedTexture(CODEC_CONTEXT*, int32_t, int32_t, uint8_t*, int32_t) {
  ++gTextureCalls;
  return gTextureBytes;
}

// A real 64x48 instance in its arena, with pictures to code.
class FrameCore : public ::testing::Test {
 protected:
  void SetUp() override {
    const int64_t bytes = CodecGetMemorySize(kW, kH, 0);
    ASSERT_GT(bytes, 0);
    block_.resize(static_cast<size_t>(bytes) + 1024);
    uint8_t* base = block_.data() + (1024 - reinterpret_cast<uintptr_t>(block_.data()) % 1024) % 1024;
    ASSERT_EQ(CodecArenaInit(base, static_cast<size_t>(bytes)), 1);
    ctx_ = CodecCreate(reinterpret_cast<CODEC_ARENA*>(base), 0);
    ASSERT_NE(ctx_, nullptr);
    ASSERT_EQ(CodecInitCompressor(ctx_, kW, kH), 1);
    ctx_->analysisEnable = 1;
    ctx_->Q = 20;
    ctx_->frameCount = 5;
    ctx_->lastFrameType = kFrameTypeP;
    ctx_->kbps = 1000;
    ctx_->fps = 25;
    ctx_->latencySeconds = 1.0f;
    ctx_->Buffer = 100000;
    gTextureCalls = 0;
    gTextureBytes = 1000;
    SetFrameTextureCoder(nullptr);
  }
  void TearDown() override { SetFrameTextureCoder(nullptr); }

  // Luma: a texture that differs block to block; chroma flat.
  void FillPicture() {
    for (int yy = 0; yy < kH; ++yy)
      for (int x = 0; x < kW; ++x) y_[yy * kW + x] = static_cast<uint8_t>((x * 7 + yy * 13 + (x * yy) % 17) & 0xFF);
    std::fill(u_.begin(), u_.end(), 120);
    std::fill(v_.begin(), v_.end(), 130);
  }
  int32_t Code(const uint8_t* pY, const uint8_t* pU, const uint8_t* pV) {
    return EncodeFrameCore(ctx_, y_.data(), u_.data(), v_.data(), pY, pU, pV, ctx_->outputBuffer + 7, 50000);
  }
  const BLOCK_RECORD& Rec(int i) const { return ctx_->blockRecords[i]; }
  const int16_t* Coef(int i) const { return ctx_->transformedBlocks + 64 * i; }

  std::vector<uint8_t> block_;
  CODEC_CONTEXT* ctx_ = nullptr;
  std::vector<uint8_t> y_ = std::vector<uint8_t>(kW * kH), u_ = std::vector<uint8_t>(kCW * kCH),
                       v_ = std::vector<uint8_t>(kCW * kCH);
};

TEST_F(FrameCore, IFrameBlocksAreIntraAndTransformed) {
  FillPicture();
  SetFrameTextureCoder(FixedTexture);
  EXPECT_EQ(Code(nullptr, nullptr, nullptr), 1000);
  EXPECT_EQ(gTextureCalls, 1);
  for (int i = 0; i < kLumaBlocks + 2 * kChromaBlocks; ++i) {
    ASSERT_EQ(Rec(i).Intra, 1) << i;
    ASSERT_EQ(Rec(i).HasTexture, 1) << i;
    ASSERT_EQ(Rec(i).Plane, i < kLumaBlocks ? 0 : i < kLumaBlocks + kChromaBlocks ? 1 : 2) << i;
  }
  // A flat chroma block of 120 transforms to DC 960 and nothing else.
  EXPECT_EQ(Coef(kLumaBlocks)[0], 960);
  for (int k = 1; k < 64; ++k) EXPECT_EQ(Coef(kLumaBlocks)[k], 0) << k;
  // The first luma block's coefficients are those of its samples.
  alignas(16) int16_t src[64], want[64];
  gCodecKernels.LoadPixelsToShorts8x8(y_.data(), src, kW);
  gCodecKernels.Fdct8x8(src, want);
  if (Rec(0).FrameTransform) {
    EXPECT_EQ(std::memcmp(Coef(0), want, sizeof(want)), 0);
  }
  EXPECT_GT(ctx_->activityAverage, 0);
}

TEST_F(FrameCore, ZeroResidualBlocksAreNotCodedNorTransformed) {
  FillPicture();
  SetFrameTextureCoder(FixedTexture);
  ctx_->activityAverage = 0;
  Code(nullptr, nullptr, nullptr);  // settles the activity average
  std::fill(ctx_->transformedBlocks, ctx_->transformedBlocks + 64 * (kLumaBlocks + 2 * kChromaBlocks), int16_t{77});
  const std::vector<uint8_t> pY = y_, pU = u_, pV = v_;
  EXPECT_EQ(Code(pY.data(), pU.data(), pV.data()), 1000);
  for (int i = 0; i < kLumaBlocks + 2 * kChromaBlocks; ++i) {
    ASSERT_EQ(Rec(i).HasTexture, 0) << i;
    ASSERT_EQ(Rec(i).Coded, 0) << i;
    ASSERT_EQ(Rec(i).Intra, 0) << i;
    ASSERT_EQ(Coef(i)[0], 77) << "block " << i << " was transformed";
  }
}

TEST_F(FrameCore, MostlyIntraPFrameAsksForAnIFrame) {
  // Flat luma (activity 1): a prediction 10 off makes a block intra (energy 6400 > 2048 x 1).
  std::fill(y_.begin(), y_.end(), 100);
  std::fill(u_.begin(), u_.end(), 128);
  std::fill(v_.begin(), v_.end(), 128);
  SetFrameTextureCoder(FixedTexture);
  ctx_->activityAverage = 1;
  std::vector<uint8_t> pY(y_.size(), 100), pU = u_, pV = v_;
  auto predictRows = [&](int blockRows) {
    ctx_->activityAverage = 1;  // the previous frame's, as flat as this one
    std::fill(pY.begin(), pY.end(), 100);
    std::fill(pY.begin(), pY.begin() + blockRows * 8 * kW, 110);
  };
  predictRows(4);  // 32 of 48 luma blocks intra
  EXPECT_EQ(Code(pY.data(), pU.data(), pV.data()), -1);
  EXPECT_EQ(gTextureCalls, 0);
  predictRows(3);  // 24 of 48: exactly half, no scene change
  EXPECT_EQ(Code(pY.data(), pU.data(), pV.data()), 1000);
  predictRows(4);
  ctx_->intraRefresh = 1;  // not with intra refresh
  ctx_->activityAverage = 1;
  EXPECT_EQ(Code(pY.data(), pU.data(), pV.data()), 1000);
  ctx_->intraRefresh = 0;
  ctx_->lastFrameType = kFrameTypeI;  // nor right after an I frame
  ctx_->adaptiveIntra = 0;
  ctx_->activityAverage = 1;
  EXPECT_EQ(Code(pY.data(), pU.data(), pV.data()), 1000);
  // After the request the field holds the luma activity sum (48 flat blocks).
  ctx_->lastFrameType = kFrameTypeP;
  predictRows(4);
  EXPECT_EQ(Code(pY.data(), pU.data(), pV.data()), -1);
  EXPECT_EQ(ctx_->activityAverage, 48);
}

TEST_F(FrameCore, InterlacedPairsGetTheFieldTransform) {
  // Alternate lines of 40 and 200 (two fields far apart); chroma flat.
  for (int yy = 0; yy < kH; ++yy)
    for (int x = 0; x < kW; ++x) y_[yy * kW + x] = (yy % 2) ? 200 : 40;
  std::fill(u_.begin(), u_.end(), 128);
  std::fill(v_.begin(), v_.end(), 128);
  SetFrameTextureCoder(FixedTexture);
  Code(nullptr, nullptr, nullptr);
  for (int i = 0; i < kLumaBlocks; ++i) ASSERT_EQ(Rec(i).FrameTransform, 0) << i;
  // Each field alone is flat: the rearranged blocks have no activity beyond the +1.
  EXPECT_EQ(Rec(0).Activity, 1);
  // A progressive vertical ramp keeps the frame transform.
  for (int yy = 0; yy < kH; ++yy)
    for (int x = 0; x < kW; ++x) y_[yy * kW + x] = static_cast<uint8_t>(yy * 4);
  Code(nullptr, nullptr, nullptr);
  for (int i = 0; i < kLumaBlocks; ++i) ASSERT_EQ(Rec(i).FrameTransform, 1) << i;
  // Without analysis no field decision is made.
  for (int yy = 0; yy < kH; ++yy)
    for (int x = 0; x < kW; ++x) y_[yy * kW + x] = (yy % 2) ? 200 : 40;
  ctx_->analysisEnable = 0;
  Code(nullptr, nullptr, nullptr);
  for (int i = 0; i < kLumaBlocks; ++i) ASSERT_EQ(Rec(i).FrameTransform, 1) << i;
}

TEST_F(FrameCore, BandSplitsDoNotChangeTheResult) {
  FillPicture();
  SetFrameTextureCoder(FixedTexture);
  const int total = kLumaBlocks + 2 * kChromaBlocks;
  std::vector<int16_t> first;
  std::vector<uint8_t> firstRecords;
  for (int cpu : {0, 1, 4, 8}) {
    ctx_->MultipleCPU = cpu;
    ctx_->activityAverage = 0;
    Code(nullptr, nullptr, nullptr);
    std::vector<int16_t> coef(ctx_->transformedBlocks, ctx_->transformedBlocks + 64 * total);
    const auto* r = reinterpret_cast<const uint8_t*>(ctx_->blockRecords);
    std::vector<uint8_t> recs(r, r + sizeof(BLOCK_RECORD) * total);
    if (cpu == 0) {
      first = coef;
      firstRecords = recs;
    } else {
      EXPECT_EQ(coef, first) << "MultipleCPU " << cpu;
      EXPECT_EQ(recs, firstRecords) << "MultipleCPU " << cpu;
    }
  }
}

TEST_F(FrameCore, CodecsOwnTextureCoderWritesTheSections) {
  FillPicture();
  const int32_t q = ctx_->Q;
  const int32_t n = Code(nullptr, nullptr, nullptr);
  ASSERT_GT(n, 0);
  ASSERT_LT(n, 50000);
  EXPECT_EQ(ctx_->coreCount, 1);
  // The same picture at the same Q codes to the same bytes.
  const std::vector<uint8_t> first(ctx_->outputBuffer + 7, ctx_->outputBuffer + 7 + n);
  ctx_->Q = q;
  ASSERT_EQ(Code(nullptr, nullptr, nullptr), n);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), ctx_->outputBuffer + 7));
}

}  // namespace
