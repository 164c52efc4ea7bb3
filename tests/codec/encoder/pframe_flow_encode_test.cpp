#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/macroblock_info.h"
#include "codec/encoder/frame_core.h"
#include "codec/encoder/pframe_flow.h"
#include "tests/support/codec_test_instance.h"

namespace {

// A smooth pattern with fine grain, so that an I frame of it has real weight.
uint8_t Pattern(int32_t x, int32_t y) {
  const double v = 128.0 + 50.0 * std::sin(0.21 * x) * std::cos(0.17 * y) + 25.0 * std::sin(0.05 * (x + 2 * y));
  const uint32_t hash = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u * 2246822519u);
  return static_cast<uint8_t>(std::lround(v) + static_cast<int32_t>((hash >> 13) % 24) - 12);
}

class PFrameFlow : public testing::Test {
 protected:
  // Input made of the pattern moved by (dx, dy) pixels, the reference and older planes of the unmoved
  // pattern; neutral chroma.
  static void Scene(CODEC_CONTEXT* c, int32_t dx, int32_t dy, int32_t quadrants = 0) {
    const int32_t w = c->width, h = c->height;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        int32_t mx = dx, my = dy;
        if (quadrants != 0) {  // every 8x8 block of a macroblock its own way
          const int k = ((x >> 3) & 1) + 2 * ((y >> 3) & 1);
          mx = k == 0 ? 1 : k == 2 ? -1 : 0;
          my = k == 1 ? 1 : k == 3 ? -1 : 0;
        }
        c->inputY[y * w + x] = Pattern(x + mx, y + my);
        c->refY[y * w + x] = Pattern(x, y);
        c->olderRefY[y * w + x] = Pattern(x, y);
      }
    }
    const int64_t chroma = static_cast<int64_t>(w / 2) * (h / 2);
    for (uint8_t* p : {c->inputU, c->inputV, c->refU, c->refV, c->olderRefU, c->olderRefV}) std::memset(p, 128, chroma);
  }
  static void Rates(CODEC_CONTEXT* c, int32_t kbps) {
    c->kbps = kbps;
    c->fps = 30.0f;
    c->Q = 20;
    c->qualityHint = 1;
    c->Buffer = 0;
    c->motionSearchSetup = 0;
    c->analysisEnable = 1;
    c->frameCount = 1;  // past the first frame, whose Q the core derives from its activity
  }
};

// A static picture: zero vectors everywhere and a P frame of almost nothing.
TEST_F(PFrameFlow, StaticPictureCostsAlmostNothing) {
  CodecTestInstance inst(720, 480);
  ASSERT_NE(inst.get(), nullptr);
  CODEC_CONTEXT* c = inst.get();
  Rates(c, 1500);
  Scene(c, 0, 0);
  const int32_t iBytes = EncodeIFrame(c, nullptr, c->outputBuffer, c->inputY, c->inputU, c->inputV, c->blockMap,
                                      c->width, c->height, 200000);
  ASSERT_GT(iBytes, 0);
  ASSERT_LT(iBytes, 700000);
  const int32_t pBytes = EncodePFrame(c, c->outputBuffer, c->refY, c->refU, c->refV, 200000);
  ASSERT_GT(pBytes, 0);
  // Only the section headers and the empty layers are left: a few dozen bytes whatever the picture.
  EXPECT_LT(pBytes, 100);
  EXPECT_LT(pBytes * 50, iBytes) << pBytes << " of " << iBytes;
  const int32_t records = (c->width / 8) * (c->height / 8);
  for (int32_t i = 0; i < records; ++i) {
    EXPECT_EQ(c->macroblockInfo[i].vecX, kZeroMotion);
    EXPECT_EQ(c->macroblockInfo[i].vecY, kZeroMotion);
  }
}

// An R frame starts with section 62; the band advanced before it.
TEST_F(PFrameFlow, RefreshFrameStartsWithTheBandSection) {
  CodecTestInstance inst(176, 144);
  ASSERT_NE(inst.get(), nullptr);
  CODEC_CONTEXT* c = inst.get();
  Rates(c, 1500);
  Scene(c, 2, 0);
  c->intraRefresh = 1;
  c->frameType = kFrameTypeR;
  c->maxIFrameDistance = 10;
  c->frameCount = 5;
  const int32_t bytes = CodeInterFrame(c, c->outputBuffer, 100000);
  ASSERT_GT(bytes, 6);
  const uint8_t* o = c->outputBuffer;
  EXPECT_EQ(o[0], 0x02);
  EXPECT_EQ(o[1], 0x80);
  EXPECT_EQ(o[2] | (o[3] << 8), c->refreshStart);
  EXPECT_EQ(o[4] | (o[5] << 8), 9);  // 99 macroblocks over 10 frames
  EXPECT_EQ(c->refreshCount, 9);
  // No macroblock refreshed in this frame keeps a vector into an area not refreshed.
  for (int32_t i = 0; i < 99; ++i) EXPECT_NE(c->mbRefreshMap[i], 2);
}

// A target of 0 kbit/s or less (which rate control allows) measures no share and divides by nothing.
TEST_F(PFrameFlow, TargetOfZeroOrLessTakesNoShare) {
  for (int32_t kbps : {0, -100}) {
    CodecTestInstance inst(176, 144);
    ASSERT_NE(inst.get(), nullptr);
    CODEC_CONTEXT* c = inst.get();
    Rates(c, kbps);
    Scene(c, 0, 0, 1);
    const int32_t bytes = EncodePFrame(c, c->outputBuffer, c->refY, c->refU, c->refV, 100000);
    EXPECT_GT(bytes, 0) << kbps;
    EXPECT_LT(bytes, 700000) << kbps;
  }
}

// Cheap side information splits macroblocks into 8x8 vectors; dear side information forces 32x32
// groups until it fits.
TEST_F(PFrameFlow, BlockSizesFollowTheSideInformationShare) {
  for (int32_t kbps : {100000, 8}) {
    CodecTestInstance inst(256, 192);
    ASSERT_NE(inst.get(), nullptr);
    CODEC_CONTEXT* c = inst.get();
    Rates(c, kbps);
    Scene(c, 0, 0, 1);
    EncodePFrame(c, c->outputBuffer, c->refY, c->refU, c->refV, 100000);
    const int32_t W = c->width / 8;
    int32_t splitMacroblocks = 0, mixedGroups = 0;
    for (int32_t by = 0; by < c->height / 8; by += 2)
      for (int32_t bx = 0; bx < W; bx += 2) {
        const MACROBLOCK_INFO* r = c->macroblockInfo + by * W + bx;
        if (r[0].vecX != r[1].vecX || r[0].vecY != r[W].vecY) ++splitMacroblocks;
      }
    for (int32_t by = 0; by < c->height / 8; by += 4)
      for (int32_t bx = 0; bx < W; bx += 4) {
        const MACROBLOCK_INFO& tl = c->macroblockInfo[by * W + bx];
        for (int32_t k = 0; k < 16; ++k) {
          const MACROBLOCK_INFO& r = c->macroblockInfo[(by + k / 4) * W + bx + k % 4];
          if (r.vecX != tl.vecX || r.vecY != tl.vecY) {
            ++mixedGroups;
            break;
          }
        }
      }
    if (kbps > 1000) {
      EXPECT_GT(splitMacroblocks, 0);
    } else {
      EXPECT_EQ(mixedGroups, 0);
    }
  }
}

// In the one-pass mode the search builds the prediction as it goes; it equals the whole-frame
// prediction from the final records.
TEST_F(PFrameFlow, OnePassPredictionEqualsTheFramePrediction) {
  CodecTestInstance inst(176, 144);
  ASSERT_NE(inst.get(), nullptr);
  CODEC_CONTEXT* c = inst.get();
  Rates(c, 1500);
  Scene(c, 3, -1);
  c->motionSearchSetup = 1;
  c->Buffer = 10000000;
  EncodePFrame(c, c->outputBuffer, c->refY, c->refU, c->refV, 100000);
  EXPECT_EQ(c->searchState, 1);
  const size_t luma = static_cast<size_t>(c->width) * c->height, chroma = luma / 4;
  const std::vector<uint8_t> y(c->reconY, c->reconY + luma), u(c->reconU, c->reconU + chroma);
  gCodecKernels.PredictFrame(c, c->reconY, c->reconU, c->reconV);
  EXPECT_TRUE(std::equal(y.begin(), y.end(), c->reconY));
  EXPECT_TRUE(std::equal(u.begin(), u.end(), c->reconU));
}

}  // namespace
