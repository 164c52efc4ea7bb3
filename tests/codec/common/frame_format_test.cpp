/*
 * Checks how a frame's type, size and one-bit flag are packed into three bytes: the mark 0xD7,
 * then a little-endian 16-bit word. Width and height travel as indexes into a dimension table, so
 * writing searches the table and parsing looks the entry up. From the top, the word holds two bits
 * of kind, six of width index, six of height index, the flag and a zero bit. The byte helpers
 * behind these checks are tested last.
 */
#include "codec/common/frame_format.h"

#include <gtest/gtest.h>

#include "codec/common/codec_context.h"
#include "codec/common/little_endian.h"

namespace frame_format_test {

namespace {

TEST(FrameFormat, DimensionIndexTakesTheFirstFittingMultipleOf16) {
  // The table is not in ascending order throughout: 3000 and 3700 both take entry 59, although
  // entry 60 is only 3112. Entries such as 24 that are not multiples of 16 are passed over, so 24
  // itself takes index 2. Zero and negative values take index 0.
  struct Case {
    int32_t value;
    int axis;
    int index;
  } cases[] = {{720, 0, 43},  {576, 1, 39},  {1080, 1, 48}, {24, 0, 2},   {3000, 0, 59},
               {4929, 0, -1}, {16, 0, 0},    {1, 1, 0},     {0, 0, 0},    {-5, 0, 0},
               {1920, 0, 55}, {1088, 1, 48}, {4928, 1, 63}, {3700, 0, 59}, {3809, 0, 62},
               {600, 0, 41},  {720, 2, -1},  {720, -1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(DimensionIndex(c.value, c.axis), c.index) << c.value << " axis " << c.axis;
  }
}

TEST(FrameFormat, CodedDimensionAndTableEntries) {
  EXPECT_EQ(GetCodedDimension(1080, 1), 1088);
  EXPECT_EQ(GetCodedDimension(700, 0), 704);
  EXPECT_EQ(GetCodedDimension(4929, 0), -1);
  EXPECT_EQ(GetCodedDimension(100, 3), -1);
  EXPECT_EQ(DimensionByIndex(1), 24);
  EXPECT_EQ(DimensionByIndex(60), 3112);
  EXPECT_EQ(DimensionByIndex(63), 4928);
  // Every value up to 4928 codes to a multiple of 16 that is at least the value.
  for (int32_t v = 1; v <= 4928; ++v) {
    const int32_t d = GetCodedDimension(v, 0);
    ASSERT_GE(d, v);
    ASSERT_EQ(d % 16, 0);
  }
}

TEST(FrameFormat, IFrameHeaderFor1920x1088) {
  uint8_t b[3] = {};
  ASSERT_EQ(WriteFrameHeader(b, kFrameTypeI, 1920, 1088, 1), 3);
  EXPECT_EQ(b[0], 0xD7);
  // The word is 0x37C2: width index 55 << 8 = 0x3700, height index 48 << 2 = 0xC0 and flag 1 << 1
  // = 2, with kind 0.
  EXPECT_EQ(b[1], 0xC2);
  EXPECT_EQ(b[2], 0x37);
}

TEST(FrameFormat, HeaderRoundTripsEveryTypeAndTheFlag) {
  struct Case {
    int32_t type, parsedType, kind;
  } cases[] = {{kFrameTypeI, 1, 0}, {kFrameTypeP, 2, 1}, {kFrameTypeR, 5, 2}, {kFrameTypeS, 4, 3},
               {3, 1, 0},           {0, 1, 0},           {-1, 1, 0}};
  for (const Case& c : cases) {
    // Only the lowest bit of the flag is stored, so 2 comes back as 0 and 3 as 1.
    for (int32_t flag : {0, 1, 2, 3}) {
      uint8_t b[3] = {};
      ASSERT_EQ(WriteFrameHeader(b, c.type, 720, 576, flag), 3);
      EXPECT_EQ(ReadU16LE(b + 1) >> 14, c.kind);
      EXPECT_EQ(ReadU16LE(b + 1) & 1, 0);
      int32_t type = 0, w = 0, h = 0, f = -1;
      ASSERT_EQ(ParseFrameHeader(b, &type, &w, &h, &f), 3);
      EXPECT_EQ(type, c.parsedType);
      EXPECT_EQ(w, 720);
      EXPECT_EQ(h, 576);
      EXPECT_EQ(f, flag & 1);
    }
  }
}

TEST(FrameFormat, HeaderFailures) {
  uint8_t b[3] = {0, 0x11, 0x22};
  EXPECT_EQ(WriteFrameHeader(b, kFrameTypeI, 4944, 576, 1), 0);
  EXPECT_EQ(b[0], 0xD7) << "the mark is written even when the size has no index";
  EXPECT_EQ(b[1], 0x11);
  EXPECT_EQ(b[2], 0x22);
  EXPECT_EQ(WriteFrameHeader(b, kFrameTypeI, 720, 5000, 1), 0);

  // Only the mark differs from a valid 1920x1088 header, and the sevens show that a refused header
  // leaves all four outputs alone.
  const uint8_t bad[3] = {0xD6, 0xC2, 0x37};
  int32_t type = 7, w = 7, h = 7, f = 7;
  EXPECT_EQ(ParseFrameHeader(bad, &type, &w, &h, &f), 0);
  EXPECT_EQ(type, 7);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 7);
  EXPECT_EQ(f, 7);
}

TEST(FrameFormat, ParsingMapsAnyIndexIncludingUncodableEntries) {
  uint8_t b[3] = {0xD7, 0, 0};
  WriteU16LE(b + 1, static_cast<uint16_t>((3u << 14) | (1u << 8) | (60u << 2)));
  int32_t type = 0, w = 0, h = 0, f = 0;
  ASSERT_EQ(ParseFrameHeader(b, &type, &w, &h, &f), 3);
  EXPECT_EQ(type, kFrameTypeS);
  EXPECT_EQ(w, 24);
  EXPECT_EQ(h, 3112);
}

TEST(FrameFormat, SFrameIsSevenBytes) {
  uint8_t frame[16] = {};
  int pos = WriteU32LE(frame, 0);
  pos += WriteFrameHeader(frame + pos, kFrameTypeS, 352, 240, 1);
  // The length is filled in once the end is known and does not count its own four bytes: 7 - 4 =
  // 3.
  WriteU32LE(frame, static_cast<uint32_t>(pos - 4));
  EXPECT_EQ(pos, 7);
  EXPECT_EQ(ReadU32LE(frame), 3u);
  EXPECT_EQ(frame[4], 0xD7);
}

TEST(LittleEndian, Helpers) {
  uint8_t b[8] = {};
  WriteU16LE(b, 0xBEEF);
  EXPECT_EQ(b[0], 0xEF);
  EXPECT_EQ(b[1], 0xBE);
  EXPECT_EQ(ReadU16LE(b), 0xBEEF);
  StoreU32LE(b + 1, 0x89ABCDEFu);  // unaligned
  EXPECT_EQ(b[1], 0xEF);
  EXPECT_EQ(b[4], 0x89);
  EXPECT_EQ(ReadU32LE(b + 1), 0x89ABCDEFu);
  // This overwrites the top two bytes of the value at b + 1, so that value has to be read back
  // first.
  EXPECT_EQ(WriteU32LE(b + 3, 0xFFFFFFFFu), 4);
  uint32_t v = 0;
  EXPECT_EQ(ReadU32LEInto(b + 3, &v), 4);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  uint8_t c[4] = {};
  CopyU16(c, b);
  EXPECT_EQ(c[0], b[0]);
  EXPECT_EQ(c[1], b[1]);
  CopyU32(c, b + 3);
  EXPECT_EQ(ReadU32LE(c), 0xFFFFFFFFu);
}

}  // namespace

}  // namespace frame_format_test
