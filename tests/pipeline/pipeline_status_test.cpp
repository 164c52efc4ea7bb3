// The pipeline's state as the capture and shell layers see it: the sample-time switches of the video
// grabber callback, the slice-count adapter and the open AAC coder's configuration.
#include <gtest/gtest.h>

#include <faac.h>

#include <utility>
#include <vector>

#include "core/capture_state.h"
#include "core/clock.h"
#include "core/encoder_config.h"
#include "pipeline/audio_encoding.h"
#include "pipeline/capture_entry.h"
#include "pipeline/encoder_session.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/synthetic_capture.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "pipeline/queue_figures.h"

using namespace qmtest;

namespace {

class PipelineStatus : public PipelineTest {
 protected:
  void TearDown() override {
    // Through the owner: a test may have ended the session the fixture began (a slice-count change
    // does), and the description then lives on in the one the next session starts from.
    WithCaptureDescription([](CaptureDescription& capture) { capture.sampleTimeMode = 0; });
    gUsbCaptureDevice = 0;
    isDV = 0;
    // The running session's threads stop before its coders close (a test may have ended the session it
    // began, as a slice-count change does); the session ends in PipelineTest's tear-down.
    gEncodingEnabled = 0;
    CloseVideoEncodingBuffers();
    CloseAudioCoders();
    PipelineTest::TearDown();
  }
  void Start() {
    SetPipelineGeometry(352, 288, 25.0f, 0, 0);
    ASSERT_EQ(Open(), 1);
    ASSERT_EQ(InitCodec(session), 1);
    ASSERT_EQ(InitVideoEncodingBuffers(session), 1);
    gEncodingEnabled = 1;
  }
  double LastSampleTime() { return RunningFrameQueueFigures().stats.lastSampleTime; }
};

// With the capture description's sampleTimeMode 2 or more a picture takes the system clock's time, else its sample time.
TEST_F(PipelineStatus, SampleTimeModeTwoTakesTheSystemTime) {
  Start();
  std::vector<uint8_t> picture;
  SyntheticFrame(kSubtypeUYVY, 0, 352, 288, &picture);
  CapturedSample sample;
  sample.data = picture.data();
  sample.actualLength = static_cast<int32_t>(picture.size());
  VideoSampleCallback(1234.5, &sample);
  EXPECT_EQ(LastSampleTime(), 1234.5);
  session.capture.sampleTimeMode = 2;
  const double before = GetTimeMs() / 1000.0;
  VideoSampleCallback(1234.5, &sample);
  EXPECT_GE(LastSampleTime(), before);
  EXPECT_LE(LastSampleTime(), GetTimeMs() / 1000.0);
  const CaptureStatistics stats = RunningFrameQueueFigures().stats;
  EXPECT_LE(stats.firstFrameMs, stats.lastFrameMs);
}

// A DV sample of half the lines lowers the picture height, but not from a USB device.
TEST_F(PipelineStatus, UsbDeviceSkipsTheDvLineCorrection) {
  gEncodingEnabled = 1;  // no frame slots: the pictures go no further than the callback
  isDV = 1;
  std::vector<uint8_t> half(static_cast<size_t>(352) * 240 * 2, 0x80);
  CapturedSample sample;
  sample.data = half.data();
  sample.actualLength = static_cast<int32_t>(half.size());
  gUsbCaptureDevice = 1;
  VideoResW = 352;
  VideoResH = 480;
  VideoSampleCallback(0, &sample);
  EXPECT_EQ(VideoResH.load(), 480);
  gUsbCaptureDevice = 0;
  VideoSampleCallback(0, &sample);
  EXPECT_EQ(VideoResH.load(), 240);
  VideoResH = 288;
}

TEST_F(PipelineStatus, SliceCountsOtherThanZeroTwoFourOrEightAreRefused) {
  Enable2Slice = 0;
  for (int refused : {1, 3, 6, 16, -2}) {
    SetEnable2Slice(refused);
    EXPECT_EQ(Enable2Slice.load(), 0) << refused;
  }
  EXPECT_NE(LogText().find("Enable2Slice=3 refused"), std::string::npos);
  SetEnable2Slice(8);
  EXPECT_EQ(Enable2Slice.load(), 8);
  EXPECT_EQ(ReadSettingInt("Enable2Slice", 0), 8);
  SetEnable2Slice(0);
}

// The status line reads the AAC coder's bit rate and band width from the running session; 0 and 0
// without an AAC coder or without a session.
TEST_F(PipelineStatus, AacConfigurationWhileTheCoderIsOpen) {
  const auto shown = [] {
    const AacCoderFigures f = RunningAacCoderFigures();
    return std::make_pair(f.bitRate, f.bandWidth);
  };
  WriteSettingInt("AudioCodec", kAudioCodecGsm);
  WriteSettingInt("AudioSamplingRate", 48000);
  ASSERT_EQ(SetUpAudioCoders(session, ReadEncoderConfig()), 1);
  EXPECT_EQ(shown(), std::make_pair(0, 0));
  CloseAudioCoders(session.audio);
  WriteSettingInt("AudioCodec", kAudioCodecAac);
  WriteSettingInt("SoundChannels", 2);
  // A session that is not the running one shows nothing.
  {
    EncoderSession own;
    ASSERT_EQ(SetUpAudioCoders(own, ReadEncoderConfig()), 2);
    EXPECT_EQ(shown(), std::make_pair(0, 0));
    CloseAudioCoders(own.audio);
  }
  ASSERT_EQ(SetUpAudioCoders(session, ReadEncoderConfig()), 2);
  alignas(alignof(unsigned long)) faacEncConfiguration cfg{};
  ASSERT_TRUE(session.audio.aac.CopyConfiguration(&cfg));
  EXPECT_GT(cfg.bitRate, 0u);
  EXPECT_GT(cfg.bandWidth, 0u);
  EXPECT_EQ(cfg.aacObjectType, static_cast<unsigned>(LOW));
  EXPECT_EQ(shown(), std::make_pair(static_cast<int32_t>(cfg.bitRate), static_cast<int32_t>(cfg.bandWidth)));
  CloseAudioCoders(session.audio);
  EXPECT_EQ(shown(), std::make_pair(0, 0));
  // Nor while no session runs.
  ASSERT_EQ(SetUpAudioCoders(session, ReadEncoderConfig()), 2);
  EXPECT_NE(shown(), std::make_pair(0, 0));
  EndEncoderSession();
  EXPECT_EQ(shown(), std::make_pair(0, 0));
}


}  // namespace
