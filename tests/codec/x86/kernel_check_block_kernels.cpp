// Checkers of the small-block slots: the 4x4 and 8x8 SADs, the mean matching and the interlace test of
// the macroblock search, the 8x8, 8x4 and 4x4 predictions, the average of two predictions and the
// overlapped-block blends. The caller domain: strides that are multiples of 8 (8, 16, 24, plane strides
// and twice them), 4 for packed 4x4 destinations; reference windows whose row -1 and column -1 lie in
// the buffer, at any byte offset; packed blocks 16-byte aligned.
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/kernel_check.h"

namespace {

// Destination strides of the 8-wide predictions and of the 4x4 ones.
constexpr int32_t kWideDestinations[] = {8, 16, 24, 48, 720};
constexpr int32_t kNarrowDestinations[] = {4, 8, 16, 360, 720};
constexpr int32_t kMaxDestination = 720;

// The reference window of the 8-wide kernels: rows -1..rows-1, columns -8..15.
KernelWindow Window(int32_t rows) { return KernelWindow(rows, 8, 24, rows + 1); }

template <int32_t Bytes>
void CheckPackedSad(KernelCheck& k, Sad4x4Proc variant, Sad4x4Proc plain) {
  KernelBuffer blocks(128);
  uint8_t* a = blocks.data();
  uint8_t* b = a + 64;
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const KernelPattern pattern = KernelCheck::PatternOf(i);
    k.Fill(a, Bytes, 1, Bytes, pattern);
    if (i % 7 == 0) std::memcpy(b, a, Bytes);
    else k.Fill(b, Bytes, 1, Bytes, k.AnyPattern());
    const int32_t want = plain(a, b);
    const int32_t got = k.Run({{a, 128, 1, 128}}, [&] { return variant(a, b); });
    if (got != want)
      k.Fail(KernelCaseText(i, 0, Bytes, pattern) + ": " + std::to_string(got) + ", plain " + std::to_string(want));
  }
}

void CheckStridedSad8(KernelCheck& k, Sad8x8Proc variant, Sad8x8Proc plain) {
  KernelWindow area = Window(8);
  KernelBuffer block(8 * 2880);
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const int32_t offset = i % 16;
    const int32_t stride = kKernelCheckEightStrides[(i / 16) % kKernelCheckEightStrideCount];
    const int32_t blkStride = kKernelCheckEightStrides[k.Below(kKernelCheckEightStrideCount)];
    const KernelPattern pattern = KernelCheck::PatternOf(i / 112);
    const uint8_t* ref = area.Place(k, offset, stride, pattern);
    k.Fill(block.data(), 8, 8, blkStride, k.AnyPattern());
    const int32_t want = plain(ref, block.data(), stride, blkStride);
    const int32_t got = k.Run({area.Input(ref, stride), {block.data(), 8, 8, blkStride}},
                              [&] { return variant(ref, block.data(), stride, blkStride); });
    if (got != want) {
      k.Fail(KernelCaseText(i, offset, stride, pattern) + ", block stride " + std::to_string(blkStride) + ": " +
             std::to_string(got) + ", plain " + std::to_string(want));
    }
  }
}

// a is b shifted by a chosen amount and then nudged byte by byte, so that the sum S of a - b lands on
// and around every rounding boundary of the mean (multiples of 128), with wrapping bytes included.
void CheckMatchMean(KernelCheck& k, MatchMean256Proc variant, MatchMean256Proc plain) {
  KernelBuffer blocks(3 * 256);
  uint8_t* expected = blocks.data();
  uint8_t* actual = expected + 256;
  uint8_t* b = actual + 256;
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const KernelPattern pattern = KernelCheck::PatternOf(i);
    k.Fill(b, 256, 1, 256, pattern);
    if (i % 2 == 0) {
      k.Fill(expected, 256, 1, 256, k.AnyPattern());
    } else {
      const int32_t target = 128 * (k.Below(9) - 4) + k.Below(3) - 1;  // -513..513 around the boundaries
      int32_t sum = 0;
      for (int j = 0; j < 256; ++j) {
        expected[j] = b[j];
      }
      for (int j = 0; sum != target && j < 256 * 255; ++j) {
        uint8_t& x = expected[j % 256];
        if (sum < target && x < 255) ++x, ++sum;
        else if (sum > target && x > 0) --x, --sum;
      }
    }
    std::memcpy(actual, expected, 256);
    plain(b, expected);
    k.Run({{b, 256, 1, 256}}, [&] { variant(b, actual); });
    for (int j = 0; j < 256; ++j) {
      if (actual[j] != expected[j]) {
        k.Fail(KernelCaseText(i, 0, 16, pattern) + ": byte " + std::to_string(j) + " is " + std::to_string(actual[j]) +
               ", plain " + std::to_string(expected[j]));
        break;
      }
    }
  }
}

// Random patterns, and blocks whose rows are copies of two rows with small changes, so that the sums
// of the two fields tie or differ by one.
void CheckInterlace(KernelCheck& k, InterlaceTest16x16Proc variant, InterlaceTest16x16Proc plain) {
  KernelBuffer block(256);
  uint8_t* p = block.data();
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const KernelPattern pattern = KernelCheck::PatternOf(i);
    k.Fill(p, 16, 16, 16, pattern);
    if (i % 3 == 0) {
      for (int r = 2; r < 16; ++r) std::memcpy(p + 16 * r, p + 16 * (r & 1), 16);
      for (int n = k.Below(4); n > 0; --n) p[k.Below(256)] ^= static_cast<uint8_t>(1 << k.Below(8));
    }
    const int32_t want = plain(p);
    const int32_t got = k.Run({{p, 256, 1, 256}}, [&] { return variant(p); });
    if (got != want)
      k.Fail(KernelCaseText(i, 0, 16, pattern) + ": " + std::to_string(got) + ", plain " + std::to_string(want));
  }
}

template <int32_t Columns, int32_t Rows>
void CheckPrediction(KernelCheck& k, McCopy8x8Proc variant, McCopy8x8Proc plain) {
  KernelWindow area = Window(Rows);
  GuardedDestination expected(Columns, Rows, kMaxDestination), actual(Columns, Rows, kMaxDestination);
  const int32_t* destinations = Columns == 8 ? kWideDestinations : kNarrowDestinations;
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const int32_t offset = i % 16;
    const int32_t stride = kKernelCheckEightStrides[(i / 16) % kKernelCheckEightStrideCount];
    const int32_t ds = destinations[(i / 112) % 5];
    const KernelPattern pattern = KernelCheck::PatternOf(i / 560);
    const uint8_t* ref = area.Place(k, offset, stride, pattern);
    const uint32_t salt = static_cast<uint32_t>(k.Random());
    plain(ref, expected.Prepare(ds, salt), stride, ds);
    uint8_t* d = actual.Prepare(ds, salt);
    k.Run({area.Input(ref, stride)}, [&] { variant(ref, d, stride, ds); });
    const std::string difference = actual.Compare(expected);
    if (!difference.empty()) {
      k.Fail(KernelCaseText(i, offset, stride, pattern) + ", destination stride " + std::to_string(ds) + ": " +
             difference);
    }
  }
}

void CheckAverage(KernelCheck& k, AverageBlocks8Proc variant, AverageBlocks8Proc plain) {
  KernelBuffer blocks(128);
  uint8_t* a = blocks.data();
  uint8_t* b = a + 64;
  GuardedDestination expected(8, 8, kMaxDestination), actual(8, 8, kMaxDestination);
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const KernelPattern pattern = KernelCheck::PatternOf(i);
    const int32_t ds = kWideDestinations[(i / 8) % 5];
    k.Fill(a, 64, 1, 64, pattern);
    k.Fill(b, 64, 1, 64, k.AnyPattern());
    const uint32_t salt = static_cast<uint32_t>(k.Random());
    plain(a, b, expected.Prepare(ds, salt), ds);
    uint8_t* d = actual.Prepare(ds, salt);
    k.Run({{a, 128, 1, 128}}, [&] { variant(a, b, d, ds); });
    const std::string difference = actual.Compare(expected);
    if (!difference.empty()) k.Fail(KernelCaseText(i, 0, ds, pattern) + ": " + difference);
  }
}

// Five packed predictions, each its own pattern; every tenth case makes them all equal, every tenth
// other one spreads them over the whole range around 128.
template <int32_t Side>
void CheckBlend(KernelCheck& k, BlendOverlapped8x8Proc variant, BlendOverlapped8x8Proc plain) {
  constexpr int32_t n = Side * Side;
  KernelBuffer inputs(5 * n);
  uint8_t* in[5];
  for (int j = 0; j < 5; ++j) in[j] = inputs.data() + j * n;
  GuardedDestination expected(n, 1, n), actual(n, 1, n);
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const KernelPattern pattern = KernelCheck::PatternOf(i);
    for (int j = 0; j < 5; ++j) k.Fill(in[j], n, 1, n, j == 0 ? pattern : k.AnyPattern());
    if (i % 10 == 0) {
      for (int j = 1; j < 5; ++j) std::memcpy(in[j], in[0], n);
    }
    const uint32_t salt = static_cast<uint32_t>(k.Random());
    plain(in[0], in[1], in[2], in[3], in[4], expected.Prepare(n, salt));
    uint8_t* d = actual.Prepare(n, salt);
    k.Run({{inputs.data(), 5 * n, 1, 5 * n}}, [&] { variant(in[0], in[1], in[2], in[3], in[4], d); });
    const std::string difference = actual.Compare(expected);
    if (!difference.empty()) k.Fail(KernelCaseText(i, 0, Side, pattern) + ": " + difference);
  }
}

}  // namespace

KERNEL_CHECKER(Sad4x4, CheckPackedSad<16>);
KERNEL_CHECKER(Sad8x8Packed, CheckPackedSad<64>);
KERNEL_CHECKER(Sad8x8, CheckStridedSad8);
KERNEL_CHECKER(SadHalfPelH8x8, CheckStridedSad8);
KERNEL_CHECKER(SadHalfPelV8x8, CheckStridedSad8);
KERNEL_CHECKER(SadHalfPelHV8x8, CheckStridedSad8);
KERNEL_CHECKER(MatchMean256, CheckMatchMean);
KERNEL_CHECKER(InterlaceTest16x16, CheckInterlace);
KERNEL_CHECKER(McCopy8x8, CheckPrediction<8, 8>);
KERNEL_CHECKER(McHalfPelH8x8, CheckPrediction<8, 8>);
KERNEL_CHECKER(McHalfPelV8x8, CheckPrediction<8, 8>);
KERNEL_CHECKER(McHalfPelHV8x8, CheckPrediction<8, 8>);
KERNEL_CHECKER(PredCopy8, CheckPrediction<8, 4>);
KERNEL_CHECKER(PredHalfPelH8, CheckPrediction<8, 4>);
KERNEL_CHECKER(PredHalfPelV8, CheckPrediction<8, 4>);
KERNEL_CHECKER(PredHalfPelHV8, CheckPrediction<8, 4>);
KERNEL_CHECKER(McCopy4x4, CheckPrediction<4, 4>);
KERNEL_CHECKER(McHalfPelH4x4, CheckPrediction<4, 4>);
KERNEL_CHECKER(McHalfPelV4x4, CheckPrediction<4, 4>);
KERNEL_CHECKER(McHalfPelHV4x4, CheckPrediction<4, 4>);
KERNEL_CHECKER(AverageBlocks8, CheckAverage);
KERNEL_CHECKER(BlendOverlapped8x8, CheckBlend<8>);
KERNEL_CHECKER(BlendOverlapped4x4, CheckBlend<4>);
