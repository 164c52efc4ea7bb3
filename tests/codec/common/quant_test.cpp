// Quantiser tables, the AC quantiser, the block quantiser and both dequantisers.
#include "codec/common/quant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>

namespace {

using Block = std::array<int16_t, 64>;

// The context holds plain pointers into the fixture's own arrays, so the code under test reads and
// writes them in place. gtest builds a new fixture for each test: every weight starts at zero, and
// a test sets entry 0 of a weight array, the DC quantiser, before calling code that reads it.
class QuantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildQuantTables();
    context_.quantWeights0 = weights0_.data();
    context_.quantWeights1 = weights1_.data();
    context_.quantWeights2 = weights2_.data();
    context_.positionClasses = classes_.data();
  }
  BLOCK_RECORD Record(int plane, int quantCode, int intra) {
    BLOCK_RECORD r{};
    r.Plane = static_cast<uint8_t>(plane);
    r.QuantCode = static_cast<uint8_t>(quantCode);
    r.Intra = static_cast<uint8_t>(intra);
    return r;
  }
  CODEC_CONTEXT context_{};
  Block weights0_{}, weights1_{}, weights2_{}, classes_{};
};

TEST_F(QuantTest, TablesFollowTheScalesAndMatrices) {
  // The zig-zag scan is a permutation that starts 0, 1, 8, 16, 9, 2, 3, 10, 17, 24 and ends at 63.
  const int32_t firstTen[10] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(gZigZagScan[i], firstTen[i]);
  EXPECT_EQ(gZigZagScan[63], 63);
  std::array<int32_t, 64> sorted;
  std::copy(gZigZagScan, gZigZagScan + 64, sorted.begin());
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(sorted[i], i);

  // Entry 0 holds the same value as entry 1, since zero has no reciprocal. The others are 65536 /
  // i rounded down: 65536 / 63 = 1040.25 gives 1040.
  EXPECT_EQ(gDcReciprocals[0], 65536);
  EXPECT_EQ(gDcReciprocals[1], 65536);
  EXPECT_EQ(gDcReciprocals[2], 32768);
  EXPECT_EQ(gDcReciprocals[63], 1040);

  // The reciprocal is 65536 over the full step, rounded down: 65536 / 192 = 341.3 gives 341. The
  // step 128 x 330 = 42240 is stored as 42240 - 65536 = -23296, but its reciprocal still comes
  // from the unwrapped value: 65536 / 42240 = 1.55 gives 1.
  const struct {
    int kind, q, k;
    int16_t step, reciprocal;
  } cases[] = {
      {QUANT_KIND_LUMA_INTRA, 0, 0, 32, 2048},  // 4 x gQuantMatrixIntra
      {QUANT_KIND_LUMA_INTRA, 0, 63, 192, 341},
      {QUANT_KIND_LUMA_INTRA, 1, 0, 128, 512},     // 8 x gQuantMatrixA
      {QUANT_KIND_LUMA_INTRA, 15, 63, -23296, 1},  // 128 x 330 keeps its low 16 bits
      {QUANT_KIND_CHROMA_INTRA, 0, 63, 1320, 49},  // chroma intra uses gQuantMatrixA at code 0 too
      {QUANT_KIND_CHROMA_INTRA, 15, 63, -23296, 1},
      {QUANT_KIND_INTER, 0, 1, 32, 2048},  // inter code 0: gQuantMatrixIntra
      {QUANT_KIND_INTER, 7, 0, 256, 256},  // inter codes 1..13: flat
      {QUANT_KIND_INTER, 7, 9, 512, 128},
      {QUANT_KIND_INTER, 14, 63, 21120, 3},  // inter code 14: gQuantMatrixA
      {QUANT_KIND_INTER, 15, 5, 2048, 32},   // inter code 15: flat again
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gQuantSteps[c.kind][c.q][c.k], c.step) << c.kind << "/" << c.q << "/" << c.k;
    EXPECT_EQ(gQuantReciprocals[c.kind][c.q][c.k], c.reciprocal) << c.kind << "/" << c.q << "/" << c.k;
  }
}

// Coefficient 4 with step 40: v = (8 x 4 x 1638 + 32767) / 65536 = 1, r = (40 + 3) / 8 = 5, and
// the error of 1 is within 4 / 2, so the level stays. For step -23296, 2040 already gives v = 0;
// -32768 gives v = 4, but r = -11648 is much further away than half the magnitude.
TEST_F(QuantTest, QuantizeBlockKeepsALevelOnlyNearItsReconstruction) {
  std::array<int16_t, 64> steps, reciprocals;
  const struct {
    int16_t step, reciprocal, coefficient, level;
  } cases[] = {
      {384, 170, 29, 0},                              // v = 1, r = 48: |29 - 48| = 19 > 14, dropped
      {384, 170, 34, 1},                              // |34 - 48| = 14 <= 17, kept
      {384, 170, -34, static_cast<int16_t>(0x8001)},  // sign in bit 15
      {40, 1638, 3, 0},                               // r = 5, error 2 > 1
      {40, 1638, 4, 1},
      {40, 1638, -4, static_cast<int16_t>(0x8001)},
      {40, 1638, 1000, 200},
      {40, 1638, -1000, static_cast<int16_t>(0x80C8)},
      {-23296, 1, 2040, 0},  // the position whose step does not fit never gets a level
      {-23296, 1, -32768, 0},
  };
  for (const auto& c : cases) {
    steps.fill(c.step);
    reciprocals.fill(c.reciprocal);
    Block coefficients{};
    // With step 384 a coefficient of 500 would quantise to 10, so this DC shows that the kernel
    // neither writes entry 0 nor counts it in its result.
    coefficients[0] = 500;
    coefficients[37] = c.coefficient;
    Block levels;
    // The filler shows that the kernel writes every AC entry, the zeros included.
    levels.fill(77);
    const int result =
        gCodecKernels.QuantizeBlock(coefficients.data(), levels.data(), steps.data(), reciprocals.data());
    EXPECT_EQ(levels[0], 77) << "the DC is left to the caller";
    for (int k = 1; k < 64; ++k) EXPECT_EQ(levels[k], k == 37 ? c.level : 0);
    EXPECT_EQ(result, c.level != 0 ? 1 : 0) << c.coefficient;
  }
}

// Every step row of every kind, on random coefficients, against the rule written out with exact
// division: level floor((8m * reciprocal + 32767) / 65536), kept when floor(m / 2) >= |m - r|.
TEST_F(QuantTest, QuantizeBlockFollowsItsRuleOnEveryRow) {
  std::mt19937 rng(17);
  for (int kind = 0; kind < 3; ++kind)
    for (int q = 0; q < 16; ++q)
      for (int n = 0; n < 20; ++n) {
        Block coefficients;
        const int spread = n % 2 ? 2040 : 200;
        for (auto& c : coefficients)
          c = static_cast<int16_t>(static_cast<int>(rng() % (2 * spread + 1)) - spread);
        Block levels;
        const int result = gCodecKernels.QuantizeBlock(coefficients.data(), levels.data(),
                                                       gQuantSteps[kind][q], gQuantReciprocals[kind][q]);
        int any = 0;
        for (int k = 1; k < 64; ++k) {
          const int64_t m = std::abs(coefficients[k]);
          const int64_t v = (8 * m * gQuantReciprocals[kind][q][k] + 32767) / 65536;
          int expected = 0;
          if (v != 0) {
            const int64_t step = gQuantSteps[kind][q][k];
            // Both branches divide by 8 rounding down. C++ division rounds towards zero, so a
            // negative numerator is negated, raised by 7 and negated back: step -23296 with v = 1
            // has the numerator -23293, and -((23296 - 3 + 7) / 8) = -2912, the floor of -2911.6.
            const int64_t r = step >= 0 ? (step * v + 3) / 8 : -((-step * v - 3 + 7) / 8);
            if (m / 2 >= std::abs(m - r)) expected = static_cast<int>(v) | (coefficients[k] < 0 ? 0x8000 : 0);
          }
          any |= expected != 0;
          // The unsigned cast makes a level of -1, stored as 0x8001, comparable with the positive
          // int 0x8001 in expected.
          ASSERT_EQ(static_cast<uint16_t>(levels[k]), expected) << kind << "/" << q << " k " << k;
        }
        ASSERT_EQ(result, any);
      }
}

// Entry 0 of weights 0, 1 and 2 receives the luma intra, chroma and inter quantiser. In these
// cases luma and inter have a floor of 8 from Q 5 on and a ceiling of 46, while chroma follows the
// frame type alone: 8 for I, 16 for P and R.
TEST_F(QuantTest, SetupDcQuantisersFollowsQAndFrameType) {
  const struct {
    int q, frameType;
    int16_t luma, chroma, inter;
  } cases[] = {
      {2, kFrameTypeI, 1, 8, 2},                                  // no floor of 8 while Q <= 4
      {4, kFrameTypeP, 2, 16, 3},    {5, kFrameTypeP, 8, 16, 8},  // floors of 8 above 4
      {70, kFrameTypeR, 24, 16, 46},                              // 52 limited to 46
      {300, kFrameTypeI, 46, 8, 46},
  };
  for (const auto& c : cases) {
    context_.Q = c.q;
    context_.frameType = c.frameType;
    SetupDcQuantisers(&context_);
    EXPECT_EQ(weights0_[0], c.luma) << "Q " << c.q;
    EXPECT_EQ(weights1_[0], c.chroma) << "Q " << c.q;
    EXPECT_EQ(weights2_[0], c.inter) << "Q " << c.q;
  }
}

// Inter DCs divide towards zero: -5 / 2 gives -2. Luma intra rounds to the nearest level: 25 / 10
// = 2.5 goes to 2, -26 / 10 = -2.6 to -3. Intra chroma first takes gDcProbe off, then divides by
// 8: an excess of 12 gives 1, of 16 gives 2. A DC level is a plain signed number, unlike the AC
// levels with their sign bit.
TEST_F(QuantTest, QuantizeCodedBlockQuantisesTheDcByKind) {
  weights0_[0] = 10;
  weights1_[0] = 8;
  weights2_[0] = 2;
  const int32_t probe = gDcProbe.load();
  const struct {
    int plane, intra, dc;
    int16_t level;
  } cases[] = {
      {0, 0, 3, 1},          {0, 0, 5, 2},
      {0, 0, -5, -2},        {0, 0, 1, 0},  // inter, t = 2
      {1, 0, -1, 0},         {0, 1, 1, 0},
      {0, 1, 25, 2},         {0, 1, -26, -3},  // luma intra, t = 10
      {1, 1, probe, 0},      {2, 1, probe + 12, 1},
      {2, 1, probe + 16, 2}, {2, 1, probe - 16, -2},  // chroma, t = 8
  };
  for (const auto& c : cases) {
    Block coefficients{};
    coefficients[0] = static_cast<int16_t>(c.dc);
    Block levels;
    levels.fill(9);
    const BLOCK_RECORD record = Record(c.plane, 5, c.intra);
    const int result = QuantizeCodedBlock(&context_, &record, coefficients.data(), levels.data());
    EXPECT_EQ(levels[0], c.level) << "plane " << c.plane << " intra " << c.intra << " dc " << c.dc;
    // The AC coefficients are all zero, so the result rests on the DC level alone. Only whether it
    // is zero is checked, not its value.
    EXPECT_EQ(result != 0, c.level != 0);
    for (int k = 1; k < 64; ++k) EXPECT_EQ(levels[k], 0);
  }
}

// Code 16 lies past the step rows 0 to 15 that the other tests walk. The block is emptied, DC
// included, although 900 with a DC quantiser of 2 would give 450.
TEST_F(QuantTest, QuantizeCodedBlockWithCode16ClearsEverything) {
  weights2_[0] = 2;
  Block coefficients;
  coefficients.fill(900);
  Block levels;
  levels.fill(9);
  const BLOCK_RECORD record = Record(0, 16, 0);
  EXPECT_EQ(QuantizeCodedBlock(&context_, &record, coefficients.data(), levels.data()), 0);
  EXPECT_EQ(levels, Block{});
}

// v = (8 x 300 x 128 + 32767) / 65536 = 5 and r = (5 x 512 + 3) / 8 = 320, an error of 20 against
// the allowed 150. The DC is zero, so the non-zero result comes from the AC level.
TEST_F(QuantTest, QuantizeCodedBlockReportsAcLevels) {
  weights2_[0] = 2;
  Block coefficients{};
  coefficients[1] = 300;  // inter code 7: flat step 512 at position 1, so about 4.7 steps
  Block levels{};
  const BLOCK_RECORD record = Record(0, 7, 0);
  EXPECT_NE(QuantizeCodedBlock(&context_, &record, coefficients.data(), levels.data()), 0);
  EXPECT_EQ(levels[0], 0);
  EXPECT_EQ(levels[1], 5);
}

// Encoder levels stand in raster order with a sign bit, decoder levels in scan order as signed
// numbers; both must rebuild the same raster block. The DC is a signed number in both, hence -7
// twice.
TEST_F(QuantTest, DequantisationRebuildsTheScanPrefix) {
  weights0_[0] = 10;
  weights1_[0] = 8;
  weights2_[0] = 4;
  // Levels at scan positions 0..4: raster 0, 1, 8, 16, 9.
  Block encoderForm{};
  encoderForm[0] = -7;
  encoderForm[1] = 3;
  encoderForm[8] = static_cast<int16_t>(0x8002);
  encoderForm[16] = 1;
  encoderForm[9] = 5;
  Block decoderForm{};
  decoderForm[0] = -7;
  decoderForm[1] = 3;
  decoderForm[2] = -2;
  decoderForm[3] = 1;
  decoderForm[4] = 5;
  // The count is the length of the scan prefix to rebuild. The DC is rebuilt even at count 0, so 0
  // and 1 give the same block. A count of 65 is out of range and clears everything, DC included.
  for (int count : {0, 1, 3, 5, 64, 65}) {
    for (int intra : {0, 1})
      for (int plane : {0, 1}) {
        Block fromEncoder, fromDecoder;
        fromEncoder.fill(55);
        fromDecoder.fill(55);
        DequantIntraBlock(&context_, count, encoderForm.data(), fromEncoder.data(), 3, plane, intra);
        DequantDecodedBlock(&context_, count, decoderForm.data(), fromDecoder.data(), 3, plane, intra);
        EXPECT_EQ(fromEncoder, fromDecoder) << "count " << count;
        if (count > 64) {
          EXPECT_EQ(fromEncoder, Block{});
          continue;
        }
        const int kind =
            intra == 0 ? QUANT_KIND_INTER : (plane == 0 ? QUANT_KIND_LUMA_INTRA : QUANT_KIND_CHROMA_INTRA);
        const int16_t* steps = gQuantSteps[kind][3];
        const int dcStep = intra == 0 ? 4 : (plane == 0 ? 10 : 8);
        // Only intra chroma gets gDcProbe added back: -7 x 8 = -56 plus the probe, against -28 for
        // inter and -70 for luma intra.
        EXPECT_EQ(fromEncoder[0], -7 * dcStep + (intra != 0 && plane != 0 ? gDcProbe.load() : 0));
        Block expected{};
        const int raster[5] = {0, 1, 8, 16, 9};
        const int magnitude[5] = {0, 3, 2, 1, 5};
        const int sign[5] = {1, 1, -1, 1, 1};
        // The magnitude is scaled and rounded first and the sign put on afterwards, so -2 rebuilds
        // as the exact negative of 2. Past the fifth level the input is zero, hence the limit of
        // 5.
        for (int i = 1; i < std::min(count, 5); ++i)
          expected[raster[i]] = static_cast<int16_t>(sign[i] * ((steps[raster[i]] * magnitude[i] + 3) >> 3));
        for (int k = 1; k < 64; ++k)
          EXPECT_EQ(fromEncoder[k], expected[k]) << "count " << count << " k " << k;
      }
  }
}

// Any encoder-form block (every 16-bit value, the sign bit over a zero magnitude included) rebuilds as
// its decoder form does, at every count, code and kind: the step rows whose step does not fit in 16
// bits (code 15) among them.
TEST_F(QuantTest, EncoderFormDequantisesAsTheDecoderFormAtEveryCount) {
  weights0_[0] = 10;
  weights1_[0] = 8;
  weights2_[0] = 4;
  std::mt19937 rng(5);
  for (int round = 0; round < 40; ++round) {
    Block encoderForm, decoderForm{};
    for (int p = 0; p < 64; ++p) {
      // Mostly small levels, some of any size; every fifth a zero with or without the sign bit.
      const uint32_t r = rng();
      int magnitude = r % 5 == 0 ? 0 : (r >> 8) % 4 == 0 ? static_cast<int>((r >> 10) & 0x7FFF) : static_cast<int>((r >> 10) % 40);
      if (round == 0) magnitude = 0x7FFF;  // the largest magnitude everywhere
      const bool negative = ((r >> 3) & 1) != 0;
      encoderForm[p] = static_cast<int16_t>(magnitude | (negative ? 0x8000 : 0));
    }
    for (int i = 0; i < 64; ++i) {
      const int16_t e = encoderForm[gZigZagScan[i]];
      decoderForm[i] = static_cast<int16_t>((e & 0x8000) != 0 ? -(e & 0x7FFF) : (e & 0x7FFF));
    }
    // The loop above read the DC as sign and magnitude, but it is a signed number: 0x8005 is
    // -32763 here, not -5. It is therefore copied unchanged.
    decoderForm[0] = encoderForm[0];
    for (int count = -1; count <= 65; ++count) {
      // Adding 64 keeps the sum positive at count -1, so q cannot come out negative. Over the 40
      // rounds each count meets all 16 codes.
      const int q = (round + count + 64) % 16;
      for (int intra : {0, 1})
        for (int plane : {0, 1}) {
          Block fromEncoder, fromDecoder;
          fromEncoder.fill(55);
          fromDecoder.fill(55);
          DequantIntraBlock(&context_, count, encoderForm.data(), fromEncoder.data(), q, plane, intra);
          DequantDecodedBlock(&context_, count, decoderForm.data(), fromDecoder.data(), q, plane, intra);
          ASSERT_EQ(fromEncoder, fromDecoder) << "round " << round << " count " << count << " q " << q;
        }
    }
  }
}

// Levels no encoder writes (a damaged stream can carry them) dequantise without overflow, the position
// whose step does not fit included.
TEST_F(QuantTest, ExtremeLevelsDequantiseWithoutOverflow) {
  weights0_[0] = 46;
  weights1_[0] = 16;
  weights2_[0] = 46;
  Block decoderForm, encoderForm;
  for (int i = 0; i < 64; ++i) {
    decoderForm[i] = static_cast<int16_t>(i % 2 ? 32767 : -32768);
    encoderForm[i] = static_cast<int16_t>(i % 2 ? 0x7FFF : 0xFFFF);
  }
  // No output is compared. The test exercises the arithmetic itself, and signed overflow shows up
  // in a build that traps it, such as one with the undefined behaviour sanitizer.
  for (int q : {0, 14, 15})
    for (int intra : {0, 1})
      for (int plane : {0, 2}) {
        Block out;
        DequantDecodedBlock(&context_, 64, decoderForm.data(), out.data(), q, plane, intra);
        DequantIntraBlock(&context_, 64, encoderForm.data(), out.data(), q, plane, intra);
      }
}

// 2000 x 46 = 92000 does not fit in 16 bits and wraps to 26464; it is not clamped to 32767.
TEST_F(QuantTest, DcProductKeepsItsLow16Bits) {
  weights2_[0] = 46;
  Block levels{};
  levels[0] = 2000;
  Block out;
  DequantIntraBlock(&context_, 1, levels.data(), out.data(), 0, 0, 0);
  EXPECT_EQ(out[0], static_cast<int16_t>(92000 - 65536));
}

// Taking the probe off leaves 0, so the block counts as empty, yet adding it back on dequantising
// restores the DC exactly.
TEST_F(QuantTest, MidGreyChromaDcRoundTripsToTheProbe) {
  weights1_[0] = 8;
  Block coefficients{};
  coefficients[0] = static_cast<int16_t>(gDcProbe.load());
  Block levels{};
  const BLOCK_RECORD record = Record(1, 4, 1);
  EXPECT_EQ(QuantizeCodedBlock(&context_, &record, coefficients.data(), levels.data()), 0);
  Block back;
  DequantIntraBlock(&context_, 1, levels.data(), back.data(), 4, 1, 1);
  EXPECT_EQ(back[0], gDcProbe.load());
}

// The bound follows from the keep rule of QuantizeBlock, so reciprocals and steps that do not
// belong together would show up here. The DC has its own rule and is left out.
TEST_F(QuantTest, QuantiseThenDequantiseStaysNearTheCoefficients) {
  std::mt19937 rng(21);
  weights2_[0] = 8;
  for (int q = 0; q < 16; ++q) {
    Block coefficients{};
    for (int k = 0; k < 64; ++k)
      coefficients[k] = static_cast<int16_t>(static_cast<int>(rng() % 4081) - 2040);
    Block levels{};
    const BLOCK_RECORD record = Record(0, q, 0);
    QuantizeCodedBlock(&context_, &record, coefficients.data(), levels.data());
    Block back;
    DequantIntraBlock(&context_, 64, levels.data(), back.data(), q, 0, 0);
    for (int k = 1; k < 64; ++k) {
      // A dropped level rebuilds as 0, an error of the whole magnitude, so the bound holds for
      // kept levels only.
      if (levels[k] == 0) continue;
      // A kept level reconstructs within half the coefficient's magnitude and with its sign.
      EXPECT_LE(std::abs(back[k] - coefficients[k]), std::abs(coefficients[k]) / 2)
          << "q " << q << " k " << k;
      EXPECT_EQ(back[k] < 0, coefficients[k] < 0);
    }
  }
}

// The result is one past the last non-zero entry, so 0 means that there is none and entry 40 gives
// 41. An entry with only the sign bit set counts too.
TEST_F(QuantTest, LastNonZeroIndexAndCoefficientMask) {
  EXPECT_EQ(LastNonZeroIndex(&context_), 0);
  classes_[0] = 1;
  EXPECT_EQ(LastNonZeroIndex(&context_), 1);
  classes_[40] = static_cast<int16_t>(0x8000);
  EXPECT_EQ(LastNonZeroIndex(&context_), 41);
  classes_[63] = 2;
  EXPECT_EQ(LastNonZeroIndex(&context_), 64);

  Block mask{}, levels{};
  levels[3] = 5;
  levels[9] = static_cast<int16_t>(0x8000);
  // The mask gathers bits over calls: 5 | 2 = 7 in entry 3, and repeating a call changes nothing.
  gCodecKernels.OrCoefficientMask64(levels.data(), mask.data());
  EXPECT_EQ(mask, levels);
  Block more{};
  more[3] = 2;
  gCodecKernels.OrCoefficientMask64(more.data(), mask.data());
  gCodecKernels.OrCoefficientMask64(more.data(), mask.data());
  EXPECT_EQ(mask[3], 7);
  EXPECT_EQ(mask[9], static_cast<int16_t>(0x8000));
}

}  // namespace
