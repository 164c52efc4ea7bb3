// The 99-ms timer's work on a clock the test sets: requested and pending restarts, the A/V-sync watch,
// the suspension, the front panel's one re-open and the scheduled commands.
#include <gtest/gtest.h>

#include "core/command_ids.h"
#include "core/negotiation_state.h"
#include "core/shell_state.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_links.h"
#include "platform/ui_paint.h"
#include "shell/lcd_menu_links.h"
#include "shell/main_window.h"
#include "tests/shell/shell_fixture.h"
#include "transport/pipeline_state.h"
#include "transport/net_layer.h"
#include "transport/sender_state.h"
#include "transport/test_access.h"
#include "pipeline/encoder_session.h"

namespace shelltest {
namespace {

class MainTimer : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    gCaptureStartCountdown = 0;  // no automatic capture start in these runs
    RunningEncoderSession().queue.CaptureVideoTime = 0.0;
    RunningEncoderSession().queue.CaptureAudioTime = 0.0;
    gEncodingEnabled = 0;
    gAVSyncLossCount = 0;
    gShellEntries.captureRunning = [] { return 1; };  // the sync watch runs, not the start countdown
  }
  void TearDown() override {
    gEncodingEnabled = 0;
    Net_Layer_Close();
    RunningEncoderSession().queue.CaptureVideoTime = 0.0;
    RunningEncoderSession().queue.CaptureAudioTime = 0.0;
    ShellTest::TearDown();
  }
  // Opens the net layer with no transport and no sender thread, its sender's smoothed rate at `kbps`
  // (the sync watch judges only while something is sent).
  static void OpenSendingAt(float kbps) {
    ASSERT_EQ(Net_Layer_InitForTest(kNetModeNone, NET_LAYER_CONFIG{}, {.holdSender = true}), 1);
    ASSERT_TRUE(SetSendRateForTest(kbps));
  }
  int RestartsLogged() const { return Count(Log(), "RESTART REQUESTED"); }
};

TEST_F(MainTimer, APendingRestartWaitsSevenSecondsAfterTheLastOne) {
  const uint32_t t = 100000;
  gLastRestartTime = t;
  gRestartPending = 1;
  for (uint32_t now = t + 3000; now <= t + 7000; now += 99) MainWindowTimerTick(now);
  MainWindowTimerTick(t + 7000);
  EXPECT_EQ(gRestarts.load(), 0);
  MainWindowTimerTick(t + 7001);
  EXPECT_EQ(gRestarts.load(), 1);
  EXPECT_EQ(gRestartPending.load(), 0);
  MainWindowTimerTick(t + 7100);
  EXPECT_EQ(gRestarts.load(), 1);
  EXPECT_EQ(RestartsLogged(), 1);
  EXPECT_EQ(CountLines("1:RESTART REQUESTED"), 1);
  EXPECT_EQ(CountLines("2:Restarting."), 1);
}

TEST_F(MainTimer, ARequestRestartsAtTheNextTickAndIsCleared) {
  gLastRestartTime = 5000;
  for (int request : {1, 2}) {
    gRestartRequest = request;
    MainWindowTimerTick(5100);
    EXPECT_EQ(gRestartRequest.load(), 0) << request;
  }
  EXPECT_EQ(gRestarts.load(), 2);
  MainWindowTimerTick(5200);
  EXPECT_EQ(gRestarts.load(), 2);
}

TEST_F(MainTimer, SuspendedRestartsWaitUntilCleared) {
  gRestartSuspended = 1;
  gRestartRequest = 1;
  for (int i = 0; i < 5; ++i) MainWindowTimerTick(1000 + 99 * i);
  EXPECT_EQ(gRestarts.load(), 0);
  EXPECT_EQ(gRestartRequest.load(), 1);
  gRestartSuspended = 0;
  MainWindowTimerTick(2000);
  EXPECT_EQ(gRestarts.load(), 1);
}

TEST_F(MainTimer, FortyOneDriftingTicksRestartOnceAndLeaveNoRequestBehind) {
  gEncodingEnabled = 1;
  OpenSendingAt(100);
  RunningEncoderSession().queue.CaptureVideoTime = 10.0;
  RunningEncoderSession().queue.CaptureAudioTime = 9.5;
  for (int i = 0; i < 40; ++i) MainWindowTimerTick(1000 + 99 * i);
  EXPECT_EQ(gRestarts.load(), 0);
  EXPECT_EQ(gRestartRequest.load(), 0);
  MainWindowTimerTick(5000);
  EXPECT_EQ(gRestarts.load(), 1);
  // No restart request stands behind it: the next tick does not restart again.
  EXPECT_EQ(gRestartRequest.load(), 0);
  EXPECT_EQ(gAVSyncLossCount.load(), 0);
  RunningEncoderSession().queue.CaptureVideoTime = RunningEncoderSession().queue.CaptureAudioTime.load();
  MainWindowTimerTick(5099);
  EXPECT_EQ(gRestarts.load(), 1);
  EXPECT_NE(Log().find("A/V sync lost, 0.500 seconds."), std::string::npos);
  EXPECT_EQ(GetWindowTextString(GetDlgItem(gStatusWindow.load(), 1)), "A/V Sync lost. Restarting");
  EXPECT_EQ(CountLines("2:Restaring."), 1);
}

TEST_F(MainTimer, NoAudioTimeNeverRestarts) {
  gEncodingEnabled = 1;
  OpenSendingAt(100);
  RunningEncoderSession().queue.CaptureVideoTime = 1000.0;
  RunningEncoderSession().queue.CaptureAudioTime = 0.0;
  for (int i = 0; i < 100; ++i) MainWindowTimerTick(1000 + 99 * i);
  EXPECT_EQ(gRestarts.load(), 0);
}

TEST_F(MainTimer, TheFrontPanelIsReopenedOnceOnTheTwentiethTick) {
  static int closes = 0, starts = 0;
  closes = starts = 0;
  const LcdCloseFn oldClose = gLcdCloseEntry.load();
  const LcdIsPortOpenFn oldOpen = gLcdIsPortOpenEntry.load();
  gLcdCloseEntry = [](int handOver, int final) {
    EXPECT_EQ(handOver, 0);
    EXPECT_EQ(final, 0);
    ++closes;
    return 1;
  };
  gLcdIsPortOpenEntry = [] { return false; };
  gShellEntries.lcdStart = [] { return ++starts; };
  gTimerTicks = 0;
  for (int i = 1; i <= 19; ++i) MainWindowTimerTick(1000 + 99 * i);
  EXPECT_EQ(starts, 0);
  MainWindowTimerTick(4000);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(starts, 1);
  for (int i = 0; i < 40; ++i) MainWindowTimerTick(5000 + 99 * i);
  EXPECT_EQ(starts, 1);
  gLcdCloseEntry = oldClose;
  gLcdIsPortOpenEntry = oldOpen;
}

TEST_F(MainTimer, ScheduledCommandsWaitWhileRestartingOrNegotiating) {
  StopStreamCommand = 1;
  gRestartInProgress = 1;
  MainWindowTimerTick(1000);
  EXPECT_EQ(StopStreamCommand.load(), 1);
  gRestartInProgress = 0;
  gNegotiation.SetState(1);
  MainWindowTimerTick(1100);
  EXPECT_EQ(StopStreamCommand.load(), 1);
  gNegotiation.SetState(0);
  MainWindowTimerTick(1200);
  EXPECT_EQ(StopStreamCommand.load(), 0);
}

// The scheduled commands run once each, in order, and the stop waits while the start's restart is due.
TEST_F(MainTimer, ScheduledCommandsRunOnceEachInOrder) {
  gRestartPending = 0;
  EnableNetworkSend = 0;
  ScheduleSetUpNetworkMenu();
  ScheduleStartStream();
  ExecuteScheduledCommands();
  EXPECT_EQ(SetUpNetworkMenuCommand.load(), 0);
  EXPECT_EQ(StartStreamCommand.load(), 0);
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  EXPECT_EQ(gRestartPending.load(), 1);  // the start makes a restart pending
  ScheduleStopStream();
  ExecuteScheduledCommands();
  EXPECT_EQ(StopStreamCommand.load(), 1);
  gRestartPending = 0;
  ExecuteScheduledCommands();
  EXPECT_EQ(StopStreamCommand.load(), 0);
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  const std::string log = Log();
  EXPECT_LT(log.find("Executing START STREAM"), log.find("Executing STOP STREAM"));
  EnableNetworkSend = 1;
}

// Once the encoder is closed (here by the session's end, which leaves the window), a tick does nothing:
// the web server's stop serves the window's messages while the window is destroyed, and a tick there
// must neither restart the closed encoder nor start the front panel (and its web server) again.
TEST_F(MainTimer, ATickAfterTheEncoderClosedDoesNothing) {
  static int starts = 0;
  starts = 0;
  gShellEntries.lcdStart = [] { return ++starts; };
  gTimerTicks = 19;  // the next tick would be the front panel's one re-open
  gRestartRequest = 1;
  SendMessage(main_, WM_ENDSESSION, 1, 0);
  ASSERT_TRUE(IsWindow(main_));
  SendMessage(main_, WM_TIMER, kMainTimerId, 0);
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(gRestarts.load(), 0);
  EXPECT_EQ(gRestartRequest.load(), 1);
  gRestartRequest = 0;
}

TEST_F(MainTimer, LivePreviewKeepsThePreviewRepainting) {
  ShowWindow(main_, SW_SHOW);
  Drain();
  gLivePreviewRepaint = 0;
  MainWindowTimerTick(1000);
  EXPECT_EQ(gLivePreviewRepaint.load(), 0);
  SendMessage(main_, WM_COMMAND, kCmdLivePreview, 0);  // "Live Preview" on
  EXPECT_EQ(ReadSettingInt("EncoderLivePreview", -1), 1);
  Drain();
  MainWindowTimerTick(1100);
  EXPECT_EQ(gLivePreviewRepaint.load(), 10);
  // The preview area was invalidated: the window paints the preview.
  static int paints = 0;
  paints = 0;
  gShellEntries.paintPreview = [](HWND, HDC) { ++paints; };
  UpdateWindow(main_);
  EXPECT_EQ(paints, 1);
  SendMessage(main_, WM_COMMAND, kCmdLivePreview, 0);
  EXPECT_EQ(gEncoderLivePreview.load(), 0);
  gLivePreviewRepaint = 0;
}

TEST_F(MainTimer, TheCaptureStartsOnTheTwentyFirstTick) {
  gShellEntries.captureRunning = nullptr;
  static int starts = 0;
  starts = 0;
  PipelineLinks links = GetPipelineLinks();
  links.captureStart = [] { ++starts; };
  links.captureStop = [] {};
  SetPipelineLinks(links);
  gCaptureStartCountdown = 21;
  for (int i = 1; i <= 20; ++i) MainWindowTimerTick(1000 + 99 * i);
  EXPECT_EQ(starts, 0);
  MainWindowTimerTick(4000);
  EXPECT_EQ(starts, 1);
  for (int i = 0; i < 30; ++i) MainWindowTimerTick(5000 + 99 * i);
  EXPECT_EQ(starts, 1);
  links.captureStart = nullptr;
  links.captureStop = nullptr;
  SetPipelineLinks(links);
}

}  // namespace
}  // namespace shelltest
