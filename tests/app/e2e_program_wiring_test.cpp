// The program started in the test's process through its own wiring and start-up: what its links reach
// while it runs (the A/V panel's STOP button during a restart, the panel's Restart button while menu
// commands rebuild the capture graph, the front panel's figures over the web command port).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "capture/aja_capture.h"
#include "capture/av_panel.h"
#include "capture/av_panel_ids.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/frame_slots.h"
#include "pipeline/restart.h"
#include "pipeline/streaming_control.h"
#include "platform/sync.h"
#include "platform/ui_dialog.h"
#include "tests/app/program_fixture.h"
#include "tests/support/run_length.h"
#include "pipeline/queue_figures.h"

namespace qmtest {
namespace e2e_program_wiring_test {
namespace {

constexpr const char* kRestarted = "===== Video encoder restarted";

class Program : public ProgramTest {};

// The restart disables STOP from its start to its end: a click meanwhile neither ends the recording
// nor toggles sending; afterwards the same clicks act again.
TEST_F(Program, StopIsDisabledThroughoutARestart) {
  HWND panel = gAVControlsWindow.load();
  ASSERT_NE(panel, nullptr);
  HWND stop = GetDlgItem(panel, kAvStopButton);
  ASSERT_NE(stop, nullptr);
  ASSERT_TRUE(ServeUntil([&] { return IsWindowEnabled(stop); }));
  const std::string record = settingsDir_.File("stop.zprm6");
  ASSERT_EQ(StartEncoderRecording(record.c_str(), 1), 1);
  const int sending = EnableNetworkSend.load();

  // The restart runs on the main window's thread (this one) and stops queueing pictures under the
  // frame slots' lock after it disabled STOP: another thread holding the lock keeps it there, clicks
  // STOP meanwhile and lets it go on.
  std::atomic<bool> held{false}, clicked{false};
  bool disabledDuring = false, recordingDuring = false;
  int sendingDuring = -1;
  std::thread holder([&] {
    std::lock_guard<platform::CriticalSection> hold(gAVBufferLock);
    held = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (IsWindowEnabled(stop) && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    disabledDuring = !IsWindowEnabled(stop);
    UiPressButton(panel, kAvStopButton);
    recordingDuring = IsRecording();
    sendingDuring = EnableNetworkSend.load();
    clicked = true;
  });
  while (!held.load()) std::this_thread::yield();
  EXPECT_EQ(RestartVideoEncoder(1), 1);
  holder.join();
  EXPECT_TRUE(clicked.load());
  EXPECT_TRUE(disabledDuring);
  EXPECT_TRUE(recordingDuring);
  EXPECT_EQ(sendingDuring, sending);
  EXPECT_TRUE(IsWindowEnabled(stop));
  EXPECT_TRUE(IsRecording());
  EXPECT_EQ(EnableNetworkSend.load(), sending);

  UiPressButton(panel, kAvStopButton);  // while recording: ends the recording
  EXPECT_FALSE(IsRecording());
  EXPECT_EQ(EnableNetworkSend.load(), sending);
  UiPressButton(panel, kAvStopButton);  // then: toggles sending
  EXPECT_EQ(EnableNetworkSend.load(), sending != 0 ? 0 : 1);
}

// The A/V panel's Restart button (its own thread) while the main window's menu commands rebuild the
// capture graph (preview, closed captions, audio) and its timer restarts too: every restart runs on the
// main window's thread between the commands, none beside them, and the source runs on afterwards. The
// sanitizer builds show a graph object used by one thread while the other frees it.
TEST_F(Program, PanelRestartsWhileMenuCommandsRebuildTheGraph) {
  HWND panel = gAVControlsWindow.load();
  ASSERT_NE(panel, nullptr);
  const auto restarts = [this] {
    const std::string log = Log();
    int n = 0;
    for (size_t at = log.find(kRestarted); at != std::string::npos; at = log.find(kRestarted, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(ServeUntil([&] { return IsWindowEnabled(GetDlgItem(panel, kAvRestartButton)); }));
  const int rounds = RunLength(12, 2);
  const int menuCommands[] = {9, 15, 12, 15, 9, 12};
  for (int round = 0; round < rounds; ++round) {
    const int before = restarts();
    UiPostButtonClick(panel, kAvRestartButton);
    if (round % 3 == 2) gRestartRequest = 1;  // and the timer's restart at its next tick
    int command = 0;
    const bool done = ServeUntil([&] {
      SendMessage(main_, WM_COMMAND, MAKEWPARAM(menuCommands[command++ % 6], 0), 0);
      return restarts() > before;
    });
    ASSERT_TRUE(done) << "round " << round << "\n" << Log();
  }
  EXPECT_EQ(Log().find("Already restarting"), std::string::npos) << Log();
  // One more restart with the menu left alone: the source runs and the capture clock moves.
  const int before = restarts();
  UiPostButtonClick(panel, kAvRestartButton);
  ASSERT_TRUE(ServeUntil([&] { return restarts() > before; })) << Log();
  const double was = RunningFrameQueueFigures().CaptureVideoTime;
  EXPECT_TRUE(ServeUntil([&] { return RunningFrameQueueFigures().CaptureVideoTime > was; })) << Log();
}

// The front panel's INFO figures over the web command port: DROP-CAP is the AJA capture's count of
// dropped frames.
TEST_F(Program, TheCaptureDropsReachTheWebPort) {
  gVideoCaptureDrops = 7;
  EXPECT_EQ(Web("get::action::26"), "result=7");
  gVideoCaptureDrops = 0;
  EXPECT_EQ(Web("get::action::26"), "result=0");
}

}  // namespace
}  // namespace e2e_program_wiring_test
}  // namespace qmtest
