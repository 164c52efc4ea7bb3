#include "codec/common/codec_stream.h"

#include <gtest/gtest.h>

#include <vector>

TEST(CodecStream, BitsArePackedFromBitZeroUpwardsAndReadBack) {
  std::vector<uint8_t> buf(8, 0xEE);  // stale content: a writer must not OR into it
  CODEC_STREAM w;
  CodecStreamInit(&w, buf.data(), static_cast<int32_t>(buf.size()));
  CodecStreamPutBits(&w, 0x5, 3);   // 1 0 1
  CodecStreamPutBits(&w, 0xA, 4);   // 0 1 0 1
  CodecStreamPutBits(&w, 0x3, 2);   // 1 1 -> crosses into byte 1
  EXPECT_EQ(w.bytePos, 1);
  EXPECT_EQ(w.bitPos, 1);
  EXPECT_EQ(CodecStreamLength(&w), 2);
  EXPECT_EQ(buf[0], 0xD5);  // bits 0..7: 1 0 1 0 1 0 1 1
  EXPECT_EQ(buf[1], 0x01);  // high bits of the partial byte are clear
  EXPECT_EQ(w.overflow, 0);

  CODEC_STREAM r;
  CodecStreamInitReader(&r, buf.data(), 2);
  EXPECT_EQ(CodecStreamGetBits(&r, 3), 0x5u);
  EXPECT_EQ(CodecStreamGetBits(&r, 4), 0xAu);
  EXPECT_EQ(CodecStreamGetBits(&r, 2), 0x3u);
  EXPECT_EQ(r.overflow, 0);
}

TEST(CodecStream, WriterPastCapacityMarksOverflowAndDropsTheBytes) {
  uint8_t buf[4] = {0, 0, 0, 0x77};
  CODEC_STREAM w;
  CodecStreamInit(&w, buf, 3);
  for (uint32_t i = 1; i <= 5; ++i) CodecStreamPutByte(&w, i);
  EXPECT_EQ(w.overflow, 1);
  EXPECT_EQ(w.bytePos, 5);  // still tells how long the content would have been
  EXPECT_EQ(buf[2], 3);
  EXPECT_EQ(buf[3], 0x77);  // nothing written past the capacity

  CODEC_STREAM b;
  CodecStreamInit(&b, buf, 1);
  CodecStreamPutBits(&b, 0xFFFF, 16);
  EXPECT_EQ(b.overflow, 1);
  EXPECT_EQ(buf[1], 2);
}

TEST(CodecStream, ReaderPastCapacityReadsZeros) {
  const uint8_t buf[2] = {0xAB, 0xCD};
  CODEC_STREAM r;
  CodecStreamInitReader(&r, buf, 1);
  EXPECT_EQ(CodecStreamGetByte(&r), 0xABu);
  EXPECT_EQ(r.overflow, 0);
  EXPECT_EQ(CodecStreamGetByte(&r), 0u);
  EXPECT_EQ(CodecStreamGetBits(&r, 8), 0u);
  EXPECT_EQ(r.overflow, 1);
}
