// The front panel's actions and value texts driven by keys through the fake panel, with a main window
// on a thread of its own that records the commands it receives.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "platform/ui_window.h"
#include "remote/lcd_actions.h"
#include "tests/remote/panel_fixture.h"

namespace {

std::atomic<int> gLastCommand{0};
constexpr UINT kQuit = WM_USER + 77;

LRESULT MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND) {
    gLastCommand.store(static_cast<int>(wParam));
    return 0;
  }
  if (msg == kQuit) {
    DestroyWindow(hwnd);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Index of the entry with that action id in a list ended by an entry without label, or -1.
int IndexOf(LCD_MENU_ITEM* list, int action) {
  for (int i = 0; list != nullptr && list[i].label != nullptr && list[i].label[0] != '\0'; ++i)
    if (list[i].action == action) return i;
  return -1;
}

class ActionsPanelTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    // Every key here is followed by a redraw or a cursor move: a key answered too late for a busy
    // machine's read is offered again rather than lost.
    panel_.SetReofferUnreadKeys(true);
    gLastCommand.store(0);
    gLcdActions.valueText.store(&Encoder_LCD_GetValueText);
    gLcdActions.perform.store(&Encoder_LCD_PerfomAction);
    gLcdActions.menuHook.store(&Encoder_LCD_OnEnterMenu);
    ui_ = std::thread([this] {
      WNDCLASS wc;
      wc.lpfnWndProc = MainProc;
      wc.lpszClassName = "LcdPanelMain";
      RegisterClass(&wc);
      HWND w = CreateWindowEx(0, "LcdPanelMain", "main", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr);
      window_.store(w);
      MSG msg;
      while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    });
    while (window_.load() == nullptr) std::this_thread::yield();
    gLcdCommandWindow.store(window_.load());
  }
  void TearDown() override {
    PanelTest::TearDown();
    gLcdCommandWindow.store(nullptr);
    PostMessage(window_.load(), kQuit, 0, 0);
    ui_.join();
  }
  void Down(int n) {
    for (int i = 0; i < n; ++i) Press({kLcdDown});
  }
  // From the top: NETWORK > TARGET IP (the menu hook rebuilds its list), then onto item `id` of it and
  // Enter.
  void EnterTargetIpItem(int id) {
    Press({kLcdUp, kLcdEnter});
    Down(IndexOf(gLcdNetworkMenu, 15));
    Press({kLcdEnter});
    ASSERT_TRUE(panel_.WaitFor([] { return LcdSubmenu(*Encoder_LCD_FindMenuItem(gLcdNetworkMenu, 15)) != nullptr; }));
    ASSERT_TRUE(panel_.WaitFor([&] { return panel_.Line(1).rfind("TARGET IP", 0) == 0; }, 5000)) << panel_.Line(1);
    Down(IndexOf(LcdSubmenu(*Encoder_LCD_FindMenuItem(gLcdNetworkMenu, 15)), id));
    Press({kLcdEnter});
  }

  std::thread ui_;
  std::atomic<HWND> window_{nullptr};
};

TEST_F(ActionsPanelTest, TopShowsTheNetworkValueAndABitrateIsSetFromTheMenu) {
  StartOnFake();
  Press({kLcdUp});
  ASSERT_TRUE(panel_.WaitForLine(2, "1.NETWORK IP-mod")) << panel_.Line(2);
  Press({kLcdEnter});
  Down(IndexOf(gLcdNetworkMenu, 14));
  Press({kLcdEnter});
  LCD_MENU_ITEM* bitrates = LcdSubmenu(*Encoder_LCD_FindMenuItem(gLcdNetworkMenu, 14));
  Down(IndexOf(bitrates, 1039));
  Press({kLcdEnter});
  EXPECT_TRUE(panel_.WaitForShown(1, "PLEASE WAIT     ")) << panel_.Line(1);  // until the action returns
  EXPECT_TRUE(panel_.WaitFor([] { return ReadSettingInt("TargetBitrate", 0) == 2048; }, 5000));
}

TEST_F(ActionsPanelTest, SetPortEditsFromTheStoredPortAndAnnouncesIt) {
  StartOnFake();
  ASSERT_NO_FATAL_FAILURE(EnterTargetIpItem(6004));
  ASSERT_TRUE(panel_.WaitForLine(1, "ENTER PORT:     ")) << panel_.Line(1);
  ASSERT_TRUE(panel_.WaitForLine(2, "1770            ")) << panel_.Line(2);
  Press({kLcdUp, kLcdEnter, kLcdEnter, kLcdEnter, kLcdEnter});
  EXPECT_TRUE(panel_.WaitFor([] { return gLastCommand.load() == 1021; }, 10000));
  EXPECT_EQ(GetUdpPort(), 2770);
}

TEST_F(PanelTest, StartWithoutOtherApplicationsDropsSwitchAndShowsTheStatusScreen) {
  WriteSettingString("LCDPort2", panel_.PortName().c_str());
  EXPECT_EQ(Encoder_LCD_Start(), 1);
  EXPECT_EQ(Encoder_LCD_FindMenuItem(gLcdStandardRoot, 6006), nullptr);
  EXPECT_EQ(Encoder_LCD_FindMenuItem(gLcdDuplexRoot, 6006), nullptr);
  EXPECT_EQ(gLcdActions.perform.load(), &Encoder_LCD_PerfomAction);
  EXPECT_TRUE(Encoder_LCD_IsPortOpen());
  EXPECT_TRUE(panel_.WaitForLine(2, "Starting up...  "));
}

// An address that names no machine is refused as the command port refuses it: nothing is stored, no
// restart is asked for, and the editor stays open on it with the reason until a usable one is entered.
TEST_F(ActionsPanelTest, TargetAddressThatNamesNoMachineIsRefusedAndTheEditorStaysOpen) {
  WriteSettingString("DecoderIP", "0.0.0.1");
  StartOnFake();
  ASSERT_NO_FATAL_FAILURE(EnterTargetIpItem(6002));
  ASSERT_TRUE(panel_.WaitForLine(1, "ENTER IP ADDR:  ")) << panel_.Line(1);
  ASSERT_TRUE(panel_.WaitForLine(2, "000.000.000.001 ")) << panel_.Line(2);
  // To the last digit, down to 0.0.0.0, and past the end.
  const int e = kLcdEnter;
  Press({e, e, e, e, e, e, e, e, e, e, e, kLcdDown, e});
  ASSERT_TRUE(panel_.WaitForLine(1, "NAMES NO MACHINE")) << panel_.Line(1);
  EXPECT_TRUE(panel_.WaitForLine(2, "000.000.000.000 ")) << panel_.Line(2);
  char stored[512];
  EXPECT_STREQ(ReadSettingString("DecoderIP", stored, ""), "0.0.0.1");
  EXPECT_EQ(gLastCommand.load(), 0);
  // The editor starts again at the first digit: 100.0.0.0 is taken.
  Press({kLcdUp, e, e, e, e, e, e, e, e, e, e, e, e});
  EXPECT_TRUE(panel_.WaitFor([] { return gLastCommand.load() == 1021; }, 10000));
  EXPECT_STREQ(ReadSettingString("DecoderIP", stored, ""), "100.0.0.0");
}

}  // namespace
