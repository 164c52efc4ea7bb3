// The shell driving the capture graph through the program's wiring: the graph starts on the main window
// with the stored (synthetic) devices, the device commands and the device-change message reach it, the
// timer enforces the time limit on a running capture, the capture layer's modal dialogs run through the
// shell's runner, and shut-down frees the graph.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/wiring.h"
#include "capture/capture_control.h"
#include "capture/capture_devices.h"
#include "capture/capture_graph.h"
#include "capture/capture_hooks.h"
#include "core/clock.h"
#include "core/restart_state.h"
#include "pipeline/built_in_links.h"
#include "pipeline/pipeline_links.h"
#include "platform/media_synthetic.h"
#include "platform/ui_dialog.h"
#include "platform/ui_menu.h"
#include "shell/capture_wiring.h"
#include "shell/main_window.h"
#include "shell/shutdown.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/wait_until.h"

namespace shelltest {
namespace e2e_capture_wiring_test {
namespace {

using qmtest::WaitUntil;

class CaptureWiring : public ShellTest {
 protected:
  void BeforeStart() override {
    savedLinks_ = GetPipelineLinks();
    WireProgram();
    // The application control object's start is the test's (StartGraph runs its capture steps).
    gShellEntries.appControlStart = nullptr;
  }
  void TearDown() override {
    ShellTest::TearDown();
    CloseShellCaptureLayer();
    SetCaptureHooks(CaptureHooks{});
    ClearDialogTestHooks();
    SetPipelineLinks(savedLinks_);
  }
  // What the application control object does first: the graph takes the main window.
  CCaptureGraph* StartGraph() {
    ShellLoadCaptureProfile();
    ShellChooseDevicesByName();
    return gCaptureGraph;
  }

  HMENU Service() { return GetSubMenu(GetMenu(main_), 5); }
  // Opens the menu bar as a click on it does, then the state of the item with the command id.
  UINT OpenedState(UINT id) {
    SendMessage(main_, WM_INITMENU, reinterpret_cast<WPARAM>(GetMenu(main_)), 0);
    const UINT state = GetMenuState(GetMenu(main_), id, MF_BYCOMMAND);
    EXPECT_NE(state, kMenuNotFound) << "no item " << id;
    return state == kMenuNotFound ? 0 : state;
  }
  bool Checked(UINT id) { return (OpenedState(id) & MF_CHECKED) != 0; }
  bool Grayed(UINT id) { return (OpenedState(id) & MF_GRAYED) != 0; }
  std::vector<UINT> ServiceIds() {
    std::vector<UINT> ids;
    for (int i = 0; i < GetMenuItemCount(Service()); ++i) ids.push_back(GetMenuItemID(Service(), i));
    return ids;
  }

  PipelineLinks savedLinks_;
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
  ASSERT_TRUE(WaitUntil([] { return ShellCaptureRunning() == 1; }));
  g->useTimeLimit = 1;
  g->timeLimitSeconds = 3600;
  MainWindowTimerTick(GetTimeMs());
  EXPECT_EQ(ShellCaptureRunning(), 1);
  // A tick whose time was taken before capture started (the tick that starts it) stops nothing.
  MainWindowTimerTick(g->captureStartMs - 5);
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

  // Frame rate: an entry that is not a number above 0 as a whole is refused and the dialog stays
  // open (the hook leaves it, so it ends with Cancel); a number is taken.
  static int tries = 0;
  static const char* entry = "";
  SetDialogTestHook(kFrameRateDialog, [](HWND dialog) {
    UiTypeText(dialog, 402, entry);
    UiPressButton(dialog, IDOK);
    ++tries;
  });
  for (const char* refused : {"0", "-3", "5abc", "abc", "inf", ""}) {
    tries = 0;
    entry = refused;
    const double before = g->frameRate;
    const size_t logged = Log().size();
    SendMessage(main_, WM_COMMAND, 14, 0);
    EXPECT_EQ(tries, 1) << refused;
    EXPECT_EQ(g->frameRate, before) << refused;
    EXPECT_NE(Log().find("018,Invalid frame rate.", logged), std::string::npos) << refused;
  }
  entry = " 29.97 ";
  SendMessage(main_, WM_COMMAND, 14, 0);
  EXPECT_DOUBLE_EQ(g->frameRate, 29.97);
  // The field shows the rate in use whole, so OK on it unchanged keeps the rate (cut to "29", it set
  // 29 fps); a whole rate shows without decimals.
  static std::string shown;
  SetDialogTestHook(kFrameRateDialog, [](HWND dialog) {
    shown = GetDlgItemTextString(dialog, 402);
    UiPressButton(dialog, IDOK);
  });
  SendMessage(main_, WM_COMMAND, 14, 0);
  EXPECT_EQ(shown, "29.97");
  EXPECT_DOUBLE_EQ(g->frameRate, 29.97);
  g->frameRate = 25;
  SendMessage(main_, WM_COMMAND, 14, 0);
  EXPECT_EQ(shown, "25");
  EXPECT_DOUBLE_EQ(g->frameRate, 25);

  SetDialogTestHook(kTimeLimitDialog, [](HWND dialog) {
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


// After start-up the Service menu holds its own items and, from position 6, the device's property
// pages; choosing the devices again replaces only those entries.
TEST_F(CaptureWiring, TheServiceMenuKeepsItsItemsBesideThePropertyEntries) {
  CCaptureGraph* g = StartGraph();
  ASSERT_NE(g, nullptr);
  for (int round = 0; round < 2; ++round) {
    const std::vector<UINT> ids = ServiceIds();
    for (UINT id : {7u, 8u, 40048u, 40050u, 12u, 9u, 14u, 41u, 15u, 13u})
      EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << "item " << id << " round " << round;
    for (UINT id : {38u, 39u, 40u}) EXPECT_NE(GetMenuState(Service(), id, MF_BYCOMMAND), kMenuNotFound) << id;
    ASSERT_GT(ids.size(), 7u);
    EXPECT_EQ(ids[6], 42u);  // the first property-page entry
    const auto entries = std::count_if(ids.begin(), ids.end(), [](UINT id) { return id >= 42 && id <= 57; });
    EXPECT_GT(entries, 0);
    size_t lastEntry = 0;
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] >= 42 && ids[i] <= 57) lastEntry = i;
    EXPECT_LT(lastEntry, static_cast<size_t>(std::find(ids.begin(), ids.end(), 12u) - ids.begin()));
    MediaPtr<IMoniker> video = g->videoDevice, audio = g->audioDevice;
    ChooseDevices(video.get(), audio.get());
  }
}

// Each Service command toggles or sets its flag, and the opened menu shows it.
TEST_F(CaptureWiring, ServiceCommandsToggleTheirFlagsAndTheMenuShowsTheMarks) {
  CCaptureGraph* g = StartGraph();
  ASSERT_NE(g, nullptr);
  g->captionsAvailable = 1;
  const struct {
    UINT command;
    int32_t CCaptureGraph::*flag;
  } toggles[] = {{15, &CCaptureGraph::wantPreview}, {12, &CCaptureGraph::captureAudio},
                 {9, &CCaptureGraph::captureCaptions}};
  for (const auto& t : toggles) {
    const int32_t before = g->*(t.flag);
    EXPECT_EQ(Checked(t.command), before != 0) << t.command;
    SendMessage(main_, WM_COMMAND, t.command, 0);
    EXPECT_EQ(g->*(t.flag), before != 0 ? 0 : 1) << t.command;
    EXPECT_EQ(Checked(t.command), before == 0) << t.command;
    SendMessage(main_, WM_COMMAND, t.command, 0);
    EXPECT_EQ(g->*(t.flag), before) << t.command;
  }
  // Preview wanted: the preview graph is built and runs; unwanted: it stops.
  SendMessage(main_, WM_COMMAND, 15, 0);
  EXPECT_EQ(g->previewing, 1);
  SendMessage(main_, WM_COMMAND, 15, 0);
  EXPECT_EQ(g->previewing, 0);

  if (g->captureAudio == 0) SendMessage(main_, WM_COMMAND, 12, 0);
  const struct {
    UINT command;
    int32_t master;
  } masters[] = {{38, -1}, {40, 0}, {39, 1}};
  for (const auto& m : masters) {
    SendMessage(main_, WM_COMMAND, m.command, 0);
    EXPECT_EQ(g->masterStream, m.master) << m.command;
    for (UINT id = 38; id <= 40; ++id) EXPECT_EQ(Checked(id), id == m.command) << m.command << " item " << id;
    EXPECT_FALSE(Grayed(m.command));
  }
  // Without captions the item is grayed; with them it comes back.
  g->captionsAvailable = 0;
  EXPECT_TRUE(Grayed(9));
  g->captionsAvailable = 1;
  EXPECT_FALSE(Grayed(9));
}

// While capture runs the device, property-page, file and preview items are grayed; afterwards
// they come back.
TEST_F(CaptureWiring, DeviceAndPageItemsAreGrayedWhileCapturing) {
  CCaptureGraph* g = StartGraph();
  ASSERT_NE(g, nullptr);
  const UINT shut[] = {16, 26, 42, 41, 15, 12, 13, 14};
  EXPECT_FALSE(Grayed(16));
  EXPECT_FALSE(Grayed(42));
  gCaptureStartCountdown = 0;
  StartCapture();
  ASSERT_TRUE(WaitUntil([] { return ShellCaptureRunning() == 1; }));
  for (UINT id : shut) EXPECT_TRUE(Grayed(id)) << id;
  StopCapture();
  ASSERT_TRUE(WaitUntil([] { return ShellCaptureRunning() == 0; }));
  for (UINT id : {16u, 26u, 42u, 41u, 15u}) EXPECT_FALSE(Grayed(id)) << id;
}

// "Closed Captioning" (enabled while capture runs) and "Capture Audio" while capturing: the running
// graph stays as it is under its streaming threads and the encoder restarts to build it again.
TEST_F(CaptureWiring, StreamTogglesWhileCapturingRestartInsteadOfTakingTheGraphApart) {
  CCaptureGraph* g = StartGraph();
  ASSERT_NE(g, nullptr);
  g->captionsAvailable = 1;
  gCaptureStartCountdown = 0;
  StartCapture();
  ASSERT_TRUE(WaitUntil([] { return ShellCaptureRunning() == 1; }));
  EXPECT_FALSE(Grayed(9));
  for (UINT command : {9u, 12u}) {
    gRestartRequest = 0;
    SendMessage(main_, WM_COMMAND, command, 0);
    EXPECT_EQ(g->capturing, 1) << command;
    EXPECT_EQ(g->captureGraphBuilt, 1) << command;
    EXPECT_EQ(gRestartRequest.load(), 1) << command;
  }
  gRestartRequest = 0;
  StopCapture();
  ASSERT_TRUE(WaitUntil([] { return ShellCaptureRunning() == 0; }));
}

// A driver's format dialog runs with the preview stopped; then the window takes the capture format's
// size and the preview runs again.
TEST_F(CaptureWiring, TheFormatPageStopsThePreviewResizesTheWindowAndRestartsIt) {
  SyntheticVideoDevice vfw;
  vfw.friendlyName = "VfW Camera";
  vfw.displayName = "test:\\vfw";
  vfw.vfwDialogs = VfwCaptureDialog_Format;
  const int device = RegisterMediaDevice(CLSID_VideoInputDeviceCategory, vfw.friendlyName, vfw.displayName,
                                         [vfw] { return CreateSyntheticVideoFilter(vfw); });
  CCaptureGraph* g = StartGraph();
  ASSERT_NE(g, nullptr);
  g->deviceMenusBuilt = 0;
  AddDevicesToMenu();
  ChooseDevicesByName("test:\\vfw", "synthetic:\\tone");
  ASSERT_EQ(g->propertyPageItems[kPageVideoFormat], 0);
  SendMessage(main_, WM_COMMAND, 15, 0);
  ASSERT_EQ(g->previewing, 1);
  // Where the window goes for the synthetic device's 720x480 format.
  ResizeMainWindow(720, 480);
  RECT expected;
  GetWindowRect(main_, &expected);
  MoveWindow(main_, 50, 60, 200, 150, true);
  static int previewingInDialog = -1;
  previewingInDialog = -1;
  SetDialogTestHook(kPropertyPageDialogId, [](HWND dialog) {
    previewingInDialog = gCaptureGraph->previewing;
    UiPressButton(dialog, IDOK);
  });
  SendMessage(main_, WM_COMMAND, 42, 0);
  ClearDialogTestHooks();
  EXPECT_EQ(previewingInDialog, 0);
  EXPECT_EQ(g->previewing, 1);
  RECT window;
  GetWindowRect(main_, &window);
  EXPECT_EQ(window.left, expected.left);
  EXPECT_EQ(window.top, expected.top);
  EXPECT_EQ(window.right, expected.right);
  EXPECT_EQ(window.bottom, expected.bottom);
  SendMessage(main_, WM_COMMAND, 15, 0);
  UnregisterMediaDevice(device);
}

}  // namespace
}  // namespace e2e_capture_wiring_test
}  // namespace shelltest
