#include "codec/common/arith_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

struct Decision {
  int32_t context;
  int32_t bit;
};

// Runs `code` on a coder over a buffer roomy enough for `count` decisions, flushes it and returns the
// coded bytes; `code` may read the stream's position before the flush.
template <typename Code>
std::vector<uint8_t> CodeInto(size_t count, Code code) {
  std::vector<uint8_t> buf(count * 2 + 64);
  CODEC_STREAM s;
  CodecStreamInit(&s, buf.data(), static_cast<int32_t>(buf.size()));
  ARITH_CODER coder;
  ArithEncoderInit(&coder, &s);
  code(&coder, s);
  ArithEncoderFlush(&coder);
  EXPECT_EQ(s.overflow, 0);
  buf.resize(static_cast<size_t>(s.bytePos));
  return buf;
}

// Codes the decisions into a roomy buffer; returns the coded bytes and the number of doublings D.
std::vector<uint8_t> Encode(const std::vector<Decision>& decisions, int64_t* doublings = nullptr) {
  return CodeInto(decisions.size(), [&](ARITH_CODER* coder, const CODEC_STREAM& s) {
    for (const Decision& d : decisions) EncodeBit(coder, d.bit, d.context);
    // 24 doublings before the first byte, then 8 per byte.
    if (doublings) *doublings = 8 * static_cast<int64_t>(s.bytePos) + 24 + coder->bitCount;
  });
}

// The same decisions coded as one symbol array.
std::vector<uint8_t> EncodeAsSymbols(const std::vector<Decision>& decisions) {
  std::vector<uint16_t> symbols;
  for (const Decision& d : decisions) symbols.push_back(ArithSymbol(d.context, d.bit));
  return CodeInto(decisions.size(), [&](ARITH_CODER* coder, const CODEC_STREAM&) {
    ArithEncodeSymbols(coder, symbols.data(), static_cast<int32_t>(symbols.size()));
  });
}

// The coder's rules as they read: the sub-interval from ArithLpsRange, the count from
// ArithUpdateContext, and the doublings one at a time, a byte out (and the interval cut to what is
// left below the top of its window) whenever eight have passed.
std::vector<uint8_t> EncodeByTheRules(const std::vector<Decision>& decisions) {
  std::vector<uint8_t> out;
  uint16_t contexts[1024] = {};
  int32_t range = 255, bitCount = -24;
  uint32_t low = 0;
  for (const Decision& d : decisions) {
    uint16_t& ctx = contexts[d.context & 1023];
    int32_t mps = 0;
    const int32_t r = ArithLpsRange(ctx, range, &mps);
    if (d.bit == mps) {
      range -= r;
    } else {
      low += static_cast<uint32_t>(range - r);
      range = r;
    }
    ctx = ArithUpdateContext(ctx, d.bit);
    while (range < 128) {
      range <<= 1;
      low <<= 1;
      if (++bitCount == 0) {
        out.push_back(static_cast<uint8_t>(low >> 24));
        low &= 0xFFFFFFu;
        if (static_cast<uint32_t>(range) > 0xFFFFFFu - low) range = static_cast<int32_t>(0xFFFFFFu - low);
        bitCount = -8;
      }
    }
  }
  const uint32_t v = low << -bitCount;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
  return out;
}

}  // namespace

TEST(ArithTables, FollowTheirRulesInDoublePrecision) {
  EXPECT_EQ(ArithLogTable[0], 0);
  EXPECT_EQ(ArithLogTable[1], 0);
  EXPECT_EQ(ArithLogTable[2], 67);
  EXPECT_EQ(ArithLogTable[3], 107);
  EXPECT_EQ(ArithLogTable[4], 135);
  EXPECT_EQ(ArithLogTable[512], 611);
  for (int x = 1; x <= 512; ++x) {
    double v = 98.0 * std::log(static_cast<double>(x));
    ASSERT_EQ(ArithLogTable[x], static_cast<int16_t>(std::floor(v))) << x;
    if (x > 1) {
      double frac = v - std::floor(v);
      EXPECT_TRUE(frac > 0.0007 && frac < 1 - 0.0007) << x;  // the rule is not sensitive to rounding
    }
  }
  for (int y = -68; y <= 476; ++y) {
    double v = std::exp(y / 98.0);
    ASSERT_EQ(ArithExpTable[y + kArithExpOffset], static_cast<uint8_t>(std::floor(v) + 1)) << y;
    if (y > 0) {
      double frac = v - std::floor(v);
      EXPECT_TRUE(frac > 0.0007 && frac < 1 - 0.0007) << y;
    }
  }
  EXPECT_EQ(ArithExpTable[0], 1);
  EXPECT_EQ(ArithExpTable[kArithExpOffset - 1], 1);
  EXPECT_EQ(ArithExpTable[kArithExpOffset], 2);
  EXPECT_EQ(ArithExpTable[476 + kArithExpOffset], 129);
}

TEST(ArithTables, EncoderStepTablesMatchTheLogAndStayInsideTheExponentialTable) {
  // Every range a decision can leave (1..255): doubled into 128..255, with its doublings, low's factor
  // and the logarithm the step keeps beside the range.
  for (int32_t r = 1; r < 256; ++r) {
    const ArithRangeStep& step = kArithEncoderTables.step[r];
    ASSERT_GE(step.doubledRange, 128) << r;
    ASSERT_EQ(step.doubledRange, r << step.doublings) << r;
    ASSERT_EQ(step.factor, 1u << step.doublings) << r;
    ASSERT_EQ(step.rangeLog, ArithLogTable[step.doubledRange] - kArithRangeLogBias) << r;
    ASSERT_EQ(ArithRangeLog(step.doubledRange), step.rangeLog) << r;
  }
  // The step reads the exponential table at the counts' part (with the bias and the offset) plus the
  // range's logarithm (0..68): for every context value that stays inside the table, and gives the
  // sub-interval of ArithLpsRange at every range.
  for (uint32_t ctx = 0; ctx < 65536; ++ctx) {
    const int32_t c0 = static_cast<int32_t>(ctx >> 8), c1 = static_cast<int32_t>(ctx & 255);
    const int32_t cl = c0 < c1 ? c0 : c1;
    const int32_t countsPart = ArithLogTable[cl + 1] - ArithLogTable[c0 + c1 + 2] + kArithExpOffset + kArithRangeLogBias;
    ASSERT_GE(countsPart, 0) << ctx;
    ASSERT_LE(countsPart + 68, static_cast<int32_t>(ArithExpTable.size()) - 1) << ctx;
    if (ctx % 97 != 0) continue;
    for (int32_t range = 128; range < 256; ++range) {
      int32_t mps = 0;
      ASSERT_EQ(ArithExpTable[countsPart + ArithRangeLog(range)], ArithLpsRange(ctx, range, &mps)) << ctx << " " << range;
    }
  }
}

TEST(ArithCoder, FreshContextSplitsRange255As126To129) {
  int32_t mps = -1;
  EXPECT_EQ(ArithLpsRange(0, 255, &mps), 129);
  EXPECT_EQ(mps, 0);  // a tie counts for 0
  int32_t rOnes = ArithLpsRange(0x0001, 200, &mps);
  EXPECT_EQ(mps, 1);
  EXPECT_EQ(ArithLpsRange(0x0100, 200, &mps), rOnes);  // symmetric in the two counts
  EXPECT_EQ(mps, 0);
  ArithLpsRange(0x0102, 200, &mps);
  EXPECT_EQ(mps, 1);
  // Every context value at every range gives a sub-interval inside 1..129.
  for (int32_t range = 128; range <= 255; ++range)
    for (uint32_t ctx = 0; ctx < 65536; ctx += 257) {
      int32_t r = ArithLpsRange(ctx, range, &mps);
      ASSERT_GE(r, 1);
      ASSERT_LE(r, 129);
    }
}

TEST(ArithCoder, CountAt255HalvesBothCountsAndSkipsTheDecision) {
  EXPECT_EQ(ArithUpdateContext((255 << 8) | 40, 0), (127 << 8) | 20);
  EXPECT_EQ(ArithUpdateContext((40 << 8) | 255, 1), (20 << 8) | 127);
  EXPECT_EQ(ArithUpdateContext((255 << 8) | 41, 0), (127 << 8) | 20);
  EXPECT_EQ(ArithUpdateContext((254 << 8) | 3, 0), (255 << 8) | 3);
  EXPECT_EQ(ArithUpdateContext((3 << 8) | 254, 1), (3 << 8) | 255);
  EXPECT_EQ(ArithUpdateContext((255 << 8) | 7, 1), (255 << 8) | 8);  // only the coded count matters
}

TEST(ArithCoder, KnownStreams) {
  EXPECT_EQ(Encode({}), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(Encode({{0, 1}}), (std::vector<uint8_t>{0x7E, 0, 0, 0}));
  EXPECT_EQ(Encode({{0, 0}}), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(Encode({{517, 1}}), (std::vector<uint8_t>{0x7E, 0, 0, 0}));
}

TEST(ArithCoder, RandomSequencesRoundTripWithExactLengths) {
  std::mt19937 rng(12345);
  for (int seq = 0; seq < 400; ++seq) {
    int32_t count = static_cast<int32_t>(rng() % 3000);
    int32_t contextsUsed = 1 + static_cast<int32_t>(rng() % 1024);
    int32_t contextBase = static_cast<int32_t>(rng() % 4096);  // contexts are taken AND 1023
    double p1 = (rng() % 1000) / 1000.0;
    std::vector<Decision> decisions(static_cast<size_t>(count));
    for (Decision& d : decisions) {
      d.context = contextBase + static_cast<int32_t>(rng() % static_cast<uint32_t>(contextsUsed));
      d.bit = (rng() % 1000) < p1 * 1000 ? 1 : 0;
    }
    int64_t D = 0;
    std::vector<uint8_t> coded = Encode(decisions, &D);
    ASSERT_EQ(static_cast<int64_t>(coded.size()), D >= 24 ? D / 8 + 2 : 4) << seq;

    // The buffer is exactly as long as the coded stream: any read past it is caught.
    std::vector<uint8_t> exact(coded);
    CODEC_STREAM s;
    CodecStreamInitReader(&s, exact.data(), static_cast<int32_t>(exact.size()));
    ARITH_CODER dec;
    ArithDecoderInit(&dec, &s);
    for (size_t i = 0; i < decisions.size(); ++i)
      ASSERT_EQ(DecodeBit(&dec, decisions[i].context), decisions[i].bit) << seq << " at " << i;
    EXPECT_EQ(s.overflow, 0) << seq;
    EXPECT_EQ(s.bytePos, 2 + D / 8) << seq;
    EXPECT_LE(s.bytePos, static_cast<int32_t>(coded.size()));
  }
}

TEST(ArithCoder, LowNearTheTopOfItsWindowIsClippedOnBothSides) {
  // Coding the less probable value every time keeps the upper part of the interval, so low + range
  // stays at the top of its 24-bit window: every emitted byte clips range, often below 128.
  std::vector<Decision> decisions;
  uint16_t counts[16] = {};
  for (int i = 0; i < 4000; ++i) {
    int32_t c = i % 16;
    int32_t mps = 0;
    ArithLpsRange(counts[c], 200, &mps);
    decisions.push_back({c, 1 - mps});
    counts[c] = ArithUpdateContext(counts[c], 1 - mps);
  }
  for (int i = 0; i < 2000; ++i) decisions.push_back({i % 7, (i % 5) == 0});
  std::vector<uint8_t> coded = Encode(decisions);
  CODEC_STREAM s;
  CodecStreamInitReader(&s, coded.data(), static_cast<int32_t>(coded.size()));
  ARITH_CODER dec;
  ArithDecoderInit(&dec, &s);
  for (size_t i = 0; i < decisions.size(); ++i) ASSERT_EQ(DecodeBit(&dec, decisions[i].context), decisions[i].bit) << i;
  EXPECT_EQ(s.overflow, 0);
}

TEST(ArithCoder, SymbolArraysCodeLikeSingleDecisions) {
  std::mt19937 rng(7);
  std::vector<Decision> decisions(2000);
  for (Decision& d : decisions) {
    d.context = static_cast<int32_t>(rng() % 1024);
    d.bit = static_cast<int32_t>(rng() % 3 == 0);
  }
  EXPECT_EQ(EncodeAsSymbols(decisions), Encode(decisions));
}

TEST(ArithCoder, EncoderStartsAtTheStreamsPositionAndStopsAtItsCapacity) {
  uint8_t buf[8] = {0xAA, 0xBB, 0, 0, 0, 0, 0, 0x55};
  CODEC_STREAM s;
  CodecStreamInit(&s, buf, 7);
  s.bytePos = 2;
  ARITH_CODER coder;
  ArithEncoderInit(&coder, &s);
  EncodeBit(&coder, 1, 3);
  ArithEncoderFlush(&coder);
  EXPECT_EQ(s.bytePos, 6);
  EXPECT_EQ(buf[1], 0xBB);
  EXPECT_EQ(buf[2], 0x7E);

  CODEC_STREAM small;
  CodecStreamInit(&small, buf, 2);
  ArithEncoderInit(&coder, &small);
  ArithEncoderFlush(&coder);
  EXPECT_EQ(small.overflow, 1);
  EXPECT_EQ(buf[7], 0x55);
}

TEST(ArithCoder, SingleDecisionsAndSymbolArraysCodeByTheRules) {
  // The encoder's step does several doublings at once and a byte between them without a loop; both
  // of its entries must give the bytes of the rules taken one doubling at a time, over skewed and even
  // decisions and over the less probable value every time, which cuts the interval at most bytes.
  std::mt19937 rng(99);
  for (int seq = 0; seq < 60; ++seq) {
    std::vector<Decision> decisions(static_cast<size_t>(500 + rng() % 4000));
    const uint32_t contexts = 1 + rng() % 64, ones = rng() % 1001;
    uint16_t counts[1024] = {};
    const bool lessProbableAlways = seq % 4 == 3;
    for (Decision& d : decisions) {
      d.context = static_cast<int32_t>(rng() % contexts);
      d.bit = rng() % 1000 < ones ? 1 : 0;
      if (lessProbableAlways) {
        int32_t mps = 0;
        ArithLpsRange(counts[d.context], 200, &mps);
        d.bit = 1 - mps;
        counts[d.context] = ArithUpdateContext(counts[d.context], d.bit);
      }
    }
    const std::vector<uint8_t> expected = EncodeByTheRules(decisions);
    EXPECT_EQ(Encode(decisions), expected) << seq;
    EXPECT_EQ(EncodeAsSymbols(decisions), expected) << seq;
  }
}

TEST(ArithCoder, EntriesTakenInTurnOnOneCoderCodeByTheRules) {
  // The single-decision entries hold finished bytes back and write them later, four at once; the
  // symbol-array entry writes every byte as it falls due. One coder handed from entry to entry in
  // pieces of every length (a run's bytes still held when it ends, a symbol array started while bytes
  // are held) must give the bytes of the rules, with the interval cut often and seldom.
  enum Entry { kBit, kRun, kSymbols };
  struct Case {
    const char* name;
    std::vector<Entry> turns;
    bool lessProbableAlways;
  };
  const std::vector<Case> cases = {
      {"runs", {kRun}, false},
      {"runs, cut at most bytes", {kRun}, true},
      {"bits and runs", {kBit, kRun}, false},
      {"runs and symbols", {kRun, kSymbols}, false},
      {"all three", {kBit, kRun, kSymbols}, false},
      {"all three, cut at most bytes", {kSymbols, kRun, kBit}, true},
  };
  std::mt19937 rng(2024);
  for (const Case& c : cases) {
    for (int seq = 0; seq < 12; ++seq) {
      std::vector<Decision> decisions(static_cast<size_t>(200 + rng() % 3000));
      const uint32_t contexts = 1 + rng() % 64, ones = rng() % 1001;
      uint16_t counts[1024] = {};
      for (Decision& d : decisions) {
        d.context = static_cast<int32_t>(rng() % contexts);
        d.bit = rng() % 1000 < ones ? 1 : 0;
        if (c.lessProbableAlways) {
          int32_t mps = 0;
          ArithLpsRange(counts[d.context], 200, &mps);
          d.bit = 1 - mps;
          counts[d.context] = ArithUpdateContext(counts[d.context], d.bit);
        }
      }
      const std::vector<uint8_t> coded = CodeInto(decisions.size(), [&](ARITH_CODER* coder, const CODEC_STREAM&) {
        size_t at = 0;
        for (size_t turn = 0; at < decisions.size(); ++turn) {
          const size_t end = std::min(decisions.size(), at + 1 + rng() % 80);
          switch (c.turns[turn % c.turns.size()]) {
            case kBit:
              for (; at < end; ++at) EncodeBit(coder, decisions[at].bit, decisions[at].context);
              break;
            case kRun: {
              ArithEncodeRun run(coder);
              for (; at < end; ++at) run.Bit(decisions[at].bit, decisions[at].context);
              break;
            }
            case kSymbols: {
              std::vector<uint16_t> symbols;
              for (; at < end; ++at) symbols.push_back(ArithSymbol(decisions[at].context, decisions[at].bit));
              ArithEncodeSymbols(coder, symbols.data(), static_cast<int32_t>(symbols.size()));
              break;
            }
          }
        }
      });
      EXPECT_EQ(coded, EncodeByTheRules(decisions)) << c.name << ", sequence " << seq;
    }
  }
}
