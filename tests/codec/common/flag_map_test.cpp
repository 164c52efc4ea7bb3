/*
 * Codes small, random and oversized maps of 0/1 cells and checks the exact bytes, the round trip
 * and the overflow result. Encode sets up a work stream and an output stream for the lower-level
 * encoder, while the last test goes through the context-based pair, whose working memory comes
 * from an arena. Width, height, step, kind and mode are passed again on decoding, so both sides
 * must be called with the same values.
 */
#include "codec/common/flag_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// The frame keeps its full buffer length; only the first size bytes are the section, and size may
// instead be kFrameOverflowBytes, so test it before using it as a length.
struct Coded {
  std::vector<uint8_t> frame;
  int32_t size;
};

Coded Encode(const std::vector<uint8_t>& map, int32_t w, int32_t h, int32_t step, CODER_STATE* state,
             int32_t kind = 40) {
  std::vector<uint8_t> work(static_cast<size_t>(FlagMapWorkBytes(w, h)));
  CODEC_STREAM ws;
  CodecStreamInit(&ws, work.data(), static_cast<int32_t>(work.size()));
  Coded c;
  c.frame.resize(work.size() + 16);
  CODEC_STREAM out;
  CodecStreamInit(&out, c.frame.data(), static_cast<int32_t>(c.frame.size()));
  c.size = EncodeFlagMapSection(map.data(), w, h, step, &ws, &out, kind, state, 0);
  return c;
}

}  // namespace

TEST(FlagMap, KnownCodes) {
  auto state = std::make_unique<CODER_STATE>();
  CoderStateClear(state.get());
  // All-zero 8x8: four 0 bits, one byte padded to two.
  Coded zero = Encode(std::vector<uint8_t>(64, 0), 8, 8, 1, state.get());
  EXPECT_EQ(zero.size, 4);
  EXPECT_EQ(std::vector<uint8_t>(zero.frame.begin(), zero.frame.begin() + 4), (std::vector<uint8_t>{1, 0x80, 0, 0}));

  // 4x4 with only its top-left cell: 1, 1 0 0 0, 0 0 0.
  std::vector<uint8_t> m(16, 0);
  m[0] = 1;
  Coded tl = Encode(m, 4, 4, 1, state.get());
  // The first code bit goes into the lowest bit of the byte, so 1, 1 and six zeros read 0x03.
  EXPECT_EQ(std::vector<uint8_t>(tl.frame.begin(), tl.frame.begin() + 4), (std::vector<uint8_t>{1, 0x80, 0x03, 0}));

  // A column of 5 cells is sent as its cells in two groups (2 then 3): bits 1 0 1 1 0.
  Coded column = Encode({1, 0, 1, 1, 0}, 1, 5, 1, state.get());
  // Lowest bit first, 1 0 1 1 0 is 1 + 4 + 8 = 0x0D; the row below must give the same code.
  EXPECT_EQ(column.frame[2], 0x0D);
  Coded row = Encode({1, 0, 1, 1, 0}, 5, 1, 1, state.get());
  EXPECT_EQ(row.frame[2], 0x0D);

  // 1x1: one bit.
  Coded one = Encode({1}, 1, 1, 1, state.get());
  EXPECT_EQ(std::vector<uint8_t>(one.frame.begin(), one.frame.begin() + 4), (std::vector<uint8_t>{1, 0x80, 0x01, 0}));
}

TEST(FlagMap, RandomMapsRoundTripDownToOneByOne) {
  auto state = std::make_unique<CODER_STATE>();
  CoderStateClear(state.get());
  std::mt19937 rng(77);
  for (int t = 0; t < 400; ++t) {
    int32_t w = 1 + static_cast<int32_t>(rng() % 40);
    int32_t h = 1 + static_cast<int32_t>(rng() % 40);
    int32_t step = 1 + static_cast<int32_t>(rng() % 3);
    uint32_t density = rng() % 101;
    // Cells are step bytes apart and rows w * step: with w 5 and step 3, row 1 column 2 is byte
    // 21. The filler matches the one in the decode buffer, so comparing whole vectors also covers
    // the gaps.
    std::vector<uint8_t> map(static_cast<size_t>(w * h * step), 0xAB);
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c) map[static_cast<size_t>(c * step + r * w * step)] = (rng() % 100) < density;
    Coded coded = Encode(map, w, h, step, state.get());
    ASSERT_LT(coded.size, kFrameOverflowBytes);

    std::vector<uint8_t> back(map.size(), 0xAB);
    // The extra byte keeps the vector non-empty, and its data pointer usable, if the section needs
    // no scratch.
    std::vector<uint8_t> scratch(static_cast<size_t>(SectionScratchBytes(coded.frame.data(), coded.size)) + 1);
    int32_t used = DecodeFlagMapSection(back.data(), w, h, step, coded.frame.data(), coded.size, 40, state.get(), 0,
                                        scratch.data(), static_cast<int32_t>(scratch.size()));
    ASSERT_EQ(used, coded.size) << w << "x" << h;
    ASSERT_EQ(back, map) << w << "x" << h << " step " << step;  // bytes between cells untouched
  }
}

TEST(FlagMap, CodeOverThirtyTwoThousandWordsOverflows) {
  auto state = std::make_unique<CODER_STATE>();
  CoderStateClear(state.get());
  std::mt19937 rng(1);
  // At 16 bits a word, 640000 bits make 40000 words.
  const int32_t w = 800, h = 800;  // about 640000 cell bits: more than 32767 words
  std::vector<uint8_t> map(static_cast<size_t>(w * h));
  for (uint8_t& c : map) c = rng() & 1;
  EXPECT_EQ(Encode(map, w, h, 1, state.get()).size, kFrameOverflowBytes);
}

#include <type_traits>

#include "codec/common/codec_kernels.h"
#include "tests/support/section_test_context.h"

static_assert(std::is_same_v<decltype(CompressFlagMap), CompressFlagMapFn>);
static_assert(std::is_same_v<decltype(DecompressFlagMap), DecompressFlagMapFn>);

TEST(FlagMap, KernelTableFormsUseTheArenaAndGiveItBack) {
  SectionTestContext t, d;  // encoder and decoder, each keeping its models (mode 1)
  std::mt19937 rng(8);
  // The full map comes first and last, so it is coded once with fresh models and once after
  // sparser maps. Both sides must take the sections in the same order to keep their models in
  // step.
  for (int32_t density : {100, 0, 3, 100}) {
    const int32_t w = 45, h = 36;
    std::vector<uint8_t> map(static_cast<size_t>(w * h));
    for (uint8_t& c : map) c = static_cast<uint8_t>(static_cast<int32_t>(rng() % 100) < density);
    std::vector<uint8_t> out(static_cast<size_t>(FlagMapSectionBytes(w, h)));
    int64_t before = t.ArenaInUse();
    // Mode 1 with kind 33; a full map codes to nearly all 1 bits and becomes a byte block.
    int32_t size = CompressFlagMap(t.ctx.get(), map.data(), w, h, 1, out.data(), 33, t.state.get(), 1);
    ASSERT_GT(size, 0);
    if (density == 100) {
      EXPECT_EQ(out[1] & 0x80, 0);
      // This also holds on the last pass, so the entry is the size of the latest section of that
      // kind, not a running total.
      EXPECT_EQ(t.state->sectionBytes[33], size);
    }
    ASSERT_LE(size, static_cast<int32_t>(out.size()));
    EXPECT_EQ(t.ArenaInUse(), before);

    // The filler 7 is neither 0 nor 1, so a cell the decoder leaves unwritten shows up.
    std::vector<uint8_t> back(map.size(), 7);
    EXPECT_EQ(DecompressFlagMap(d.ctx.get(), back.data(), w, h, 1, out.data(), 33, d.state.get(), 1), size);
    EXPECT_EQ(back, map) << density;
    EXPECT_EQ(d.ArenaInUse(), 0);
  }
}
