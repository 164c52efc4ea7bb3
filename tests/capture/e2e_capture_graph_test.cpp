// The capture graph running in real time: the stop waits out a slow sample handler and frees the
// restart lock, line-21 byte pairs from the CC pin or through the CC decoder reach the caption buffer,
// and the graph's error and device-loss events reach the main window's handling.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "capture/capture_control.h"
#include "pipeline/pipeline_links.h"
#include "platform/sync.h"
#include "tests/capture/capture_test_util.h"
#include "tests/capture/pipeline_probe.h"
#include "tests/transport/transport_test_util.h"

namespace e2e_capture_graph_test {

namespace {

using qmtest::CaptureTest;

// Written on the source's thread and read by the test, hence atomic. The fetch_add in SlowHandler
// returns the count before the call, so the one call that finds 0 sleeps 300 ms and later ones
// return at once; gCalls must be 0 before the handler is installed.
std::atomic<int> gCalls{0};
std::atomic<bool> gInside{false};
int SlowHandler(double, IMediaSample*) {
  gInside = true;
  if (gCalls.fetch_add(1) == 0) platform::SleepMs(300);
  gInside = false;
  return 0;
}

// Each stream's samples carry the stream time at which they start: a stream that loses or repeats
// nothing has times equal to what it delivered before them.
std::atomic<int64_t> gFrames{0};
// The handlers below compare against the period and rate in plain doubles, so a test sets those
// before the graph runs. A first time below 0 means that no sample of that stream has come yet.
std::atomic<int64_t> gSoundBytes{0};
std::atomic<int> gFrameTimeErrors{0};
std::atomic<int> gSoundTimeErrors{0};
std::atomic<double> gFirstFrameTime{-1};
std::atomic<double> gFirstSoundTime{-1};
double gFramePeriod = 0;
double gSoundRate = 0;
// The first frame's time is the origin and n is the number of frames before this one. At 30 fps
// the fourth frame has n = 3 and must start 0.1 s after the first, within 1 ms.
int CountFrame(double time, IMediaSample*) {
  if (gFirstFrameTime.load() < 0) gFirstFrameTime = time;
  const int64_t n = gFrames.fetch_add(1);
  if (std::abs(time - gFirstFrameTime.load() - static_cast<double>(n) * gFramePeriod) > 0.001) ++gFrameTimeErrors;
  return 0;
}
// Dividing by 4 turns bytes into sample frames, which holds for 16-bit stereo. At 44100 Hz, 176400
// earlier bytes put this sample 1 s after the first.
int CountSound(double time, IMediaSample* sample) {
  if (gFirstSoundTime.load() < 0) gFirstSoundTime = time;
  const int64_t before = gSoundBytes.fetch_add(sample->GetActualDataLength());
  if (std::abs(time - gFirstSoundTime.load() - static_cast<double>(before) / 4 / gSoundRate) > 0.001) ++gSoundTimeErrors;
  return 0;
}

std::string gSystemError;
// Copies the text, so it can be compared after the reporting call has returned.
void KeepError(const char* text) { gSystemError = text; }

class CaptureRunning : public CaptureTest {
 protected:
  void SetUp() override {
    qmtest::EnsureClockRunning();
    CaptureTest::SetUp();
    SetPipelineLink(&PipelineLinks::showSystemError, KeepError);
    gSystemError.clear();
  }
  // The stop comes first, so that samples no longer arrive while encoding is switched off and the
  // captions are drained; it also covers a test that left early on a failed assertion. The window
  // goes last because the graph may have been given it as its owner.
  void TearDown() override {
    capture::StopCapture();
    qmtest::ProbeSetEncoding(0);
    qmtest::ProbeDrainCaptions();
    SetPipelineLink(&PipelineLinks::showSystemError, nullptr);
    CaptureTest::TearDown();
    if (window_ != nullptr) DestroyWindow(window_);
  }
  // Builds the capture graph and runs it as the capture start does.
  void Run() {
    CCaptureGraph* g = gCaptureGraph;
    ASSERT_EQ(g->BuildCaptureGraph(), 1);
    // Set by hand because StartCapture is bypassed here; the tests then check that the stop or the
    // event handling brings it back to 0.
    g->capturing = 1;
    MediaPtr<IMediaControl> mc;
    ASSERT_EQ(QueryTo<IMediaControl>(g->filterGraph.get(), &mc), S_OK);
    ASSERT_EQ(mc->Run(), S_OK);
  }
  // Both filter bounds are the same message, and the last argument removes it from the queue, so
  // other messages stay queued. It is not dispatched: the test calls the event handling itself.
  bool WaitForGraphMessage() {
    return qmtest::WaitUntil([&] {
      MSG msg;
      return PeekMessage(&msg, window_, kGraphNotifyMessage, kGraphNotifyMessage, 1);
    });
  }
  HWND window_ = nullptr;
};

TEST_F(CaptureRunning, StopWaitsForASlowHandlerAndFreesTheRestartLock) {
  ASSERT_EQ(OpenDevices("synthetic:\\video", "synthetic:\\tone"), 1);
  gCalls = 0;
  Run();
  gCaptureGraph->videoCallback->handler = SlowHandler;
  // The stop has to begin while the handler is in its 300 ms sleep, otherwise there would be
  // nothing to wait for.
  ASSERT_TRUE(qmtest::WaitUntil([] { return gInside.load(); }));
  EXPECT_EQ(capture::StopCapture(), 1);
  // Still true here if the stop had returned before the handler did.
  EXPECT_FALSE(gInside.load());
  EXPECT_EQ(gCaptureGraph->capturing, 0);
  EXPECT_EQ(gCaptureGraph->captureGraphBuilt, 0);
  const int calls = gCalls.load();
  // A second thread tries the lock, because a recursive lock still held by this thread would let
  // this thread in again and hide the fault.
  std::atomic<bool> taken{false};
  std::thread other([&] {
    gRestartLock.lock();
    taken = true;
    gRestartLock.unlock();
  });
  EXPECT_TRUE(qmtest::WaitUntil([&] { return taken.load(); }, 1000));
  other.join();
  platform::SleepMs(100);  // long enough for several more frames, had the grabber kept calling
  EXPECT_EQ(gCalls.load(), calls);
}

// Builds and runs the graph in its own steps instead of through Run, since the connected formats
// must be read between the two to set the expected frame period and sound rate.
TEST_F(CaptureRunning, SoundAndPicturesOfTheGrabbersKeepPace) {
  ASSERT_EQ(OpenDevices("synthetic:\\video", "synthetic:\\tone"), 1);
  CCaptureGraph* g = gCaptureGraph;
  ASSERT_EQ(g->BuildCaptureGraph(), 1);
  AM_MEDIA_TYPE video, sound;
  ASSERT_EQ(g->videoGrabber->GetConnectedMediaType(&video), S_OK);
  ASSERT_EQ(g->audioGrabber->GetConnectedMediaType(&sound), S_OK);
  ASSERT_NE(video.Video(), nullptr);
  ASSERT_NE(sound.Wave(), nullptr);
  // CountSound's division by 4 rests on these two values: 2 channels of 2 bytes each.
  EXPECT_EQ(sound.Wave()->nChannels, 2);
  EXPECT_EQ(sound.Wave()->wBitsPerSample, 16);
  // AvgTimePerFrame counts units of 100 ns, so 333667 becomes about 0.0334 s.
  gFramePeriod = static_cast<double>(video.Video()->AvgTimePerFrame) / 1e7;
  gSoundRate = sound.Wave()->nSamplesPerSec;
  gFrames = 0;
  gSoundBytes = 0;
  gFrameTimeErrors = 0;
  gSoundTimeErrors = 0;
  gFirstFrameTime = -1;
  gFirstSoundTime = -1;
  // Installed before the graph runs, so that the very first sample of each stream sets its origin.
  g->videoCallback->handler = CountFrame;
  g->audioCallback->handler = CountSound;
  g->capturing = 1;
  MediaPtr<IMediaControl> mc;
  ASSERT_EQ(QueryTo<IMediaControl>(g->filterGraph.get(), &mc), S_OK);
  ASSERT_EQ(mc->Run(), S_OK);
  ASSERT_TRUE(qmtest::WaitUntil([] { return gFrames.load() >= 45 && gSoundBytes.load() > 0; }));
  EXPECT_EQ(capture::StopCapture(), 1);
  // Both streams start together and run on without a gap or a repeat.
  EXPECT_NEAR(gFirstFrameTime.load(), gFirstSoundTime.load(), gFramePeriod);
  EXPECT_EQ(gFrameTimeErrors.load(), 0);
  EXPECT_EQ(gSoundTimeErrors.load(), 0);
}

TEST_F(CaptureRunning, LineTwentyOnePairsReachTheCaptionBuffer) {
  // Each pass gives the camera exactly one of the two pins, so the bytes can reach the buffer by
  // that route alone.
  for (bool ccPin : {true, false}) {
    SCOPED_TRACE(ccPin ? "CC pin" : "VBI pin through the CC decoder");
    SyntheticVideoDevice d;
    d.friendlyName = ccPin ? "Caption Camera" : "VBI Camera";
    d.displayName = ccPin ? "test:\\cc" : "test:\\vbi";
    d.ccPin = ccPin;
    d.vbiPin = !ccPin;
    ASSERT_EQ(OpenDevices(AddVideo(d), ""), 1);
    EXPECT_EQ(gCaptureGraph->captionsAvailable, 1);
    gCaptureGraph->captureCaptions = 1;
    // Drained before encoding is switched on, so that the bytes counted below come from this pass.
    qmtest::ProbeDrainCaptions();
    qmtest::ProbeSetEncoding(1);
    Run();
    EXPECT_EQ(gCaptureGraph->captureCaptions, 1);
    // Six bytes are three caption pairs.
    EXPECT_TRUE(qmtest::WaitUntil([] { return qmtest::ProbeCaptionBytes() >= 6; }));
    qmtest::ProbeSetEncoding(0);
    EXPECT_EQ(capture::StopCapture(), 1);
    gCaptureGraph->FreeCaptureFilters();
  }
  EXPECT_FALSE(Logged("064,"));
}

TEST_F(CaptureRunning, WithoutACaptionPinCaptionsAreSwitchedOffAndCaptureGoesOn) {
  ASSERT_EQ(OpenDevices("synthetic:\\video", ""), 1);
  EXPECT_EQ(gCaptureGraph->captureCaptions, 0);  // no VBI or CC pin
  // Forces captions on against what opening the device found, so that the build meets a missing
  // pin; it must still succeed and clear the setting itself.
  gCaptureGraph->captureCaptions = 1;
  EXPECT_EQ(gCaptureGraph->BuildCaptureGraph(), 1);
  EXPECT_TRUE(Logged("064,Cannot render closed captioning"));
  EXPECT_EQ(gCaptureGraph->captureCaptions, 0);
}

TEST_F(CaptureRunning, GraphEventsOfAnErrorAbortAndALostDevice) {
  // An ordinary error abort shows a message, one on a DV source raises gDVErrorCount to 1 instead,
  // and a lost device has its own message. Capture ends in all three.
  struct Case {
    int dv;
    bool lost;
    const char* error;
  };
  const Case cases[] = {
      {0, false, "004,ERROR during capture, error code="},
      {1, false, ""},
      {0, true, "003,Stopping Capture (Device Lost). Select New Capture Device"},
  };
  window_ = qmtest::MakeCaptureMainWindow();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    SyntheticVideoDevice d;
    d.friendlyName = "Faulty " + std::to_string(n);
    // The number rises here, after the friendly name has used it, so both names of a device agree
    // and each case adds a new device.
    d.displayName = "test:\\faulty" + std::to_string(n++);
    (c.lost ? d.deviceLostAfter : d.errorAbortAfter) = 3;
    isDV = c.dv;
    gDVErrorCount = 0;
    gSystemError.clear();
    gCaptureGraph->SetOwnerWindow(window_);
    ASSERT_EQ(OpenDevices(AddVideo(d), ""), 1);
    Run();
    ASSERT_TRUE(WaitForGraphMessage());
    HandleCaptureGraphEvents();
    EXPECT_EQ(gCaptureGraph->capturing, 0);
    EXPECT_EQ(gSystemError.substr(0, std::string(c.error).size()), c.error);
    EXPECT_EQ(gDVErrorCount.load(), c.dv);
    gCaptureGraph->FreeCaptureFilters();
  }
  // A global that would otherwise carry over into later tests.
  isDV = 0;
}

}  // namespace

}  // namespace e2e_capture_graph_test
