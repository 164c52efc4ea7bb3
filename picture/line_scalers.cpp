// The line scalers of the plain scaled conversions: the cubic resampler ResampleLineCubic and the
// index-table scaler ScaleLinesIndexed.
#include <algorithm>
#include <vector>

#include "picture/cubic_weights.h"
#include "picture/picture_kernels.h"
#include "picture/scaler_tables.h"

namespace {

using picture::LastTable;
using picture::TableRegistry;

struct CubicTable {
  std::vector<picture::CubicPhase> phase;  // per destination sample
};

TableRegistry<CubicTable>& CubicTables() {
  static TableRegistry<CubicTable> registry;
  return registry;
}

// The table for (source, destination): a thread keeps its last one, and a call for exactly half of the
// last pair (the chroma rows of the same picture) reuses it for its first half.
const CubicTable& CubicTableFor(int32_t srcLength, int32_t dstLength) {
  thread_local LastTable<CubicTable> last;
  const bool same = last.valid && last.first == srcLength && last.second == dstLength;
  const bool half = last.valid && last.first == 2 * srcLength && last.second == 2 * dstLength;
  if (!same && !half) {
    last.table = CubicTables().Get(picture::PairKey(srcLength, dstLength), [&] {
      CubicTable t;
      t.phase.resize(static_cast<size_t>(dstLength));
      for (int32_t i = 0; i < dstLength; ++i) t.phase[static_cast<size_t>(i)] = picture::CubicPhaseOf(i, srcLength, dstLength);
      return t;
    });
    last.first = srcLength;
    last.second = dstLength;
    last.valid = true;
  }
  return *last.table;
}

// Index table of ScaleLinesIndexed: positions for the destination samples, in the source row (source
// widths above 720) or in the doubled source row (up to 720).
struct IndexTable {
  bool doubled = false;
  std::vector<int32_t> idx;
};

TableRegistry<IndexTable>& IndexTables() {
  static TableRegistry<IndexTable> registry;
  return registry;
}

const IndexTable& IndexTableFor(int32_t dstWidth, int32_t srcWidth) {
  thread_local LastTable<IndexTable> last;
  const bool doubled = srcWidth <= 720;
  const bool same = last.valid && last.first == dstWidth && last.second == srcWidth;
  // Half of the last pair reuses its table when the table was built for the same kind of row.
  const bool half = last.valid && last.first == 2 * dstWidth && last.second == 2 * srcWidth &&
                    last.table->doubled == doubled;
  if (!same && !half) {
    last.table = IndexTables().Get(picture::PairKey(dstWidth, srcWidth) ^ (doubled ? 1ull << 63 : 0), [&] {
      IndexTable t;
      t.doubled = doubled;
      t.idx.resize(static_cast<size_t>(dstWidth));
      const int64_t step = doubled ? 2 * static_cast<int64_t>(srcWidth) : srcWidth;
      for (int32_t j = 0; j < dstWidth; ++j) {
        t.idx[static_cast<size_t>(j)] = static_cast<int32_t>((dstWidth / 2 - 1 + j * step) / dstWidth);
      }
      return t;
    });
    last.first = dstWidth;
    last.second = srcWidth;
    last.valid = true;
  }
  return *last.table;
}

// Picks dst(j) = row(idx(j)) for count samples of a row of n samples.
void Pick(uint8_t* dst, const uint8_t* row, int32_t n, const std::vector<int32_t>& idx, int32_t count) {
  for (int32_t j = 0; j < count; ++j) dst[j] = row[std::clamp(idx[static_cast<size_t>(j)], 0, n - 1)];
}

// Doubles a row of n samples: up(2m) = rounded mean of x(m-1) and x(m) (x(-1) = x(0)), up(2m+1) = x(m).
void DoubleRow(uint8_t* up, const uint8_t* x, int32_t n) {
  for (int32_t m = 0; m < n; ++m) {
    up[2 * m] = static_cast<uint8_t>((x[m > 0 ? m - 1 : 0] + x[m] + 1) >> 1);
    up[2 * m + 1] = x[m];
  }
}

}  // namespace

void ResampleLineCubic(uint8_t* dst, const uint8_t* src, int32_t dstLength, int32_t srcLength) {
  if (dstLength <= 0 || srcLength <= 0) return;
  const CubicTable& table = CubicTableFor(srcLength, dstLength);
  if (dstLength > 720) {
    for (int32_t i = 0; i < dstLength; ++i) dst[i] = src[std::clamp(table.phase[static_cast<size_t>(i)].p, 0, srcLength - 1)];
    return;
  }
  for (int32_t i = 0; i < dstLength; ++i) {
    const picture::CubicPhase& ph = table.phase[static_cast<size_t>(i)];
    const picture::Taps x = picture::TapsAt(src, ph.p, srcLength);
    const int32_t d0 = x.x0 - x.xm1, d1 = x.x1 - x.x0, d2 = x.x2 - x.x1;
    const int32_t s = ph.t1 * (7 * d0 + 10 * d1 - 2 * d2) + ph.t2 * (5 * d1 - 4 * d0 - d2) + ph.t3 * (d0 - 2 * d1 + d2);
    dst[i] = picture::Clip(x.x0 + picture::RoundQ15(s));
  }
}

void ScaleLinesIndexed(const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV, uint8_t* dstY, uint8_t* dstU,
                       uint8_t* dstV, int32_t srcWidth, int32_t dstWidth) {
  if (dstWidth <= 0 || srcWidth <= 1) return;
  const IndexTable& table = IndexTableFor(dstWidth, srcWidth);
  const int32_t chromaSrc = srcWidth / 2, chromaDst = dstWidth / 2;
  if (!table.doubled) {
    Pick(dstY, srcY, srcWidth, table.idx, dstWidth);
    // The luma positions serve the half-width chroma rows.
    Pick(dstU, srcU, chromaSrc, table.idx, chromaDst);
    Pick(dstV, srcV, chromaSrc, table.idx, chromaDst);
    return;
  }
  alignas(16) uint8_t up[picture::kMaxDoubledWidth + 2];
  const int32_t n = std::min(srcWidth, picture::kMaxDoubledWidth / 2);
  DoubleRow(up, srcY, n);
  Pick(dstY, up, 2 * n, table.idx, dstWidth);
  DoubleRow(up, srcU, chromaSrc);
  Pick(dstU, up, 2 * chromaSrc, table.idx, chromaDst);
  DoubleRow(up, srcV, chromaSrc);
  Pick(dstV, up, 2 * chromaSrc, table.idx, chromaDst);
}
