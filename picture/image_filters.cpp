// Plain image and line filters (see image_filters.h).
#include "picture/image_filters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "picture/conversion_helpers.h"

namespace {

// Blocks are addressed from the corner of their border: the 8x8 samples lie in rows and columns 1
// .. 8, and the neighbours around them in rows and columns 0 and 9.
constexpr int32_t S = kFilterStride;

inline int32_t At(const uint8_t* b, int32_t r, int32_t c) { return b[r * S + c]; }

// Copy of the 10x10 area, so filters read unfiltered neighbours.
struct Area {
  uint8_t v[S * S];
  explicit Area(const uint8_t* b) { std::memcpy(v, b, sizeof v); }
  int32_t operator()(int32_t r, int32_t c) const { return v[r * S + c]; }
};

// Ordered dither that clears the low bits of each sample after adding a column-dependent offset.
// strength must be 1 .. 3, as it indexes kDarkSum.
void DitherBlock(uint8_t* b, int32_t strength) {
  static constexpr uint8_t kPattern[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  static constexpr int32_t kDarkSum[4] = {0, 240, 320, 400};  // sum of the eight probe samples
  const int32_t probe = At(b, 1, 1) + At(b, 1, 8) + At(b, 8, 1) + At(b, 8, 8) + At(b, 3, 3) + At(b, 3, 6) + At(b, 6, 3) +
                        At(b, 6, 6);
  // Dark blocks lose one bit more. At strength 2 a probe sum of 300 is below 320, so three bits
  // are cleared instead of two.
  const int32_t bits = strength + (probe < kDarkSum[strength] ? 1 : 0);
  const int32_t low = (1 << bits) - 1;
  for (int32_t r = 1; r <= 8; ++r)
    for (int32_t c = 1; c <= 8; ++c) {
      uint8_t& s = b[r * S + c];
      // With two bits cleared, sample 101 becomes 100 where the masked offset is 2 and 104 where
      // it is 3. The limit of 255 prevents wrapping to black.
      s = static_cast<uint8_t>(std::min(255, s + (kPattern[c - 1] & low)) & ~low);
    }
}

// Variance of the 64 block samples, classes 0 (flat) .. 3 (busy).
int32_t VarianceClass(const uint8_t* b) {
  // 64 sq - sum^2 is 4096 times the variance and peaks at 266342400, within 32 bits. Half the
  // samples at 100 and half at 110 give variance 25, class 1.
  int32_t sum = 0, sq = 0;
  for (int32_t r = 1; r <= 8; ++r)
    for (int32_t c = 1; c <= 8; ++c) sum += At(b, r, c), sq += At(b, r, c) * At(b, r, c);
  const int32_t var = (64 * sq - sum * sum) / 4096;
  return var < 16 ? 0 : var < 64 ? 1 : var < 256 ? 2 : 3;
}

// Vertical curvature: positive when the sample lies below the mean of the samples above and below
// it, e.g. 100 between two 104s gives 8.
int32_t SecondDifference(const Area& a, int32_t r, int32_t c) { return a(r - 1, c) + a(r + 1, c) - 2 * a(r, c); }

// Quarter variances, minimum and maximum, and the edge map of a block.
struct BlockStats {
  int32_t minVariance, lo, hi;
  bool edge[8][8];
};

BlockStats Stats(const Area& a, int32_t strength) {
  BlockStats st{};
  st.minVariance = 1 << 30;
  for (int32_t q = 0; q < 4; ++q) {
    int32_t sum = 0, sq = 0;
    for (int32_t r = 0; r < 4; ++r)
      for (int32_t c = 0; c < 4; ++c) {
        const int32_t s = a(1 + 4 * (q / 2) + r, 1 + 4 * (q % 2) + c);
        sum += s, sq += s * s;
      }
    // 16 sq - sum^2 is 256 times the quarter's variance, so dividing by 384 yields about two
    // thirds of it. The limit of 400 in AdaptiveSmooth thus means a variance near 600.
    st.minVariance = std::min(st.minVariance, (16 * sq - sum * sum) / 384);
  }
  st.lo = 255, st.hi = 0;
  // Strengths of 1 or less give limits 4 and 14, strength 3 gives 8 and 26; a stronger setting
  // treats fewer samples as edges.
  const int32_t low = 2 * std::max(strength, 1) + 2, high = 6 * std::max(strength, 1) + 8;
  for (int32_t r = 1; r <= 8; ++r)
    for (int32_t c = 1; c <= 8; ++c) {
      const int32_t s = a(r, c);
      st.lo = std::min(st.lo, s), st.hi = std::max(st.hi, s);
      const int32_t h = std::max(std::abs(s - a(r, c - 1)), std::abs(s - a(r, c + 1)));
      const int32_t v = std::max(std::abs(s - a(r - 1, c)), std::abs(s - a(r + 1, c)));
      // An edge: a large step in any direction, or moderate steps both across and along the rows.
      st.edge[r - 1][c - 1] = std::max(h, v) > high || (h > low && v > low);
    }
  return st;
}

// Shared body of filters E and F: Cross selects the five-point average, otherwise the 3x3 mean is
// used.
template <bool Cross>
void AdaptiveSmooth(uint8_t* b, int32_t strength) {
  const Area a(b);
  const BlockStats st = Stats(a, strength);
  // The block stays untouched when even its calmest quarter is busy.
  if (st.minVariance > 400) return;
  for (int32_t r = 1; r <= 8; ++r)
    for (int32_t c = 1; c <= 8; ++c) {
      if (st.edge[r - 1][c - 1]) continue;
      int32_t v;
      if (Cross) {
        v = (4 * a(r, c) + a(r - 1, c) + a(r + 1, c) + a(r, c - 1) + a(r, c + 1) + 4) >> 3;
      } else {
        int32_t sum = 0;
        for (int32_t dr = -1; dr <= 1; ++dr)
          for (int32_t dc = -1; dc <= 1; ++dc) sum += a(r + dr, c + dc);
        v = (sum + 4) / 9;
      }
      // Border samples take part in the average but not in lo and hi, so the limit keeps a bright
      // or dark neighbouring block from pushing a sample outside this block's own range.
      b[r * S + c] = static_cast<uint8_t>(std::clamp(v, st.lo, st.hi));
    }
}

// The Wiener step of one sample from its 3x3 neighbourhood (values 0..255).
int32_t Wiener(const int32_t n[9], int32_t noise) {
  int32_t sum = 0, sq = 0;
  for (int32_t i = 0; i < 9; ++i) sum += n[i], sq += n[i] * n[i];
  const int32_t mean = (sum + 4) / 9;
  const int32_t var = (9 * sq - sum * sum) / 81;
  // A flat neighbourhood returns its mean, which also keeps the division below from dividing by
  // zero.
  if (var <= 0) return mean;
  const int32_t keep = std::max(var - std::max(noise, 0), 0);
  // Keeps the share (var - noise) / var of the centre's deviation. Eight samples of 100 around 118
  // give mean 102 and var 32; noise 16 keeps half of 16, so the result is 110. Noise at or above
  // var leaves the mean.
  return std::clamp(mean + (n[4] - mean) * keep / var, 0, 255);
}

// With a nonzero offset the bytes are signed values: -2 is shifted to 126 for Wiener, which works
// in 0 .. 255, and shifted back when stored.
void LineFilter(uint8_t* b, int32_t noise, int32_t offset) {
  const Area a(b);
  for (int32_t r = 1; r <= 8; ++r)
    for (int32_t c = 1; c <= 8; ++c) {
      int32_t n[9], i = 0;
      for (int32_t dr = -1; dr <= 1; ++dr)
        for (int32_t dc = -1; dc <= 1; ++dc) {
          const int32_t raw = a(r + dr, c + dc);
          n[i++] = offset ? static_cast<int8_t>(raw) + 128 : raw;
        }
      const int32_t out = Wiener(n, noise);
      b[r * S + c] = static_cast<uint8_t>(offset ? out - 128 : out);
    }
}

}  // namespace

void ImageFilterAPlain(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3, int32_t strength) {
  const int32_t s = std::clamp(strength, 1, 3);
  for (uint8_t* b : {b0, b1, b2, b3}) DitherBlock(b, s);
}

void ImageFilterBPlain(uint8_t* b) {
  struct Weights {
    int32_t corner, edge, centre;  // 4 corner + 4 edge + centre = 4096
  };
  static constexpr Weights kClasses[4] = {{455, 455, 456}, {256, 512, 1024}, {128, 384, 2048}, {0, 0, 4096}};
  // The class is taken from the unfiltered block, before the loop writes. Class 3 has centre
  // weight 4096 and reproduces the samples exactly.
  const Weights w = kClasses[VarianceClass(b)];
  const Area a(b);
  for (int32_t r = 1; r <= 8; ++r)
    for (int32_t c = 1; c <= 8; ++c) {
      const int32_t corners = a(r - 1, c - 1) + a(r - 1, c + 1) + a(r + 1, c - 1) + a(r + 1, c + 1);
      const int32_t edges = a(r - 1, c) + a(r + 1, c) + a(r, c - 1) + a(r, c + 1);
      b[r * S + c] = picture::Clip((w.corner * corners + w.edge * edges + w.centre * a(r, c) + 2048) >> 12);
    }
}

// Smooths the first and last block row vertically, in column pairs, where both curvatures are mild
// and do not oppose each other.
void ImageFilterCPlain(uint8_t* b) {
  const Area a(b);
  for (int32_t r : {1, 8})
    for (int32_t c = 1; c <= 8; c += 2) {
      const int32_t d1 = SecondDifference(a, r, c), d2 = SecondDifference(a, r, c + 1);
      const int32_t product = d1 * d2;
      // Differences of 31 and 31 give 961 and pass, 32 and 32 give 1024 and do not. A zero in one
      // column lets the pair pass whatever the other holds.
      if (product < 0 || product > 1023) continue;
      // 4 a + d1 equals above + 2 a + below, a 1-2-1 average, so the result stays in 0 .. 255
      // without a clamp.
      b[r * S + c] = static_cast<uint8_t>((4 * a(r, c) + d1) >> 2);
      b[r * S + c + 1] = static_cast<uint8_t>((4 * a(r, c + 1) + d2) >> 2);
    }
}

void ImageFilterDPlain(uint8_t* b) {
  // Correction of the edge row, the next and the third, by |d| limited to 30.
  static constexpr int32_t kDivisor[3] = {4, 8, 16};
  const Area a(b);
  for (int32_t edge : {1, 8}) {
    const int32_t inward = edge == 1 ? 1 : -1;
    for (int32_t c = 1; c <= 8; c += 2) {
      const int32_t d1 = SecondDifference(a, edge, c), d2 = SecondDifference(a, edge, c + 1);
      // Both columns must bend the same way; a zero or opposite signs leave the pair alone.
      if (!((d1 > 0 && d2 > 0) || (d1 < 0 && d2 < 0))) continue;
      for (int32_t k = 0; k < 3; ++k) {
        const int32_t r = edge + inward * k;
        for (int32_t j = 0; j < 2; ++j) {
          const int32_t d = j == 0 ? d1 : d2;
          // The edge row's difference drives all three rows with fading strength: d = 50 is
          // limited to 30 and moves them by 7, 3 and 1.
          const int32_t amount = std::min(std::abs(d), 30) / kDivisor[k];
          // Rows 1 .. 3 and 8 .. 6 do not overlap, so a sample is corrected at most once and
          // reading b here still yields its unfiltered value.
          b[r * S + c + j] = static_cast<uint8_t>(std::clamp(At(b, r, c + j) + (d > 0 ? amount : -amount), 0, 255));
        }
      }
    }
  }
}

void ImageFilterEPlain(uint8_t* b, int32_t strength) { AdaptiveSmooth<false>(b, strength); }
void ImageFilterFPlain(uint8_t* b, int32_t strength) { AdaptiveSmooth<true>(b, strength); }

void LineFilterAPlain(uint8_t* b, int32_t noiseLevel) { LineFilter(b, noiseLevel, 0); }
void LineFilterBPlain(uint8_t* b, int32_t noiseLevel) { LineFilter(b, noiseLevel, 1); }
