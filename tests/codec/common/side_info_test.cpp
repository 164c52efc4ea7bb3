/*
 * Round-trips the section that carries the position count N, three weights and a class for each
 * position after the first. Its content is N, one byte from each weight table, a count byte and
 * then class bits, lowest bit first: 0 for class 0, 1 1 for class 1 and 1 0 for full (-1). Fixture
 * writes through WriteSideInfoSection, which also normalises the caller's class table, so what
 * Read gets back is compared with the table as it stands after writing. Hand-made sections cover
 * byte-block, oversized and cut-off input.
 */
#include "codec/common/side_info.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

namespace {

// out points into frame, so a Fixture must not be copied. The 0xEE fill tells bytes that were not
// written from the zero pad that belongs to the section.
struct Fixture {
  std::unique_ptr<CODER_STATE> state = std::make_unique<CODER_STATE>();
  std::array<int16_t, 64> w0{}, w1{}, w2{};
  std::vector<uint8_t> frame = std::vector<uint8_t>(256, 0xEE);
  CODEC_STREAM out;
  Fixture() {
    CoderStateClear(state.get());
    w0[0] = 16;
    w1[0] = 16;
    w2[0] = 8;
    CodecStreamInit(&out, frame.data(), static_cast<int32_t>(frame.size()));
  }
  int32_t Write(std::array<int16_t, 64>& classes, int32_t N) {
    const int16_t* const tables[3] = {w0.data(), w1.data(), w2.data()};
    return WriteSideInfoSection(classes.data(), N, tables, state.get(), 0, &out);
  }
};

// N starts at -5, a value no test expects, so a reader that leaves it alone is noticed.
struct Read {
  std::array<int16_t, 64> classes{};
  std::array<int16_t, 64> w0{}, w1{}, w2{};
  int32_t N = -5;
  int32_t size = 0;
  Read(const uint8_t* section, int32_t available, CODER_STATE* state) {
    int16_t* const tables[3] = {w0.data(), w1.data(), w2.data()};
    std::vector<uint8_t> scratch(80);
    size = ReadSideInfoSection(classes.data(), &N, tables, section, available, state, 0, scratch.data(),
                               static_cast<int32_t>(scratch.size()));
  }
};

}  // namespace

TEST(SideInfo, ClassesZeroOneFullGiveByteFive0x0E) {
  Fixture f;
  std::array<int16_t, 64> classes{};
  classes[0] = -1;
  classes[1] = 0;
  classes[2] = 1;
  classes[3] = -1;
  // The count ends at the last entry that is not 0. Zeros in between count, trailing ones do not:
  // -1, 0, 1, -1 followed by zeros gives 4.
  EXPECT_EQ(PositionCount(classes.data()), 4);
  EXPECT_EQ(f.Write(classes, 4), 8);
  // Positions 1 to 3 give the bits 0, then 1 1, then 1 0; filled in from the lowest bit that is
  // binary 01110, or 0x0E. Position 0 is not sent.
  EXPECT_EQ(std::vector<uint8_t>(f.frame.begin(), f.frame.begin() + 8),
            (std::vector<uint8_t>{0x03, 0x80, 4, 16, 16, 8, 2, 0x0E}));

  Read r(f.frame.data(), 8, f.state.get());
  EXPECT_EQ(r.size, 8);
  EXPECT_EQ(r.N, 4);
  EXPECT_EQ(r.classes[1], 0);
  EXPECT_EQ(r.classes[2], 1);
  EXPECT_EQ(r.classes[3], -1);
  for (int i = 4; i < 64; ++i) EXPECT_EQ(r.classes[i], -1);
  EXPECT_EQ(r.w0[0], 16);
  EXPECT_EQ(r.w1[0], 16);
  EXPECT_EQ(r.w2[0], 8);
}

TEST(SideInfo, ContentWithoutClassBitsIsSixBytes) {
  struct Case {
    int32_t N;
    int16_t fill;
  };
  // The three cases have only full positions after the first: -1 as given, none at all for N = 1,
  // and 7, which becomes -1. The count byte is then 0 and no class bits follow, whatever N is.
  for (Case c : {Case{64, -1}, Case{1, 0}, Case{10, 7}}) {
    Fixture f;
    std::array<int16_t, 64> classes{};
    classes[0] = 3;
    for (int i = 1; i < c.N; ++i) classes[i] = c.fill;
    EXPECT_EQ(f.Write(classes, c.N), 8) << c.N;
    EXPECT_EQ(std::vector<uint8_t>(f.frame.begin(), f.frame.begin() + 8),
              (std::vector<uint8_t>{0x03, 0x80, static_cast<uint8_t>(c.N), 16, 16, 8, 0, 0}))
        << c.N;
    for (int i = 1; i < c.N; ++i) EXPECT_EQ(classes[i], -1);  // the table is normalised in place
    Read r(f.frame.data(), 8, f.state.get());
    EXPECT_EQ(r.N, c.N);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(r.classes[i], -1);
  }
}

TEST(SideInfo, NoPositionsIsOneBytePadded) {
  Fixture f;
  std::array<int16_t, 64> classes{};
  EXPECT_EQ(PositionCount(classes.data()), 0);
  EXPECT_EQ(f.Write(classes, 0), 4);
  EXPECT_EQ(std::vector<uint8_t>(f.frame.begin(), f.frame.begin() + 4), (std::vector<uint8_t>{0x01, 0x80, 0, 0}));
  Read r(f.frame.data(), 4, f.state.get());
  EXPECT_EQ(r.N, 0);
  EXPECT_EQ(r.size, 4);
  EXPECT_EQ(r.w0[0], 0);  // weights are not sent without positions
}

TEST(SideInfo, ValuesOtherThanZeroAndOneAreSentAndKeptAsFull) {
  Fixture f;
  std::array<int16_t, 64> classes{};
  // Clearing bit 15 turns -1 into 0x7FFF, which like 5 is neither 0 nor 1 and so counts as full.
  classes[1] = 5;
  classes[2] = static_cast<int16_t>(0x8001);  // bit 15 is cleared first: class 1
  classes[3] = static_cast<int16_t>(0x8000);  // class 0
  classes[4] = 1;
  f.Write(classes, 5);
  EXPECT_EQ(classes[1], -1);
  EXPECT_EQ(classes[2], 1);
  EXPECT_EQ(classes[3], 0);
  // 64 bytes are offered although the section takes 8: the field, not the available size, ends it,
  // and the 0xEE bytes behind are not read as classes.
  Read r(f.frame.data(), 64, f.state.get());
  EXPECT_EQ(r.N, 5);
  EXPECT_EQ(std::vector<int16_t>(r.classes.begin() + 1, r.classes.begin() + 5), (std::vector<int16_t>{-1, 1, 0, 1}));
}

TEST(SideInfo, RandomTablesRoundTrip) {
  std::mt19937 rng(21);
  for (int t = 0; t < 300; ++t) {
    Fixture f;
    std::array<int16_t, 64> classes{};
    int32_t N = static_cast<int32_t>(rng() % 65);
    for (int i = 0; i < N; ++i) classes[i] = static_cast<int16_t>(static_cast<int32_t>(rng() % 4) - 1);
    // A zero in the last position would make PositionCount stop short of N, so it is replaced.
    if (N > 0 && classes[N - 1] == 0) classes[N - 1] = 1;
    ASSERT_EQ(PositionCount(classes.data()), N);
    f.w0[0] = static_cast<int16_t>(rng() % 256);
    int32_t size = f.Write(classes, N);
    Read r(f.frame.data(), size, f.state.get());
    ASSERT_EQ(r.size, size);
    ASSERT_EQ(r.N, N);
    for (int i = 1; i < N; ++i) ASSERT_EQ(r.classes[i], classes[i]) << t << " " << i;
    if (N > 0) {
      ASSERT_EQ(r.w0[0], f.w0[0]);
    }
  }
}

TEST(SideInfo, ByteBlockSectionIsReadThroughTheKindOneModel) {
  // N = 64, classes 0 at positions 1..62 and -1 at 63: 62 bits 0, then 1 0 (bit 62 set).
  std::vector<uint8_t> content = {64, 16, 16, 8, 62, 0, 0, 0, 0, 0, 0, 0, 0x40};
  std::vector<uint8_t> block(64);
  CODEC_STREAM s;
  CodecStreamInit(&s, block.data(), static_cast<int32_t>(block.size()));
  // The content is 5 leading bytes and 8 bytes of class bits: 62 positions at one bit and one at
  // two make 64 bits.
  int32_t n = CompressByteBlock(content.data(), static_cast<int32_t>(content.size()), &s, nullptr, 0);
  auto state = std::make_unique<CODER_STATE>();
  CoderStateClear(state.get());
  Read r(block.data(), n, state.get());
  EXPECT_EQ(r.size, n);
  EXPECT_EQ(r.N, 64);
  for (int i = 1; i < 63; ++i) EXPECT_EQ(r.classes[i], 0);
  EXPECT_EQ(r.classes[63], -1);

  // Without scratch room the reader refuses.
  std::array<int16_t, 64> classes{}, a{}, b{}, c{};
  int16_t* const tables[3] = {a.data(), b.data(), c.data()};
  int32_t N = 0;
  EXPECT_EQ(ReadSideInfoSection(classes.data(), &N, tables, block.data(), n, state.get(), 0, nullptr, 0), -1);
}

TEST(SideInfo, CountAboveSixtyFourIsRefused) {
  // 65 positions would run past the 64-entry class table. N is still reported, but neither the
  // weights nor the classes are touched.
  const uint8_t section[] = {0x03, 0x80, 65, 1, 2, 3, 0, 0};
  auto state = std::make_unique<CODER_STATE>();
  Read r(section, sizeof(section), state.get());
  EXPECT_EQ(r.size, -1);
  EXPECT_EQ(r.N, 65);
  EXPECT_EQ(r.w0[0], 0);
  for (int16_t c : r.classes) EXPECT_EQ(c, 0);
}

TEST(SideInfo, TruncatedSectionReadsZeros) {
  // The field claims 3 words but the frame ends after N and one weight.
  const uint8_t section[] = {0x03, 0x80, 4, 9};
  auto state = std::make_unique<CODER_STATE>();
  Read r(section, sizeof(section), state.get());
  // 2 + 3 * 2 = 8 comes from the field, though just 4 bytes are there.
  EXPECT_EQ(r.size, 8);
  EXPECT_EQ(r.N, 4);
  EXPECT_EQ(r.w0[0], 9);
  EXPECT_EQ(r.w1[0], 0);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(r.classes[i], -1);  // count byte 0: no class bits
}

#include "tests/support/section_test_context.h"

TEST(SideInfo, InstanceFormsUseTheContextsTablesAndArena) {
  // Writer and reader each get a context of their own, so the values checked in dec can only have
  // come through the frame.
  SectionTestContext enc;
  enc.weights[0][0] = 16;
  enc.weights[1][0] = 14;
  enc.weights[2][0] = 8;
  enc.classes[0] = -1;
  enc.classes[1] = 5;
  enc.classes[2] = 0;
  enc.classes[3] = 1;
  std::vector<uint8_t> frame(64);
  CODEC_STREAM out;
  CodecStreamInit(&out, frame.data(), static_cast<int32_t>(frame.size()));
  int32_t size = WriteSideInfoSection(enc.ctx.get(), PositionCount(enc.classes), &out);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(enc.classes[1], -1);

  SectionTestContext dec;
  int32_t N = 0;
  EXPECT_EQ(ReadSideInfoSection(dec.ctx.get(), &N, frame.data(), size), size);
  EXPECT_EQ(N, 4);
  EXPECT_EQ(dec.weights[1][0], 14);
  EXPECT_EQ(std::vector<int16_t>(dec.classes + 1, dec.classes + 4), (std::vector<int16_t>{-1, 0, 1}));

  // A byte-block section is decoded into an arena buffer that is given back.
  std::vector<uint8_t> content = {64, 16, 16, 8, 62, 0, 0, 0, 0, 0, 0, 0, 0x40};
  std::vector<uint8_t> block(64);
  CODEC_STREAM bs;
  CodecStreamInit(&bs, block.data(), static_cast<int32_t>(block.size()));
  int32_t n = CompressByteBlock(content.data(), static_cast<int32_t>(content.size()), &bs, nullptr, 0);
  // dec is used again: N goes from 4 to 64 and the earlier classes are overwritten. ArenaInUse
  // back at 0 shows that the scratch taken for decoding was released.
  EXPECT_EQ(ReadSideInfoSection(dec.ctx.get(), &N, block.data(), n), n);
  EXPECT_EQ(N, 64);
  EXPECT_EQ(dec.classes[63], -1);
  EXPECT_EQ(dec.ArenaInUse(), 0);
}
