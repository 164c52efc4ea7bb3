// The shell driving the capture graph: the graph starts on the main window with the stored (synthetic)
// devices, the device commands and the device-change message reach it, the timer enforces the time
// limit on a running capture, the modal dialogs run through the shell, and shut-down frees the graph.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "capture/capture_graph.h"
#include "capture/capture_hooks.h"
#include "core/clock.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart_links.h"
#include "shell/capture_wiring.h"
#include "shell/main_window.h"
#include "tests/shell/shell_fixture.h"

namespace shelltest {
namespace {

class CaptureWiring : public ShellTest {
 protected:
  void BeforeStart() override {
    savedLinks_ = GetRestartLinks();
    InstallShellCaptureLayer();
  }
  void TearDown() override {
    ShellTest::TearDown();
    CloseShellCaptureLayer();
    SetCaptureControl(nullptr, nullptr);
    SetModalDialogRunner(nullptr);
    SetCaptureHooks(CaptureHooks{});
    SetRestartLinks(savedLinks_);
  }
  // What the application control object does first: the graph takes the main window.
  CCaptureGraph* StartGraph() {
    ShellLoadCaptureProfile();
    return gCaptureGraph;
  }
  static bool WaitFor(bool (*done)()) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  }

  RestartLinks savedLinks_;
};

TEST_F(CaptureWiring, StartsTheGraphOnTheMainWindowWithTheSyntheticDevices) {
  CCaptureGraph* g = StartGraph();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->captureGraphBuilt, 1);
  ASSERT_TRUE(g->videoDevice);
  ASSERT_TRUE(g->videoDeviceMonikers[0]);
  EXPECT_EQ(ShellCaptureRunning(), 0);
}

TEST_F(CaptureWiring, DeviceCommandsAndDeviceChangesReachTheGraph) {
  CCaptureGraph* g = StartGraph();
  ASSERT_NE(g, nullptr);
  SendMessage(main_, WM_COMMAND, 16, 0);
  EXPECT_EQ(g->videoDevice.get(), g->videoDeviceMonikers[0].get());
  EXPECT_EQ(gRestartRequest.load(), 1);
  if (g->audioDeviceMonikers[0]) {
    SendMessage(main_, WM_COMMAND, 26, 0);
    EXPECT_EQ(g->audioDevice.get(), g->audioDeviceMonikers[0].get());
  }
  // A device command past the listed ones changes nothing.
  MediaPtr<IMoniker> before = g->videoDevice;
  SendMessage(main_, WM_COMMAND, 25, 0);
  EXPECT_EQ(g->videoDevice.get(), before.get());

  ShellAddDevicesToMenu();
  EXPECT_EQ(g->deviceMenusBuilt, 1);
  SendMessage(main_, kDeviceChangeMessage, 0x8000, 0);
  EXPECT_EQ(g->deviceMenusBuilt, 0);
  // The graph's event notification with no event waiting changes nothing.
  SendMessage(main_, kGraphNotifyMessage, 0, 0);
  EXPECT_EQ(g->captureGraphBuilt, 1);
}

TEST_F(CaptureWiring, TheTimerStopsCaptureOnceTheTimeLimitHasPassed) {
  CCaptureGraph* g = StartGraph();
  ASSERT_NE(g, nullptr);
  gCaptureStartCountdown = 0;
  StartCapture();
  ASSERT_TRUE(WaitFor([] { return ShellCaptureRunning() == 1; }));
  g->useTimeLimit = 1;
  g->timeLimitSeconds = 3600;
  MainWindowTimerTick(GetTimeMs());
  EXPECT_EQ(ShellCaptureRunning(), 1);
  g->timeLimitSeconds = 0;
  MainWindowTimerTick(GetTimeMs());
  EXPECT_EQ(ShellCaptureRunning(), 0);
}

TEST_F(CaptureWiring, CaptureDialogsRunThroughTheShellsRunner) {
  ASSERT_NE(StartGraph(), nullptr);
  // No template 602 is registered: the shell's runner reports the failure and answers Cancel.
  EXPECT_EQ(ShowModalDialog(602, main_, nullptr), 0);
  EXPECT_NE(Log().find("Dialog 602 could not be shown"), std::string::npos) << Log();
  SendMessage(main_, WM_COMMAND, 14, 0);  // frame rate: cancelled, the rate stays
  SendMessage(main_, WM_COMMAND, 41, 0);  // time limit: cancelled
  EXPECT_EQ(gCaptureGraph->useTimeLimit, 0);
}

TEST_F(CaptureWiring, ShutDownSavesTheProfileAndFreesTheGraph) {
  ASSERT_NE(StartGraph(), nullptr);
  WriteSettingString("VideoDevice2", "");
  SendMessage(main_, WM_CLOSE, 0, 0);
  EXPECT_EQ(gCaptureGraph, nullptr);
  char stored[1024];
  EXPECT_STRNE(ReadSettingString("VideoDevice2", stored, ""), "");
  Drain();
}

}  // namespace
}  // namespace shelltest
