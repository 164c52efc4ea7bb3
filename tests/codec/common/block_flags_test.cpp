/*
 * Checks that macroblock coding decisions survive being written as streams and read back. Block
 * records go through WriteBlockFlags into the buffers of Streams; Readers opens those buffers cut
 * to the written length, and the intra or inter decoder rebuilds records for comparison. Writing
 * has to finish before Readers is built, because it takes the lengths at construction. Fixed cases
 * also pin block indices, bit positions, sizes and refused arguments, so a change made equally to
 * writer and decoder still shows up.
 */
#include "codec/common/block_flags.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "codec/common/arith_coder.h"
#include "codec/common/sections.h"

namespace {

// The stream objects work on the vectors' own storage, so the vectors must not be resized after
// construction, and Readers must not outlive the Streams it was built from.
struct Streams {
  std::vector<uint8_t> quant, pattern, flags, intra;
  CODEC_STREAM q, p, f, i;
  explicit Streams(int32_t width, int32_t height) {
    size_t n = static_cast<size_t>(width * height + 5);
    quant.resize(3 * n);
    pattern.resize(n);
    flags.resize(n);
    intra.resize(n);
    CodecStreamInit(&q, quant.data(), static_cast<int32_t>(quant.size()));
    CodecStreamInit(&p, pattern.data(), static_cast<int32_t>(pattern.size()));
    CodecStreamInit(&f, flags.data(), static_cast<int32_t>(flags.size()));
    CodecStreamInit(&i, intra.data(), static_cast<int32_t>(intra.size()));
  }
};

// Readers over exactly what the writer produced.
struct Readers {
  CODEC_STREAM q, p, f, i;
  explicit Readers(const Streams& s) {
    CodecStreamInitReader(&q, s.quant.data(), CodecStreamLength(&s.q));
    CodecStreamInitReader(&p, s.pattern.data(), CodecStreamLength(&s.p));
    CodecStreamInitReader(&f, s.flags.data(), CodecStreamLength(&s.f));
    // The intra stream comes from the arithmetic coder, whose flush leaves whole bytes, so bytePos
    // is its length. The quantiser and flag streams can end inside a byte, which CodecStreamLength
    // counts in full.
    CodecStreamInitReader(&i, s.intra.data(), s.i.bytePos);
  }
};

std::vector<BLOCK_RECORD> RandomRecords(int32_t w, int32_t h, int32_t cs, bool intraFrame, std::mt19937& rng) {
  std::vector<BLOCK_RECORD> recs(static_cast<size_t>(BlockRecordCount(w, h, cs)));
  for (BLOCK_RECORD& r : recs) {
    r = BLOCK_RECORD{};
    // With a third of the blocks coded in inter frames, about (2/3)^6, or 9 percent, of the 4:2:0
    // macroblocks have no coded block, so the empty pattern is exercised too.
    r.Coded = intraFrame ? 1 : static_cast<uint8_t>(rng() % 3 == 0);
    r.QuantCode = static_cast<uint8_t>(rng() % 16);
    r.Intra = intraFrame ? 1 : static_cast<uint8_t>(rng() % 2);
    r.FrameTransform = static_cast<uint8_t>(rng() % 2);
    r.Merged16 = 0;
  }
  // Macroblock-wide fields live on the top-left block: quantiser code and Merged16.
  MACROBLOCK_BLOCKS m;
  for (int32_t my = 0; my < h / 16; ++my)
    for (int32_t mx = 0; mx < w / 16; ++mx) {
      MacroblockBlocks(w, h, cs, mx, my, &m);
      // The layout is tested first, so 4:2:2 macroblocks are never merged and draw no random
      // number here.
      uint8_t merged = (cs == 0 && rng() % 4 == 0) ? 1 : 0;
      for (int32_t b : {m.tl, m.tr, m.bl, m.br}) recs[static_cast<size_t>(b)].Merged16 = merged;
    }
  return recs;
}

}  // namespace

// Luma records come first in raster order, then the U plane, then V. A 64x32 frame has 8 luma
// blocks per row and 32 in total, so macroblock (1,1) starts at row 2, column 2, index 18. A
// chroma plane holds 8 records in 4:2:0 and 16 in 4:2:2, which moves the start of V from 40 to 48.
TEST(BlockFlags, MacroblockBlockPositions) {
  MACROBLOCK_BLOCKS m;
  ASSERT_EQ(MacroblockBlocks(64, 32, 0, 1, 1, &m), 1);
  EXPECT_EQ(m.tl, 2 * 8 + 2);
  EXPECT_EQ(m.tr, 19);
  EXPECT_EQ(m.bl, 26);
  EXPECT_EQ(m.br, 27);
  EXPECT_EQ(m.u, 32 + 4 + 1);  // 4:2:0: 4x2 chroma blocks per plane
  EXPECT_EQ(m.v, 32 + 8 + 5);
  EXPECT_EQ(m.u2, -1);
  ASSERT_EQ(MacroblockBlocks(64, 32, 1, 1, 1, &m), 1);
  EXPECT_EQ(m.u, 32 + 8 + 1);  // 4:2:2: two chroma block rows per macroblock row
  EXPECT_EQ(m.u2, 32 + 12 + 1);
  EXPECT_EQ(m.v, 32 + 16 + 9);
  EXPECT_EQ(m.v2, 32 + 16 + 13);
  EXPECT_EQ(BlockRecordCount(64, 32, 1), 32 + 32);
  // Colour spaces 2 and 3 have no block layout and give 0, so the result has to be tested before
  // the positions are used.
  EXPECT_EQ(MacroblockBlocks(64, 32, 2, 0, 0, &m), 0);
  EXPECT_EQ(BlockRecordCount(64, 32, 3), 0);
  Streams s(64, 32);
  std::vector<BLOCK_RECORD> recs(64);
  EXPECT_EQ(WriteBlockFlags(1, 64, 32, 2, recs.data(), &s.q, &s.p, &s.f, &s.i), 0);
  EXPECT_EQ(WriteBlockFlags(4, 64, 32, 0, recs.data(), &s.q, &s.p, &s.f, &s.i), 0);
}

TEST(BlockFlags, IntraFrameOf45By30MacroblocksSizes) {
  const int32_t w = 720, h = 480;
  std::mt19937 rng(4);
  std::vector<BLOCK_RECORD> recs = RandomRecords(w, h, 0, true, rng);
  Streams s(w, h);
  // The intra layout has no coded-block pattern and no intra decisions, so those two streams may
  // be null.
  ASSERT_EQ(WriteBlockFlags(1, w, h, 0, recs.data(), &s.q, nullptr, &s.f, nullptr), 1);
  EXPECT_EQ(CodecStreamLength(&s.f), 507);  // 1350 x 3 bits
  EXPECT_EQ(CodecStreamLength(&s.q), 675);  // 1350 x 4 bits
  auto state = std::make_unique<CODER_STATE>();
  CoderStateClear(state.get());
  std::vector<uint8_t> frame(4000);
  CODEC_STREAM out;
  CodecStreamInit(&out, frame.data(), static_cast<int32_t>(frame.size()));
  // Storing rounds the payload up to an even length and adds two bytes: 507 becomes 508 + 2, and
  // 675 below becomes 676 + 2.
  EXPECT_EQ(StoreSection(state.get(), 0, &s.f, kSectionTransformFlags, 0, &out), 508 + 2);
  EXPECT_EQ(StoreSection(state.get(), 0, &s.q, kSectionQuantCodes, 0, &out), 676 + 2);
}

TEST(BlockFlags, IntraFrameLayout) {
  // One macroblock: TL Merged16 and FrameTransform, TR field; quantiser code 9.
  std::vector<BLOCK_RECORD> recs(static_cast<size_t>(BlockRecordCount(16, 16, 0)));
  recs[0].Merged16 = 1;
  recs[0].FrameTransform = 1;
  recs[0].QuantCode = 9;
  Streams s(16, 16);
  WriteBlockFlags(1, 16, 16, 0, recs.data(), &s.q, nullptr, &s.f, nullptr);
  // Bits fill from the low end: TL's two set flags take bits 0 and 1, and TR's zero takes bit 2.
  EXPECT_EQ(s.flags[0], 0x03);
  EXPECT_EQ(s.quant[0], 0x09);
  EXPECT_EQ(CodecStreamLength(&s.q), 1);
}

TEST(BlockFlags, InterMacroblockWithoutCodedBlocksIsOnePatternByte) {
  std::vector<BLOCK_RECORD> recs(static_cast<size_t>(BlockRecordCount(16, 16, 0)));
  for (BLOCK_RECORD& r : recs) r.QuantCode = 7;
  Streams s(16, 16);
  ASSERT_EQ(WriteBlockFlags(2, 16, 16, 0, recs.data(), &s.q, &s.p, &s.f, &s.i), 1);
  EXPECT_EQ(s.p.bytePos, 1);
  EXPECT_EQ(s.pattern[0], 0);
  // The code 7 set above is not sent, because a macroblock without coded blocks has only its
  // pattern byte; the decoder must not try to read one either.
  EXPECT_EQ(CodecStreamLength(&s.q), 0);
  EXPECT_EQ(CodecStreamLength(&s.f), 0);
  EXPECT_EQ(s.intra, std::vector<uint8_t>(s.intra.size(), 0));  // a flushed stream without decisions
  // Flushing the arithmetic coder emits four bytes even when no decision was coded.
  EXPECT_EQ(s.i.bytePos, 4);

  Readers r(s);
  std::vector<BLOCK_RECORD> back(recs.size());
  ASSERT_EQ(DecodeInterMacroblockMaps(16, 16, 0, back.data(), &r.p, &r.q, &r.f, &r.i), 1);
  for (const BLOCK_RECORD& b : back) {
    EXPECT_EQ(b.HasTexture, 0);
    // Values that were not sent come back as fixed defaults: code 0 instead of the 7 in the
    // source, and FrameTransform 1 instead of 0.
    EXPECT_EQ(b.QuantCode, 0);
    EXPECT_EQ(b.FrameTransform, 1);
  }
}

TEST(BlockFlags, InterMacroblockWithOnlyVCoded) {
  std::vector<BLOCK_RECORD> recs(static_cast<size_t>(BlockRecordCount(16, 16, 0)));
  MACROBLOCK_BLOCKS m;
  MacroblockBlocks(16, 16, 0, 0, 0, &m);
  // The macroblock's code is taken from TL even when TL itself is not coded, so it has to be
  // stored there whichever block is coded.
  recs[static_cast<size_t>(m.tl)].QuantCode = 6;
  recs[static_cast<size_t>(m.v)].Coded = 1;
  recs[static_cast<size_t>(m.v)].Intra = 1;
  Streams s(16, 16);
  WriteBlockFlags(5, 16, 16, 0, recs.data(), &s.q, &s.p, &s.f, &s.i);
  EXPECT_EQ(s.pattern[0], 0x01);
  EXPECT_EQ(s.quant[0], 6);
  // FrameTransform flags are sent only when a luma block is coded, so a chroma-only macroblock
  // adds none.
  EXPECT_EQ(CodecStreamLength(&s.f), 0);

  // One intra decision 1 in context 256 + q: the same stream as coding it directly.
  std::vector<uint8_t> expect(8);
  CODEC_STREAM es;
  CodecStreamInit(&es, expect.data(), 8);
  ARITH_CODER coder;
  ArithEncoderInit(&coder, &es);
  // The context includes the quantiser code, 256 + 6 = 262, so a decoder needs the code before it
  // can read the intra decision.
  EncodeBit(&coder, 1, 256 + 6);
  ArithEncoderFlush(&coder);
  EXPECT_EQ(s.i.bytePos, es.bytePos);
  EXPECT_EQ(std::vector<uint8_t>(s.intra.begin(), s.intra.begin() + es.bytePos),
            std::vector<uint8_t>(expect.begin(), expect.begin() + es.bytePos));
}

TEST(BlockFlags, RandomFramesRoundTripForIntraAndInterLayouts) {
  std::mt19937 rng(31);
  for (int t = 0; t < 60; ++t) {
    int32_t w = 16 * (1 + static_cast<int32_t>(rng() % 12));
    int32_t h = 16 * (1 + static_cast<int32_t>(rng() % 9));
    int32_t cs = static_cast<int32_t>(rng() % 2);
    const int32_t types[3] = {1, 2, 5};
    int32_t type = types[t % 3];
    bool intraFrame = type == 1;
    std::vector<BLOCK_RECORD> recs = RandomRecords(w, h, cs, intraFrame, rng);
    Streams s(w, h);
    ASSERT_EQ(WriteBlockFlags(type, w, h, cs, recs.data(), &s.q, &s.p, &s.f, &s.i), 1);
    ASSERT_EQ(s.q.overflow | s.p.overflow | s.f.overflow | s.i.overflow, 0);

    Readers r(s);
    std::vector<BLOCK_RECORD> back(recs.size());
    int32_t ok = intraFrame ? DecodeIntraMacroblockMaps(w, h, cs, back.data(), &r.q, &r.f)
                            : DecodeInterMacroblockMaps(w, h, cs, back.data(), &r.p, &r.q, &r.f, &r.i);
    ASSERT_EQ(ok, 1);
    // Nothing read beyond what was written.
    EXPECT_EQ(r.q.overflow | r.p.overflow | r.f.overflow | r.i.overflow, 0);

    MACROBLOCK_BLOCKS m;
    for (int32_t my = 0; my < h / 16; ++my)
      for (int32_t mx = 0; mx < w / 16; ++mx) {
        MacroblockBlocks(w, h, cs, mx, my, &m);
        const BLOCK_RECORD& tl = recs[static_cast<size_t>(m.tl)];
        const BLOCK_RECORD& tr = recs[static_cast<size_t>(m.tr)];
        // The checks below rely on this order: indices 0 to 3 are luma, with 0 and 2 on the left,
        // and the lower chroma blocks come last, matching planes.
        std::vector<int32_t> all = {m.tl, m.tr, m.bl, m.br, m.u, m.v};
        if (cs == 1) {
          all.push_back(m.u2);
          all.push_back(m.v2);
        }
        bool anyCoded = false, lumaCoded = false;
        for (size_t k = 0; k < all.size(); ++k) {
          bool coded = recs[static_cast<size_t>(all[k])].Coded != 0;
          anyCoded |= coded;
          if (k < 4) lumaCoded |= coded;
        }
        const uint8_t planes[8] = {0, 0, 0, 0, 1, 2, 1, 2};
        for (size_t k = 0; k < all.size(); ++k) {
          const BLOCK_RECORD& in = recs[static_cast<size_t>(all[k])];
          const BLOCK_RECORD& out = back[static_cast<size_t>(all[k])];
          SCOPED_TRACE(testing::Message() << "type " << type << " cs " << cs << " mb " << mx << "," << my << " block "
                                          << k);
          ASSERT_EQ(out.Plane, planes[k]);
          if (intraFrame || anyCoded) {
            ASSERT_EQ(out.QuantCode, tl.QuantCode & 15);
          }
          bool luma = k < 4;
          bool left = k == 0 || k == 2;
          if (luma && (intraFrame || lumaCoded)) {
            // One flag serves a column: BL repeats TL's and BR repeats TR's, so the random values
            // of the bottom blocks are not expected back.
            ASSERT_EQ(out.FrameTransform, left ? tl.FrameTransform : tr.FrameTransform);
          }
          if (!luma) {
            ASSERT_EQ(out.FrameTransform, 1);
          }
          if (intraFrame) {
            ASSERT_EQ(out.Merged16, luma ? tl.Merged16 : 0);
            // A merged intra macroblock keeps its luma texture in TL alone; the other three luma
            // blocks are marked empty while chroma is unaffected.
            ASSERT_EQ(out.HasTexture, (k == 0 || !luma || !tl.Merged16) ? 1 : 0);
          } else {
            ASSERT_EQ(out.HasTexture, in.Coded ? 1 : 0);
            ASSERT_EQ(out.Intra, in.Coded ? in.Intra : 0);
            // In inter frames the merge flag is compared only where TL is coded in 4:2:0.
            if (luma && cs == 0 && tl.Coded) {
              ASSERT_EQ(out.Merged16, tl.Merged16);
            }
          }
        }
      }
  }
}

TEST(BlockFlags, FourTwoTwoPatternCarriesTheLowerChromaBlocks) {
  std::vector<BLOCK_RECORD> recs(static_cast<size_t>(BlockRecordCount(16, 16, 1)));
  MACROBLOCK_BLOCKS m;
  MacroblockBlocks(16, 16, 1, 0, 0, &m);
  recs[static_cast<size_t>(m.u2)].Coded = 1;
  recs[static_cast<size_t>(m.v2)].Coded = 1;
  recs[static_cast<size_t>(m.tl)].Merged16 = 1;  // no half-resolution macroblocks in 4:2:2
  Streams s(16, 16);
  WriteBlockFlags(2, 16, 16, 1, recs.data(), &s.q, &s.p, &s.f, &s.i);
  // The lower chroma blocks take bits 6 and 7, so with only those two coded the byte is 0x40 +
  // 0x80.
  EXPECT_EQ(s.pattern[0], 0xC0);
}

#include "tests/support/section_test_context.h"

TEST(BlockFlags, InstanceFormTakesTypeSizeAndLayoutFromTheContext) {
  SectionTestContext t;
  t.ctx->frameType = 2;
  t.ctx->width = 32;
  t.ctx->height = 16;
  t.ctx->ColorSpace = 0;
  std::vector<BLOCK_RECORD> recs(static_cast<size_t>(BlockRecordCount(32, 16, 0)));
  recs[1].Coded = 1;  // TR of the first macroblock
  Streams s(32, 16);
  ASSERT_EQ(WriteBlockFlags(t.ctx.get(), recs.data(), &s.q, &s.p, &s.f, &s.i), 1);
  // A 32x16 frame holds two macroblocks, hence two pattern bytes. TR of the first is bit 4, and
  // the second has nothing coded.
  EXPECT_EQ(s.p.bytePos, 2);
  EXPECT_EQ(s.pattern[0], 0x10);
  EXPECT_EQ(s.pattern[1], 0x00);
  t.ctx->ColorSpace = 3;
  // The layout is read from the context at call time, so the changed ColorSpace makes this call
  // fail.
  EXPECT_EQ(WriteBlockFlags(t.ctx.get(), recs.data(), &s.q, &s.p, &s.f, &s.i), 0);
}
