// The audio encoding thread beside the video thread: a slot's audio packets reach the net layer before
// its picture's, and a thread woken while encoding is paused still lets the video thread go on.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/settings_store.h"
#include "core/encoder_config.h"
#include "pipeline/audio_encoding.h"
#include "pipeline/capture_entry.h"
#include "pipeline/captions.h"
#include "pipeline/synthetic_capture.h"
#include "platform/media_synthetic_pattern.h"
#include "pipeline/video_thread.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "transport/net_layer.h"
#include "transport/transport_links.h"

using namespace qmtest;

namespace {

bool IsAudioType(int type) { return type >= 160 && type <= 179; }

class AudioThread : public PipelineTest {
 protected:
  void Start(int codec = kAudioCodecGsm) {
    SetPipelineGeometry(352, 288, 25.0f, 0, 0);
    codecBufferSizeSeconds = 1.0f;
    WriteSettingInt("AudioCodec", codec);
    WriteSettingInt("SoundChannels", 2);
    WriteSettingInt("AudioSamplingRate", 48000);
    ASSERT_EQ(Open(), 1);
    ASSERT_EQ(SetUpAudioCoders(session, ReadEncoderConfig()), codec == kAudioCodecAac ? 2 : 1);
    ASSERT_EQ(InitCodec(session), 1);
    ResetEncoderState(session);
    ASSERT_EQ(InitVideoEncodingBuffers(session), 1);
    ASSERT_NE(session.threads.audio.id.load(), 0u);
  }
  void TearDown() override {
    // The running session's threads stop before its coders close (a test may have ended the session it
    // began, as a slice-count change does); the session ends in PipelineTest's tear-down.
    gEncodingEnabled = 0;
    CloseVideoEncodingBuffers();
    CloseAudioCoders();
    PipelineTest::TearDown();
  }
  // 40 ms of stereo tone, then a picture.
  void Feed() {
    std::vector<int16_t> pcm(2 * 1920);
    for (size_t i = 0; i < pcm.size(); ++i)
      pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * 1000 * (fed_ * 1920 + i / 2) / 48000.0));
    DataAudioCallBack(pcm.data(), static_cast<int32_t>(pcm.size() * 2), fed_ / 25.0);
    SyntheticFrame(kSubtypeUYVY, fed_, 352, 288, &picture_);
    VideoCallback(picture_.data(), static_cast<int32_t>(picture_.size()), fed_ / 25.0);
    ++fed_;
  }
  std::vector<uint8_t> picture_;
  int fed_ = 0;
};

}  // namespace

TEST_F(AudioThread, ASlotsAudioGoesOutBeforeItsPicture) {
  Start();
  gEncodingEnabled = 1;
  int passesWithAudio = 0;
  for (int k = 0; k < 25; ++k) {
    Feed();
    // The pass is over once the queue has rotated, which waits for the slot's audio.
    ASSERT_TRUE(WaitUntil([&] { return Handled() == fed_ && session.queue.VBUFFER_INDEX.load() == 0; }));
    bool videoSeen = false, audioSeen = false;
    for (const auto& p : DrainRing()) {
      if (IsAudioType(p[3])) {
        EXPECT_EQ(p[3], 176);
        EXPECT_FALSE(videoSeen) << "audio after the picture in pass " << k;
        audioSeen = true;
      } else if (p[3] == 50) {
        videoSeen = true;
      }
    }
    if (audioSeen) ++passesWithAudio;
  }
  // Every slot after the first carries the 40 ms fed before its picture.
  EXPECT_GE(passesWithAudio, 23);
  EXPECT_GT(RunningEncoderFigures().codedAudioSeconds.load(), 0.9);
}

// AAC's delay of a few frames fits a 1-s budget at 25 fps: the budget stays, and every picture is coded
// and sent.
TEST_F(AudioThread, AacAt25FpsWithinAOneSecondBudgetCodesEveryPicture) {
  Start(kAudioCodecAac);
  gEncodingEnabled = 1;
  constexpr int kFrames = 75;
  int audioPackets = 0;
  for (int k = 0; k < kFrames; ++k) {
    Feed();
    ASSERT_TRUE(WaitUntil([&] { return Handled() >= fed_ - GetAudioDelayFrames(); })) << k;
    for (const auto& p : DrainRing()) audioPackets += IsAudioType(p[3]) ? 1 : 0;
  }
  EXPECT_GT(audioPackets, 0);
  EXPECT_GE(GetAudioDelayFrames(), 2);
  EXPECT_GE(Handled(), kFrames - GetAudioDelayFrames());
  EXPECT_EQ(RunningEncoderFigures().droppedFrames, 0);
  EXPECT_EQ(RunningEncoderFigures().framesNotSent, 0);
  // The pass under way ends: every picture handled was coded.
  EXPECT_TRUE(WaitUntil([] { return RunningEncoderFigures().picturesCoded == Handled(); }));
  EXPECT_EQ(codecBufferSizeSeconds.load(), 1.0f);
  EXPECT_EQ(CountOf(LogText(), "codecBufferSizeSeconds adjusted!"), 0);
  EXPECT_EQ(CountOf(LogText(), "DROP FRAME/ENCODER"), 0);
}

TEST_F(AudioThread, AWakeWhilePausedStillMarksTheAudioDone) {
  Start();
  gEncodingEnabled = 0;
  platform::ResetEvent(session.queue.gAudioDoneEvent.load());
  platform::SetEvent(session.queue.gAudioStartEvent.load());
  EXPECT_EQ(platform::WaitForEvent(session.queue.gAudioDoneEvent.load(), 10000), platform::kWaitObject0);
}

TEST_F(AudioThread, TheSyntheticSourcesCaptionsComeOutInOrder) {
  Start();
  gEncodingEnabled = 1;
  WriteSettingInt("EnableLine21", 1);
  SyntheticCaptureConfig config;
  config.width = 352;
  config.height = 288;
  config.fps = 25.0f;
  config.captions = true;
  SyntheticCapture source(config);
  std::vector<uint8_t> captions;
  for (int k = 0; k < 30; ++k) {
    source.Step();
    ASSERT_TRUE(WaitUntil([&] { return Handled() == k + 1 && session.queue.VBUFFER_INDEX.load() == 0; }));
    for (const auto& p : DrainRing())
      if (p[3] == 33) captions.insert(captions.end(), p.begin() + 8, p.end());
  }
  WriteSettingInt("EnableLine21", 0);
  // The device's pair of each frame, each frame once and in order, up to what is still waiting.
  ASSERT_GE(captions.size(), 40u);
  ASSERT_EQ(captions.size() % 2, 0u);
  for (size_t i = 0; i < captions.size(); i += 2) {
    uint8_t pair[2];
    SyntheticLine21Pair(static_cast<uint32_t>(i / 2), pair);
    EXPECT_EQ(captions[i], pair[0]) << i / 2;
    EXPECT_EQ(captions[i + 1], pair[1]) << i / 2;
  }
}
