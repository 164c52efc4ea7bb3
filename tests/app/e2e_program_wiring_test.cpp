// The program started in the test's process through its own wiring and start-up: what its links reach
// while it runs (the A/V panel's STOP button during a restart, the front panel's figures over the web
// command port).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "capture/aja_capture.h"
#include "capture/av_panel.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/restart.h"
#include "pipeline/streaming_control.h"
#include "platform/sync.h"
#include "platform/ui_dialog.h"
#include "tests/app/program_fixture.h"

namespace qmtest {
namespace {

constexpr int kStopButton = 1031;

class Program : public ProgramTest {};

// The restart disables STOP from its start to its end: a click meanwhile neither ends the recording
// nor toggles sending; afterwards the same clicks act again.
TEST_F(Program, StopIsDisabledThroughoutARestart) {
  HWND panel = gAVControlsWindow.load();
  ASSERT_NE(panel, nullptr);
  HWND stop = GetDlgItem(panel, kStopButton);
  ASSERT_NE(stop, nullptr);
  ASSERT_TRUE(ServeUntil([&] { return IsWindowEnabled(stop); }));
  const std::string record = settingsDir_.File("stop.zprm6");
  ASSERT_EQ(StartEncoderRecording(record.c_str(), 1), 1);
  const int sending = EnableNetworkSend.load();

  std::atomic<bool> restarted{false};
  std::thread restart;
  {
    // The restart stops queueing pictures under the frame slots' lock after it disabled STOP: holding
    // the lock keeps it there.
    std::lock_guard<platform::CriticalSection> hold(gAVBufferLock);
    restart = std::thread([&] {
      RestartVideoEncoder(1);
      restarted = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (IsWindowEnabled(stop) && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    EXPECT_FALSE(IsWindowEnabled(stop));
    UiPressButton(panel, kStopButton);
    EXPECT_TRUE(IsRecording());
    EXPECT_EQ(EnableNetworkSend.load(), sending);
  }
  EXPECT_TRUE(ServeUntil([&] { return restarted.load(); }));
  restart.join();
  EXPECT_TRUE(IsWindowEnabled(stop));
  EXPECT_TRUE(IsRecording());
  EXPECT_EQ(EnableNetworkSend.load(), sending);

  UiPressButton(panel, kStopButton);  // while recording: ends the recording
  EXPECT_FALSE(IsRecording());
  EXPECT_EQ(EnableNetworkSend.load(), sending);
  UiPressButton(panel, kStopButton);  // then: toggles sending
  EXPECT_EQ(EnableNetworkSend.load(), sending != 0 ? 0 : 1);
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
}  // namespace qmtest
