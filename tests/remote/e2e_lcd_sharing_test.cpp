// Sharing the front panel with another application: the other application is a child process of this
// test program that uses the same named events, and the panel is the pseudo-terminal fake.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/profile.h"
#include "platform/sync.h"
#include "platform/sync_named.h"
#include "remote/lcd_actions.h"
#include "remote/lcd_sharing.h"
#include "remote/test_access.h"
#include "tests/remote/panel_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

// The other application "DECODER": waits for its event, takes the panel (resets the event), waits
// for the test's "GIVEBACK" and hands the panel back by setting ENCODER_LCD; then waits for its event
// once more (the encoder's final hand-over). Exits 0 when all of it happened.
int DecoderApplication(const std::string& scope) {
  platform::SetNamedEventScope(scope.c_str());
  platform::NamedEvent* own = platform::CreateNamedEvent("DECODER_LCD", false);
  platform::NamedEvent* giveBack = platform::CreateNamedEvent("GIVEBACK", false);
  platform::NamedEvent* ready = platform::CreateNamedEvent("PEER_READY", false);
  if (own == nullptr || giveBack == nullptr || ready == nullptr) return 2;
  platform::SetNamedEvent(ready);
  if (platform::WaitForNamedEvent(own, 20000) != platform::kWaitObject0) return 3;
  platform::ResetNamedEvent(own);
  if (platform::WaitForNamedEvent(giveBack, 20000) != platform::kWaitObject0) return 4;
  platform::NamedEvent* encoder = platform::OpenNamedEvent("ENCODER_LCD");
  if (encoder == nullptr) return 5;
  platform::SetNamedEvent(encoder);
  platform::CloseNamedEvent(encoder);
  if (platform::WaitForNamedEvent(own, 20000) != platform::kWaitObject0) return 6;
  platform::CloseNamedEvent(own);
  platform::CloseNamedEvent(giveBack);
  platform::CloseNamedEvent(ready);
  return 0;
}
const ChildRole kDecoder("lcd-decoder-application", &DecoderApplication);

using qmtest::WaitUntil;

// The labels of the list as it now stands.
std::vector<std::string> Labels(LCD_MENU_ITEM* list) {
  list = LcdCurrentList(list);
  std::vector<std::string> labels;
  for (int i = 0; list[i].label != nullptr; ++i) labels.emplace_back(list[i].label);
  return labels;
}

class SharingTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    panel_.SetReofferUnreadKeys(true);  // every key the menu reads redraws it
    scope_ = "qmlcd-" + std::to_string(getpid());
    platform::SetNamedEventScope(scope_.c_str());
    Encoder_LCD_ResetSharingForTest();
    WriteSettingString("LCDPort2", panel_.PortName().c_str());
    WriteSettingInt("PHPENCODER", 0);  // the panel's start starts no web command server here
  }
  void TearDown() override {
    Encoder_LCD_ResetSharingForTest();  // the watcher first, so that it cannot start the panel again
    PanelTest::TearDown();
    platform::SetNamedEventScope(nullptr);
  }
  void Install(const char* key) { ASSERT_EQ(platform::ProfileWriteString("morla", key, "1"), 1); }
  // Starts the panel as the program does and waits for its start-up screen.
  void StartPanel() {
    ASSERT_EQ(Encoder_LCD_Start(), 1);
    ASSERT_TRUE(Encoder_LCD_IsPortOpen());
    ASSERT_TRUE(panel_.WaitForLine(2, "Starting up...  "));
  }
  // The shutdown screen lasts only until the panel comes back.
  bool WaitShutdownScreenAndClosedPort() {
    return panel_.WaitForShown(1, "SHUTDOWN        ") && panel_.WaitForShown(2, "........        ") &&
           WaitUntil([] { return !Encoder_LCD_IsPortOpen(); });
  }

  std::string scope_;
};

TEST_F(SharingTest, WithoutOtherApplicationsNothingIsSharedAndSwitchIsGone) {
  StartPanel();
  EXPECT_EQ(gLcdSharedCount.load(), 0);
  EXPECT_EQ(gLcdWatcher.load(), nullptr);
  EXPECT_EQ(gLcdOwnEvent, nullptr);
  EXPECT_EQ(Encoder_LCD_FindMenuItem(gLcdStandardRoot, 6006), nullptr);
  EXPECT_EQ(Encoder_LCD_FindMenuItem(gLcdDuplexRoot, 6006), nullptr);
  EXPECT_EQ(platform::OpenNamedEvent("ENCODER_LCD"), nullptr);  // closed again
}

TEST_F(SharingTest, TheChosenApplicationTakesThePanelAndHandsItBack) {
  Install("DECODER_LCD");
  Install("PLAYER_LCD");
  ASSERT_EQ(platform::ProfileWriteString("morla", "PLAYER_LCD", ""), 1);  // empty: not installed
  platform::NamedEvent* ready = platform::CreateNamedEvent("PEER_READY", false);
  platform::NamedEvent* giveBack = platform::CreateNamedEvent("GIVEBACK", false);
  const pid_t child = StartChildRole("lcd-decoder-application", scope_);
  ASSERT_GT(child, 0);
  ASSERT_EQ(platform::WaitForNamedEvent(ready, 20000), platform::kWaitObject0);

  StartPanel();
  EXPECT_EQ(gLcdSharedCount.load(), 1);
  EXPECT_EQ(Labels(gLcdAppList), std::vector<std::string>{"DECODER"});
  EXPECT_NE(Encoder_LCD_FindMenuItem(gLcdStandardRoot, 6006), nullptr);
  EXPECT_NE(gLcdWatcher.load(), nullptr);
  EXPECT_EQ(Encoder_LCD_RegisterApp("ENCODER"), 1);  // a second registration changes nothing

  // Performed off the keypad thread (as the web command thread does): it returns at once.
  const auto t0 = Clock::now();
  EXPECT_EQ(Encoder_LCD_PerfomAction(10001), 0);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
  EXPECT_EQ(gLcdSelectedApp.load(), 1);
  ASSERT_TRUE(WaitShutdownScreenAndClosedPort());
  Encoder_LCD_JoinSwitches();  // the hand-over saw the child take the panel
  EXPECT_TRUE(Encoder_LCD_IsPortOpen() == false);

  // The child hands the panel back through ENCODER_LCD: the watcher opens it again.
  platform::SetNamedEvent(giveBack);
  ASSERT_TRUE(WaitUntil([] { return Encoder_LCD_IsPortOpen(); }));
  EXPECT_TRUE(panel_.WaitForLine(2, "Starting up...  "));

  // The program's end hands the panel to the last chosen application and ends the watcher.
  Encoder_LCD_Close(1, 1);
  EXPECT_EQ(gLcdWatcher.load(), nullptr);
  EXPECT_EQ(gLcdOwnEvent, nullptr);
  EXPECT_EQ(WaitChild(child, 20000), 0);
  platform::CloseNamedEvent(ready);
  platform::CloseNamedEvent(giveBack);
}

TEST_F(SharingTest, APanelNobodyTakesComesBackAfterAboutTwoSecondsAlsoFromTheKeypad) {
  Install("RECORDER_LCD");
  StartPanel();
  ASSERT_EQ(Labels(gLcdAppList), std::vector<std::string>{"RECORDER"});
  gLcdActions.valueText.store(&Encoder_LCD_GetValueText);
  gLcdActions.perform.store(&Encoder_LCD_PerfomAction);
  // Through the keys: SWITCH LCD TO, then RECORDER, performed on the keypad/display thread.
  int index = 0;
  for (LCD_MENU_ITEM* root = LcdCurrentList(gLcdStandardRoot); root[index].action != 6006;) ++index;
  Press({kLcdUp});
  for (int i = 0; i < index; ++i) Press({kLcdDown});
  Press({kLcdEnter, kLcdEnter});
  ASSERT_TRUE(WaitShutdownScreenAndClosedPort());
  const auto closed = Clock::now();
  EXPECT_EQ(gLcdSelectedApp.load(), 2);
  ASSERT_TRUE(WaitUntil([] { return Encoder_LCD_IsPortOpen(); }, 15000));
  const auto away = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed).count();
  EXPECT_GE(away, 1500);
  // The panel shows the screen it showed last: the menu, from the top.
  EXPECT_TRUE(panel_.WaitForLine(2, "1.NETWORK IP-mod")) << panel_.Line(2);
  platform::NamedEvent* recorder = platform::OpenNamedEvent("RECORDER_LCD");
  ASSERT_NE(recorder, nullptr);
  EXPECT_FALSE(platform::IsNamedEventSet(recorder));  // reset by the giver
  platform::CloseNamedEvent(recorder);
}

TEST_F(SharingTest, ATakeBackRequestOlderThanASwitchDoesNotReopenThePanelHandedOver) {
  Install("RECORDER_LCD");
  StartPanel();
  platform::NamedEvent* own = platform::OpenNamedEvent("ENCODER_LCD");
  ASSERT_NE(own, nullptr);
  platform::SetNamedEvent(own);  // a request to take the panel, as the own event's initial state seen late
  EXPECT_EQ(Encoder_LCD_PerfomAction(10002), 0);
  ASSERT_TRUE(WaitShutdownScreenAndClosedPort());
  const auto closed = Clock::now();
  // The panel comes back by the hand-over's fallback, not at once by the older request.
  ASSERT_TRUE(WaitUntil([] { return Encoder_LCD_IsPortOpen(); }, 15000));
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed).count(), 1500);
  platform::CloseNamedEvent(own);
}

TEST_F(SharingTest, SelectAppTakesOnlyTheSwitchIds) {
  EXPECT_EQ(Encoder_LCD_SelectApp(9999), 0);
  EXPECT_EQ(Encoder_LCD_SelectApp(10005), 0);
  EXPECT_EQ(gLcdSelectedApp.load(), -1);
  EXPECT_EQ(Encoder_LCD_SelectApp(10004), 1);
  EXPECT_EQ(gLcdSelectedApp.load(), 4);
  EXPECT_EQ(Encoder_LCD_HandOver(0), 0);  // not shared: nothing to hand over
}

}  // namespace
