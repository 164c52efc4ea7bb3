// The video encoding thread: the drop rules and the quality hint by queue depth and network backlog,
// the slot timestamps, and the passes with an audio delay of several frames.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "pipeline/capture_entry.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/synthetic_capture.h"
#include "pipeline/video_thread.h"
#include "tests/pipeline/pipeline_test_util.h"
#include "transport/net_session.h"
#include "transport/test_access.h"
#include "transport/transport_links.h"

using namespace qmtest;

namespace {

TEST(VideoPass, ShortLatencyDropsAtFourQueued) {
  // D = 1, 0.1 s at 29.97 fps: six slots, L 3, max_delay 4, VS 5, span 4.
  const VideoPassFigures f3 = ComputeVideoPassFigures(3, 6, 1, 0.1f, 29.97f, 2000, 0);
  EXPECT_EQ(f3.L, 3);
  EXPECT_EQ(f3.maxDelay, 4);
  EXPECT_EQ(f3.VS, 5);
  EXPECT_EQ(f3.span, 4);
  EXPECT_FALSE(f3.drop);
  EXPECT_TRUE(ComputeVideoPassFigures(4, 6, 1, 0.1f, 29.97f, 2000, 0).drop);
}

TEST(VideoPass, LongLatencyDropsOnlyOnQueuePlusNetwork) {
  // D = 1, 3 s at 29.97 fps, 88 slots: L 90, max_delay 90, VS 90. The queue alone never reaches VS - 1.
  const VideoPassFigures full = ComputeVideoPassFigures(88, 88, 1, 3.0f, 29.97f, 2000, 0);
  EXPECT_EQ(full.L, 90);
  EXPECT_EQ(full.maxDelay, 90);
  EXPECT_EQ(full.VS, 90);
  EXPECT_FALSE(full.drop);
  // One frame of network backlog is 2000 x 128 / 29.97 bytes.
  const int64_t frameBytes = static_cast<int64_t>(2000 * 128 / 29.97);
  EXPECT_EQ(ComputeVideoPassFigures(10, 88, 1, 3.0f, 29.97f, 2000, 81 * frameBytes).framesDelay, 90);
  EXPECT_TRUE(ComputeVideoPassFigures(10, 88, 1, 3.0f, 29.97f, 2000, 81 * frameBytes).drop);
  EXPECT_FALSE(ComputeVideoPassFigures(10, 88, 1, 3.0f, 29.97f, 2000, 80 * frameBytes).drop);
}

TEST(VideoPass, QualityHints) {
  const int D = 1;
  const VideoPassFigures f = ComputeVideoPassFigures(D, 88, D, 3.0f, 29.97f, 2000, 0);
  struct Case {
    int32_t index;
    bool monitor;
    int cpu;
    int32_t hint;
  } cases[] = {
      {D, false, 0, 1},                         // an empty network and D queued
      {D + 3 * f.span / 4 + 2, false, 0, -1},   // above D + 3 x span / 4 + 1
      {D + 3 * f.span / 4 + 1, false, 0, 0},
      {D, true, 81, 0},                         // a busy processor lowers 1 to 0
      {D, true, 80, 1},
      {D + 3 * f.span / 4 + 2, true, 81, -1},   // and leaves -1 alone
  };
  for (const Case& c : cases) {
    const VideoPassFigures g = ComputeVideoPassFigures(c.index, 88, D, 3.0f, 29.97f, 2000, 0);
    EXPECT_EQ(ComputeQualityHint(g, c.index, c.index, D, c.monitor, c.cpu, false, false).hint, c.hint) << c.index;
  }
}

TEST(VideoPass, AfterADropOnHdInput) {
  const int D = 1;
  const VideoPassFigures f = ComputeVideoPassFigures(60, 88, D, 3.0f, 29.97f, 2000, 0);
  const int32_t deep = D + 7 * f.span / 8 + 1;
  HintResult r = ComputeQualityHint(f, deep, deep, D, false, 0, true, true);
  EXPECT_EQ(r.hint, -2);
  EXPECT_EQ(r.recoveryLevel, 15);
  EXPECT_TRUE(r.dropFlag);
  // A shallower queue after the drop: level index x 16 / (VS - 6), the flag cleared.
  const int32_t mid = D + 3 * f.span / 4 + 2;
  r = ComputeQualityHint(f, mid, mid, D, false, 0, true, true);
  EXPECT_EQ(r.hint, -1);
  EXPECT_EQ(r.recoveryLevel, mid * 16 / (f.VS - 6));
  EXPECT_FALSE(r.dropFlag);
  // With VS of 6 or less the level is that of a full queue.
  const VideoPassFigures tiny = ComputeVideoPassFigures(4, 6, D, 0.1f, 29.97f, 2000, 0);
  ASSERT_LE(tiny.VS, 6);
  r = ComputeQualityHint(tiny, 3, 3, D, false, 0, true, true);
  EXPECT_EQ(r.recoveryLevel, 15);
  // Standard definition keeps level 0.
  EXPECT_EQ(ComputeQualityHint(f, mid, mid, D, false, 0, true, false).recoveryLevel, 0);
}

TEST(VideoPass, Timestamps) {
  EXPECT_EQ(SlotTimestamp(0.0102, 0), 11u);
  EXPECT_EQ(SlotTimestamp(1.0, 0), 1001u);
  const uint32_t first = SlotTimestamp(2.0001, 0);
  EXPECT_EQ(SlotTimestamp(2.0002, first), first + 1);  // the same millisecond
}

class VideoThreadPasses : public PipelineTest {
 protected:
  void Start(int32_t delayFramesWanted) {
    SetPipelineGeometry(352, 288, 25.0f, 0, 0);
    codecBufferSizeSeconds = 1.0f;
    ASSERT_EQ(Open(), 1);
    ASSERT_EQ(InitCodec(session), 1);
    ResetEncoderState(session);
    ASSERT_EQ(InitVideoEncodingBuffers(session), 1);
    session.queue.audioCoderDelaySeconds = (delayFramesWanted - 1) / 25.0;
    ASSERT_EQ(GetAudioDelayFrames(), delayFramesWanted);
    gEncodingEnabled = 1;
  }
  void Feed() {
    SyntheticFrame(kSubtypeUYVY, fed_, 352, 288, &picture_);
    VideoCallback(picture_.data(), static_cast<int32_t>(picture_.size()), fed_ / 25.0);
    ++fed_;
    DrainRing();
  }
  std::vector<uint8_t> picture_;
  int fed_ = 0;
};

TEST_F(VideoThreadPasses, FewerPicturesThanTheDelayStayQueued) {
  Start(3);
  Feed();
  Feed();
  // Two pictures, three frames of delay: the thread waits again without rotating either out.
  ASSERT_FALSE(WaitUntil([] { return Handled() > 0; }, 100));
  EXPECT_EQ(session.queue.VBUFFER_INDEX.load(), 2);
  EXPECT_EQ(session.queue.gVBufferVideoTime[0], 0.0);
  EXPECT_EQ(session.queue.gVBufferVideoTime[1], 1 / 25.0);
  Feed();
  ASSERT_TRUE(WaitUntil([] { return Handled() == 1; }));
  EXPECT_EQ(RunningEncoderFigures().picturesHandled, 1);
}

TEST_F(VideoThreadPasses, WithThreeFramesOfDelayEveryPictureIsCoded) {
  Start(3);
  constexpr int kFrames = 20;
  for (int i = 0; i < kFrames; ++i) {
    Feed();
    // Stepped: the next picture arrives once the thread has passed on what it can.
    ASSERT_TRUE(WaitUntil([&] { return Handled() >= std::max(0, fed_ - 2); }));
  }
  ASSERT_TRUE(WaitUntil([&] { return session.queue.VBUFFER_INDEX.load() == 2; }));
  EXPECT_EQ(Handled(), kFrames - 2);
  EXPECT_EQ(RunningEncoderFigures().droppedFrames, 0);
  EXPECT_EQ(RunningEncoderFigures().framesNotSent, 0);
  EXPECT_EQ(RunningEncoderFigures().picturesHandled, kFrames - 2);
  EXPECT_EQ(CountOf(LogText(), "DROP FRAME/ENCODER"), 0);
  // The same figures under the status displays' names, and in the net layer's view of the pipeline.
  EXPECT_EQ(RunningEncoderFigures().picturesHandled, kFrames - 2);
  EXPECT_EQ(RunningEncoderFigures().droppedFrames, 0);
  EXPECT_EQ(RunningEncoderFigures().encodedPictureCount.load(), kFrames - 2);
  EXPECT_EQ(session.queue.gVideoFramesCaptured.load(), kFrames);
  EXPECT_GE(RunningEncoderFigures().minQuantiser.load(), 0);
  EXPECT_LE(RunningEncoderFigures().minQuantiser.load(), RunningEncoderFigures().lastQuantiser);
  const PipelineStatusFigures figures = GetPipelineStatusFigures();
  EXPECT_EQ(figures.picturesHandled, kFrames - 2);
  EXPECT_EQ(figures.vbufferIndex, 2);
  EXPECT_EQ(figures.lastQuantizer, RunningEncoderFigures().lastQuantiser);
  EXPECT_EQ(figures.qualityHintPictures, RunningEncoderFigures().lowQualitySFrames);
  ResetEncoderState(session);
  EXPECT_EQ(RunningEncoderFigures().minQuantiser.load(), 0);
  EXPECT_EQ(RunningEncoderFigures().encodedPictureCount.load(), 0);
}

TEST_F(VideoThreadPasses, APathThatTakesNothingDropsEveryPictureWithALineASecondAtMost) {
  // A path far below the stream's rate: the network backlog holds many times the latency, so every
  // picture is dropped, for as long as that lasts.
  Start(1);
  {
    const std::shared_ptr<transport::NetSession> net = Net_Layer_OpenSessionForTest();
    ASSERT_TRUE(net);
    std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
    net->waitingBytes += 100 * 2000 * 128;  // 100 s of the stream's rate
  }
  const auto begin = std::chrono::steady_clock::now();
  constexpr int kFrames = 60;
  for (int i = 0; i < kFrames; ++i) {
    SyntheticFrame(kSubtypeUYVY, fed_, 352, 288, &picture_);
    VideoCallback(picture_.data(), static_cast<int32_t>(picture_.size()), fed_ / 25.0);
    ++fed_;
    ASSERT_TRUE(WaitUntil([&] { return Handled() == fed_; }));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_EQ(RunningEncoderFigures().droppedFrames, kFrames);
  const int lines = CountOf(LogText(), "DROP FRAME/ENCODER");
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, static_cast<int>(seconds) + 1) << "over " << seconds << " s";
}

}  // namespace
