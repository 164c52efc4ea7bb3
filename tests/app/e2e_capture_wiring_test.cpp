// The shell driving the capture graph through the program's wiring: the graph starts on the main window
// with the stored (synthetic) devices, the device commands and the device-change message reach it, the
// timer enforces the time limit on a running capture, the capture layer's modal dialogs run through the
// shell's runner, and shut-down frees the graph.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/wiring.h"
#include "capture/capture_graph.h"
#include "capture/capture_hooks.h"
#include "core/clock.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart_links.h"
#include "platform/ui_dialog.h"
#include "shell/capture_wiring.h"
#include "shell/main_window.h"
#include "tests/shell/shell_fixture.h"

namespace shelltest {
namespace {

class CaptureWiring : public ShellTest {
 protected:
  void BeforeStart() override {
    savedLinks_ = GetRestartLinks();
    WireProgram();
    // The application control object's start is the test's (StartGraph runs its capture steps).
    gShellEntries.appControlStart = nullptr;
  }
  void TearDown() override {
    ShellTest::TearDown();
    CloseShellCaptureLayer();
    SetCaptureControl(nullptr, nullptr);
    SetModalDialogRunner(nullptr);
    SetCaptureHooks(CaptureHooks{});
    ClearDialogTestHooks();
    SetRestartLinks(savedLinks_);
  }
  // What the application control object does first: the graph takes the main window.
  CCaptureGraph* StartGraph() {
    ShellLoadCaptureProfile();
    ShellChooseDevicesByName();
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
  CCaptureGraph* g = StartGraph();
  ASSERT_NE(g, nullptr);
  // An unknown template: the shell's runner reports the failure and answers Cancel.
  EXPECT_EQ(RunModalDialog(main_, 9999, nullptr, 0), 0);
  EXPECT_NE(Log().find("Dialog 9999 could not be shown"), std::string::npos) << Log();

  // Frame rate: 0 is refused and the dialog stays open (the hook leaves it, so it ends with Cancel).
  static int tries = 0;
  tries = 0;
  SetDialogTestHook(602, [](HWND dialog) {
    UiTypeText(dialog, 402, "0");
    UiPressButton(dialog, IDOK);
    ++tries;
  });
  const double before = g->frameRate;
  SendMessage(main_, WM_COMMAND, 14, 0);
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(g->frameRate, before);
  EXPECT_NE(Log().find("018,Invalid frame rate."), std::string::npos);

  SetDialogTestHook(604, [](HWND dialog) {
    UiTypeText(dialog, 404, "30");
    UiPressButton(dialog, 405);
    UiPressButton(dialog, IDOK);
  });
  SendMessage(main_, WM_COMMAND, 41, 0);
  EXPECT_EQ(g->timeLimitSeconds, 30);
  EXPECT_EQ(g->useTimeLimit, 1);
  ClearDialogTestHooks();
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
