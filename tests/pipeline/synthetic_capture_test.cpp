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

#include "core/encoder_config.h"
#include "core/video_geometry.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/captions.h"
#include "pipeline/encoder_session.h"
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
               {kSubtypeRGB24, MEDIASUBTYPE_RGB24, 352 * 288 * 3},
               {kSubtypeY211, MEDIASUBTYPE_Y211, 1024 * 288}};  // v210 lines of 59 groups, 128-byte aligned
  std::vector<uint8_t> frame;
  for (const Case& c : cases) {
    EXPECT_EQ(SyntheticFrameBytes(c.format, 352, 288), c.bytes);
    for (int32_t n : {0, 1, 2, 255, 12345, 65535, 1 << 20}) {
      SyntheticFrame(c.format, n, 352, 288, &frame);
      ASSERT_EQ(frame.size(), static_cast<size_t>(c.bytes));
      EXPECT_EQ(SyntheticFrameNumber(frame.data(), c.device, 352, 288), static_cast<uint32_t>(n));
    }
  }
  // A layout the devices do not draw is delivered as UYVY, and so is Y211 where the conversion's line
  // pitch is not that of the v210 lines (sizes no capture board delivers).
  struct Delivered {
    MediaSubtype asked;
    int32_t w, h;
    MediaSubtype delivered;
  } formats[] = {{kSubtypeRGB32, 720, 480, kSubtypeUYVY},  {kSubtypeYV12, 352, 288, kSubtypeYV12},
                 {kSubtypeY211, 720, 480, kSubtypeY211},   {kSubtypeY211, 720, 486, kSubtypeY211},
                 {kSubtypeY211, 1280, 720, kSubtypeY211},  {kSubtypeY211, 1920, 1080, kSubtypeY211},
                 {kSubtypeY211, 352, 288, kSubtypeUYVY}};
  for (const Delivered& f : formats)
    EXPECT_TRUE(SyntheticDeliveredFormat(f.asked, f.w, f.h) == f.delivered) << f.w << "x" << f.h;
}

// The v210 picture is the packed 4:2:2 one with each value raised to 10 bits; ancillary lines go
// before it and leave it unchanged.
TEST(SyntheticCapture, V210PictureIsThePackedOneInTenBits) {
  constexpr int32_t kW = 720, kH = 32, kPitch = 1920;
  std::vector<uint8_t> uyvy, v210, withVanc;
  SyntheticFrame(kSubtypeUYVY, 77, kW, kH, &uyvy);
  SyntheticFrame(kSubtypeY211, 77, kW, kH, &v210);
  ASSERT_EQ(v210.size(), static_cast<size_t>(kPitch * kH));
  for (int32_t r = 0; r < kH; ++r) {
    const auto* words = reinterpret_cast<const uint32_t*>(&v210[static_cast<size_t>(r * kPitch)]);
    for (int32_t i = 0; i < 2 * kW; ++i)
      ASSERT_EQ(GetV210Component(words, i / 3, i % 3), uyvy[static_cast<size_t>(r * 2 * kW + i)] * 4u)
          << "row " << r << " value " << i;
  }
  SyntheticFrame(kSubtypeY211, 77, kW, kH, &withVanc, 3);
  ASSERT_EQ(withVanc.size(), static_cast<size_t>(kPitch * (kH + 3)));
  EXPECT_TRUE(std::equal(v210.begin(), v210.end(), withVanc.begin() + 3 * kPitch));
}

// The source publishes the format it delivers and its ancillary lines, which the frame slots and the
// conversion read.
TEST(SyntheticCapture, SourceSetsTheCaptureFormatAndAncillaryLines) {
  struct Case {
    MediaSubtype asked;
    int32_t w, h, vancLines;
    MediaSubtype format;
    int32_t lines;
  } cases[] = {{kSubtypeY211, 1280, 720, 2, kSubtypeY211, 2},
               {kSubtypeY211, 720, 480, 0, kSubtypeY211, 0},
               {kSubtypeUYVY, 720, 480, 2, kSubtypeUYVY, 0},  // ancillary lines only in Y211
               {kSubtypeY211, 352, 288, 2, kSubtypeUYVY, 0}};
  for (const Case& c : cases) {
    SyntheticCaptureConfig config;
    config.format = c.asked;
    config.width = c.w;
    config.height = c.h;
    config.fps = 25;
    config.vancLines = c.vancLines;
    SyntheticCapture source(config);
    EXPECT_TRUE(source.Config().format == c.format) << c.w << "x" << c.h;
    EXPECT_TRUE(GetCaptureColourFormat() == c.format) << c.w << "x" << c.h;
    EXPECT_EQ(source.Config().vancLines, c.lines);
    int32_t described = -1;
    WithCaptureDescription([&described](CaptureDescription& capture) { described = capture.vancLines.load(); });
    EXPECT_EQ(described, c.lines);
    EXPECT_EQ(CurrentEncoderConfig()->vancCapture, c.lines > 0 ? 1 : 0);
  }
  EXPECT_TRUE(SyntheticCaptureConfig{}.captions);  // the built-in source sends captions unless told not to
  SyntheticCapture plain(SyntheticCaptureConfig{});
  EXPECT_TRUE(GetCaptureColourFormat() == kSubtypeUYVY);
  EXPECT_EQ(CurrentEncoderConfig()->vancCapture, 0);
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

// In real time the devices deliver Y211 with the ancillary lines above the picture, each frame's
// VANC packet carrying its number.
std::mutex gV210Lock;
std::vector<long> gV210Lengths;
std::vector<uint32_t> gV210Numbers, gV210Words;

TEST(SyntheticCapture, TheGraphDeliversV210WithAncillaryLines) {
  constexpr int32_t kPitch = 1920, kLines = 2;
  SyntheticGraphConfig c;
  c.subtype = MEDIASUBTYPE_Y211;
  c.width = 720;
  c.height = 480;
  c.vancLines = kLines;
  c.avgTimePerFrame = 200000;
  c.video = [](double, const uint8_t* data, long length) {
    const auto* words = reinterpret_cast<const uint32_t*>(data);
    // The SD packet's values follow one another from the seventh value: user words at 12 and 13.
    const uint32_t user = (GetV210Component(words, 4, 0) & 0xFF) | (GetV210Component(words, 4, 1) & 0xFF) << 8;
    std::lock_guard<std::mutex> lk(gV210Lock);
    gV210Lengths.push_back(length);
    gV210Numbers.push_back(SyntheticFrameNumber(data + kLines * kPitch, MEDIASUBTYPE_Y211, 720, 480));
    gV210Words.push_back(user);
  };
  SyntheticGraph* graph = StartSyntheticGraph(c);
  ASSERT_NE(graph, nullptr);
  auto seen = [] {
    std::lock_guard<std::mutex> lk(gV210Lock);
    return gV210Numbers.size();
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen() < 5 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  StopSyntheticGraph(graph);
  std::lock_guard<std::mutex> lk(gV210Lock);
  ASSERT_GE(gV210Numbers.size(), 5u);
  for (size_t i = 0; i < gV210Numbers.size(); ++i) {
    EXPECT_EQ(gV210Lengths[i], kPitch * (480 + kLines));
    EXPECT_EQ(gV210Numbers[i], i);
    EXPECT_EQ(gV210Words[i], i);
  }
}

}  // namespace
