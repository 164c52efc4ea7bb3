// The frame-slot queue: its size, the capture entry's drops and audio placement, the audio level, the
// rotation, the second close and the allocation failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cstdlib>
#include <vector>

#include "pipeline/capture_entry.h"
#include "pipeline/synthetic_capture.h"
#include "pipeline/test_access.h"
#include "tests/pipeline/pipeline_test_util.h"

using namespace qmtest;

namespace {

TEST(FrameSlotCount, FollowsLatencyAndFrameRate) {
  struct Case {
    float seconds, fps;
    int32_t slots;
  } cases[] = {{3.0f, 29.97f, 88}, {0.1f, 29.97f, 6}, {20.0f, 25.0f, 200}, {20.0f, 60.0f, 300}, {1.0f, 29.97f, 28}};
  for (const Case& c : cases) EXPECT_EQ(ComputeMaxVBuffers(c.seconds, c.fps), c.slots) << c.seconds << " s at " << c.fps;
}

TEST(AudioLevel, PeakToLevel) {
  struct Case {
    int16_t peak;
    int32_t level;
  } cases[] = {{32767, 255}, {3276, 36}, {3277, 54}, {2602, 0}, {0, 0}, {-32768, 255}};
  for (const Case& c : cases) {
    const int16_t block[4] = {0, c.peak, 1, -1};
    EXPECT_EQ(AudioPeakLevel(block, 4), c.level) << c.peak;
  }
}

TEST(FrameSlotRotation, NeitherLosesNorDoublesABuffer) {
  // A queue of its own: no session and no thread touch it.
  const auto owned = std::make_unique<FrameQueue>();
  FrameQueue& q = *owned;
  q.MAX_VBUFFERS = 6;
  std::vector<uint8_t> blocks(6 * 3);
  for (int i = 0; i < 6; ++i) {
    q.gVBufferFrame[i] = &blocks[static_cast<size_t>(i)];
    q.gVBufferAudio[i] = &blocks[static_cast<size_t>(6 + i)];
    q.gVBufferVanc[i] = reinterpret_cast<uint32_t*>(&blocks[static_cast<size_t>(12 + i)]);
    q.gVBufferAudioBytes[i] = 100 + i;
    q.gVBufferVideoTime[i] = i;
  }
  q.VBUFFER_INDEX = 4;
  for (int k = 0; k < 6; ++k) RotateFrameSlots(q);
  EXPECT_EQ(q.VBUFFER_INDEX.load(), 0);
  std::vector<uint8_t*> frames(q.gVBufferFrame, q.gVBufferFrame + 6), audio(q.gVBufferAudio, q.gVBufferAudio + 6);
  std::sort(frames.begin(), frames.end());
  std::sort(audio.begin(), audio.end());
  EXPECT_EQ(std::unique(frames.begin(), frames.end()), frames.end());
  EXPECT_EQ(std::unique(audio.begin(), audio.end()), audio.end());
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(frames[static_cast<size_t>(i)], &blocks[static_cast<size_t>(i)]);
    EXPECT_EQ(audio[static_cast<size_t>(i)], &blocks[static_cast<size_t>(6 + i)]);
  }
  // Slots 0..1 held the old slots 4..5; the four rotated out come back empty at the end.
  EXPECT_EQ(q.gVBufferAudioBytes[0], 104);
  EXPECT_EQ(q.gVBufferAudioBytes[5], 0);
  EXPECT_EQ(q.gVBufferVideoTime[5], 0);
}

class FrameSlotQueue : public PipelineTest {
 protected:
  // 352x288 at 29.97 fps with a 0.1-s latency: six slots. An audio delay of ten frames keeps the
  // video thread from taking any of them.
  void OpenHeldQueue() {
    SetPipelineGeometry(352, 288, 29.97f, 0, 0);
    codecBufferSizeSeconds = 0.1f;
    ASSERT_EQ(Open(), 1);
    ASSERT_EQ(InitCodec(session), 1);
    ASSERT_EQ(InitVideoEncodingBuffers(session), 1);
    // The start resets the coder's delay; the coder sets it once it runs.
    session.queue.audioCoderDelaySeconds = 0.3;
    ASSERT_EQ(GetAudioDelayFramesFromCoder(), 10);
    ASSERT_EQ(session.queue.MAX_VBUFFERS.load(), 6);
    gEncodingEnabled = 1;
  }
  void Feed(int frames) {
    std::vector<uint8_t> picture;
    for (int i = 0; i < frames; ++i) {
      SyntheticFrame(kSubtypeUYVY, fed_, 352, 288, &picture);
      EXPECT_EQ(VideoCallback(picture.data(), static_cast<int32_t>(picture.size()), fed_ / 29.97), 0);
      ++fed_;
    }
  }
  int fed_ = 0;
};

TEST_F(FrameSlotQueue, FullQueueDropsThePictureAndStillStoresAudio) {
  OpenHeldQueue();
  Feed(6);
  EXPECT_EQ(session.queue.VBUFFER_INDEX.load(), 6);
  Feed(1);
  EXPECT_EQ(session.queue.VBUFFER_INDEX.load(), 6);
  EXPECT_NE(LogText().find("Video CALL BACK Frame dropped: AV buffer overflow!(6,6)"), std::string::npos);
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    EXPECT_EQ(session.queue.stats.framesDropped, 1);
  }
  // 6 - 10 frames of delay stays below the slot count: the audio is stored.
  const int16_t pcm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(DataAudioCallBack(pcm, sizeof pcm, 0.3), 16);
  EXPECT_EQ(LogText().find("DataAudioCallBack overflow!"), std::string::npos);
}

TEST_F(FrameSlotQueue, AudioIntoAnEmptyQueueGoesToSlotOneAndMonoHalves) {
  OpenHeldQueue();
  const int16_t pcm[8] = {100, 300, -100, -300, 7, 9, 0, 0};
  EXPECT_EQ(DataAudioCallBack(pcm, sizeof pcm, 0.5), 16);
  EXPECT_EQ(session.queue.gVBufferAudioBytes[0], 0);
  EXPECT_EQ(session.queue.gVBufferAudioBytes[1], 16);
  EXPECT_EQ(session.queue.gVBufferAudioTime[1], 0.5);
  session.queue.gAudioChannels = 1;
  EXPECT_EQ(DataAudioCallBack(pcm, 8, 0.6), 8);
  EXPECT_EQ(session.queue.gVBufferAudioBytes[1], 16 + 4);  // two stereo frames became two mono samples
  const auto* stored = reinterpret_cast<const int16_t*>(session.queue.gVBufferAudio[1] + 16);
  EXPECT_EQ(stored[0], 200);
  EXPECT_EQ(stored[1], -200);
}

TEST_F(FrameSlotQueue, SecondCloseLogsAndChangesNothing) {
  OpenHeldQueue();
  CloseVideoEncodingBuffers();
  EXPECT_EQ(LogText().find("CloseVideoEncodingBuffers is already done!"), std::string::npos);
  CloseVideoEncodingBuffers();
  EXPECT_NE(LogText().find("CloseVideoEncodingBuffers is already done!"), std::string::npos);
  EXPECT_EQ(session.queue.VBUFFER_INDEX.load(), 0);
}

TEST_F(FrameSlotQueue, CallbacksBeforeEncodingIsEnabledAreIgnored) {
  OpenHeldQueue();
  gEncodingEnabled = 0;
  Feed(2);
  const int16_t pcm[4] = {1, 2, 3, 4};
  EXPECT_EQ(DataAudioCallBack(pcm, sizeof pcm, 0), 0);
  EXPECT_EQ(session.queue.VBUFFER_INDEX.load(), 0);
}

using FrameSlotDeathTest = FrameSlotQueue;

TEST_F(FrameSlotDeathTest, AllocationFailureEndsTheProgramWithAFailureCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SetPipelineGeometry(352, 288, 29.97f, 0, 0);
  EXPECT_EXIT(
      {
        FailNextSlotAllocationsForTest(1);
        InitVideoEncodingBuffers(session);
      },
      ::testing::ExitedWithCode(EXIT_FAILURE), "");
}

}  // namespace
