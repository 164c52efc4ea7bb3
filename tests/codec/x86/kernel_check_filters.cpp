// Checkers of the reconstruction filters: deringing, the loop filter and the edge smoothing. The caller domain of the
// deringing: a 16-byte aligned work block whose interior equals the destination block (the caller has
// just loaded it from there), strengths 0..255, destination strides that are multiples of 8. The loop
// filter: qp 0..15, noStrong and wideStrong each 0 or 1, plane strides, lines of two flat or noisy sides
// with steps and sample differences around every threshold.
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/kernel_check.h"

namespace {

constexpr int32_t kPitches[] = {8, 16, 24, 720, 1440, 2880};

// Work blocks that dering does something to: two levels split along a line of a chosen slope, with
// noise of a chosen amplitude, besides the harness patterns.
void FillWork(KernelCheck& k, uint8_t* work, int32_t i) {
  if (i % 2 == 0) {
    k.Fill(work, 100, 1, 100, KernelCheck::PatternOf(i / 2));
    return;
  }
  const int32_t low = k.Below(256), high = k.Below(256), noise = 1 + k.Below(i % 3 == 0 ? 4 : 24);
  const int32_t dx = k.Below(5) - 2, dy = k.Below(5) - 2, offset = k.Below(10) - 5;
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 10; ++c) {
      const int32_t base = (dx * (c - 5) + dy * (r - 5) > offset) ? high : low;
      const int32_t v = base + static_cast<int32_t>(k.Below(noise)) - noise / 2;
      work[10 * r + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

void CheckDering(KernelCheck& k, DeringBlock8x8Proc variant, DeringBlock8x8Proc plain) {
  KernelBuffer work(112);
  GuardedDestination expected(8, 8, 2880), actual(8, 8, 2880);
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    FillWork(k, work.data(), i);
    const int32_t pitch = kPitches[(i / 4) % 6];
    const int32_t strength = i % 5 == 0 ? k.Below(256) : k.Below(64);
    const uint32_t salt = static_cast<uint32_t>(k.Random());
    uint8_t* e = expected.Prepare(pitch, salt);
    uint8_t* a = actual.Prepare(pitch, salt);
    for (int r = 0; r < 8; ++r) {
      std::memcpy(e + r * pitch, work.data() + 10 * (r + 1) + 1, 8);
      std::memcpy(a + r * pitch, work.data() + 10 * (r + 1) + 1, 8);
    }
    plain(work.data(), e, pitch, strength);
    k.Run({{work.data(), 100, 1, 100}}, [&] { variant(work.data(), a, pitch, strength); });
    const std::string difference = actual.Compare(expected);
    if (!difference.empty()) {
      k.Fail("case " + std::to_string(i) + " (strength " + std::to_string(strength) + ", pitch " +
             std::to_string(pitch) + "): " + difference);
    }
  }
}

// Flatness thresholds by qp (the loop filter's table), for placing differences around them.
constexpr int32_t kBetaOf[16] = {0, 0, 0, 0, 3, 3, 4, 6, 6, 8, 9, 10, 11, 12, 13, 14};
constexpr int32_t kEdgeStrides[] = {16, 24, 720, 1440, 2880};

inline uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One line of 12 samples (p5..p0 | q0..q5): two sides at levels a step apart, each sample off its
// side's level by 0, by up to the threshold or by the threshold plus one.
void FillLine(KernelCheck& k, uint8_t line[12], int32_t beta, int32_t step) {
  const int32_t a = k.Below(256);
  const int32_t b = a + step;
  for (int i = 0; i < 12; ++i) {
    const int32_t base = i < 6 ? a : b;
    int32_t off = 0;
    switch (k.Below(6)) {
      case 0: off = beta; break;
      case 1: off = -beta; break;
      case 2: off = beta + 1; break;
      case 3: off = k.Below(2 * beta + 1) - beta; break;
      default: break;
    }
    line[i] = Clamp(base + off);
  }
}

template <bool Vertical>
void CheckLoopFilter(KernelCheck& k, LoopFilterEdgeAProc variant, LoopFilterEdgeAProc plain) {
  KernelBuffer expected(20 * 2880), actual(20 * 2880);
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const int32_t qp = i % 16, noStrong = (i / 16) % 2, outer = (i / 32) % 2;
    const int32_t stride = kEdgeStrides[(i / 64) % 5];
    const int32_t beta = kBetaOf[qp];
    // The edge at row 8, column 8 reads rows 2..13 and columns 2..15: 24 columns of 16 rows are filled.
    const size_t used = static_cast<size_t>(15 * stride + 24);
    uint8_t* q0 = expected.data() + 8 * stride + 8;
    if (i % 4 == 0) {
      k.Fill(expected.data(), 24, 16, stride, KernelCheck::PatternOf(i / 4));
    } else {
      k.Fill(expected.data(), 24, 16, stride, KernelPattern::kRandom);
      // A step chosen around the strong filter's limits (1, 2, 3 qp) or anywhere.
      const int32_t steps[] = {0, 1, 2, 3 * qp - 1, 3 * qp, 40, k.Below(511) - 255};
      for (int line = 0; line < 8; ++line) {
        uint8_t samples[12];
        const int32_t step = steps[k.Below(7)] * (k.Below(2) ? 1 : -1);
        FillLine(k, samples, beta, step);
        for (int t = 0; t < 12; ++t) {
          const ptrdiff_t along = t - 6;  // p5 is 6 before q0
          if (Vertical) q0[line * stride + along] = samples[t];
          else q0[line + along * stride] = samples[t];
        }
      }
    }
    std::memcpy(actual.data(), expected.data(), used);
    plain(q0, stride, qp, noStrong, 0, outer);
    uint8_t* q0v = actual.data() + 8 * stride + 8;
    k.Run({}, [&] { return variant(q0v, stride, qp, noStrong, 0, outer); });
    for (size_t b = 0; b < used; ++b) {
      if (expected.data()[b] != actual.data()[b]) {
        const int32_t row = static_cast<int32_t>(b / stride) - 8, column = static_cast<int32_t>(b % stride) - 8;
        k.Fail("case " + std::to_string(i) + " (qp " + std::to_string(qp) + ", noStrong " + std::to_string(noStrong) +
               ", wideStrong " + std::to_string(outer) + ", stride " + std::to_string(stride) + "): row " +
               std::to_string(row) + " column " + std::to_string(column) + " is " + std::to_string(actual.data()[b]) +
               ", plain " + std::to_string(expected.data()[b]));
        break;
      }
    }
  }
}

// Edge smoothing: lines of two levels with a step (and noise) across the edge, at plane strides; the
// whole area around the edge is compared.
template <bool Vertical>
void CheckSmoothing(KernelCheck& k, SmoothHorizontalEdgeProc variant, SmoothHorizontalEdgeProc plain) {
  KernelBuffer expected(16 * 2880), actual(16 * 2880);
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const int32_t stride = kEdgeStrides[i % 5];
    // The edge at row 8, column 8 reads at most rows 4..15 and columns 3..12.
    const size_t used = static_cast<size_t>(15 * stride + 24);
    k.Fill(expected.data(), 24, 16, stride, KernelCheck::PatternOf(i / 5));
    if (i % 3 == 0) {
      const int32_t a = k.Below(256), b = k.Below(256), noise = 1 + k.Below(8);
      for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 24; ++c) {
          const bool after = Vertical ? c >= 8 : r >= 8;
          expected.data()[r * stride + c] = Clamp((after ? b : a) + k.Below(noise));
        }
      }
    }
    std::memcpy(actual.data(), expected.data(), used);
    plain(expected.data() + 8 * stride + 8, stride);
    k.Run({}, [&] { variant(actual.data() + 8 * stride + 8, stride); });
    if (std::memcmp(expected.data(), actual.data(), used) != 0) {
      k.Fail("case " + std::to_string(i) + " (stride " + std::to_string(stride) + ", " +
             KernelPatternName(KernelCheck::PatternOf(i / 5)) + "): the smoothed area differs from plain");
    }
  }
}

}  // namespace

KERNEL_CHECKER(DeringBlock8x8, CheckDering);
KERNEL_CHECKER(SmoothHorizontalEdge, CheckSmoothing<false>);
KERNEL_CHECKER(SmoothVerticalEdge, CheckSmoothing<true>);
KERNEL_CHECKER(LoopFilterEdgeA, CheckLoopFilter<true>);
KERNEL_CHECKER(LoopFilterEdgeB, CheckLoopFilter<false>);
