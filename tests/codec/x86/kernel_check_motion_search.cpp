// Checkers of the motion-search slots: the eight strided SADs, Sad16x16Avg, the three 16x16
// interpolations, Copy16x16 and the two macroblock loads. The caller domain: the reference (or
// interpolation source) at any address with a stride that is a multiple of 16; the block being coded,
// the three blocks of Sad16x16Avg and every destination 16-byte aligned; the loads' source a 16-byte
// aligned macroblock.
#include <cstdio>
#include <string>

#include "tests/support/kernel_check.h"

namespace {

// The reference window of the 16-wide kernels: rows -1..rows, columns -16..31.
KernelWindow ReferenceArea(int32_t rows) { return KernelWindow(rows, 16, 48, rows + 2); }

// The buffer bounds the message: snprintf cuts anything past 159 characters instead of
// overrunning, so a longer pattern name can only shorten the text.
std::string Describe(int32_t i, int32_t offset, int32_t stride, KernelPattern ref, KernelPattern other) {
  char text[160];
  std::snprintf(text, sizeof text, "case %d (reference offset %d, stride %d, reference %s, other %s)", i, offset,
                stride, KernelPatternName(ref), KernelPatternName(other));
  return text;
}

// The case number is read as mixed digits: the offset changes fastest, then the stride, then the
// reference pattern. Case 300 gives offset 12, stride index 2 and pattern number 2, so a full
// cross of offsets and strides for one pattern takes 128 consecutive cases.
template <int32_t Rows>
void CheckStridedSad(KernelCheck& k, Sad16x16Proc variant, Sad16x16Proc plain) {
  KernelWindow area = ReferenceArea(Rows);
  KernelBuffer block(256);
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    // Strides are multiples of 16, so this one offset fixes the misalignment of every row in the
    // case; 0 is the aligned one.
    const int32_t offset = i % 16;
    const int32_t stride = kKernelCheckStrides[(i / 16) % 8];
    const KernelPattern refPattern = KernelCheck::PatternOf(i / 128), blkPattern = k.AnyPattern();
    const uint8_t* ref = area.Place(k, offset, stride, refPattern);
    // With Rows at 8 only the first 128 bytes of the block are filled and declared as input; the
    // rest plays no part in the case.
    k.Fill(block.data(), 16, Rows, 16, blkPattern);
    const int32_t want = plain(ref, block.data(), stride, 16);
    const int32_t got = k.Run({area.Input(ref, stride), {block.data(), 16, Rows, 16}},
                              [&] { return variant(ref, block.data(), stride, 16); });
    if (got != want) {
      k.Fail(Describe(i, offset, stride, refPattern, blkPattern) + ": " + std::to_string(got) + ", plain " +
             std::to_string(want));
    }
  }
}

// The three blocks lie back to back in one buffer, at 0, 256 and 512. Those distances are
// multiples of 16, so all three share the alignment of the buffer's start, and one 768-byte region
// describes the whole input.
void CheckAverageSad(KernelCheck& k, Sad16x16AvgProc variant, Sad16x16AvgProc plain) {
  KernelBuffer blocks(3 * 256);
  uint8_t* a = blocks.data();
  uint8_t* p = a + 256;
  uint8_t* q = p + 256;
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const KernelPattern pattern = KernelCheck::PatternOf(i);
    k.Fill(p, 16, 16, 16, pattern);
    k.Fill(q, 16, 16, 16, k.AnyPattern());
    // Every fifth case makes the coded block the mean of p and q with halves rounded up: samples 3
    // and 4 give 4. A form that rounds down instead differs wherever the sum is odd. The sum is
    // formed as int, so 255 and 255 do not wrap.
    if (i % 5 == 0) {
      for (int j = 0; j < 256; ++j) a[j] = static_cast<uint8_t>((p[j] + q[j] + 1) >> 1);
    } else {
      k.Fill(a, 16, 16, 16, k.AnyPattern());
    }
    const int32_t want = plain(a, p, q);
    const int32_t got = k.Run({{a, 768, 1, 768}}, [&] { return variant(a, p, q); });
    if (got != want) {
      // Only the pattern of p is named here; those of q and of a filled block were drawn from k.
      k.Fail("case " + std::to_string(i) + " (" + KernelPatternName(pattern) + "): " + std::to_string(got) +
             ", plain " + std::to_string(want));
    }
  }
}

// The destination strides of the prediction slots: the packed buffer and two wider ones, whose gaps
// between the rows must stay untouched.
constexpr int32_t kDestinationStrides[] = {16, 32, 48};

// Offset, stride, destination stride and pattern change in that order, a full cross taking 16 * 8
// * 3 = 384 cases. Case 500 has offset 4, stride index 7, destination stride 16 and pattern number
// 1.
void CheckPrediction(KernelCheck& k, McPhaseProc variant, McPhaseProc plain) {
  KernelWindow area = ReferenceArea(16);
  // The 48 is the widest entry of kDestinationStrides; a wider one added there needs this raised
  // too.
  GuardedDestination expected(16, 16, 48), actual(16, 16, 48);
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const int32_t offset = i % 16;
    const int32_t stride = kKernelCheckStrides[(i / 16) % 8];
    const int32_t ds = kDestinationStrides[(i / 128) % 3];
    const KernelPattern refPattern = KernelCheck::PatternOf(i / 384);
    const uint8_t* ref = area.Place(k, offset, stride, refPattern);
    // Drawn once and given to both Prepare calls, because a second draw could prepare the two
    // destinations differently.
    const uint32_t salt = static_cast<uint32_t>(k.Random());
    plain(ref, expected.Prepare(ds, salt), stride, ds);
    uint8_t* d = actual.Prepare(ds, salt);
    k.Run({area.Input(ref, stride)}, [&] { variant(ref, d, stride, ds); });
    const std::string difference = actual.Compare(expected);
    if (!difference.empty()) {
      k.Fail(Describe(i, offset, stride, refPattern, refPattern) + ", destination stride " + std::to_string(ds) + ": " +
             difference);
    }
  }
}

// The loads take no destination stride, so their output is compared as one packed row of 16 * Rows
// bytes: 256 or 128.
template <int32_t Rows>
void CheckLoad(KernelCheck& k, Load16x16Proc variant, Load16x16Proc plain) {
  KernelWindow area = ReferenceArea(16);
  GuardedDestination expected(16 * Rows, 1, 16 * Rows), actual(16 * Rows, 1, 16 * Rows);
  for (int32_t i = 0; i < k.Cases() && !k.Stop(); ++i) {
    const int32_t stride = kKernelCheckStrides[i % 8];
    const KernelPattern pattern = KernelCheck::PatternOf(i / 8);
    const uint8_t* src = area.Place(k, 0, stride, pattern);  // a macroblock: 16-byte aligned
    const uint32_t salt = static_cast<uint32_t>(k.Random());
    plain(src, expected.Prepare(16 * Rows, salt), stride);
    uint8_t* d = actual.Prepare(16 * Rows, salt);
    k.Run({area.Input(src, stride)}, [&] { variant(src, d, stride); });
    const std::string difference = actual.Compare(expected);
    if (!difference.empty()) {
      k.Fail(Describe(i, 0, stride, pattern, pattern) + ": " + difference);
    }
  }
}

}  // namespace

// The checker holds no expected values: what sets these slots apart comes from the plain kernel
// passed in, so one body serves them all.
KERNEL_CHECKER(Sad16x16, CheckStridedSad<16>);
KERNEL_CHECKER(SadHalfPelH16x16, CheckStridedSad<16>);
KERNEL_CHECKER(SadHalfPelV16x16, CheckStridedSad<16>);
KERNEL_CHECKER(SadHalfPelHV16x16, CheckStridedSad<16>);
KERNEL_CHECKER(Sad16x8, CheckStridedSad<8>);
KERNEL_CHECKER(SadHalfPelH16x8, CheckStridedSad<8>);
KERNEL_CHECKER(SadHalfPelV16x8, CheckStridedSad<8>);
KERNEL_CHECKER(SadHalfPelHV16x8, CheckStridedSad<8>);
KERNEL_CHECKER(Sad16x16Avg, CheckAverageSad);
KERNEL_CHECKER(InterpHalfPelH16x16, CheckPrediction);
KERNEL_CHECKER(InterpHalfPelV16x16, CheckPrediction);
KERNEL_CHECKER(InterpHalfPelHV16x16, CheckPrediction);
KERNEL_CHECKER(Copy16x16, CheckPrediction);
KERNEL_CHECKER(Load16x16, CheckLoad<16>);
// The row count is fixed at 8 for this slot.
KERNEL_CHECKER(Load16xN, CheckLoad<8>);
