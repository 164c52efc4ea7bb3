#include "codec/common/macroblock_layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec/common/arith_coder.h"
#include "codec/common/codec_context.h"
#include "codec/common/macroblock_info.h"
#include "codec/common/obmc.h"
#include "codec/common/predict_frame.h"
#include "codec/common/sections.h"
#include "tests/support/motion_test_context.h"

namespace {

// A random motion field as the searches leave it after propagation: groups of random levels on
// aligned top-left records, vectors within `range` half pixels of no motion, some two-vector and
// older-picture records.
void RandomMotionField(MotionTestContext& t, uint32_t seed, int32_t range) {
  std::mt19937 rng(seed);
  auto component = [&] { return static_cast<int16_t>(4096 - range + static_cast<int32_t>(rng() % (2 * range + 1))); };
  for (MACROBLOCK_INFO& r : t.info) {
    r = MACROBLOCK_INFO{};
    r.vecX = component();
    r.vecY = component();
    r.vec2X = component();
    r.vec2Y = component();
    r.twoVectors = static_cast<uint8_t>(rng() % 4 == 0);
    r.refSelect = static_cast<uint8_t>(rng() % 4 == 0);
    r.vec16X = component();
    r.vec16Y = component();
    r.vec32X = component();
    r.vec32Y = component();
    r.vec64X = component();
    r.vec64Y = component();
  }
  for (int32_t y = 0; y < t.H; y += 2) {
    for (int32_t x = 0; x < t.W; x += 2) {
      int32_t level = static_cast<int32_t>(rng() % 4);
      while (level > 0 && ((x % (1 << level)) != 0 || (y % (1 << level)) != 0)) --level;
      t.At(x, y).blockLevel = static_cast<uint8_t>(level);
    }
  }
  PropagateLevelVectors(t.ctx.get(), 0);
}

struct Written {
  std::vector<uint8_t> bytes;
  int32_t size = 0;
};

Written Write(MotionTestContext& t) {
  Written w;
  w.bytes.assign(1 << 20, 0);
  CODEC_STREAM out;
  CodecStreamInit(&out, w.bytes.data(), static_cast<int32_t>(w.bytes.size()));
  w.size = WriteMacroblockLayer(t.ctx.get(), &out);
  EXPECT_EQ(t.ArenaInUse(), 0);
  if (w.size < kFrameOverflowBytes) {
    EXPECT_EQ(w.size, out.bytePos);
  }
  return w;
}

void ExpectSameMotion(MotionTestContext& a, MotionTestContext& b) {
  for (int32_t y = 0; y < a.H; ++y) {
    for (int32_t x = 0; x < a.W; ++x) {
      const MACROBLOCK_INFO& p = a.At(x, y);
      const MACROBLOCK_INFO& q = b.At(x, y);
      ASSERT_EQ(q.vecX, p.vecX) << x << "," << y;
      ASSERT_EQ(q.vecY, p.vecY) << x << "," << y;
      ASSERT_EQ(q.vec2X, p.vec2X) << x << "," << y;
      ASSERT_EQ(q.vec2Y, p.vec2Y) << x << "," << y;
      ASSERT_EQ(q.twoVectors, p.twoVectors) << x << "," << y;
      ASSERT_EQ(q.refSelect, p.refSelect) << x << "," << y;
      if (q.blockLevel == 0) {
        ASSERT_EQ(q.covered, 1) << x << "," << y;  // groups mark all but their first record
      }
    }
  }
}

// An encoder on a stream of its own, for checking single decisions.
struct Coder {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(4096, 0);
  CODEC_STREAM stream;
  ARITH_CODER coder;
  Coder() {
    CodecStreamInit(&stream, bytes.data(), static_cast<int32_t>(bytes.size()));
    ArithEncoderInit(&coder, &stream);
  }
  std::vector<uint8_t> Finish() {
    ArithEncoderFlush(&coder);
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + stream.bytePos);
  }
};

}  // namespace

TEST(MacroblockLayer, RandomFieldsRoundTripThroughTheReader) {
  const int32_t sizes[][2] = {{16, 16}, {64, 64}, {80, 48}, {128, 96}, {176, 144}};
  uint32_t seed = 1;
  for (const auto& size : sizes) {
    for (int32_t analysis : {1, 0}) {
      for (int round = 0; round < 3; ++round, ++seed) {
        SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " analysis " << analysis << " seed " << seed);
        MotionTestContext enc(size[0], size[1]);
        enc->analysisEnable = analysis;
        RandomMotionField(enc, seed, round == 0 ? 4 : 24);
        const Written w = Write(enc);
        ASSERT_LT(w.size, kFrameOverflowBytes);

        MotionTestContext dec(size[0], size[1]);
        dec->analysisEnable = analysis;
        // Without the field switch a two-vector group carries no vector: the reader keeps the
        // record's vectors from before, which a decoder shares with the encoder.
        for (size_t i = 0; i < dec.info.size(); ++i) {
          dec.info[i].vecX = enc.info[i].vecX;
          dec.info[i].vecY = enc.info[i].vecY;
          dec.info[i].vec2X = enc.info[i].vec2X;
          dec.info[i].vec2Y = enc.info[i].vec2Y;
          if (analysis == 1) dec.info[i].vecX = dec.info[i].vec2Y = 1;  // must be overwritten
          dec.info[i].codeFlagA = dec.info[i].codeFlagB = 1;
        }
        EXPECT_EQ(DecodeMacroblockLayer(dec.ctx.get(), w.bytes.data(), w.size), w.size);
        EXPECT_EQ(dec.ArenaInUse(), 0);
        ExpectSameMotion(enc, dec);
        for (const MACROBLOCK_INFO& r : dec.info) ASSERT_EQ(r.codeFlagA | r.codeFlagB, 0);
      }
    }
  }
}

TEST(MacroblockLayer, UniformMotionIsSentAsWholeGroups) {
  MotionTestContext enc(128, 128);
  for (MACROBLOCK_INFO& r : enc.info) {
    r.vecX = r.vec2X = 4110;
    r.vecY = r.vec2Y = 4090;
  }
  const Written w = Write(enc);
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      const bool groupTop = x % 8 == 0 && y % 8 == 0;
      if (groupTop) {
        EXPECT_EQ(enc.At(x, y).blockLevel, 3);
        EXPECT_EQ(enc.At(x, y).vec64X, 4110);
      }
    }
  }
  EXPECT_LT(w.size, 5 * 2 + 5 * 8);  // four groups: a few bytes per section
  MotionTestContext dec(128, 128);
  EXPECT_EQ(DecodeMacroblockLayer(dec.ctx.get(), w.bytes.data(), w.size), w.size);
  ExpectSameMotion(enc, dec);
  EXPECT_EQ(dec.At(8, 8).blockLevel, 3);
  EXPECT_EQ(dec.At(9, 8).blockLevel, 0);
}

TEST(MacroblockLayer, MergeCountsOnlyBlocksInsideThePicture) {
  // 80x48, 10 x 6 blocks of equal motion. 8x8 groups: (0, 0) has 8 x 6 = 48 blocks inside (more than
  // 32), (8, 0) only 12. 4x4 groups: (4, 0) has 16; (8, 0), (0, 4) and (4, 4) have 8 (not more than 8).
  MotionTestContext t(80, 48);
  MergeMotionBlocks(t.ctx.get());
  EXPECT_EQ(t.At(0, 0).blockLevel, 3);
  EXPECT_EQ(t.At(4, 0).blockLevel, 2);
  EXPECT_EQ(t.At(8, 0).blockLevel, 1);
  EXPECT_EQ(t.At(0, 4).blockLevel, 1);
  EXPECT_EQ(t.At(4, 4).blockLevel, 1);
  EXPECT_EQ(t.At(8, 4).blockLevel, 1);
  EXPECT_EQ(t.At(1, 0).blockLevel, 0);
  EXPECT_EQ(t.At(4, 0).vec32X, 4096);
  // One differing block breaks every group that holds it.
  MotionTestContext u(80, 48);
  u.At(5, 1).vecY = 4100;
  MergeMotionBlocks(u.ctx.get());
  EXPECT_EQ(u.At(0, 0).blockLevel, 2);  // its 8x8 group is broken, its 4x4 group is not
  EXPECT_EQ(u.At(4, 0).blockLevel, 0);  // the 2x2 and 4x4 groups holding (5, 1) are broken
  EXPECT_EQ(u.At(4, 2).blockLevel, 1);
}

TEST(MacroblockLayer, VectorPredictionRoundsHalvesAwayFromZero) {
  struct Case {
    int32_t a, b, p;
  };
  for (const Case& k : {Case{4096, 4096, 4096}, Case{4097, 4096, 4097}, Case{4095, 4096, 4095},
                        Case{4097, 4098, 4098}, Case{4095, 4094, 4094}, Case{4100, 4092, 4096},
                        Case{0, 0, 0}, Case{8191, 8191, 8191}}) {
    EXPECT_EQ(PredictVectorComponent(k.a, k.b), k.p) << k.a << " " << k.b;
  }
}

TEST(MacroblockLayer, ZeroVectorIsCodedAbsoluteInContext16) {
  // Train context 16 of the x coder and of a reference coder alike, so that a decision under any other
  // context would code differently.
  for (auto prediction : {std::pair{4200, 4000}, std::pair{4096, 4096}, std::pair{4095, 4097}}) {
    Coder sign, mode, x, y, xRef, yRef, signRef;
    for (Coder* c : {&x, &xRef, &y, &yRef})
      for (int i = 0; i < 10; ++i) EncodeBit(&c->coder, 0, 16);
    EncodeMotionVector(4096, 4096, prediction.first, prediction.second, &sign.coder, &mode.coder, &x.coder, &y.coder);
    EncodeBit(&xRef.coder, 1, 16);
    EncodeBit(&yRef.coder, 1, 16);
    EXPECT_EQ(x.Finish(), xRef.Finish());
    EXPECT_EQ(y.Finish(), yRef.Finish());
    EXPECT_EQ(sign.Finish(), signRef.Finish());  // no sign decisions
    const std::vector<uint8_t> modeBytes = mode.Finish();
    CODEC_STREAM reader;
    CodecStreamInitReader(&reader, modeBytes.data(), static_cast<int32_t>(modeBytes.size()));
    ARITH_CODER d;
    ArithDecoderInit(&d, &reader);
    EXPECT_EQ(DecodeBit(&d, 0), 1);  // absolute
  }
}

TEST(MacroblockLayer, VectorEqualToItsPredictionIsCodedAsNoDifference) {
  // (4100, 4093) predicted exactly, 7 from no motion: mode 0, class 2 (py < 4096), no signs, a single
  // 1 in context 32 of each magnitude coder.
  Coder sign, mode, x, y, xRef, yRef, signRef;
  for (Coder* c : {&x, &xRef, &y, &yRef})
    for (int i = 0; i < 10; ++i) EncodeBit(&c->coder, 0, 32);
  EncodeMotionVector(4100, 4093, 4100, 4093, &sign.coder, &mode.coder, &x.coder, &y.coder);
  EncodeBit(&xRef.coder, 1, 32);
  EncodeBit(&yRef.coder, 1, 32);
  EXPECT_EQ(x.Finish(), xRef.Finish());
  EXPECT_EQ(y.Finish(), yRef.Finish());
  EXPECT_EQ(sign.Finish(), signRef.Finish());
}

TEST(MacroblockLayer, SingleVectorsRoundTrip) {
  struct Case {
    int32_t vx, vy, px, py;
  };
  const Case cases[] = {
      {4096, 4096, 4095, 4097}, {4100, 4093, 4100, 4093}, {4000, 4200, 4010, 4190}, {0, 8191, 4096, 4096},
      {8191, 0, 100, 8000},     {4097, 4095, 4095, 4097}, {4096, 4300, 4096, 4096},
  };
  Coder sign, mode, x, y;
  for (const Case& k : cases) EncodeMotionVector(k.vx, k.vy, k.px, k.py, &sign.coder, &mode.coder, &x.coder, &y.coder);
  std::vector<uint8_t> bytes[4] = {sign.Finish(), mode.Finish(), x.Finish(), y.Finish()};
  CODEC_STREAM readers[4];
  ARITH_CODER d[4];
  for (int i = 0; i < 4; ++i) {
    CodecStreamInitReader(&readers[i], bytes[i].data(), static_cast<int32_t>(bytes[i].size()));
    ArithDecoderInit(&d[i], &readers[i]);
  }
  for (const Case& k : cases) {
    int32_t vx, vy;
    DecodeMotionVector(k.px, k.py, &d[0], &d[1], &d[2], &d[3], &vx, &vy);
    EXPECT_EQ(vx, k.vx);
    EXPECT_EQ(vy, k.vy);
  }
}

TEST(MacroblockLayer, GolombMagnitudesRoundTrip) {
  const int32_t values[] = {0, 1, 2, 3, 6, 7, 8, 100, 4095, 8191, 8192, 100000};
  Coder c;
  for (int32_t m : values) EncodeGolombMagnitude(&c.coder, m, 16);
  const std::vector<uint8_t> bytes = c.Finish();
  CODEC_STREAM reader;
  CodecStreamInitReader(&reader, bytes.data(), static_cast<int32_t>(bytes.size()));
  ARITH_CODER d;
  ArithDecoderInit(&d, &reader);
  for (int32_t m : values) EXPECT_EQ(DecodeGolombMagnitude(&d, 16), m);
}

TEST(MacroblockLayer, EmptyStructureSectionGivesZeroMacroblockVectors) {
  const uint8_t sections[10] = {0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80};
  MotionTestContext dec(48, 32);
  for (MACROBLOCK_INFO& r : dec.info) {
    r.vecX = 1000;
    r.twoVectors = 1;
  }
  EXPECT_EQ(DecodeMacroblockLayer(dec.ctx.get(), sections, 10), 10);
  for (int32_t y = 0; y < dec.H; ++y) {
    for (int32_t x = 0; x < dec.W; ++x) {
      const MACROBLOCK_INFO& r = dec.At(x, y);
      EXPECT_EQ(r.vecX, 4096);
      EXPECT_EQ(r.vec2Y, 4096);
      EXPECT_EQ(r.twoVectors, 0);
      EXPECT_EQ(r.blockLevel, (x % 2 == 0 && y % 2 == 0) ? 1 : 0);
    }
  }
}

TEST(MacroblockLayer, IntraDcMeansAreReadInRefreshFramesWithTheExtendedHeader) {
  // One macroblock: refSelect first (context 8), level 1 (context 196), the luma mean 100 as
  // 128 - 28, the U mean 140 as 128 + 12, the V mean 128 as no difference.
  MotionTestContext t(16, 16);
  Coder c16, c17, c18, c19, c20;
  EncodeBit(&c20.coder, 1, 8);
  EncodeBit(&c20.coder, 0, 196);
  EncodeGolombMagnitude(&c18.coder, 28, 112);
  EncodeBit(&c16.coder, 1, 7);
  EncodeGolombMagnitude(&c19.coder, 12, 112);
  EncodeBit(&c16.coder, 0, 7);
  EncodeGolombMagnitude(&c19.coder, 0, 112);
  std::vector<uint8_t> frame(256, 0);
  CODEC_STREAM out;
  CodecStreamInit(&out, frame.data(), static_cast<int32_t>(frame.size()));
  int32_t total = 0;
  int32_t kind = kSectionMotionSign;
  for (Coder* c : {&c16, &c17, &c18, &c19, &c20}) {
    ArithEncoderFlush(&c->coder);
    total += StoreSection(t.ctx.get(), &c->stream, kind++, 0, &out);
  }
  t->refreshExtended = 1;
  for (MACROBLOCK_INFO& r : t.info) r.vecX = 777;
  EXPECT_EQ(DecodeMacroblockLayer(t.ctx.get(), frame.data(), total), total);
  for (const MACROBLOCK_INFO& r : t.info) {
    EXPECT_EQ(r.refSelect, 1);
    EXPECT_EQ(r.twoVectors, 0);
    EXPECT_EQ(r.vecY, 100);
    EXPECT_EQ(r.vec2X, 140);
    EXPECT_EQ(r.vec2Y, 128);
    EXPECT_EQ(r.vecX, 777);  // not part of an intra DC block
  }
}

TEST(MacroblockLayer, OversizedMotionIsReportedAsAnOverflow) {
  // Unrelated full-range vectors on every 8x8 block need more than the layer's working buffers.
  MotionTestContext t(64, 64);
  std::mt19937 rng(2);
  for (MACROBLOCK_INFO& r : t.info) {
    r.vecX = r.vec2X = static_cast<int16_t>(rng() % 8192);
    r.vecY = r.vec2Y = static_cast<int16_t>(rng() % 8192);
  }
  EXPECT_GE(Write(t).size, kFrameOverflowBytes);
}

TEST(MacroblockLayer, DamagedStreamsDecodeAndPredictInsideThePlanes) {
  // P and R frames whose macroblock layer is damaged: every vector read lands in 0..8191, and the
  // prediction, overlapped compensation included, reads only inside the planes' buffers (the planes
  // end where their guard areas end, so the sanitizers see any stray read).
  std::mt19937 rng(77);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    const int32_t colorSpace = round % 3 == 2 ? 1 : 0;
    MotionTestContext enc(64, 48, colorSpace);
    RandomMotionField(enc, static_cast<uint32_t>(round), 40);
    Written w = Write(enc);
    ASSERT_LT(w.size, kFrameOverflowBytes);
    // Damage: flip bytes behind the section headers, or replace everything by noise.
    if (round % 4 == 3) {
      for (int32_t i = 0; i < w.size; ++i) w.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(rng());
    } else {
      for (int k = 0; k < 6; ++k) w.bytes[static_cast<size_t>(2 + rng() % (w.size - 2))] ^= static_cast<uint8_t>(rng());
    }
    MotionTestContext dec(64, 48, colorSpace);
    dec.RandomReferences(static_cast<uint32_t>(round));
    dec->intraRefresh = round % 2;          // R frames every other round
    dec->refreshExtended = (round / 2) % 2;
    std::fill(dec.refreshMap.begin(), dec.refreshMap.end(), static_cast<uint8_t>(round % 4));
    const int32_t used = DecodeMacroblockLayer(dec.ctx.get(), w.bytes.data(), w.size);
    EXPECT_GE(used, 0);
    for (MACROBLOCK_INFO& r : dec.info) {
      ASSERT_GE(r.vecX, 0);
      ASSERT_LE(r.vecX, 8191);
      ASSERT_GE(r.vec2Y, 0);
      ASSERT_LE(r.vec2Y, 8191);
      r.codeFlagA = static_cast<uint8_t>(rng() % 3 == 0);  // hand-set: the reader never sets them
      r.codeFlagB = static_cast<uint8_t>(rng() % 3 == 0);
    }
    if (PredictFrame(dec.ctx.get(), dec->reconY, dec->reconU, dec->reconV) != 0 && colorSpace == 0)
      DecodeMotionCompensate(dec.ctx.get(), dec->reconY, dec->reconU, dec->reconV);
  }
}
