// Soft and min/max smoothing filters. Both filter in place, top row first: before a row is overwritten
// it is copied, and the copy of the previous row is kept, so every output pixel is computed from the
// unfiltered plane exactly as if the filter wrote into a separate copy.
#include "codec/encoder/smooth_filters.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

const uint16_t kSoftFilterMultiplier[16] = {16384, 13107, 10922, 9362, 8192, 7281, 6553, 5957,
                                            5461,  5041,  4681,  4369, 4096, 3855, 3640, 3449};

int SmoothFiltersSupported() {
#if defined(__x86_64__) || defined(__i386__)
  static const int supported = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
    return ((d >> 23) & 1) && ((d >> 25) & 1) ? 1 : 0;
  }();
  return supported;
#else
  return 0;
#endif
}

namespace {

// Two row copies of cols + 2 bytes each. Planes of this codec are at most 4928 pixels wide, so the
// stack holds them; wider planes (never passed by the codec) fall back to the heap.
class RowPair {
 public:
  explicit RowPair(int cols) {
    const size_t n = static_cast<size_t>(cols) + 2;
    if (n <= kStackBytes) {
      prev_ = stack_;
      cur_ = stack_ + kStackBytes;
    } else {
      heap_.resize(2 * n);
      prev_ = heap_.data();
      cur_ = heap_.data() + n;
    }
  }
  uint8_t* prev() { return prev_; }
  uint8_t* cur() { return cur_; }
  void Swap() { std::swap(prev_, cur_); }

 private:
  static constexpr size_t kStackBytes = 8192 + 2;
  uint8_t stack_[2 * kStackBytes];
  std::vector<uint8_t> heap_;
  uint8_t* prev_ = nullptr;
  uint8_t* cur_ = nullptr;
};

// Copies a row into buf + 1 and repeats its first and last pixel once on either side.
inline void CopyPaddedRow(uint8_t* buf, const uint8_t* row, int cols) {
  std::memcpy(buf + 1, row, static_cast<size_t>(cols));
  buf[0] = row[0];
  buf[cols + 1] = row[cols - 1];
}

inline int Avg(int a, int b) { return (a + b + 1) >> 1; }

// Runs `rowFn(out, above, centre, below)` for every row with unfiltered padded copies of the row
// above, the row itself and the row below (the first and last rows serving as their own missing
// neighbours). `above` and `centre` are held copies; `below` is a padded copy made on the fly.
template <typename RowFn>
void FilterRowsInPlace(uint8_t* plane, int cols, int rows, RowFn rowFn) {
  RowPair pair(cols);
  RowPair next(cols);  // padded copy of the row below, still unfiltered in the plane
  CopyPaddedRow(pair.cur(), plane, cols);
  CopyPaddedRow(pair.prev(), plane, cols);  // the first row is its own upper neighbour
  for (int y = 0; y < rows; ++y) {
    uint8_t* out = plane + static_cast<size_t>(y) * cols;
    const uint8_t* below = pair.cur();
    if (y + 1 < rows) {
      CopyPaddedRow(next.cur(), out + cols, cols);
      below = next.cur();
    }
    rowFn(out, pair.prev(), pair.cur(), below);
    // The unfiltered copy of this row becomes the row above; the copy of the row below becomes the
    // current row.
    if (y + 1 < rows) {
      std::memcpy(pair.prev(), pair.cur(), static_cast<size_t>(cols) + 2);
      std::memcpy(pair.cur(), next.cur(), static_cast<size_t>(cols) + 2);
    }
  }
}

}  // namespace

void SoftFilter(uint8_t* plane, int cols, int rows, int centre) {
  if (centre < 0 || centre > 15) return;
  if (!SmoothFiltersSupported()) return;
  if (plane == nullptr || cols < 1 || rows < 2) return;
  const uint32_t mult = kSoftFilterMultiplier[centre];
  const uint32_t k = static_cast<uint32_t>(centre);
  FilterRowsInPlace(plane, cols, rows,
                    [&](uint8_t* out, const uint8_t* up, const uint8_t* mid, const uint8_t* down) {
                      for (int x = 0; x < cols; ++x) {
                        const uint32_t sum = mid[x] + mid[x + 2] + up[x + 1] + down[x + 1] +
                                             k * mid[x + 1];
                        out[x] = static_cast<uint8_t>((sum * mult) >> 16);
                      }
                    });
}

namespace {

// Minimum and maximum of the eight neighbours of every pixel of columns 1..cols-2 (padded index x + 1),
// written at index x. Columnwise first (above and below), so the loops stay simple enough to vectorise.
void NeighbourRange(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int cols, uint8_t* mn,
                    uint8_t* mx, uint8_t* vmin, uint8_t* vmax) {
  for (int i = 0; i < cols + 2; ++i) {
    vmin[i] = std::min(up[i], down[i]);
    vmax[i] = std::max(up[i], down[i]);
  }
  for (int x = 1; x <= cols - 2; ++x) {
    const int i = x + 1;
    mn[x] = std::min(std::min(std::min(vmin[i - 1], vmin[i]), std::min(vmin[i + 1], mid[i - 1])), mid[i + 1]);
    mx[x] = std::max(std::max(std::max(vmax[i - 1], vmax[i]), std::max(vmax[i + 1], mid[i - 1])), mid[i + 1]);
  }
}

// Scratch rows for the neighbour ranges: four rows of cols + 2 bytes.
class RangeRows {
 public:
  explicit RangeRows(int cols) {
    const size_t n = static_cast<size_t>(cols) + 2;
    if (4 * n <= sizeof(stack_)) {
      base_ = stack_;
    } else {
      heap_.resize(4 * n);
      base_ = heap_.data();
    }
    n_ = n;
  }
  uint8_t* Row(int k) { return base_ + k * n_; }

 private:
  uint8_t stack_[4 * (8192 + 2)];
  std::vector<uint8_t> heap_;
  uint8_t* base_ = nullptr;
  size_t n_ = 0;
};

}  // namespace

void MinMaxFilter(uint8_t* plane, int cols, int rows, int strength) {
  if (!SmoothFiltersSupported()) return;
  if (plane == nullptr || cols < 3 || rows < 2) return;
  const int s = strength & 0xFF;
  RangeRows range(cols);
  uint8_t* mn = range.Row(0);
  uint8_t* mx = range.Row(1);
  FilterRowsInPlace(plane, cols, rows,
                    [&](uint8_t* out, const uint8_t* up, const uint8_t* mid, const uint8_t* down) {
                      NeighbourRange(up, mid, down, cols, mn, mx, range.Row(2), range.Row(3));
                      // Padded rows: pixel x of the plane is at index x + 1.
                      for (int x = 1; x <= cols - 2; ++x) {
                        const int i = x + 1;
                        const int c = mid[i];
                        const int a = Avg(Avg(mid[i - 1], mid[i + 1]), Avg(up[i], down[i]));
                        const bool extreme = c >= mx[x] || c <= mn[x];
                        const int smoothed = mx[x] - mn[x] < s ? a : Avg(a, c);
                        out[x] = static_cast<uint8_t>(extreme ? smoothed : c);
                      }
                    });
}

void NeighbourClipFilter(uint8_t* plane, int cols, int rows) {
  if (!SmoothFiltersSupported()) return;
  if (plane == nullptr || cols < 3 || rows < 2) return;
  RangeRows range(cols);
  uint8_t* mn = range.Row(0);
  uint8_t* mx = range.Row(1);
  FilterRowsInPlace(plane, cols, rows,
                    [&](uint8_t* out, const uint8_t* up, const uint8_t* mid, const uint8_t* down) {
                      NeighbourRange(up, mid, down, cols, mn, mx, range.Row(2), range.Row(3));
                      for (int x = 1; x <= cols - 2; ++x)
                        out[x] = std::clamp(mid[x + 1], mn[x], mx[x]);
                    });
}
