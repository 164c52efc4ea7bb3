/*
 * Pins shared lookup tables at their edges and at the values where rounding or truncation changes
 * the result; the clip and rounding tables take negative indices, so their names refer to a point
 * inside the storage.
 */
#include "codec/common/codec_tables.h"

#include <gtest/gtest.h>

namespace {

TEST(CodecTables, ClipTable) {
  EXPECT_EQ(gClipTable[-512], 0);
  EXPECT_EQ(gClipTable[-1], 0);
  EXPECT_EQ(gClipTable[0], 0);
  EXPECT_EQ(gClipTable[128], 128);
  EXPECT_EQ(gClipTable[255], 255);
  EXPECT_EQ(gClipTable[256], 255);
  EXPECT_EQ(gClipTable[639], 255);
}

// An entry is 128 plus the index divided by 2, 4 or 8, rounded and then clipped to 0..255: 3 / 2 =
// 1.5 goes to 2 and gives 130, while 1 / 4 goes to 0 and gives 128.
TEST(CodecTables, RoundingTablesRoundHalvesAwayFromZeroAroundMidGrey) {
  EXPECT_EQ(gRoundHalfTable[-1], 127);
  EXPECT_EQ(gRoundHalfTable[1], 129);
  EXPECT_EQ(gRoundHalfTable[0], 128);
  EXPECT_EQ(gRoundHalfTable[-256], 0);
  EXPECT_EQ(gRoundHalfTable[255], 255);
  EXPECT_EQ(gRoundHalfTable[-3], 126);
  EXPECT_EQ(gRoundHalfTable[3], 130);
  EXPECT_EQ(gRoundQuarterTable[2], 129);
  EXPECT_EQ(gRoundQuarterTable[-2], 127);
  EXPECT_EQ(gRoundQuarterTable[1], 128);
  EXPECT_EQ(gRoundQuarterTable[-1], 128);
  EXPECT_EQ(gRoundQuarterTable[-512], 0);
  EXPECT_EQ(gRoundQuarterTable[511], 255);
  EXPECT_EQ(gRoundEighthTable[4], 129);
  EXPECT_EQ(gRoundEighthTable[-4], 127);
  EXPECT_EQ(gRoundEighthTable[3], 128);
  EXPECT_EQ(gRoundEighthTable[-3], 128);
  EXPECT_EQ(gRoundEighthTable[-1024], 0);
  EXPECT_EQ(gRoundEighthTable[1023], 255);
  // Symmetric about 128 wherever the clip does not bite.
  for (int i = 1; i < 255; ++i) ASSERT_EQ(gRoundHalfTable[i] - 128, 128 - gRoundHalfTable[-i]) << i;
}

TEST(CodecTables, BitLengthAndReciprocal) {
  EXPECT_EQ(gBitLengthTable[1], 0);
  EXPECT_EQ(gBitLengthTable[2], 1);
  EXPECT_EQ(gBitLengthTable[3], 1);
  EXPECT_EQ(gBitLengthTable[4095], 11);
  EXPECT_EQ(gBitLengthTable[4096], 12);
  EXPECT_EQ(gBitLengthTable[8191], 12);
  EXPECT_EQ(gReciprocalTable[0], 1);
  EXPECT_EQ(gReciprocalTable[1], 16384);
  // 16384 / 3 = 5461.33 is truncated to 5461, and past 16384 the quotient falls to 0.
  EXPECT_EQ(gReciprocalTable[3], 5461);
  EXPECT_EQ(gReciprocalTable[16385], 0);
  EXPECT_EQ(gReciprocalTable[65535], 0);
}

}  // namespace
