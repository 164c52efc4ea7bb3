// Closed loop of a picture cut into four linked slice instances of uneven heights, coded like the
// encoding pipeline codes them: each slice instance codes its own rows with its own rate control, and
// the references of all slices rotate only after every slice of the picture is coded, because each
// slice pads its reference from its neighbours'. Four linked decoder instances decode the slices the
// same way; every slice of every frame must equal the encoder's reference sample for sample.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_instance.h"
#include "codec/common/reference_planes.h"
#include "codec/decoder/decoder.h"
#include "codec/encoder/encoder_instance.h"
#include "tests/support/closed_loop.h"
#include "tests/support/pframe_codec_loop.h"
#include "tests/support/run_length.h"

namespace slow_pframe_slices_closed_loop_test {

namespace {

constexpr int32_t kWidth = 720, kHeight = 480;
constexpr int32_t kSliceRows[4] = {128, 96, 128, 128};  // heights the frame header can carry

struct SliceSet {
  std::vector<uint8_t> arenas[4];
  CODEC_CONTEXT* ctx[4] = {};
  bool Make(bool decoder) {
    for (int k = 0; k < 4; ++k) {
      if (decoder) {
        ctx[k] = MakeDecoderInstance(arenas[k], kWidth, kSliceRows[k], 0);
      } else {
        const int64_t bytes = CodecGetMemorySize(kWidth, kSliceRows[k], 0);
        arenas[k].assign(static_cast<size_t>(bytes), 0);
        if (!CodecArenaInit(arenas[k].data(), arenas[k].size())) return false;
        ctx[k] = CodecCreate(reinterpret_cast<CODEC_ARENA*>(arenas[k].data()), 0);
        if (ctx[k] == nullptr || !CodecInitCompressor(ctx[k], kWidth, kSliceRows[k])) return false;
      }
      if (ctx[k] == nullptr) return false;
    }
    for (int k = 0; k < 4; ++k) {
      ctx[k]->prevSlice = k > 0 ? ctx[k - 1] : nullptr;
      ctx[k]->nextSlice = k < 3 ? ctx[k + 1] : nullptr;
    }
    return true;
  }
};

std::string CompareSlice(int32_t k, const CODEC_CONTEXT* e, const CODEC_CONTEXT* d) {
  const int32_t h = kSliceRows[k];
  const size_t sizes[3] = {static_cast<size_t>(kWidth) * h, static_cast<size_t>(kWidth / 2) * (h / 2),
                           static_cast<size_t>(kWidth / 2) * (h / 2)};
  const uint8_t* ep[3] = {e->refY, e->refU, e->refV};
  const uint8_t* dp[3] = {d->refY, d->refU, d->refV};
  for (int p = 0; p < 3; ++p) {
    for (size_t i = 0; i < sizes[p]; ++i) {
      if (ep[p][i] != dp[p][i]) {
        char text[160];
        std::snprintf(text, sizeof(text), "slice %d plane %d sample %zu: encoder %d, decoder %d", k, p, i, ep[p][i],
                      dp[p][i]);
        return text;
      }
    }
  }
  return {};
}

TEST(PFrameSlicesClosedLoopLong, FourLinkedSlicesOf720x480) {
  PFrameCodecStages stages;
  SliceSet enc, dec;
  ASSERT_TRUE(enc.Make(false));
  ASSERT_TRUE(dec.Make(true));
  std::vector<uint8_t> y(static_cast<size_t>(kWidth) * kHeight), u(y.size() / 4), v(y.size() / 4);
  std::vector<uint8_t> frame(kCodecOutputBufferBytes);
  PFrameLoopSettings settings;
  settings.kbps = 400;  // per slice
  int32_t counts[6] = {};
  // 500 frames; the sanitizer build's 60 frames step through the same content and settings.
  const int32_t frames = qmtest::RunLength(500);
  for (int32_t n = 0; n < frames; ++n) {
    const int32_t i = n * (500 / frames);
    settings.qualityHint = (n % 4) - 2;
    settings.motionSearchSetup = (n / 2) % 2;
    settings.intraRefresh = i >= 250 ? 1 : 0;
    settings.maxIFrameDistance = i >= 250 ? 60 : 100000000;
    FillMotionContent(i, kWidth, kHeight, 0, y.data(), u.data(), v.data());
    int32_t row = 0;
    for (int k = 0; k < 4; ++k) {
      CODEC_CONTEXT* e = enc.ctx[k];
      CODEC_CONTEXT* d = dec.ctx[k];
      const int32_t h = kSliceRows[k];
      ApplyPFrameLoopSettings(e, settings);
      std::memcpy(e->inputY, y.data() + static_cast<size_t>(row) * kWidth, static_cast<size_t>(kWidth) * h);
      std::memcpy(e->inputU, u.data() + static_cast<size_t>(row / 2) * (kWidth / 2), static_cast<size_t>(kWidth / 2) * (h / 2));
      std::memcpy(e->inputV, v.data() + static_cast<size_t>(row / 2) * (kWidth / 2), static_cast<size_t>(kWidth / 2) * (h / 2));
      row += h;
      ASSERT_EQ(CodecEncodeFrame(e, 1), 1) << "frame " << i << " slice " << k;
      const int32_t bytes = e->lastFrameBytes;
      ASSERT_GT(bytes, 0);
      std::memcpy(frame.data(), e->outputBuffer, static_cast<size_t>(bytes));
      ASSERT_EQ(CodecDecodeFrame(d, frame.data(), bytes, nullptr, nullptr, nullptr, 0, 0), bytes)
          << "frame " << i << " slice " << k;
      ++counts[e->lastFrameType % 6];
    }
    // Every slice is coded: now the references rotate.
    for (int k = 0; k < 4; ++k) {
      CodecSwapReference(enc.ctx[k], 0);
      DecoderSwapReference(dec.ctx[k]);
    }
    for (int k = 0; k < 4; ++k) ASSERT_EQ(CompareSlice(k, enc.ctx[k], dec.ctx[k]), "") << "frame " << i;
  }
  std::printf("slices: I %d, P %d, R %d, S %d\n", counts[kFrameTypeI], counts[kFrameTypeP], counts[kFrameTypeR],
              counts[kFrameTypeS]);
  const int32_t least = qmtest::kShortRuns ? 0 : 4 * frames / 5;
  EXPECT_GT(counts[kFrameTypeP], least);
  EXPECT_GT(counts[kFrameTypeR], least);
}

}  // namespace

}  // namespace slow_pframe_slices_closed_loop_test
