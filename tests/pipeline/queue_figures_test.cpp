// The frame queue belongs to the running encoder session: what threads outside the session see of it
// (RunningFrameQueueFigures and the resets from outside), before, during and after a session, and
// while sessions begin and end beside a reader; the capture description and the encoder's display
// figures a session carries to the next, and the reads from outside that must not take the queue's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "core/video_geometry.h"
#include "pipeline/encoder_session.h"
#include "pipeline/queue_figures.h"
#include "pipeline/test_access.h"

namespace {

// Gives the running session's queue figures that differ from a new queue's.
void FillFigures(FrameQueue& q) {
  std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
  q.MAX_VBUFFERS = 30;
  q.VBUFFER_INDEX = 7;
  q.gFrameBlockSize = 4096;
  q.stats.framesReceived = 12;
  q.stats.framesDropped = 3;
  q.stats.firstFrameMs = 100;
  q.stats.lastFrameMs = 900;
  q.CaptureVideoTime = 4.5;
  q.CaptureAudioTime = 4.25;
  q.gAudioPeakLevel = 200;
  q.gVideoFramesCaptured = 11;
  q.gAudioChannels = 1;
  q.audioCoderDelaySeconds = 0.2;
}

// The figures of a queue that never ran.
void ExpectNewQueue(const FrameQueueFigures& f) {
  EXPECT_EQ(f.MAX_VBUFFERS, 6);
  EXPECT_EQ(f.VBUFFER_INDEX, 0);
  EXPECT_EQ(f.gFrameBlockSize, 0);
  EXPECT_EQ(f.stats.framesReceived, 0);
  EXPECT_EQ(f.stats.framesDropped, 0);
  EXPECT_EQ(f.stats.lastFrameMs, 0u);
  EXPECT_EQ(f.CaptureVideoTime, 0);
  EXPECT_EQ(f.CaptureAudioTime, 0);
  EXPECT_EQ(f.gAudioPeakLevel, 0);
  EXPECT_EQ(f.gVideoFramesCaptured, 0);
  EXPECT_EQ(f.gAudioChannels, 2);
  EXPECT_EQ(f.audioCoderDelaySeconds, 0);
}

class QueueFigures : public ::testing::Test {
 protected:
  void TearDown() override { BeginFreshEncoderSessionForTest(); }  // the next test finds a session
};

TEST_F(QueueFigures, ACopyOfTheRunningSessionsQueueAndANewQueuesWhileNoneRuns) {
  VideoFPS = 25.0f;
  FillFigures(BeginFreshEncoderSessionForTest().queue);
  const FrameQueueFigures running = RunningFrameQueueFigures();
  EXPECT_EQ(running.MAX_VBUFFERS, 30);
  EXPECT_EQ(running.VBUFFER_INDEX, 7);
  EXPECT_EQ(running.gFrameBlockSize, 4096);
  EXPECT_EQ(running.stats.framesReceived, 12);
  EXPECT_EQ(running.stats.framesDropped, 3);
  EXPECT_EQ(running.stats.lastFrameMs - running.stats.firstFrameMs, 800u);
  EXPECT_EQ(running.CaptureVideoTime, 4.5);
  EXPECT_EQ(running.CaptureAudioTime, 4.25);
  EXPECT_EQ(running.gAudioPeakLevel, 200);
  EXPECT_EQ(running.gVideoFramesCaptured, 11);
  EXPECT_EQ(running.gAudioChannels, 1);
  EXPECT_EQ(running.audioCoderDelaySeconds, 0.2);
  // 25 fps x 0.2 s + 0.49, rounded up.
  EXPECT_EQ(GetAudioDelayFramesFromCoder(), 6);

  // No session: the figures of a queue that never ran, a delay of one frame, and the resets from
  // outside change nothing (nor make a session).
  EndEncoderSession();
  ExpectNewQueue(RunningFrameQueueFigures());
  EXPECT_EQ(GetAudioDelayFramesFromCoder(), 1);
  ResetCaptureFigures(true);
  ClearCaptureVideoTime();
  CountCapturedFrame();
  ExpectNewQueue(RunningFrameQueueFigures());

  // A new session carries nothing of the one before: its queue starts empty, its figures at zero.
  EncoderSession& next = BeginEncoderSession();
  ExpectNewQueue(RunningFrameQueueFigures());
  FillFigures(next.queue);
  BeginEncoderSession();
  ExpectNewQueue(RunningFrameQueueFigures());
}

// What the opened capture device said of itself goes on from one session to the next (the device stays
// open over a restart), and what capture says while no session runs is what the next one starts with.
TEST_F(QueueFigures, TheCaptureDescriptionGoesOnFromOneSessionToTheNext) {
  EncoderSession& first = BeginFreshEncoderSessionForTest();
  EXPECT_TRUE(first.capture.ColourFormat() == kSubtypeUYVY);
  EXPECT_EQ(first.capture.boardConverts.load(), 0);
  WithCaptureDescription([](CaptureDescription& capture) {
    capture.boardConverts = 1;
    capture.vancLines = 34;
    capture.sampleTimeMode = 2;
  });
  SetCaptureColourFormat(kSubtypeY211);
  EXPECT_TRUE(first.capture.ColourFormat() == kSubtypeY211);
  EXPECT_EQ(first.capture.vancLines.load(), 34);

  EndEncoderSession();
  EXPECT_TRUE(GetCaptureColourFormat() == kSubtypeY211);
  WithCaptureDescription([](CaptureDescription& capture) { capture.vancLines = 20; });
  EncoderSession& next = BeginEncoderSession();
  EXPECT_TRUE(next.capture.ColourFormat() == kSubtypeY211);
  EXPECT_EQ(next.capture.boardConverts.load(), 1);
  EXPECT_EQ(next.capture.vancLines.load(), 20);
  EXPECT_EQ(next.capture.sampleTimeMode.load(), 2);
  next.capture.vancLines = 8;  // a session's own change goes on as well
  EXPECT_EQ(BeginEncoderSession().capture.vancLines.load(), 8);

  EncoderSession& fresh = BeginFreshEncoderSessionForTest();
  EXPECT_TRUE(fresh.capture.ColourFormat() == kSubtypeUYVY);
  EXPECT_EQ(fresh.capture.boardConverts.load(), 0);
  EXPECT_EQ(fresh.capture.vancLines.load(), 0);
  EXPECT_EQ(fresh.capture.sampleTimeMode.load(), 0);
}

// The encoder's figures count since the last restart or reset, not since a session began: a new session
// takes them over from the one before it, a display between two sessions reads what the ended one
// counted, and only a fresh session (a program's first) starts them afresh.
TEST_F(QueueFigures, TheEncodersFiguresGoOnFromOneSessionToTheNext) {
  const auto expectFigures = [](const EncoderFigures& f, double coded, int32_t dropped, double audio,
                                int32_t freePercent) {
    EXPECT_EQ(f.picturesCoded, coded);
    EXPECT_EQ(f.droppedFrames, dropped);
    EXPECT_EQ(f.codedAudioSeconds, audio);
    EXPECT_EQ(f.netBufferFreePercent, freePercent);
  };
  EncoderSession& first = BeginFreshEncoderSessionForTest();
  first.figures.picturesCoded = 5;
  first.figures.droppedFrames = 2;
  first.figures.codedAudioSeconds = 1.5;
  first.figures.netBufferFreePercent = 40;
  {
    SCOPED_TRACE("the running session's");
    expectFigures(RunningEncoderFigures(), 5, 2, 1.5, 40);
  }
  EndEncoderSession();
  {
    SCOPED_TRACE("between two sessions");
    expectFigures(RunningEncoderFigures(), 5, 2, 1.5, 40);
  }
  EncoderSession& next = BeginEncoderSession();
  {
    SCOPED_TRACE("taken over by the next session");
    expectFigures(next.figures, 5, 2, 1.5, 40);
  }
  ++next.figures.droppedFrames;
  next.figures.picturesCoded = 0;  // what the next session counts is what the displays read
  {
    SCOPED_TRACE("a session begun while one runs");
    expectFigures(BeginEncoderSession().figures, 0, 3, 1.5, 40);
    expectFigures(RunningEncoderFigures(), 0, 3, 1.5, 40);
  }
  BeginFreshEncoderSessionForTest();
  {
    SCOPED_TRACE("a fresh session");
    expectFigures(RunningEncoderFigures(), 0, 0, 0, 100);
  }
}

// The stream description (built under the net layer's lock), the capture layer (under the board's
// lock) and the displays' copies of the encoder's figures read the session without gAVBufferLock, which
// payloads sent under it hold while they take the net layer's lock: while another thread holds
// gAVBufferLock, each read still returns.
TEST_F(QueueFigures, TheReadsThatMustNotWaitForTheQueuesLock) {
  VideoFPS = 25.0f;
  EncoderSession& session = BeginFreshEncoderSessionForTest();
  session.queue.audioCoderDelaySeconds = 0.2;
  session.capture.vancLines = 12;
  session.figures.quality = 9;
  struct Case {
    const char* name;
    std::function<bool()> read;
  } cases[] = {
      {"the coder's delay", [] { return GetAudioDelayFramesFromCoder() == 6; }},
      {"the capture description",
       [] {
         int32_t lines = 0;
         WithCaptureDescription([&lines](CaptureDescription& capture) { lines = capture.vancLines.load(); });
         return lines == 12;
       }},
      {"the pictures' subtype", [] { return GetCaptureColourFormat() == kSubtypeUYVY; }},
      {"the encoder's figures", [] { return RunningEncoderFigures().quality == 9; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> held, release;
    std::thread holder([&] {
      std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
      held.set_value();
      release.get_future().wait();
    });
    held.get_future().wait();
    EXPECT_TRUE(c.read());  // a read that took gAVBufferLock would wait here for good
    release.set_value();
    holder.join();
  }
}

// The resets from outside the session act on the running one: a capture start empties the statistics
// and the audio time (and the frames captured only when asked), a restart request the video time; a
// frame the board passed outside the gate is counted.
TEST_F(QueueFigures, TheResetsFromOutsideActOnTheRunningSession) {
  struct Case {
    const char* name;
    void (*reset)();
    bool statsKept, videoTimeKept, audioTimeKept;
    int32_t framesCaptured;
  } cases[] = {
      {"capture start", [] { ResetCaptureFigures(false); }, false, true, false, 11},
      {"capture start of the board", [] { ResetCaptureFigures(true); }, false, true, false, 0},
      {"restart request", [] { ClearCaptureVideoTime(); }, true, false, true, 11},
      {"frame outside the gate", [] { CountCapturedFrame(); }, true, true, true, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FillFigures(BeginFreshEncoderSessionForTest().queue);
    c.reset();
    const FrameQueueFigures f = RunningFrameQueueFigures();
    EXPECT_EQ(f.stats.framesReceived, c.statsKept ? 12 : 0);
    EXPECT_EQ(f.stats.framesDropped, c.statsKept ? 3 : 0);
    EXPECT_EQ(f.CaptureVideoTime, c.videoTimeKept ? 4.5 : 0);
    EXPECT_EQ(f.CaptureAudioTime, c.audioTimeKept ? 4.25 : 0);
    EXPECT_EQ(f.gVideoFramesCaptured, c.framesCaptured);
    // What the capture does not start again stays.
    EXPECT_EQ(f.VBUFFER_INDEX, 7);
    EXPECT_EQ(f.gAudioChannels, 1);
  }
}

// A display reads the figures while the restart's thread ends sessions and begins new ones: each copy
// is of one whole session (never of one that ended under it, which the sanitizer stages would see),
// and the reader sees sessions come and go.
TEST_F(QueueFigures, AReaderBesideSessionsThatBeginAndEnd) {
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, filled{0}, empty{0}, torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      const FrameQueueFigures f = RunningFrameQueueFigures();
      // FillFigures writes every figure under the lock: a copy holds all of them or none.
      if (f.VBUFFER_INDEX == 7) {
        ++filled;
        if (f.stats.framesReceived != 12 || f.gVideoFramesCaptured != 11 || f.gAudioChannels != 1) ++torn;
      } else if (f.VBUFFER_INDEX == 0) {
        ++empty;
      }
      ++reads;
    }
  });
  // Enough rounds that the reader meets both kinds of session; each round waits for one more read.
  for (int round = 0; round < 2000 && (filled.load() == 0 || empty.load() == 0 || round < 200); ++round) {
    EncoderSession& session = BeginEncoderSession();
    if (round % 2 == 0) FillFigures(session.queue);
    if (round % 3 == 0) EndEncoderSession();
    const int seen = reads.load();
    while (reads.load() == seen) std::this_thread::yield();
  }
  done = true;
  reader.join();
  EXPECT_GT(filled.load(), 0);
  EXPECT_GT(empty.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
