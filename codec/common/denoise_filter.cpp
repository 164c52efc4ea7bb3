// Overlapped-DCT denoise filter (see denoise_filter.h).
#include "codec/common/denoise_filter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "codec/common/codec_kernels.h"
#include "codec/common/denoise_filter_forms.h"

namespace {

// Square roots of the noise powers, rows of eight in coefficient order.
constexpr std::array<int16_t, 64> kLumaNoiseRoots = {
    3,  3,  4,  8,  24, 40,  51,  61,  3,  4,  14, 19, 26,  58,  60,  55,
    4,  13, 16, 24, 40, 57,  69,  56,  8,  17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68, 109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 103, 72, 92, 95, 98, 112, 100, 101, 99};
constexpr std::array<int16_t, 64> kChromaNoiseRoots = {
    4,  12, 10, 16, 24, 40,  51,  61,  11, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40, 57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68, 109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 103, 72, 92, 95, 98, 112, 100, 101, 99};

// A root may be at most 181 for its square to fit int16_t; the largest in the tables, 121, gives
// 14641.
constexpr std::array<int16_t, 64> Squares(const std::array<int16_t, 64>& roots) {
  std::array<int16_t, 64> out{};
  for (int i = 0; i < 64; ++i) out[i] = static_cast<int16_t>(roots[i] * roots[i]);
  return out;
}

struct OffsetTables {
  int16_t luma[64];
  int16_t chroma[64];
};

// Turns a noise power into a distance on the logarithmic scale of the weight table, where one
// entry is 0.006 of a decade (1 / 166.6667). A noise of 100 gives 166.67 + 200.5, truncated to
// 367. The noise must be positive, and a larger noise gives a smaller offset.
int16_t OffsetFor(int16_t noise) {
  return static_cast<int16_t>(
      std::trunc((std::log10(1000.0) - std::log10(static_cast<double>(noise))) * 166.6667 + 200.5));
}

const OffsetTables& Offsets() {
  static const OffsetTables tables = [] {
    OffsetTables t{};
    for (int j = 0; j < 64; ++j) {
      t.luma[j] = OffsetFor(kDenoiseLumaNoise[j]);
      t.chroma[j] = OffsetFor(kDenoiseChromaNoise[j]);
    }
    return t;
  }();
  return tables;
}

// Tiles advance by 6 but blocks are 8 wide, so neighbours overlap by two samples.
constexpr int kTile = 6;
constexpr int kMaxFilteredIndex = 900;  // blocks at or above this gain index pass unfiltered

// Smallest multiple of 6 that is at least 6 and at least n - 6: the last tile origin along a side.
int LastTileOrigin(int n) {
  const int want = std::max(kTile, n - kTile);
  // For n = 640, want is 634 and the result 636; for n = 480 it is 474 exactly.
  return (want + kTile - 1) / kTile * kTile;
}

using DenoiseJob = DENOISE_JOB;

// Multiplies each AC coefficient by gain / 16384 with rounding: 100 at gain 8192 gives 800 * 8192
// >> 16 = 100, then 101 >> 1 = 50. Coefficient 0 is left alone, which keeps the block's mean. At
// the full gain of 16384 a coefficient magnitude must stay below 16384 for the product to fit 32
// bits.
void ScaleAndInversePlain(int16_t* coef, const int16_t* gains, int16_t* q) {
  for (int j = 1; j < 64; ++j) {
    const int32_t a8 = static_cast<int32_t>(coef[j]) * 8;
    coef[j] = static_cast<int16_t>((((a8 * gains[j]) >> 16) + 1) >> 1);
  }
  gCodecKernels.Idct8x8Unweighted(coef, q);
}

// Adds modulo 65536, so a partial sum may wrap as long as the final total fits int16_t.
inline void Accumulate(int16_t* cell, int32_t add) {
  *cell = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(*cell) + static_cast<uint16_t>(add)));
}

// One block of an interior tile at (r, c): rows r-1..r+6, columns c-1..c+6, all inside the plane.
void DenoiseBlock(const DenoiseJob& job, int r, int c) {
  alignas(16) int16_t p[64];
  alignas(16) int16_t q[64];
  int32_t s1 = 0, sw = 0, sww = 0;
  for (int y = 0; y < 8; ++y) {
    const uint8_t* row = job.src + static_cast<size_t>(r - 1 + y) * job.cols + (c - 1);
    for (int x = 0; x < 8; ++x) {
      const int32_t v = row[x];
      const int32_t w = kDenoiseWindow[y * 8 + x];
      p[y * 8 + x] = static_cast<int16_t>(v);
      s1 += v;
      sw += w * v;
      sww += w * v * v;
    }
  }
  // The window-weighted mean of (p - s1 / 64) squared, expanded so that one pass over the samples
  // suffices: 10368 is 32 * 324, with 324 the sum of the window. A flat block gives exactly 0, and
  // for 8-bit samples each product fits 32 bits.
  const int32_t v = s1 * s1 / 4096 + (32 * sww - s1 * sw) / 10368;
  DenoiseShrinkBlock(job, v, p, q);
  for (int y = 0; y < 8; ++y) {
    int16_t* acc = job.work + static_cast<size_t>(r - 1 + y) * job.cols + (c - 1);
    for (int x = 0; x < 8; ++x) Accumulate(acc + x, kDenoiseWindow[y * 8 + x] * q[y * 8 + x]);
  }
}

// One block of a border tile: every pixel is read at its row and column clamped into the plane and
// added back at the same clamped position.
void DenoiseEdgeBlock(const DenoiseJob& job, int r, int c) {
  alignas(16) int16_t p[64];
  alignas(16) int16_t q[64];
  size_t at[64];
  int32_t s1 = 0;
  for (int y = 0; y < 8; ++y) {
    const int yy = std::clamp(r - 1 + y, 0, job.rows - 1);
    for (int x = 0; x < 8; ++x) {
      const int xx = std::clamp(c - 1 + x, 0, job.cols - 1);
      at[y * 8 + x] = static_cast<size_t>(yy) * job.cols + xx;
      p[y * 8 + x] = job.src[at[y * 8 + x]];
      s1 += p[y * 8 + x];
    }
  }
  // The same weighted variance as in DenoiseBlock, but around the mean rounded to an integer, so
  // the two can differ slightly for equal samples.
  const int32_t m = (s1 + 32) >> 6;
  int32_t dev = 0;
  for (int i = 0; i < 64; ++i) dev += kDenoiseWindow[i] * (m - p[i]) * (m - p[i]);
  const int32_t v = (dev + 162) / 324;
  DenoiseShrinkBlock(job, v, p, q);
  for (int i = 0; i < 64; ++i) Accumulate(job.work + at[i], kDenoiseWindow[i] * q[i]);
}

inline uint8_t Normalise(int32_t v, int32_t e) {
  // Computes v / e rounded, through a 16-bit reciprocal: for e = 9 the multiplier is 3640, and v =
  // 900 gives 1809 * 3640 >> 16 = 100. Sums outside the sample range, which filtering can produce,
  // are clamped.
  const int32_t mult = 65536 / (2 * e);
  return static_cast<uint8_t>(std::clamp(((2 * v + e) * mult) >> 16, 0, 255));
}

// Row y of the final division; e is 9 except in the last column (and on the last row, handled by the
// caller's eRow).
void DenoiseNormaliseRow(const DenoiseJob& job, uint8_t* dst, int y, int32_t eRow, int32_t eLastCol) {
  const int16_t* acc = job.work + static_cast<size_t>(y) * job.cols;
  uint8_t* out = dst + static_cast<size_t>(y) * job.cols;
  for (int x = 0; x < job.cols - 1; ++x) out[x] = Normalise(acc[x], eRow);
  // On the last row the final sample is left unwritten; SpatialDenoiseWithForm sets it.
  if (y < job.rows - 1) out[job.cols - 1] = Normalise(acc[job.cols - 1], eLastCol);
}

}  // namespace

// The product of 1 2 3 3 3 3 2 1 with itself. At a tile step of 6 the overlapping ends add up to 3
// along each axis, so an interior sample collects a total weight of 9. The divisors in the filter
// depend on these sums.
const int16_t kDenoiseWindow[64] = {
    1, 2, 3, 3, 3, 3, 2, 1, 2, 4, 6, 6, 6, 6, 4, 2, 3, 6, 9, 9, 9, 9, 6, 3, 3, 6, 9, 9, 9, 9, 6, 3,
    3, 6, 9, 9, 9, 9, 6, 3, 3, 6, 9, 9, 9, 9, 6, 3, 2, 4, 6, 6, 6, 6, 4, 2, 1, 2, 3, 3, 3, 3, 2, 1};

constinit const std::array<int16_t, 64> kDenoiseLumaNoise = Squares(kLumaNoiseRoots);
constinit const std::array<int16_t, 64> kDenoiseChromaNoise = Squares(kChromaNoiseRoots);

// One work block and one weight table serve the whole process, so two filter passes must not run
// at once: each clears and accumulates in the same work block.
std::atomic<int16_t*> gDenoiseWork{nullptr};
std::atomic<int32_t> gDenoiseWorkEntries{0};
std::atomic<int16_t*> gDenoiseWeights{nullptr};

const int16_t* DenoiseLumaOffsets() { return Offsets().luma; }
const int16_t* DenoiseChromaOffsets() { return Offsets().chroma; }

// Entry i stands for the ratio c / 1000 = signal / noise, and holds signal / (signal + noise) in
// units of 1/16384. Entry 700 has c = 1000, so equal signal and noise give 8192.
void BuildDenoiseWeights(int16_t* weights) {
  for (int i = 0; i < kDenoiseWeightEntries; ++i) {
    const double c = std::pow(10.0, (i - 200) * 0.006);
    weights[i] = static_cast<int16_t>(std::trunc(c / (1000.0 + c) * 16384.0 + 0.5));
  }
}

// The work pointer is stored last and DenoiseFilterReady loads it first, so on a first publication
// a reader that sees it also sees the weights and the size. The offset tables are built here,
// ahead of the first filtered picture.
void PublishDenoiseBlocks(int16_t* work, int32_t entries, int16_t* weights) {
  (void)Offsets();
  gDenoiseWeights.store(weights);
  gDenoiseWorkEntries.store(work != nullptr && weights != nullptr ? entries : 0);
  gDenoiseWork.store(work);
}

// Clears a pointer only if it is still the one passed in, so blocks published since by another
// owner stay in place. Nothing is freed here.
void WithdrawDenoiseBlocks(const int16_t* work, const int16_t* weights) {
  int16_t* expected = const_cast<int16_t*>(work);
  if (work != nullptr && gDenoiseWork.compare_exchange_strong(expected, nullptr)) gDenoiseWorkEntries.store(0);
  expected = const_cast<int16_t*>(weights);
  if (weights != nullptr) gDenoiseWeights.compare_exchange_strong(expected, nullptr);
}

int DenoiseFilterReady(int rows, int cols) {
  if (rows < kDenoiseMinSide || cols < kDenoiseMinSide) return 0;
  if (gDenoiseWork.load() == nullptr || gDenoiseWeights.load() == nullptr) return 0;
  return static_cast<int64_t>(rows) * cols <= gDenoiseWorkEntries.load() ? 1 : 0;
}

const DENOISE_FORM& DenoisePlainForm() {
  static constexpr DENOISE_FORM kPlain{DenoiseBlock, ScaleAndInversePlain, DenoiseNormaliseRow};
  return kPlain;
}

int DenoiseGainIndex(const DENOISE_JOB& job, int32_t v) {
  const float kf = job.xx * static_cast<float>(v);
  // V is never negative, so k >= 1; a signal estimate beyond the table (or a strength that leaves no
  // finite gain factor) passes the block unfiltered.
  const bool inTable = kf >= 0.0f && kf < 1.0e9f;
  if (!inTable) return -1;
  // Adding 1 keeps the logarithm defined for a flat block. With xx = 49 and v = 2, k is 99 and the
  // index 333.
  const int64_t k = static_cast<int64_t>(kf) + 1;
  const int index = static_cast<int>(std::trunc(std::log10(static_cast<double>(k)) * 166.6667 + 0.5));
  return index >= kMaxFilteredIndex ? -1 : index;
}

// Scales the AC coefficients of p's transform by the block's Wiener gains and transforms back into q,
// or copies p into q when the block's signal estimate is beyond the table.
void DenoiseShrinkBlock(const DENOISE_JOB& job, int32_t v, const int16_t* p, int16_t* q) {
  const int index = DenoiseGainIndex(job, v);
  if (index < 0) {
    std::memcpy(q, p, 64 * sizeof(int16_t));
    return;
  }
  alignas(16) int16_t coef[64];
  alignas(16) int16_t gains[64];
  gains[0] = 0;
  // Adding logarithms replaces a division per coefficient: index 333 plus offset 367, for a noise
  // of 100, reads entry 700, a gain of one half.
  for (int j = 1; j < 64; ++j) gains[j] = job.weights[index + job.offsets[j]];
  gCodecKernels.Fdct8x8(p, coef);
  job.form->scaleAndInverse(coef, gains, q);
}

void SpatialDenoisePlain(const uint8_t* src, uint8_t* dst, int32_t rows, int32_t cols, int32_t strength,
                         int32_t chroma) {
  SpatialDenoiseWithForm(DenoisePlainForm(), src, dst, rows, cols, strength, chroma);
}

void SpatialDenoiseWithForm(const DENOISE_FORM& form, const uint8_t* src, uint8_t* dst, int32_t rows, int32_t cols,
                            int32_t strength, int32_t chroma) {
  if (src == nullptr || dst == nullptr || rows <= 0 || cols <= 0) return;
  const size_t pixels = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  // Without usable blocks, or for a picture too small or too large, the output is still a complete
  // picture: the unchanged source.
  if (!DenoiseFilterReady(rows, cols)) {
    if (src != dst) std::memmove(dst, src, pixels);
    return;
  }
  DenoiseJob job;
  job.src = src;
  job.work = gDenoiseWork.load();
  job.weights = gDenoiseWeights.load();
  job.offsets = chroma == 0 ? DenoiseLumaOffsets() : DenoiseChromaOffsets();
  job.rows = rows;
  job.cols = cols;
  // A higher strength shrinks xx and with it the signal estimate, so gains fall and smoothing
  // grows. Strength 64 gives x = 7 and xx = 49.
  const float x = 455.0f / static_cast<float>(strength + 1);
  job.xx = x * x;
  job.form = &form;
  std::memset(job.work, 0, pixels * sizeof(int16_t));

  const int lastR = LastTileOrigin(rows);
  const int lastC = LastTileOrigin(cols);
  for (int r = kTile; r < lastR; r += kTile)
    for (int c = kTile; c < lastC; c += kTile) form.interiorBlock(job, r, c);
  // The top and bottom rows of tiles include the corners and the side columns leave them out, so
  // each border tile is added once.
  for (int c = 0; c <= lastC; c += kTile) DenoiseEdgeBlock(job, 0, c);
  for (int c = 0; c <= lastC; c += kTile) DenoiseEdgeBlock(job, lastR, c);
  for (int r = kTile; r < lastR; r += kTile) DenoiseEdgeBlock(job, r, 0);
  for (int r = kTile; r < lastR; r += kTile) DenoiseEdgeBlock(job, r, lastC);

  // Saved before the first write to dst, which may be the same plane as src. The corner collects
  // clamped weight from both directions, so neither border divisor fits it in general, and it
  // keeps its source value.
  const uint8_t bottomRight = src[pixels - 1];
  // Clamping folds the overhang of the last tile onto the last column. For 640 columns lastC is
  // 636, window columns 4 to 7 land there with weights 3 + 3 + 2 + 1 = 9, and times 3 for the rows
  // that is 27 = 9 * (636 + 7 - 640).
  const int32_t eLastCol = 9 * (lastC + 7 - cols);
  const int32_t eLastRow = 9 * (lastR + 7 - rows);
  // Division starts only after all tiles are accumulated, since they read src, and writing earlier
  // would change their input when filtering in place.
  for (int y = 0; y < rows; ++y) form.normaliseRow(job, dst, y, y == rows - 1 ? eLastRow : 9, eLastCol);
  dst[pixels - 1] = bottomRight;
}
