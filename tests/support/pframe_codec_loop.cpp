#include "tests/support/pframe_codec_loop.h"
#include "tests/support/pixel_helpers.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "codec/encoder/frame_compress.h"
#include "codec/encoder/pframe_flow.h"

namespace {

using qmtest::Clip;
using qmtest::Hash;

double SceneValue(double x, double y, int32_t scene, int32_t plane) {
  if (scene % 2 == 0) {
    return 128 + 60 * std::sin(x * 0.07 + plane) * std::cos(y * 0.05) +
           ((static_cast<int32_t>(std::floor(x / 24)) + static_cast<int32_t>(std::floor(y / 24))) % 2 ? 25 : -25);
  }
  return 120 + 70 * std::sin(x * 0.031 + y * 0.043 + plane) + 30 * std::cos(x * 0.11 - y * 0.07);
}

// Clip(SceneValue(x, y)) of one scene at the whole and half pixels around a picture, each worked out the first
// time a frame asks for it: the pan, the moving fields, the noise segment between its bursts and the still
// cuts sample the scene at such points, mostly the ones earlier frames took, and the sines and cosines
// would otherwise be most of a long run's time. The fade scales the unclipped value at the whole pixels
// of the picture, kept apart; the zoom's points are its own and are worked out each time.
class SceneTables {
 public:
  SceneTables(int32_t width, int32_t height, int32_t scene)
      : width_(width), height_(height), scene_(scene), columns_(2 * (width + kMargin) + 1), rows_(2 * (height + kMargin) + 1) {
    for (std::vector<uint16_t>& plane : clipped_) plane.assign(static_cast<size_t>(columns_) * static_cast<size_t>(rows_), kEmpty);
  }

  bool Holds(int32_t width, int32_t height, int32_t scene) const {
    return width == width_ && height == height_ && scene == scene_;
  }

  double Unclipped(int32_t x, int32_t y, int32_t plane) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return SceneValue(x, y, scene_, plane);
    std::vector<double>& values = whole_[plane];
    if (values.empty()) values.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), std::nan(""));
    double& slot = values[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
    if (std::isnan(slot)) slot = SceneValue(x, y, scene_, plane);
    return slot;
  }

  uint8_t Clipped(double x, double y, int32_t plane) {
    const double kx = (x + kMargin) * 2, ky = (y + kMargin) * 2;
    if (kx < 0 || ky < 0 || kx >= columns_ || ky >= rows_ || kx != std::floor(kx) || ky != std::floor(ky))
      return Clip(SceneValue(x, y, scene_, plane));
    uint16_t& slot = clipped_[plane][static_cast<size_t>(ky) * static_cast<size_t>(columns_) + static_cast<size_t>(kx)];
    if (slot == kEmpty) slot = Clip(SceneValue(x, y, scene_, plane));
    return static_cast<uint8_t>(slot);
  }

 private:
  static constexpr int32_t kMargin = 80;  // beyond the largest move of a segment (2 pixels a frame for 40 frames)
  static constexpr uint16_t kEmpty = 0xffff;
  int32_t width_, height_, scene_, columns_, rows_;
  std::vector<uint16_t> clipped_[3];
  std::vector<double> whole_[3];  // filled when a fade first asks
};

// The tables of the last two scenes asked for, per thread (the runs of a test program may overlap): a
// run at every processor level codes the same frames again, crossing between two scenes each time.
class SceneCache {
 public:
  SceneTables& For(int32_t width, int32_t height, int32_t scene) {
    if (recent_[0] && recent_[0]->Holds(width, height, scene)) return *recent_[0];
    std::swap(recent_[0], recent_[1]);
    if (!recent_[0] || !recent_[0]->Holds(width, height, scene)) {
      recent_[0].reset();  // the older tables go before the new ones are made
      recent_[0] = std::make_unique<SceneTables>(width, height, scene);
    }
    return *recent_[0];
  }

 private:
  std::unique_ptr<SceneTables> recent_[2];
};

thread_local SceneCache tSceneCache;

// Frame `index` in segments of 40 frames: pan, zoom, interlaced motion, fade, noise burst, then the
// other scene (a cut), and so on.
struct MotionFrame {
  explicit MotionFrame(int32_t i) : index(i), segment((i / 40) % 6), scene((i / 240) + (segment >= 5 ? 1 : 0)), t(i % 40) {}
  int32_t index, segment, scene, t;
};

uint8_t Sample(const MotionFrame& f, SceneTables& tables, int32_t x, int32_t y, int32_t plane) {
  const int32_t scene = f.scene, t = f.t;
  switch (f.segment) {
    case 0:  // pan with half-pixel steps
      return tables.Clipped(x + 1.5 * t, y + 0.5 * t, plane);
    case 1: {  // zoom about the centre
      const double s = 1.0 + 0.004 * t;
      return Clip(SceneValue(360 + (x - 360) / s, 240 + (y - 240) / s, scene, plane));
    }
    case 2:  // fields moving their own ways
      return tables.Clipped(x + ((y & 1) ? -t : 2 * t), y, plane);
    case 3:  // fade to dark
      return Clip(tables.Unclipped(x, y, plane) * (1.0 - 0.02 * t));
    case 4:  // noise bursts every tenth frame
      if (t % 10 == 5) return static_cast<uint8_t>(Hash(static_cast<uint32_t>(f.index * 131 + plane) ^ static_cast<uint32_t>(y * 65537 + x)) & 255);
      return tables.Clipped(x - t, y, plane);
    default:  // cut to another scene, still
      return tables.Clipped(x, y, plane);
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
  const MotionFrame frame(index);
  SceneTables& tables = tSceneCache.For(width, height, frame.scene);
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) y[r * width + c] = Sample(frame, tables, c, r, 0);
  const int32_t rowStep = colorSpace == 1 ? 1 : 2;
  for (int32_t r = 0; r < ch; ++r) {
    for (int32_t c = 0; c < cw; ++c) {
      u[r * cw + c] = Sample(frame, tables, 2 * c, rowStep * r, 1);
      v[r * cw + c] = Sample(frame, tables, 2 * c, rowStep * r, 2);
    }
  }
}
