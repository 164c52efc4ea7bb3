// Capture control without a running source: the A/V-sync watch on a moved clock, the status line
// and its prefixes, stopping with nothing captured, and the capture time limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "capture/capture_control.h"
#include "capture/capture_hooks.h"
#include "core/clock.h"
#include "core/negotiation_state.h"
#include "core/restart_state.h"
#include "core/source_condition.h"
#include "core/test_access.h"
#include "pipeline/encode_send.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/restart.h"
#include "pipeline/test_access.h"
#include "tests/capture/capture_test_util.h"
#include "tests/transport/transport_test_util.h"
#include "transport/pipeline_state.h"
#include "transport/transport_links.h"
#include "pipeline/encoder_session.h"

namespace capture_control_test {

namespace {

using qmtest::CaptureTest;

// Calls the sync watch, the status line, the stop and the time limit directly, with frame times
// and clock set by hand, so no test waits for real seconds. Drift writes a fixed capture span and
// a video time into the running session, Advance moves the clock, and UpdateCaptureSyncStatus then
// judges the two. The results are read from gRestartPending, the log and the text that KeepStatus
// stores in gStatus. Session, clock offset and restart flags are shared by the program, so the
// fixture puts them back between tests.
std::string gStatus;
void KeepStatus(const char* text) { gStatus = text; }

class CaptureControlTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    EnsureClock();
    SetPipelineLink(&PipelineLinks::statusBarSetText, KeepStatus);
    offset_ = 0;
    SetTimeMsOffsetForTest(0);
    gRestartPending = 0;
    gRestartInProgress = 0;
    gVideoOutOfSyncSince = 0;
    gSyncReportTime = 0;
    gDisableRestartOnSyncLoss = 0;
    ResetRestartCausesForTest();
  }
  void TearDown() override {
    SetTimeMsOffsetForTest(0);
    gEncodingEnabled = 0;
    gRestartPending = 0;
    gDisableRestartOnSyncLoss = 0;
    RunningEncoderSession().queue.CaptureVideoTime = 0;
    RunningEncoderSession().queue.CaptureAudioTime = 0;
    {
      // The statistics are written under gAVBufferLock here and in the tests; the block frees the
      // lock before the rest of the clean-up.
      std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
      RunningEncoderSession().queue.stats = CaptureStatistics{};  // no source runs in these tests
    }
    SetPipelineLink(&PipelineLinks::statusBarSetText, nullptr);
    SetSourceCondition(ConditionSlot::kVideoSource, nullptr);
    ResetRestartCausesForTest();
    CaptureTest::TearDown();
  }
  static void EnsureClock() { qmtest::EnsureClockRunning(); }
  // Offsets add up: Advance(4000) and then Advance(1100) put the clock 5100 ms ahead, not 1100.
  void Advance(uint32_t ms) {
    offset_ += ms;
    SetTimeMsOffsetForTest(offset_);
  }
  // Capture-arrival span s = 10 s against the given video time.
  static void Drift(double videoTime) {
    {
      std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
      RunningEncoderSession().queue.stats.firstFrameMs = 1000;
      RunningEncoderSession().queue.stats.lastFrameMs = 11000;
    }
    RunningEncoderSession().queue.CaptureVideoTime = videoTime;
  }
  int Count(const std::string& needle) const {
    const std::string text = LogText();
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  uint32_t offset_ = 0;
};

TEST_F(CaptureControlTest, ALastingDriftRequestsARestart) {
  gEncodingEnabled = 1;
  Drift(9.5);
  // The span is 11000 - 1000 ms = 10 s against a video time of 9.5, a drift of 0.5 s. The first
  // call starts the watch and asks for nothing yet.
  UpdateCaptureSyncStatus(0);
  EXPECT_NE(gVideoOutOfSyncSince.load(), 0u);
  EXPECT_EQ(gRestartPending.load(), 0);
  Advance(4000);
  UpdateCaptureSyncStatus(0);
  EXPECT_EQ(gRestartPending.load(), 0);
  Advance(1100);
  UpdateCaptureSyncStatus(0);
  EXPECT_EQ(gRestartPending.load(), 1);
  EXPECT_EQ(Count("System time - video time difference 0.500"), 1);
  EXPECT_EQ(Count("CaptureVideoTime=9.50"), 1);
  // The text is matched up to 51, the leading digits of the 5100 ms on the moved clock, so a few
  // real milliseconds on top do no harm.
  EXPECT_EQ(Count("Restart requested >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>, TimeVideoOutOfSync=51"), 1);
  // Back in sync: the watch and the request are cleared.
  gRestartPending = 0;
  Drift(10.1);
  UpdateCaptureSyncStatus(0);
  EXPECT_EQ(gVideoOutOfSyncSince.load(), 0u);
  EXPECT_EQ(gSyncReportTime.load(), 0u);
}

// A drift that comes back after every restart asks for three restarts; the fourth request is refused,
// logged once, and the status bar leads with the reason.
TEST_F(CaptureControlTest, ADriftThatComesBackRestartsThreeTimesThenIsReportedOnce) {
  gEncodingEnabled = 1;
  int requested = 0;
  for (int round = 0; round < 5; ++round) {
    // Each round starts with the flags cleared by hand, as after a restart, while the per-cause
    // count carries over. Rounds one to three add 1 each to requested, four and five add 0. All
    // five together move the clock by 25.5 s.
    gRestartPending = 0;
    gVideoOutOfSyncSince = 0;
    gSyncReportTime = 0;
    Drift(9.5);
    UpdateCaptureSyncStatus(0);
    Advance(5100);
    UpdateCaptureSyncStatus(0);
    requested += gRestartPending.load();
    if (gRestartPending.load() != 0) BeginRestartCause();  // the timer's restart for it
  }
  EXPECT_EQ(requested, 3);
  EXPECT_EQ(Count("Restarts stopped: the video capture time drifted from the system clock"), 1);
  UpdateCaptureSyncStatus(0);
  // rfind with position 0 is a starts-with test: the reason has to lead, and the usual text
  // follows after the bar.
  EXPECT_EQ(gStatus.rfind("Restarts stopped: the video capture time drifted from the system clock", 0), 0u) << gStatus;
  EXPECT_NE(gStatus.find(" | Streaming only Cap SYNC="), std::string::npos) << gStatus;
}

TEST_F(CaptureControlTest, WithRestartsDisabledTheReportComesOnceUntilTheDriftReturns) {
  gEncodingEnabled = 1;
  gDisableRestartOnSyncLoss = 1;
  Drift(9.0);
  for (int round = 1; round <= 2; ++round) {
    UpdateCaptureSyncStatus(0);
    Advance(5100);
    UpdateCaptureSyncStatus(0);
    // Two more calls, still out of sync, must add no line: the count equals the number of rounds,
    // not of calls.
    Advance(1000);
    UpdateCaptureSyncStatus(0);
    Advance(1000);
    UpdateCaptureSyncStatus(0);
    EXPECT_EQ(Count("System time - video time difference"), round);
    EXPECT_EQ(Count("CaptureVideoTime=9.00"), round);
    EXPECT_EQ(Count("Restart is DISABLED in menu. >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>, TimeVideoOutOfSync="),
              round);
    EXPECT_EQ(gRestartPending.load(), 0);
    // The drift comes back under 0.2 s and goes out again.
    Drift(10.0);
    // This call has to see the drift gone, since that is what arms the next report; without it
    // round two would still count 1.
    UpdateCaptureSyncStatus(0);
    Drift(9.0);
  }
  // Nothing is watched during a restart or while encoding is off.
  gRestartInProgress = 1;
  // Emptied first, as earlier calls filled it: still empty afterwards shows that the call wrote no
  // status at all.
  gStatus.clear();
  UpdateCaptureSyncStatus(0);
  EXPECT_TRUE(gStatus.empty());
  gRestartInProgress = 0;
}

TEST_F(CaptureControlTest, StatusTextAndItsPrefixes) {
  EnableNetworkSend = 1;
  gNegotiation.SetState(0);
  gEncodingEnabled = 0;
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    RunningEncoderSession().queue.stats.firstFrameMs = 1000;
    RunningEncoderSession().queue.stats.lastFrameMs = 3000;
  }
  // Span 3000 - 1000 ms = 2.0 s, video 2.0 and audio 1.5 give dif=0.50. The zeroed figures below
  // give the zeros in the Enc part.
  RunningEncoderSession().queue.CaptureVideoTime = 2.0;
  RunningEncoderSession().queue.CaptureAudioTime = 1.5;
  RunningEncoderSession().figures.picturesHandled = 0;
  RunningEncoderSession().figures.droppedFrames = 0;
  RunningEncoderSession().figures.codedAudioSeconds = 0;
  char expected[400];
  // The audio delay and the quantizer limit are not set by this test, so the expected text asks
  // for their present values.
  snprintf(expected, sizeof expected,
           "Streaming only Cap SYNC=0 [s= 2.0(0.00) v=2.0 a=1.5 dif=0.50 ] Enc[v=0.0 a=0.0 dif=0.00 frm=%d], "
           "HQ=0.0%% CPU=0,MINQ=%d Efps:0.00,AB=    0,AC=    0",
           GetAudioDelayFrames(), GetPipelineStatusFigures().quantizerLimit);
  UpdateCaptureSyncStatus(0);
  EXPECT_EQ(gStatus, expected);
  // What the operator must know about the sources comes first.
  SetSourceCondition(ConditionSlot::kVideoSource, "Video source cannot be opened: /x.y4m: No such file or directory");
  UpdateCaptureSyncStatus(0);
  EXPECT_EQ(gStatus, std::string("Video source cannot be opened: /x.y4m: No such file or directory | ") + expected);
  SetSourceCondition(ConditionSlot::kVideoSource, nullptr);
  // The live processor load (the shell's last reading) and the open AAC coder's bit rate and band
  // width.
  CaptureHooks hooks = GetCaptureHooks();
  hooks.cpuLoad = [] { return 37; };
  SetCaptureHooks(hooks);
  RunningEncoderSession().audio.aacBitRate = 64000;
  RunningEncoderSession().audio.aacBandWidth = 16000;
  UpdateCaptureSyncStatus(0);
  RunningEncoderSession().audio.aacBitRate = 0;
  RunningEncoderSession().audio.aacBandWidth = 0;
  EXPECT_NE(gStatus.find("CPU=37,MINQ="), std::string::npos) << gStatus;
  EXPECT_NE(gStatus.find(",AB=64000,AC=16000"), std::string::npos) << gStatus;
  FILE* record = tmpfile();
  gRecordFile = record;
  EXPECT_STREQ(CaptureStatusPrefix(), "Recording and Streaming ");
  EnableNetworkSend = 0;
  EXPECT_STREQ(CaptureStatusPrefix(), "Recording only ");
  // The pointer is cleared before the file is closed, so nothing can find a closed file through
  // it.
  gRecordFile = nullptr;
  fclose(record);
  EXPECT_STREQ(CaptureStatusPrefix(), "No streaming or recording ");
  // A running negotiation comes ahead of what the record file and the sending flag would give.
  gNegotiation.SetState(1);
  EXPECT_STREQ(CaptureStatusPrefix(), "ABN is in progress ");
  gNegotiation.SetState(0);
  EnableNetworkSend = 1;
  isDV = 1;
  // For DV with errors counted, the notice replaces all the figures and just the prefix stays.
  gDVErrorCount = 1;
  UpdateCaptureSyncStatus(0);
  EXPECT_EQ(gStatus, "Streaming only [DV source is not connected!!!!!!]");
  isDV = 0;
  gDVErrorCount = 0;
}

TEST_F(CaptureControlTest, StopWithNothingCapturedStopsThePreviewAndFreesTheLock) {
  ASSERT_EQ(OpenDevices("synthetic:\\video", ""), 1);
  CCaptureGraph* g = gCaptureGraph;
  g->wantPreview = 1;
  ASSERT_EQ(g->BuildPreviewGraph(), 1);
  ASSERT_EQ(g->StartPreview(), 1);
  EXPECT_EQ(capture::StopCapture(), 0);
  EXPECT_EQ(g->previewing, 0);
  bool taken = false;
  // Another thread tries the lock, as the owner of a recursive lock would get in again regardless.
  // Were it still held, join would not return.
  std::thread other([&] {
    gRestartLock.lock();
    taken = true;
    gRestartLock.unlock();
  });
  other.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(capture::StopPreview(), 0);  // nothing to stop
}

TEST_F(CaptureControlTest, TheTimeLimitStopsCaptureOnTheFirstTickWithItsWholeSeconds) {
  ASSERT_EQ(OpenDevices("synthetic:\\video", ""), 1);
  CCaptureGraph* g = gCaptureGraph;
  ASSERT_EQ(g->BuildCaptureGraph(), 1);
  // Capture is marked running by hand, with its start at 50000 ms and a limit of 10 s, so the
  // first tick to stop it is 60000.
  g->capturing = 1;
  g->useTimeLimit = 1;
  g->timeLimitSeconds = 10;
  g->wantPreview = 1;
  g->captureStartMs = 50000;
  // A tick that took its time just before it started capture: no time has passed yet.
  EXPECT_EQ(CaptureTimeLimitStep(49990), 0);
  // 49990 lies 10 ms before the start; in unsigned arithmetic the difference would wrap to a huge
  // time and stop capture at once.
  EXPECT_EQ(g->capturing, 1);
  // 9999 ms is nine whole seconds, still below ten.
  EXPECT_EQ(CaptureTimeLimitStep(59999), 0);
  EXPECT_EQ(g->capturing, 1);
  EXPECT_EQ(CaptureTimeLimitStep(60000), 1);
  EXPECT_EQ(g->capturing, 0);
  EXPECT_EQ(g->previewing, 1);  // the wanted preview comes back
  EXPECT_EQ(CaptureTimeLimitStep(70000), 0);
  capture::StopPreview();
}

}  // namespace

}  // namespace capture_control_test
