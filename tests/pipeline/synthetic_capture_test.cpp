// The synthetic capture source: the frame number it writes reads back, and each format has the
// layout and size the conversion expects.
#include <gtest/gtest.h>

#include <vector>

#include "pipeline/synthetic_capture.h"

namespace {

TEST(SyntheticCapture, FrameNumberReadsBack) {
  std::vector<uint8_t> y(352 * 288), u(y.size() / 2), v(y.size() / 2);
  for (int32_t n : {0, 1, 2, 255, 12345, 65535}) {
    SyntheticPicture422(n, 352, 288, y.data(), u.data(), v.data());
    EXPECT_EQ(ReadFrameNumber(y.data(), 352), n);
  }
}

TEST(SyntheticCapture, FormatsAndSizes) {
  EXPECT_EQ(SyntheticFrameBytes(kSubtypeUYVY, 720, 480), 720 * 480 * 2);
  EXPECT_EQ(SyntheticFrameBytes(kSubtypeYV12, 720, 480), 720 * 480 * 3 / 2);
  EXPECT_EQ(SyntheticFrameBytes(kSubtypeRGB24, 720, 480), 720 * 480 * 3);
  EXPECT_EQ(SyntheticFrameBytes(kSubtypeRGB32, 720, 480), 720 * 480 * 4);
  EXPECT_EQ(SyntheticFrameBytes(kSubtypeY211, 1280, 720), 3456 * 720);
  EXPECT_EQ(SyntheticFrameBytes(kSubtypeY211, 1920, 1080), 5120 * 1080);

  std::vector<uint8_t> y(64 * 32), u(y.size() / 2), v(y.size() / 2), frame;
  SyntheticPicture422(3, 64, 32, y.data(), u.data(), v.data());
  SyntheticFrame(kSubtypeUYVY, 3, 64, 32, &frame);
  EXPECT_EQ(frame[0], u[0]);
  EXPECT_EQ(frame[1], y[0]);
  EXPECT_EQ(frame[2], v[0]);
  EXPECT_EQ(frame[3], y[1]);
  SyntheticFrame(kSubtypeYUY2, 3, 64, 32, &frame);
  EXPECT_EQ(frame[0], y[0]);
  EXPECT_EQ(frame[1], u[0]);
  SyntheticFrame(kSubtypeYV12, 3, 64, 32, &frame);
  EXPECT_EQ(frame[64 * 31 + 5], y[64 * 31 + 5]);
  SyntheticFrame(kSubtypeY211, 3, 1280, 720, &frame);
  std::vector<uint8_t> y2(1280 * 720), u2(y2.size() / 2), v2(y2.size() / 2);
  SyntheticPicture422(3, 1280, 720, y2.data(), u2.data(), v2.data());
  // v210: word 0 holds Cb0, Y0, Cr0 as 10-bit values.
  const uint32_t w0 = frame[0] | (frame[1] << 8) | (frame[2] << 16) | (static_cast<uint32_t>(frame[3]) << 24);
  EXPECT_EQ((w0 >> 2) & 0xFF, u2[0]);
  EXPECT_EQ((w0 >> 12) & 0xFF, y2[0]);
  EXPECT_EQ((w0 >> 22) & 0xFF, v2[0]);
  // RGB rows are stored bottom-up: a white block of the top row lands in the last row in memory.
  SyntheticFrame(kSubtypeRGB24, 0xFFFF, 64, 32, &frame);
  EXPECT_GT(frame[static_cast<size_t>(31 * 64 * 3)], 230);
}

}  // namespace
