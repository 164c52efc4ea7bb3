// The whole encoder path on loopback: the synthetic source feeds the capture callbacks, the frame
// slots, conversion and the codec (one instance or 2, 4 or 8 slices) code the pictures, EncodeAndSend
// hands the packets to the net layer, and the IP transport sends them to the reference receiver. The
// received stream is written as a record file and decoded by zprdecode; the frame numbers carried in
// the pictures must arrive in order, every picture fed must be decoded except those the pipeline
// logged as dropped, and the decoded pictures must match the source above a PSNR floor.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/common/frame_format.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/slice_count.h"
#include "core/video_geometry.h"
#include "pipeline/codec_setup.h"
#include "pipeline/encode_send.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_slots.h"
#include "pipeline/built_in_links.h"
#include "pipeline/synthetic_capture.h"
#include "pipeline/queue_figures.h"
#include "platform/media_synthetic_pattern.h"
#include "platform/net_addresses.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/loopback_pipeline.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/pipeline_reset.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/run_length.h"
#include "tests/support/temp_settings.h"
#include "tests/transport/transport_test_util.h"
#include "transport/ip_transport.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/test_access.h"

namespace fs = std::filesystem;
using namespace qmtest;

namespace {

// The lowest luma PSNR of a decoded picture against the source picture of its number was 53.3 dB in
// every case measured (smooth moving content at these rates); the floor leaves room for other kernels.
constexpr double kPsnrFloorDb = 45.0;

// The sanitizer build codes several times slower: fewer pictures keep the run short.
#if defined(QM_TEST_SHORT_RUNS)
constexpr int kFrameDivisor = 2;
#else
constexpr int kFrameDivisor = 1;
#endif

struct LoopCase {
  const char* name;
  int32_t width, height;
  float fps;
  int32_t colourSpace;
  int slices;
  MediaSubtype format;
  int32_t kbps;
  int frames;
};

// Test listings name a case by its name rather than its bytes.
void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class PipelineLoopback : public LoopbackPipelineTest, public ::testing::WithParamInterface<LoopCase> {
 protected:
  void SetUp() override {
    if (!fs::exists(ZprdecodeToolPath())) GTEST_SKIP() << "zprdecode is not built next to the tests";
    UseLoopbackInterface();
    SetCodedDimensionSource(GetCodedDimension);
    gMultiplexMode.store(2);
    AmendEncoderConfig([&](EncoderConfig& s) { s.IP_PackSize = 1392; });
    WriteSettingInt("EnableStuffing", 0);
    // No audio coder here: no delay that an earlier test's coder measured holds pictures back.
    session.queue.audioCoderDelaySeconds = 0;
    // Start-up writes "UseMPUDP" 0 for the plain IP transport.
    WriteSettingInt("UseMPUDP", 0);
    SetProgramLog(true);
  }
  void TearDown() override {
    ResetPipelineState();  // ends the running session, the test's own
    SetProgramLog(false);
  }
  EncoderSession& session = BeginEncoderSession();

  static void SetGeometry(const LoopCase& c) {
    gSourceWidth = c.width;
    gSourceHeight = c.height;
    video_resolution = 3;  // the input width, rounded down to 16
    VideoResW = c.width;
    VideoResH = c.height;
    gInputFPS = c.fps;
    VideoFPS = c.fps;
    WriteSettingInt("ColorSpace", c.colourSpace);
    Enable2Slice = c.slices;
    isHDTV = c.height >= 720 ? 1 : 0;
    codecBufferSizeSeconds = 1.0f;
    gTargetBitrate = c.kbps;
    WriteSettingInt("codecRecycleIntraBlock", 0);
    WriteSettingInt("codecMAXIFrameDistance", 300);
  }
};

TEST_P(PipelineLoopback, FramesArriveInOrderAndDecode) {
  LoopCase c = GetParam();
  c.frames /= kFrameDivisor;
  SetGeometry(c);
  ReferenceReceiver rx;
  ASSERT_TRUE(rx.Open());
  ASSERT_TRUE(rx.StartThread());
  ASSERT_EQ(OpenNetLayerTo(rx), 1);
  EnableNetworkSend = 1;
  const auto setupStart = std::chrono::steady_clock::now();
  ASSERT_EQ(InitCodec(session), 1);
  const double setupMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - setupStart).count();
  ResetEncoderState(session);
  session.figures = EncoderFigures{};
  ASSERT_EQ(InitVideoEncodingBuffers(session), 1);
  gEncodingEnabled = 1;

  SyntheticCaptureConfig sc;
  sc.format = c.format;
  SyntheticCapture source(sc);
  const auto start = std::chrono::steady_clock::now();
  const auto period = std::chrono::duration<double>(1.0 / c.fps);
  auto handled = [] {
    return RunningFrameQueueFigures().stats.framesHandled;
  };
  for (int n = 0; n < c.frames; ++n) {
    std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * n));
    source.Step();
  }
  // Every picture passes the video thread once, coded or dropped.
  for (int waited = 0; waited < 20000 && handled() < c.frames; waited += 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(handled(), c.frames);
  for (int waited = 0; waited < 10000 && Net_Layer_WaitingPackets() > 0; waited += 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(Net_Layer_WaitingPackets(), 0);
  int64_t last = -1;
  for (int quiet = 0; quiet < 20;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int64_t now = rx.Stats().datagrams;
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
  const int notSent = RunningEncoderFigures().framesNotSent + RunningEncoderFigures().framesTooLarge;
  const CaptureStatistics capture = RunningFrameQueueFigures().stats;
  const int captureDrops = capture.framesDropped + capture.conversionDrops;
  rx.StopThread();
  EXPECT_TRUE(rx.Missing().empty());

  // The received packets as a record file, decoded by the tool.
  const fs::path record = settingsDir_.File("loop.zprm6");
  const fs::path y4m = settingsDir_.File("loop.y4m");
  ASSERT_TRUE(DecodePackets(rx.Packets(), record, y4m));
  Y4m decoded;
  ASSERT_TRUE(ReadY4m(y4m, &decoded));
  EXPECT_EQ(decoded.is422, c.colourSpace == 1);
  EXPECT_EQ(decoded.width, c.width);
  EXPECT_GE(decoded.height, c.height);
  EXPECT_EQ(static_cast<int>(decoded.lumas.size()), c.frames - captureDrops - notSent)
      << "not sent " << notSent << ", capture drops " << captureDrops;

  // Frame numbers in order (a sent S frame repeats the previous one), each picture close to its source.
  std::vector<uint8_t> y(static_cast<size_t>(c.width) * c.height), u(y.size() / 2), v(y.size() / 2);
  int32_t previous = -1;
  double lowest = 99.0;
  for (const auto& luma : decoded.lumas) {
    const int32_t number = static_cast<int32_t>(SyntheticLumaFrameNumber(luma.data(), decoded.width, decoded.width));
    ASSERT_GE(number, previous);
    ASSERT_LT(number, c.frames);
    if (number == previous) continue;
    previous = number;
    SyntheticPicture422(number, c.width, c.height, y.data(), u.data(), v.data());
    lowest = std::min(lowest, LumaPsnr(luma.data(), y.data(), c.width, c.height, decoded.width, c.width));
  }
  std::printf("%s: codec set-up %.0f ms, %zu pictures decoded of %d, %d not sent, lowest luma PSNR %.2f dB\n", c.name,
              setupMs, decoded.lumas.size(), c.frames, notSent, lowest);
  EXPECT_GE(lowest, kPsnrFloorDb);
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, PipelineLoopback,
    ::testing::Values(LoopCase{"sd420_whole", 720, 480, 29.97f, 0, 0, kSubtypeUYVY, 4000, 30},
                      LoopCase{"sd420_2", 720, 480, 29.97f, 0, 2, kSubtypeUYVY, 4000, 30},
                      LoopCase{"sd420_4", 720, 480, 29.97f, 0, 4, kSubtypeUYVY, 4000, 30},
                      LoopCase{"sd420_8", 720, 480, 29.97f, 0, 8, kSubtypeUYVY, 4000, 30},
                      LoopCase{"sd420_yv12", 720, 480, 29.97f, 0, 0, kSubtypeYV12, 4000, 30},
                      LoopCase{"sd420_yv12_4", 720, 480, 29.97f, 0, 4, kSubtypeYV12, 4000, 30},
                      LoopCase{"hd422_whole", 1280, 720, 59.94f, 1, 0, kSubtypeUYVY, 12000, 20},
                      LoopCase{"hd422_2", 1280, 720, 59.94f, 1, 2, kSubtypeUYVY, 12000, 20},
                      LoopCase{"hd422_4", 1280, 720, 59.94f, 1, 4, kSubtypeUYVY, 12000, 20},
                      LoopCase{"hd422_8", 1280, 720, 59.94f, 1, 8, kSubtypeUYVY, 12000, 20}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Eight slices on a machine of two processors: every slice and convertor thread runs (each pinned
// once, in turn, to one of the two), and the whole pipeline stops within a second.
class PipelineOnTwoProcessors : public TempSettingsTest {
 protected:
  void SetUp() override {
    EnsureClockRunning();
    ResetTransportGlobals();
    CPU_ZERO(&saved_);
    ASSERT_EQ(sched_getaffinity(0, sizeof saved_, &saved_), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int i = 0; i < CPU_SETSIZE && taken < 2; ++i)
      if (CPU_ISSET(i, &saved_)) CPU_SET(i, &two), ++taken;
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  }
  void TearDown() override {
    ResetPipelineState();  // ends the running session, the test's own
    sched_setaffinity(0, sizeof saved_, &saved_);
  }
  cpu_set_t saved_;
  EncoderSession& session = BeginEncoderSession();
};

TEST_F(PipelineOnTwoProcessors, EightSlicesRunAndStopWithinASecond) {
  SetCodedDimensionSource(GetCodedDimension);
  gSourceWidth = 720;
  video_resolution = 3;
  VideoResW = 720;
  VideoResH = 480;
  gInputFPS = VideoFPS = 29.97f;
  WriteSettingInt("ColorSpace", 0);
  Enable2Slice = 8;
  codecBufferSizeSeconds = 1.0f;
  gTargetBitrate = 3000;
  NET_LAYER_CONFIG cfg;
  ASSERT_EQ(Net_Layer_InitForTest(kNetModeNone, cfg, {.holdSender = true}), 1);
  ASSERT_EQ(InitCodec(session), 1);
  ASSERT_EQ(InitVideoEncodingBuffers(session), 1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_NE(session.instances.sliceContexts[i].load(), nullptr) << i;
    EXPECT_NE(session.threads.convertors[i].id.load(), 0u) << i;
  }
  gEncodingEnabled = 1;
  SyntheticCaptureConfig sc;
  sc.format = kSubtypeYV12;
  SyntheticCapture source(sc);
  auto handled = [] {
    return RunningFrameQueueFigures().stats.framesHandled;
  };
  for (int n = 0; n < 4; ++n) {
    source.Step();
    for (int waited = 0; waited < 10000 && handled() < n + 1; waited += 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    DrainRing();
  }
  EXPECT_EQ(handled(), 4);
  // Every slice coded its band of every picture.
  for (int i = 0; i < 8; ++i) EXPECT_GT(session.instances.sliceContexts[i].load()->frameCount, 0) << i;
  const auto t0 = std::chrono::steady_clock::now();
  gEncodingEnabled = 0;
  CloseVideoEncodingBuffers();
  CloseCodec(session);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  // The sanitizer builds hold no real-time deadline.
  if (!kShortRuns) {
    EXPECT_LT(ms, 1000.0);
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(session.codecSet.sliceThreads[i].id.load(), 0u);
    EXPECT_EQ(session.threads.convertors[i].id.load(), 0u);
  }
}

}  // namespace

namespace {

// The capture start makes the frame slots of the program's running session: the codec is set up in it.
class DefaultCapture : public TempSettingsTest {
 protected:
  void TearDown() override {
    StopCapture();
    ResetPipelineState();
  }
  // One 352 x 288 instance at 25 fps whose packets stay in the held sender.
  static void OpenCodecAt352x288() {
  EnsureClockRunning();
  ResetTransportGlobals();
  SetCodedDimensionSource(GetCodedDimension);
  gSourceWidth = 352;
  video_resolution = 3;
  VideoResW = 352;
  VideoResH = 288;
  gInputFPS = VideoFPS = 25.0f;
  WriteSettingInt("ColorSpace", 0);
  Enable2Slice = 0;
  codecBufferSizeSeconds = 1.0f;
  gTargetBitrate = 1500;
  NET_LAYER_CONFIG cfg;
  ASSERT_EQ(Net_Layer_InitForTest(kNetModeNone, cfg, {.holdSender = true}), 1);
  ASSERT_EQ(InitCodec(RunningEncoderSession()), 1);
  }
};

// StartCapture's default runs the synthetic source in real time into fresh frame slots; once
// StopCapture returns no callback runs.
TEST_F(DefaultCapture, SyntheticSourceStartsAndStops) {
  ASSERT_NO_FATAL_FAILURE(OpenCodecAt352x288());
  StartCapture();
  gEncodingEnabled = 1;
  auto received = [] {
    return RunningFrameQueueFigures().stats.framesReceived;
  };
  for (int waited = 0; waited < 10000 && received() < 5; waited += 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    DrainRing();
  }
  EXPECT_GE(received(), 5);
  StopCapture();
  const double after = received();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(received(), after);
}

}  // namespace

namespace {

// A restart closes and rebuilds the frame slots and the convertors while the capture thread may be
// inside a video callback: the close waits for that callback, which finishes with the convertors and
// the slot it started with, and the callbacks after it get through to the new ones (before, the
// callback could wait for ever for a convertor of the old set, or write into a freed slot).
TEST_F(DefaultCapture, ClosingTheSlotsWaitsForACallbackInFlight) {
  ASSERT_NO_FATAL_FAILURE(OpenCodecAt352x288());
  ASSERT_EQ(InitVideoEncodingBuffers(), 1);
  gEncodingEnabled = 1;
  auto converted = [] {
    return RunningFrameQueueFigures().stats.framesConverted;
  };
  // The capture thread delivers pictures back to back until the test ends, also when it fails.
  struct CaptureThread {
    std::atomic<bool> stop{false};
    std::thread thread;
    ~CaptureThread() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } capture;
  capture.thread = std::thread([&capture] {
    SyntheticCaptureConfig sc;
    sc.audio = false;
    sc.captions = false;
    SyntheticCapture source(sc);
    while (!capture.stop.load()) source.Step();
  });
  for (int cycle = 0; cycle < 40; ++cycle) {
    // Pictures reach the convertors of this set of slots (a generous deadline: the sanitizer builds
    // on a loaded machine take seconds for a picture).
    bool through = false;
    for (int waited = 0; waited < 60000 && !through; waited += 2) {
      through = converted() > 0;
      if (!through) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      DrainRing();
    }
    ASSERT_TRUE(through) << cycle;
    // What a restart does to the slots while capture runs on.
    gEncodingEnabled = 0;
    CloseVideoEncodingBuffers();
    ASSERT_EQ(InitVideoEncodingBuffers(), 1) << cycle;
    gEncodingEnabled = 1;
  }
}

}  // namespace
