// Block symbol readers against the writers of the coefficient and DC coding, and their limits on
// prefixes no valid stream holds.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "codec/common/arith_coder.h"
#include "codec/common/coeff_coding.h"
#include "codec/common/quant.h"
#include "codec/decoder/decoder.h"

namespace {

// Codes symbols into a buffer it owns. All 1 << 20 bytes are allotted before the writer gets the
// pointer and are not resized later, and the object must outlive the reader that Finish sets up
// over the same bytes.
struct CodedStream {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 20);
  CODEC_STREAM stream{};
  ARITH_CODER coder{};
  CodedStream() {
    CodecStreamInit(&stream, bytes.data(), static_cast<int32_t>(bytes.size()));
    ArithEncoderInit(&coder, &stream);
  }
  // Ends the stream and starts a decoder on it.
  void Finish(ARITH_CODER* decoder, CODEC_STREAM* reader) {
    // The flush comes first because it writes out what the coder still holds. Only then is bytePos
    // the full coded length, which becomes the reader's limit.
    ArithEncoderFlush(&coder);
    CodecStreamInitReader(reader, bytes.data(), stream.bytePos);
    ArithDecoderInit(decoder, reader);
  }
};

}  // namespace

TEST(DecoderSymbols, CoefficientsReadBackWhatTheWriterCoded) {
  BuildQuantTables();  // the scan order
  std::mt19937 rng(7);
  for (int32_t N : {1, 2, 3, 10, 36, 37, 50, 64}) {
    // Classes in scan order: position 0 unused, N - 1 never 0.
    int16_t classes[64] = {};
    for (int32_t i = 1; i < N; ++i) classes[i] = static_cast<int16_t>(i == N - 1 ? -1 : static_cast<int>(rng() % 3) - 1);
    std::vector<std::vector<int16_t>> blocks;
    std::vector<int32_t> bases;
    CodedStream coded;
    std::vector<uint16_t> symbols(4096);
    for (int32_t b = 0; b < 60; ++b) {
      std::vector<int16_t> levels(64, 0);  // raster order, AC as sign bit and magnitude
      const int32_t density = static_cast<int32_t>(rng() % 4);
      for (int32_t i = 1; i < N; ++i) {
        // Positions of class 0 stay zero. The others are kept with a chance of (density + 1) / 4:
        // density 0 keeps about a quarter, density 3 keeps them all.
        if (classes[i] == 0 || rng() % 4 > static_cast<uint32_t>(density)) continue;
        // Class 1 gets only magnitude 1. Class -1 gets up to 40, and in every fifth block up to
        // 32767, the largest that fits beside the sign bit.
        int32_t magnitude = classes[i] == 1 ? 1 : 1 + static_cast<int32_t>(rng() % (b % 5 == 0 ? 32767 : 40));
        levels[gZigZagScan[i]] = static_cast<int16_t>(magnitude | (rng() % 2 ? 0x8000 : 0));
      }
      const int32_t base = static_cast<int32_t>(rng() % 1200);
      uint16_t* end = symbols.data();
      SymboliseBlockCoefficients(base, N, levels.data(), &end, classes);
      ArithEncodeSymbols(&coded.coder, symbols.data(), static_cast<int32_t>(end - symbols.data()));
      blocks.push_back(levels);
      bases.push_back(base);
    }
    ARITH_CODER decoder;
    CODEC_STREAM reader;
    coded.Finish(&decoder, &reader);
    // The blocks follow one another in a single coded stream, so they must be read in the order
    // written, each with the base it was coded with.
    for (size_t b = 0; b < blocks.size(); ++b) {
      int16_t coefficients[64] = {};
      int32_t failed = 0;
      const int32_t n = DecodeBlockCoefficients(bases[b], N, coefficients, &decoder, classes, &failed);
      ASSERT_EQ(failed, 0);
      int32_t last = 0;
      for (int32_t i = 1; i < N; ++i) {
        // The writer takes raster order with a sign bit, while the reader returns scan order with
        // plain signed values: 0x8005 must come back as -5.
        const int16_t l = blocks[b][gZigZagScan[i]];
        const int32_t expected = (l & 0x8000) ? -(l & 0x7FFF) : l;
        ASSERT_EQ(coefficients[i], expected) << "N " << N << " block " << b << " position " << i;
        if (expected != 0) last = i;
      }
      // The count includes position 0, so it must exceed the last nonzero position: last = 4 needs
      // n of at least 5, and an all-zero block at least 1.
      EXPECT_GT(n, last);
      EXPECT_LE(n, N < 2 ? 1 : N);
    }
  }
}

TEST(DecoderSymbols, DcReadsBackWhatTheWriterCoded) {
  std::mt19937 rng(11);
  std::vector<std::array<int32_t, 3>> values = {{0, 0, 0}, {0, 0, 1}, {10, -40, 0}, {-2047, 2047, 1}, {65535, 0, 0},
                                                 {-65535, -4, 1}};
  for (int i = 0; i < 500; ++i) {
    const int32_t dc = static_cast<int32_t>(rng() % 4001) - 2000;
    // Predictions are multiples of 4 from -2000 to 2000, drawn independently of the DC, so the two
    // can lie up to 4000 apart.
    const int32_t prediction = 4 * (static_cast<int32_t>(rng() % 1001) - 500);
    values.push_back({dc, prediction, static_cast<int32_t>(rng() % 2)});
  }
  CodedStream coded;
  for (const auto& v : values) EncodeDcValue(v[0], v[1], &coded.coder, v[2]);
  ARITH_CODER decoder;
  CODEC_STREAM reader;
  coded.Finish(&decoder, &reader);
  for (const auto& v : values) {
    int32_t failed = 0;
    EXPECT_EQ(DecodeBlockDc(v[1], &decoder, v[2], &failed), v[0]);
    EXPECT_EQ(failed, 0);
  }
}

TEST(DecoderSymbols, ExpGolombPrefixLimit) {
  for (int32_t zeros : {16, 17}) {
    CodedStream coded;
    EncodeBit(&coded.coder, 0, 32);
    for (int32_t k = 1; k < zeros; ++k) EncodeBit(&coded.coder, 0, 32 + k);
    EncodeBit(&coded.coder, 1, 32 + zeros);
    // The suffix has as many bits as the prefix had zeros, and all ones give the largest value for
    // that prefix. With 17 zeros the reader must report failure instead.
    for (int32_t j = 0; j < zeros; ++j) EncodeBit(&coded.coder, 1, 512 + j);
    ARITH_CODER decoder;
    CODEC_STREAM reader;
    coded.Finish(&decoder, &reader);
    int32_t failed = 0;
    const int32_t m = DecodeExpGolomb(&decoder, 32, &failed);
    if (zeros == 16) {
      EXPECT_EQ(failed, 0);
      EXPECT_EQ(m, (1 << 17) - 2);  // 2^16 + (2^16 - 1) - 1
    } else {
      EXPECT_EQ(failed, 1);
    }
  }
}

TEST(DecoderSymbols, MagnitudePrefixLimit) {
  int16_t classes[64];
  for (auto& c : classes) c = -1;
  for (int32_t zeros : {14, 15}) {
    CodedStream coded;
    const int32_t a = 5;
    EncodeBit(&coded.coder, 0, a + 128 + 1);  // not the end of the block
    EncodeBit(&coded.coder, 1, 2 * 1 + 1);    // the run ends at position 1
    // Each round codes a 0 to go on and then a magnitude bit of 1, so the magnitude grows 1, 3, 7
    // and reaches 2^15 - 1 = 32767 after 14 rounds. A fifteenth would make 65535, which int16_t
    // cannot hold.
    for (int32_t k = 0; k < zeros; ++k) {
      EncodeBit(&coded.coder, 0, 8 + 256 + k);
      EncodeBit(&coded.coder, 1, 1000 + k);
    }
    EncodeBit(&coded.coder, 1, 8 + 256 + zeros);
    EncodeBit(&coded.coder, 1, 1023);           // negative
    EncodeBit(&coded.coder, 1, a + 128 + 2);    // end of block
    ARITH_CODER decoder;
    CODEC_STREAM reader;
    coded.Finish(&decoder, &reader);
    int16_t coefficients[64] = {};
    int32_t failed = 0;
    const int32_t n = DecodeBlockCoefficients(a, 64, coefficients, &decoder, classes, &failed);
    if (zeros == 14) {
      EXPECT_EQ(n, 2);
      EXPECT_EQ(failed, 0);
      EXPECT_EQ(coefficients[1], -32767);
    } else {
      EXPECT_EQ(failed, 1);
    }
  }
}

TEST(DecoderSymbols, StreamOfZerosEndsInBoundedReads) {
  // Missing bytes read as zeros: whatever the decisions, every reader returns and the reader's
  // position stays bounded.
  std::vector<uint8_t> nothing(4, 0);
  CODEC_STREAM reader;
  // The length given is 0 although the vector holds four bytes, so the reader is past its end from
  // the first read.
  CodecStreamInitReader(&reader, nothing.data(), 0);
  ARITH_CODER decoder;
  ArithDecoderInit(&decoder, &reader);
  int16_t classes[64];
  for (auto& c : classes) c = -1;
  for (int i = 0; i < 1000; ++i) {
    int32_t failed = 0;
    DecodeBlockDc(0, &decoder, i & 1, &failed);
    int16_t coefficients[64] = {};
    EXPECT_LE(DecodeBlockCoefficients(i, 64, coefficients, &decoder, classes, &failed), 64);
  }
  EXPECT_EQ(reader.overflow, 1);
}

TEST(DecoderSymbols, SingleDecisionCases) {
  // N = 1 reads nothing.
  CODEC_STREAM reader;
  CodecStreamInitReader(&reader, nullptr, 0);
  ARITH_CODER decoder;
  ArithDecoderInit(&decoder, &reader);
  int16_t classes[64] = {};
  int16_t coefficients[64] = {};
  int32_t failed = 0;
  // Taken after ArithDecoderInit, so that the comparison covers only what the coefficient call
  // itself reads.
  const int32_t before = reader.bytePos;
  EXPECT_EQ(DecodeBlockCoefficients(3, 1, coefficients, &decoder, classes, &failed), 1);
  EXPECT_EQ(reader.bytePos, before);
}
