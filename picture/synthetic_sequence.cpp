// Synthetic picture sequence (see synthetic_sequence.h). Integer arithmetic only, so every platform
// produces the same samples.
#include "picture/synthetic_sequence.h"

#include <cstdlib>

namespace {

// Triangle wave of period 256 with values 0..128.
inline int32_t Wave(int64_t t) {
  const int32_t p = static_cast<int32_t>(t & 255);
  return p < 128 ? p : 256 - p;
}

// A hash of position, frame and seed: the noise of one sample, -amplitude..amplitude.
inline int32_t Noise(uint32_t x, uint32_t y, uint32_t frame, uint32_t seed, int32_t amplitude) {
  if (amplitude <= 0) return 0;
  uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ frame * 0xC2B2AE3Du ^ seed * 0x27D4EB2Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return static_cast<int32_t>(h % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
}

// Compared here rather than with std::clamp: a build whose optimiser leaves std::clamp out of line
// (the sanitizer build, at -O1) links its one copy, and the tests' unoptimised copy may be that one;
// this runs once per sample of every synthetic picture.
inline uint8_t Clip(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// First scene: a landscape of soft hills and a brick-like texture panning right and down, with a
// bright disc crossing the picture.
int32_t FirstSceneLuma(int64_t x, int64_t y, int32_t frame, int32_t width, int32_t height) {
  const int64_t px = x + 3 * static_cast<int64_t>(frame);
  const int64_t py = y + static_cast<int64_t>(frame);
  int32_t v = 40 + Wave(px / 2) / 2 + Wave(py * 3 / 4) / 3;
  // Bricks: a mortar line every 16 rows and, shifted by half a brick on every other row, every 32
  // columns.
  const int64_t row = py >> 4;
  const int64_t col = (px + ((row & 1) << 4)) >> 5;
  if ((py & 15) == 0 || ((px + ((row & 1) << 4)) & 31) == 0)
    v -= 14;
  else
    v += static_cast<int32_t>((col * 7 + row * 13) % 5) * 3;
  // The disc: radius a sixth of the height, moving left to right over 200 frames.
  const int64_t cx = static_cast<int64_t>(width) * (frame % 200) / 200;
  const int64_t cy = height / 2 + Wave(frame * 2) * height / 640;
  const int64_t r = height / 6;
  const int64_t dx = x - cx, dy = y - cy;
  if (dx * dx + dy * dy < r * r) v = 200 + static_cast<int32_t>((dx + dy) & 15);
  return v;
}

// Second scene: rings around a drifting centre over a diagonal gradient.
int32_t SecondSceneLuma(int64_t x, int64_t y, int32_t frame, int32_t width, int32_t height) {
  const int64_t cx = width / 3 + 2 * static_cast<int64_t>(frame % 100);
  const int64_t cy = height / 2 - static_cast<int64_t>(frame % 60);
  const int64_t dx = x - cx, dy = y - cy;
  const int64_t d2 = dx * dx + dy * dy;
  return 30 + static_cast<int32_t>((x + y) * 100 / (width + height)) + Wave(d2 / 96) / 2;
}

}  // namespace

void SyntheticChromaSize(const SYNTHETIC_SEQUENCE& seq, int32_t* chromaWidth, int32_t* chromaHeight) {
  *chromaWidth = seq.width / 2;
  *chromaHeight = seq.colorSpace == 1 ? seq.height : seq.height / 2;
}

int FillSyntheticFrame(const SYNTHETIC_SEQUENCE& seq, int32_t index, uint8_t* y, uint8_t* u, uint8_t* v) {
  if (seq.width <= 0 || seq.height <= 0 || (seq.colorSpace != 0 && seq.colorSpace != 1)) return 0;
  if (y == nullptr || u == nullptr || v == nullptr) return 0;
  const bool second = seq.sceneCutFrame >= 0 && index >= seq.sceneCutFrame;
  const int32_t frame = second ? index - seq.sceneCutFrame : index;
  const uint32_t f = static_cast<uint32_t>(index);
  for (int32_t row = 0; row < seq.height; ++row) {
    uint8_t* out = y + static_cast<int64_t>(row) * seq.width;
    for (int32_t x = 0; x < seq.width; ++x) {
      const int32_t base = second ? SecondSceneLuma(x, row, frame, seq.width, seq.height)
                                  : FirstSceneLuma(x, row, frame, seq.width, seq.height);
      out[x] = Clip(base + Noise(static_cast<uint32_t>(x), static_cast<uint32_t>(row), f, seq.seed,
                                 seq.noiseAmplitude));
    }
  }
  int32_t cw = 0, ch = 0;
  SyntheticChromaSize(seq, &cw, &ch);
  const int32_t rowScale = seq.colorSpace == 1 ? 1 : 2;  // luma rows per chroma row
  for (int32_t row = 0; row < ch; ++row) {
    for (int32_t x = 0; x < cw; ++x) {
      const int64_t lx = 2 * static_cast<int64_t>(x), ly = static_cast<int64_t>(row) * rowScale;
      int32_t cu, cv;
      if (second) {
        cu = 150 - Wave(lx + frame) / 4;
        cv = 100 + Wave(ly * 2 - frame) / 4;
      } else {
        const int64_t px = lx + 3 * static_cast<int64_t>(frame), py = ly + frame;
        cu = 110 + Wave(px / 4) / 8;
        cv = 140 - Wave(py / 4) / 8;
      }
      const int32_t n = seq.noiseAmplitude / 2;
      const int64_t at = static_cast<int64_t>(row) * cw + x;
      u[at] = Clip(cu + Noise(static_cast<uint32_t>(x), static_cast<uint32_t>(row), f, seq.seed + 1, n));
      v[at] = Clip(cv + Noise(static_cast<uint32_t>(x), static_cast<uint32_t>(row), f, seq.seed + 2, n));
    }
  }
  return 1;
}
