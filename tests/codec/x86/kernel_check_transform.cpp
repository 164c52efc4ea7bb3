// Checkers of the transform, quantisation and coefficient-block slots. Caller domains (every block
// 16-byte aligned):
//   - Fdct8x8: samples 0..255 and differences -255..255, any 16-bit values, and blocks of the ends of
//     both ranges (+-32768, +-255 and their neighbours);
//   - the inverse transforms: blocks from the coding path (forward transform, QuantizeBlock, the
//     dequantiser's arithmetic) at every quantiser scale and table kind; an adversarial family of
//     +-255 residuals (alternating lines and columns, checkerboards, noise) transformed and left
//     unquantised, where 16-bit intermediates overflow; and random 16-bit blocks. Idct8x8Sparse gets
//     only blocks whose nonzero values lie in the first ten scan positions;
//   - ClipStore8x8: values -512..639 into planes of several strides;
//   - QuantizeBlock: the tables of BuildQuantTables, all 16 scales, coefficients of the forward
//     transform (of small residuals too, which quantise to nothing, with one coefficient at the edge of
//     a non-zero level), and any 16-bit values; every output value is compared (out[0] included, which
//     both leave alone) and the result;
//   - DeadZoneThreshold: the table SetupDeadZoneTable builds at Q 0..100, forward-transform coefficients
//     and any 16-bit values;
//   - ClipShorts64: values -640..511 and any 16-bit values;
//   - BlockActivity64: values 0..255 and -255..255; MeanCompensatedDistance64 any two pixel blocks; the
//     other metric and block kernels any 16-bit value.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "codec/common/block_metrics.h"
#include "codec/common/codec_context.h"
#include "codec/common/quant.h"
#include "codec/common/transform.h"
#include "tests/support/kernel_check.h"

namespace {

constexpr int kFirstTenScan[10] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24};

// A 16-byte aligned block of 64 shorts.
class ShortBlock {
 public:
  ShortBlock() : bytes_(128) {}
  int16_t* data() { return reinterpret_cast<int16_t*>(bytes_.data()); }
  KernelInput Input() const { return {bytes_.data(), 128, 1, 128}; }

 private:
  KernelBuffer bytes_;
};

// Samples 0..255 (even cases) or differences -255..255 (odd ones) from the harness's patterns.
void FillSamples(KernelCheck& k, int32_t i, int16_t* out) {
  alignas(16) uint8_t a[64], b[64];
  k.Fill(a, 8, 8, 8, KernelCheck::PatternOf(i / 2));
  k.Fill(b, 8, 8, 8, k.AnyPattern());
  for (int j = 0; j < 64; ++j) out[j] = static_cast<int16_t>(i % 2 == 0 ? a[j] : a[j] - b[j]);
}

// The +-255 residuals where the inverse transform's 16-bit intermediates overflow.
void FillAdversarial(KernelCheck& k, int32_t i, int16_t* out) {
  const int16_t sign = (k.Random() & 1) != 0 ? 255 : -255;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      int on = 0;
      switch (i % 4) {
        case 0: on = r & 1; break;             // alternating lines
        case 1: on = c & 1; break;             // alternating columns
        case 2: on = (r + c) & 1; break;       // checkerboard
        default: on = k.Random() & 1; break;   // noise
      }
      out[8 * r + c] = static_cast<int16_t>(on != 0 ? sign : -sign);
    }
  }
}

void RandomShorts(KernelCheck& k, int16_t* out, int32_t low, int32_t high) {
  for (int j = 0; j < 64; ++j) out[j] = static_cast<int16_t>(low + k.Below(high - low + 1));
}

// Quantises and dequantises coefficients as the coding path does: the levels of QuantizeBlock, then
// each AC value rebuilt as (|level| * step + 3) >> 3 with its sign; the DC kept to a multiple of 8.
void QuantiseAndRebuild(const int16_t* coeffs, int kind, int scale, int16_t* out) {
  alignas(16) int16_t levels[64] = {};
  QuantizeBlockPlain(coeffs, levels, gQuantSteps[kind][scale], gQuantReciprocals[kind][scale]);
  out[0] = static_cast<int16_t>(coeffs[0] & ~7);
  for (int p = 1; p < 64; ++p) {
    const int32_t magnitude = levels[p] & 0x7FFF;
    const int32_t v = (magnitude * gQuantSteps[kind][scale][p] + 3) >> 3;
    out[p] = static_cast<int16_t>((levels[p] & 0x8000) != 0 ? -v : v);
  }
}

std::string CaseText(const char* family, int32_t i, const int16_t* in) {
  char text[160];
  std::snprintf(text, sizeof text, "case %d (%s, in[0..3] %d %d %d %d)", i, family, in[0], in[1], in[2], in[3]);
  return text;
}

// Calls plain and the variant on the same input block into guarded outputs and compares them.
template <typename Proc>
void CompareBlockOutputs(KernelCheck& k, Proc variant, Proc plain, ShortBlock& in, const std::string& what) {
  GuardedDestination expected(128, 1, 128), actual(128, 1, 128);
  const uint32_t salt = static_cast<uint32_t>(k.Random());
  plain(in.data(), reinterpret_cast<int16_t*>(expected.Prepare(128, salt)));
  int16_t* out = reinterpret_cast<int16_t*>(actual.Prepare(128, salt));
  k.Run({in.Input()}, [&] { variant(in.data(), out); });
  const std::string difference = actual.Compare(expected);
  if (!difference.empty()) k.Fail(what + ": " + difference);
}

// Values at the ends of the 16-bit range and of the sample range, where the butterflies' 16-bit sums
// wrap and the row sums come nearest to their bounds.
void ExtremeShorts(KernelCheck& k, int16_t* out) {
  static constexpr int16_t kEnds[] = {-32768, -32767, -16384, -256, -255, -1, 0, 1, 255, 256, 16383, 32766, 32767};
  const int32_t n = static_cast<int32_t>(std::size(kEnds));
  // Half the blocks from two of the values only (sign patterns of the largest sums), half from all.
  const int16_t a = kEnds[k.Below(n)], b = kEnds[k.Below(n)];
  const bool two = (k.Random() & 1) != 0;
  for (int j = 0; j < 64; ++j) out[j] = two ? ((k.Random() & 1) != 0 ? a : b) : kEnds[k.Below(n)];
}

void CheckForward(KernelCheck& k, Fdct8x8Proc variant, Fdct8x8Proc plain) {
  ShortBlock in;
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    // Every fifth block any 16-bit values, every tenth extreme ones: the variants keep plain's wrapping
    // there too.
    if (i % 5 == 4) {
      const bool extreme = i % 10 == 9;
      if (extreme)
        ExtremeShorts(k, in.data());
      else
        RandomShorts(k, in.data(), -32768, 32767);
      CompareBlockOutputs(k, variant, plain, in, CaseText(extreme ? "extreme" : "random", i, in.data()));
      continue;
    }
    FillSamples(k, i, in.data());
    CompareBlockOutputs(k, variant, plain, in, CaseText(i % 2 == 0 ? "samples" : "differences", i, in.data()));
  }
}

// The inverse inputs of case i; `sparse` keeps only the first ten scan positions.
const char* FillInverseInput(KernelCheck& k, int32_t i, int16_t* in, bool sparse) {
  alignas(16) int16_t residual[64], coeffs[64];
  const char* family = nullptr;
  switch (i % 4) {
    case 0:
    case 1:
      FillSamples(k, i / 4 * 2 + i % 2, residual);
      Fdct8x8Plain(residual, coeffs);
      QuantiseAndRebuild(coeffs, (i / 4) % 3, (i / 12) % 16, in);
      family = "coded block";
      break;
    case 2:
      FillAdversarial(k, i / 4, residual);
      Fdct8x8Plain(residual, in);
      family = "+-255 residual";
      break;
    default:
      RandomShorts(k, in, -32768, 32767);
      family = "random";
      break;
  }
  if (sparse) {
    alignas(16) int16_t kept[64] = {};
    for (int p : kFirstTenScan) kept[p] = in[p];
    std::memcpy(in, kept, sizeof kept);
  }
  return family;
}

template <bool Sparse>
void CheckInverse(KernelCheck& k, Idct8x8Proc variant, Idct8x8Proc plain) {
  BuildQuantTables();
  ShortBlock in;
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const char* family = FillInverseInput(k, i, in.data(), Sparse);
    CompareBlockOutputs(k, variant, plain, in, CaseText(family, i, in.data()));
  }
}

constexpr int32_t kPlaneStrides[] = {8, 16, 24, 720, 1440, 2880};

void CheckClipStore(KernelCheck& k, ClipStore8x8Proc variant, ClipStore8x8Proc plain) {
  ShortBlock in;
  GuardedDestination expected(8, 8, kKernelCheckMaxStride), actual(8, 8, kKernelCheckMaxStride);
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    RandomShorts(k, in.data(), -512, 639);
    if (i % 3 == 0) in.data()[k.Below(64)] = static_cast<int16_t>(i % 2 == 0 ? -512 : 639);
    const int32_t stride = kPlaneStrides[i % 6];
    const uint32_t salt = static_cast<uint32_t>(k.Random());
    plain(in.data(), expected.Prepare(stride, salt), stride);
    uint8_t* d = actual.Prepare(stride, salt);
    k.Run({in.Input()}, [&] { variant(in.data(), d, stride); });
    const std::string difference = actual.Compare(expected);
    if (!difference.empty()) k.Fail("case " + std::to_string(i) + ", stride " + std::to_string(stride) + ": " + difference);
  }
}

void CheckQuantize(KernelCheck& k, QuantizeBlockProc variant, QuantizeBlockProc plain) {
  BuildQuantTables();  // the same contents every time; the codec builds them at its first instance
  ShortBlock in;
  GuardedDestination expected(128, 1, 128), actual(128, 1, 128);
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const int kind = i % 3, scale = (i / 3) % 16;
    if (i % 7 == 6) {
      RandomShorts(k, in.data(), -2040, 2040);
    } else if (i % 7 == 4) {
      // A small residual's coefficients, which quantise to nothing at most scales, with one position
      // set at the edge between a quotient of 0 and of 1 (largest m with m x reciprocal <= 4096, or one
      // more) in every second case.
      alignas(16) int16_t residual[64];
      RandomShorts(k, residual, -4, 4);
      Fdct8x8Plain(residual, in.data());
      if (i % 2 == 0) {
        const int32_t p = 1 + k.Below(63);
        const int32_t reciprocal = gQuantReciprocals[kind][scale][p];
        const int32_t edge = reciprocal > 0 ? 4096 / reciprocal + k.Below(2) : 1;
        in.data()[p] = static_cast<int16_t>(std::min(edge, 4095) * ((k.Random() & 1) != 0 ? -1 : 1));
      }
    } else if (i % 7 == 5) {
      RandomShorts(k, in.data(), -32768, 32767);  // beyond the transform's range: the plain fallback
    } else {
      alignas(16) int16_t samples[64];
      FillSamples(k, i / 48, samples);
      Fdct8x8Plain(samples, in.data());
    }
    const int16_t* steps = gQuantSteps[kind][scale];
    const int16_t* reciprocals = gQuantReciprocals[kind][scale];
    const uint32_t salt = static_cast<uint32_t>(k.Random());
    const int32_t want = plain(in.data(), reinterpret_cast<int16_t*>(expected.Prepare(128, salt)), steps, reciprocals);
    int16_t* out = reinterpret_cast<int16_t*>(actual.Prepare(128, salt));
    const int32_t got = k.Run({in.Input(), {reinterpret_cast<const uint8_t*>(steps), 128, 1, 128},
                               {reinterpret_cast<const uint8_t*>(reciprocals), 128, 1, 128}},
                              [&] { return variant(in.data(), out, steps, reciprocals); });
    const std::string what = CaseText("coefficients", i, in.data()) +
                             " kind " + std::to_string(kind) + " scale " + std::to_string(scale);
    if (got != want) k.Fail(what + ": result " + std::to_string(got) + ", plain " + std::to_string(want));
    const std::string difference = actual.Compare(expected);
    if (!difference.empty()) k.Fail(what + ": " + difference);
  }
}

// Two-block kernels that change their destination (OrCoefficientMask64, Copy64Shorts).
template <typename Proc>
void CheckBlockToBlock(KernelCheck& k, Proc variant, Proc plain) {
  ShortBlock src;
  GuardedDestination expected(128, 1, 128), actual(128, 1, 128);
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    RandomShorts(k, src.data(), i % 2 == 0 ? -255 : -32768, i % 2 == 0 ? 255 : 32767);
    const uint32_t salt = static_cast<uint32_t>(k.Random());
    int16_t* e = reinterpret_cast<int16_t*>(expected.Prepare(128, salt));
    int16_t* a = reinterpret_cast<int16_t*>(actual.Prepare(128, salt));
    if (i % 3 == 0) {
      std::memset(e, 0, 128);
      std::memset(a, 0, 128);
    }
    plain(src.data(), e);
    k.Run({src.Input()}, [&] { variant(src.data(), a); });
    const std::string difference = actual.Compare(expected);
    if (!difference.empty()) k.Fail("case " + std::to_string(i) + ": " + difference);
  }
}

// The row-pair difference kernels: two source blocks, one output block, any 16-bit values (the
// differences wrap).
template <typename Proc>
void CheckRowPairs(KernelCheck& k, Proc variant, Proc plain) {
  ShortBlock a, b;
  GuardedDestination expected(128, 1, 128), actual(128, 1, 128);
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const int16_t low = i % 2 == 0 ? -255 : -32768, high = i % 2 == 0 ? 255 : 32767;
    RandomShorts(k, a.data(), low, high);
    RandomShorts(k, b.data(), low, high);
    const uint32_t salt = static_cast<uint32_t>(k.Random());
    plain(a.data(), b.data(), reinterpret_cast<int16_t*>(expected.Prepare(128, salt)));
    int16_t* out = reinterpret_cast<int16_t*>(actual.Prepare(128, salt));
    k.Run({a.Input(), b.Input()}, [&] { variant(a.data(), b.data(), out); });
    const std::string difference = actual.Compare(expected);
    if (!difference.empty()) k.Fail("case " + std::to_string(i) + ": " + difference);
  }
}

// Metrics of one block: BlockActivity64 within -255..255, BlockSumSquares64 also on any 16-bit value.
template <bool AnyValue>
void CheckMetric(KernelCheck& k, BlockActivity64Proc variant, BlockActivity64Proc plain) {
  ShortBlock in;
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    if (AnyValue && i % 3 == 2) {
      RandomShorts(k, in.data(), -32768, 32767);
    } else {
      FillSamples(k, i, in.data());
    }
    const int32_t want = plain(in.data());
    const int32_t got = k.Run({in.Input()}, [&] { return variant(in.data()); });
    if (got != want) k.Fail(CaseText("values", i, in.data()) + ": " + std::to_string(got) + ", plain " + std::to_string(want));
  }
}

void CheckReorder(KernelCheck& k, ReorderCoeff64Proc variant, ReorderCoeff64Proc plain) {
  GuardedDestination expected(256, 1, 256), actual(256, 1, 256);
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const uint32_t salt = static_cast<uint32_t>(k.Random());
    int16_t* e = reinterpret_cast<int16_t*>(expected.Prepare(256, salt));
    int16_t* a = reinterpret_cast<int16_t*>(actual.Prepare(256, salt));
    plain(e, e + 64);
    k.Run({}, [&] { variant(a, a + 64); });
    const std::string difference = actual.Compare(expected);
    if (!difference.empty()) k.Fail("case " + std::to_string(i) + ": " + difference);
  }
}

void CheckSubtract(KernelCheck& k, SubtractPixels8x8Proc variant, SubtractPixels8x8Proc plain) {
  ShortBlock cur;
  KernelBuffer plane(static_cast<size_t>(9 * kKernelCheckMaxStride + 64));
  GuardedDestination expected(128, 1, 128), actual(128, 1, 128);
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const int32_t offset = 8 * (i % 2) + (i / 2) % 8;  // any address; callers pass multiples of 8
    const int32_t stride = kKernelCheckStrides[(i / 16) % 8];
    const uint8_t* pixels = plane.data() + offset;
    k.Fill(plane.data() + offset, 8, 8, stride, KernelCheck::PatternOf(i / 128));
    if (i % 2 == 0) {
      FillSamples(k, i, cur.data());
    } else {
      RandomShorts(k, cur.data(), -32768, 32767);
    }
    const uint32_t salt = static_cast<uint32_t>(k.Random());
    plain(cur.data(), pixels, reinterpret_cast<int16_t*>(expected.Prepare(128, salt)), stride);
    int16_t* out = reinterpret_cast<int16_t*>(actual.Prepare(128, salt));
    k.Run({cur.Input(), {pixels, 8, 8, stride}}, [&] { variant(cur.data(), pixels, out, stride); });
    const std::string difference = actual.Compare(expected);
    if (!difference.empty()) {
      k.Fail("case " + std::to_string(i) + ", offset " + std::to_string(offset) + ", stride " +
             std::to_string(stride) + ": " + difference);
    }
  }
}

void CheckDeadZone(KernelCheck& k, DeadZoneThresholdProc variant, DeadZoneThresholdProc plain) {
  auto ctx = std::make_unique<CODEC_CONTEXT>();
  alignas(16) int16_t table[64];
  ctx->deadZoneTable = table;
  ShortBlock in;
  GuardedDestination expected(128, 1, 128), actual(128, 1, 128);
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    ctx->Q = i % 101;
    SetupDeadZoneTable(ctx.get());
    if (i % 5 == 4) {
      RandomShorts(k, in.data(), -4095, 4095);
    } else if (i % 5 == 3) {
      RandomShorts(k, in.data(), -32768, 32767);
    } else {
      alignas(16) int16_t samples[64];
      FillSamples(k, i / 101, samples);
      Fdct8x8Plain(samples, in.data());
    }
    const uint32_t salt = static_cast<uint32_t>(k.Random());
    int16_t* e = reinterpret_cast<int16_t*>(expected.Prepare(128, salt));
    int16_t* a = reinterpret_cast<int16_t*>(actual.Prepare(128, salt));
    std::memcpy(e, in.data(), 128);
    std::memcpy(a, in.data(), 128);
    plain(ctx.get(), e);
    k.Run({{reinterpret_cast<const uint8_t*>(table), 128, 1, 128}}, [&] { variant(ctx.get(), a); });
    const std::string difference = actual.Compare(expected);
    if (!difference.empty()) k.Fail(CaseText("coefficients", i, in.data()) + " Q " + std::to_string(ctx->Q) + ": " + difference);
  }
}

void CheckClipShorts(KernelCheck& k, ClipShorts64Proc variant, ClipShorts64Proc plain) {
  ShortBlock src;
  GuardedDestination expected(128, 1, 128), actual(128, 1, 128);
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    RandomShorts(k, src.data(), i % 4 == 3 ? -32768 : -640, i % 4 == 3 ? 32767 : 511);
    const uint32_t salt = static_cast<uint32_t>(k.Random());
    plain(src.data(), reinterpret_cast<int16_t*>(expected.Prepare(128, salt)));
    int16_t* a = reinterpret_cast<int16_t*>(actual.Prepare(128, salt));
    k.Run({src.Input()}, [&] { variant(src.data(), a); });
    const std::string difference = actual.Compare(expected);
    if (!difference.empty()) k.Fail(CaseText("values", i, src.data()) + ": " + difference);
  }
}

void CheckClear(KernelCheck& k, ClearBlock64Proc variant, ClearBlock64Proc plain) {
  GuardedDestination expected(128, 1, 128), actual(128, 1, 128);
  for (int32_t i = 0; i < 64 && !k.Stop(); ++i) {
    const uint32_t salt = static_cast<uint32_t>(k.Random());
    const int32_t want = plain(reinterpret_cast<int16_t*>(expected.Prepare(128, salt)));
    int16_t* a = reinterpret_cast<int16_t*>(actual.Prepare(128, salt));
    const int32_t got = k.Run({}, [&] { return variant(a); });
    if (got != want) k.Fail("case " + std::to_string(i) + ": result " + std::to_string(got));
    const std::string difference = actual.Compare(expected);
    if (!difference.empty()) k.Fail("case " + std::to_string(i) + ": " + difference);
  }
}

void CheckLoadPixels(KernelCheck& k, LoadPixelsToShorts8x8Proc variant, LoadPixelsToShorts8x8Proc plain) {
  KernelBuffer plane(static_cast<size_t>(9 * kKernelCheckMaxStride + 64));
  GuardedDestination expected(128, 1, 128), actual(128, 1, 128);
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const int32_t offset = i % 16;
    const int32_t stride = kKernelCheckStrides[(i / 16) % 8];
    const uint8_t* pixels = plane.data() + offset;
    k.Fill(plane.data() + offset, 8, 8, stride, KernelCheck::PatternOf(i / 128));
    const uint32_t salt = static_cast<uint32_t>(k.Random());
    plain(pixels, reinterpret_cast<int16_t*>(expected.Prepare(128, salt)), stride);
    int16_t* out = reinterpret_cast<int16_t*>(actual.Prepare(128, salt));
    k.Run({{pixels, 8, 8, stride}}, [&] { variant(pixels, out, stride); });
    const std::string difference = actual.Compare(expected);
    if (!difference.empty()) {
      k.Fail("case " + std::to_string(i) + ", offset " + std::to_string(offset) + ", stride " +
             std::to_string(stride) + ": " + difference);
    }
  }
}

void CheckMeanCompensated(KernelCheck& k, MeanCompensatedDistance64Proc variant, MeanCompensatedDistance64Proc plain) {
  KernelBuffer blocks(128);
  uint8_t* a = blocks.data();
  uint8_t* b = a + 64;
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const KernelPattern pattern = KernelCheck::PatternOf(i);
    k.Fill(a, 8, 8, 8, pattern);
    if (i % 3 == 0) {
      const int shift = k.Below(511) - 255;
      for (int j = 0; j < 64; ++j) b[j] = static_cast<uint8_t>(std::min(255, std::max(0, a[j] + shift)));
    } else {
      k.Fill(b, 8, 8, 8, k.AnyPattern());
    }
    const int32_t want = plain(a, b);
    const int32_t got = k.Run({{a, 128, 1, 128}}, [&] { return variant(a, b); });
    if (got != want) {
      k.Fail("case " + std::to_string(i) + " (" + KernelPatternName(pattern) + "): " + std::to_string(got) + ", plain " +
             std::to_string(want));
    }
  }
}

}  // namespace

KERNEL_CHECKER(Fdct8x8, CheckForward);
KERNEL_CHECKER(Idct8x8, CheckInverse<false>);
KERNEL_CHECKER(Idct8x8Unweighted, CheckInverse<false>);
KERNEL_CHECKER(Idct8x8Sparse, CheckInverse<true>);
KERNEL_CHECKER(ClipStore8x8, CheckClipStore);
KERNEL_CHECKER(QuantizeBlock, CheckQuantize);
KERNEL_CHECKER(OrCoefficientMask64, CheckBlockToBlock<OrCoefficientMask64Proc>);
KERNEL_CHECKER(Copy64Shorts, CheckBlockToBlock<Copy64ShortsProc>);
KERNEL_CHECKER(BlockActivity64, CheckMetric<false>);
KERNEL_CHECKER(BlockSumSquares64, CheckMetric<true>);
KERNEL_CHECKER(ReorderCoeff64, CheckReorder);
KERNEL_CHECKER(SubtractPixels8x8, CheckSubtract);
KERNEL_CHECKER(RowPairDifferenceInterleave, CheckRowPairs<RowPairDifferenceInterleaveProc>);
KERNEL_CHECKER(RowPairDifference, CheckRowPairs<RowPairDifferenceProc>);
KERNEL_CHECKER(DeadZoneThreshold, CheckDeadZone);
KERNEL_CHECKER(ClipShorts64, CheckClipShorts);
KERNEL_CHECKER(ClearBlock64, CheckClear);
KERNEL_CHECKER(LoadPixelsToShorts8x8, CheckLoadPixels);
KERNEL_CHECKER(MeanCompensatedDistance64, CheckMeanCompensated);
