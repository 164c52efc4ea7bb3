#include "tests/support/pframe_codec_loop.h"
#include "tests/support/pixel_helpers.h"

#include <cmath>
#include <cstring>

#include "codec/encoder/frame_compress.h"
#include "codec/encoder/pframe_flow.h"

namespace {

using qmtest::Clip;
using qmtest::Hash;

double Scene(double x, double y, int32_t scene, int32_t plane) {
  if (scene % 2 == 0) {
    return 128 + 60 * std::sin(x * 0.07 + plane) * std::cos(y * 0.05) +
           ((static_cast<int32_t>(std::floor(x / 24)) + static_cast<int32_t>(std::floor(y / 24))) % 2 ? 25 : -25);
  }
  return 120 + 70 * std::sin(x * 0.031 + y * 0.043 + plane) + 30 * std::cos(x * 0.11 - y * 0.07);
}

// Sample of frame `index` in segments of 40 frames: pan, zoom, interlaced motion, fade, noise burst,
// then the other scene (a cut), and so on.
uint8_t Sample(int32_t index, int32_t x, int32_t y, int32_t plane) {
  const int32_t segment = (index / 40) % 6;
  const int32_t scene = (index / 240) + (segment >= 5 ? 1 : 0);
  const int32_t t = index % 40;
  switch (segment) {
    case 0:  // pan with half-pixel steps
      return Clip(Scene(x + 1.5 * t, y + 0.5 * t, scene, plane));
    case 1: {  // zoom about the centre
      const double s = 1.0 + 0.004 * t;
      return Clip(Scene(360 + (x - 360) / s, 240 + (y - 240) / s, scene, plane));
    }
    case 2:  // fields moving their own ways
      return Clip(Scene(x + ((y & 1) ? -t : 2 * t), y, scene, plane));
    case 3:  // fade to dark
      return Clip(Scene(x, y, scene, plane) * (1.0 - 0.02 * t));
    case 4:  // noise bursts every tenth frame
      if (t % 10 == 5) return static_cast<uint8_t>(Hash(static_cast<uint32_t>(index * 131 + plane) ^ static_cast<uint32_t>(y * 65537 + x)) & 255);
      return Clip(Scene(x - t, y, scene, plane));
    default:  // cut to another scene, still
      return Clip(Scene(x, y, scene, plane));
  }
}

}  // namespace

PFrameCodecStages::PFrameCodecStages() {
  FRAME_CODING_STAGES stages{};  // the codec's own stages where null
  SetFrameCodingStages(&stages);
  SetInterFrameCoder(nullptr);
}

PFrameCodecStages::~PFrameCodecStages() { SetFrameCodingStages(nullptr); }

void ApplyPFrameLoopSettings(CODEC_CONTEXT* ctx, const PFrameLoopSettings& s) {
  ctx->kbps = s.kbps;
  ctx->fps = s.fps;
  ctx->latencySeconds = s.latencySeconds;
  ctx->intraRefresh = s.intraRefresh;
  ctx->motionSearchSetup = s.motionSearchSetup;
  ctx->qualityHint = s.qualityHint;
  ctx->maxIFrameDistance = s.maxIFrameDistance;
  ctx->analysisEnable = 1;
  ctx->typeMode = 0;
  ctx->bufferControl = 1;
  ctx->budgetChecks = 1;
  ctx->adaptiveIntra = 1;
  ctx->textureLevel = 15;
  ctx->qualityFloorLevel = 0;
  ctx->qualityLimitI = 40;
  ctx->qualityLimitP = 300;
  ctx->MultipleCPU = 0;
  ctx->headerFlag = 1;
}

void FillMotionContent(int32_t index, int32_t width, int32_t height, int32_t colorSpace, uint8_t* y, uint8_t* u,
                       uint8_t* v) {
  int32_t cw = 0, ch = 0;
  ClosedLoopChromaSize(width, height, colorSpace, &cw, &ch);
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) y[r * width + c] = Sample(index, c, r, 0);
  const int32_t rowStep = colorSpace == 1 ? 1 : 2;
  for (int32_t r = 0; r < ch; ++r) {
    for (int32_t c = 0; c < cw; ++c) {
      u[r * cw + c] = Sample(index, 2 * c, rowStep * r, 1);
      v[r * cw + c] = Sample(index, 2 * c, rowStep * r, 2);
    }
  }
}
