// The built-in synthetic source: stepped, it delivers the platform test pattern's pictures with
// consecutive frame numbers, the tone and the caption pairs in the layouts the conversion expects; in
// real time the platform devices deliver the same through a graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/video_geometry.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/synthetic_capture.h"
#include "pipeline/synthetic_capture_graph.h"
#include "platform/media_synthetic_pattern.h"

namespace {

TEST(SyntheticCapture, PicturesCarryTheFrameNumberInEveryLayout) {
  struct Case {
    MediaSubtype format;
    GUID device;
    int32_t bytes;
  } cases[] = {{kSubtypeUYVY, MEDIASUBTYPE_UYVY, 352 * 288 * 2},
               {kSubtypeYUY2, MEDIASUBTYPE_YUY2, 352 * 288 * 2},
               {kSubtypeYV12, MEDIASUBTYPE_I420, 352 * 288 * 3 / 2},
               {kSubtypeRGB24, MEDIASUBTYPE_RGB24, 352 * 288 * 3}};
  std::vector<uint8_t> frame;
  for (const Case& c : cases) {
    EXPECT_EQ(SyntheticFrameBytes(c.format, 352, 288), c.bytes);
    for (int32_t n : {0, 1, 2, 255, 12345, 65535, 1 << 20}) {
      SyntheticFrame(c.format, n, 352, 288, &frame);
      ASSERT_EQ(frame.size(), static_cast<size_t>(c.bytes));
      EXPECT_EQ(SyntheticFrameNumber(frame.data(), c.device, 352, 288), static_cast<uint32_t>(n));
    }
  }
  // A layout the device does not draw is delivered as UYVY.
  EXPECT_TRUE(SyntheticDeliveredFormat(kSubtypeY211) == kSubtypeUYVY);
  EXPECT_TRUE(SyntheticDeliveredFormat(kSubtypeYV12) == kSubtypeYV12);
}

TEST(SyntheticCapture, PlanarPictureMatchesThePackedOneAndItsLumaNumberReads) {
  std::vector<uint8_t> y(64 * 32), u(y.size() / 2), v(y.size() / 2), frame;
  SyntheticPicture422(3, 64, 32, y.data(), u.data(), v.data());
  SyntheticFrame(kSubtypeUYVY, 3, 64, 32, &frame);
  EXPECT_EQ(frame[0], u[0]);
  EXPECT_EQ(frame[1], y[0]);
  EXPECT_EQ(frame[2], v[0]);
  EXPECT_EQ(frame[3], y[1]);
  // The YV12 layout is planar Y, U, V: its luma plane is the planar picture's.
  SyntheticFrame(kSubtypeYV12, 3, 64, 32, &frame);
  EXPECT_TRUE(std::equal(y.begin(), y.end(), frame.begin()));
  // The luma reader averages the block centres, so mild noise of coding does not change the number.
  std::vector<uint8_t> ly(720 * 480), lu(ly.size() / 2), lv(ly.size() / 2);
  SyntheticPicture422(0x2A5, 720, 480, ly.data(), lu.data(), lv.data());
  for (size_t i = 0; i < ly.size(); ++i) ly[i] = static_cast<uint8_t>(std::clamp(ly[i] + static_cast<int>(i % 7) - 3, 0, 255));
  EXPECT_EQ(SyntheticLumaFrameNumber(ly.data(), 720, 720), 0x2A5u);
}

// What the stepped source hands the capture entries, recorded through the real-time graph's sinks.
std::mutex gSeenLock;
std::vector<uint32_t> gNumbers;
std::vector<double> gTimes;
std::atomic<long> gAudioBytes{0};
std::vector<uint8_t> gPairs;

TEST(SyntheticCapture, TheGraphOfPlatformDevicesDeliversPicturesToneAndPairs) {
  SyntheticGraphConfig c;
  c.subtype = MEDIASUBTYPE_UYVY;
  c.width = 320;
  c.height = 240;
  c.avgTimePerFrame = 200000;  // 50 frames a second
  c.sampleRate = 32000;
  c.video = [](double time, const uint8_t* data, long length) {
    std::lock_guard<std::mutex> lk(gSeenLock);
    if (length == 320 * 240 * 2) gNumbers.push_back(SyntheticFrameNumber(data, MEDIASUBTYPE_UYVY, 320, 240));
    gTimes.push_back(time);
  };
  c.audio = [](double, const uint8_t*, long length) { gAudioBytes += length; };
  c.caption = [](double, const uint8_t* data, long length) {
    std::lock_guard<std::mutex> lk(gSeenLock);
    gPairs.insert(gPairs.end(), data, data + std::min(length, 2L));
  };
  SyntheticGraph* graph = StartSyntheticGraph(c);
  ASSERT_NE(graph, nullptr);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto seen = [] {
    std::lock_guard<std::mutex> lk(gSeenLock);
    return gNumbers.size();
  };
  while (seen() < 10 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  StopSyntheticGraph(graph);
  const size_t frames = seen();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(seen(), frames);  // nothing after the stop
  ASSERT_GE(frames, 10u);
  for (size_t i = 0; i < frames; ++i) {
    EXPECT_EQ(gNumbers[i], i);
    EXPECT_NEAR(gTimes[i], 0.02 * static_cast<double>(i), 1e-9);
  }
  EXPECT_GT(gAudioBytes.load(), 0);
  ASSERT_GE(gPairs.size(), 4u);
  uint8_t pair[2];
  SyntheticLine21Pair(1, pair);
  EXPECT_EQ(gPairs[2], pair[0]);
  EXPECT_EQ(gPairs[3], pair[1]);
}

}  // namespace
