// The front-panel menu driven by keys through the fake panel, and the entry editors.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "remote/test_access.h"
#include "tests/remote/panel_fixture.h"

namespace {

const char* TestValueText(int action) {
  switch (action) {
    case 1:
      return "IP-mode";
    case 33:
      return "3.159.12";
    default:
      return "";
  }
}

std::atomic<int> gPerformed{0};
int RecordingPerformer(int action) {
  gPerformed.store(action);
  return 0;
}

// Every key the menu reads redraws it, so a key answered too late to be read is answered again.
class MenuTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    panel_.SetReofferUnreadKeys(true);
    gLcdActions.valueText.store(&TestValueText);
    gPerformed.store(0);
    gLcdActions.perform.store(&RecordingPerformer);
  }
  bool Lines(const char* line1, const char* line2) {
    return panel_.WaitFor([&] { return panel_.Line(1) == line1 && panel_.Line(2) == line2; }, 5000);
  }
};

TEST_F(MenuTest, TopLevelShowsTheMenuTitleAndTheFirstEntryWithItsValue) {
  StartOnFake();
  Press({kLcdUp});  // any key leaves the status screen
  EXPECT_TRUE(Lines("ENCODER MENU    ", "1.NETWORK IP-mod")) << panel_.Line(1) << "|" << panel_.Line(2);
  EXPECT_EQ(gLcdStatusMode.load(), 0);
}

TEST_F(MenuTest, InfoPagesOpenAndBackWalksUpToTheStatusScreen) {
  StartOnFake();
  Press({kLcdUp, kLcdDown, kLcdDown, kLcdDown, kLcdDown, kLcdDown, kLcdDown, kLcdEnter});
  ASSERT_TRUE(Lines("INFO            ", "1.VERSION 3.159.")) << panel_.Line(1) << "|" << panel_.Line(2);
  Press({kLcdEnter});
  ASSERT_TRUE(Lines("1.VERSION       ", "3.159.12        ")) << panel_.Line(1) << "|" << panel_.Line(2);
  Press({kLcdBack});
  ASSERT_TRUE(Lines("INFO            ", "1.VERSION 3.159.")) << panel_.Line(1) << "|" << panel_.Line(2);
  Press({kLcdBack});
  ASSERT_TRUE(Lines("ENCODER MENU    ", "7.INFO          ")) << panel_.Line(1) << "|" << panel_.Line(2);
  Press({kLcdBack});
  ASSERT_TRUE(Lines("                ", "                "));
  EXPECT_TRUE(panel_.WaitFor([] { return gLcdStatusMode.load() == 1; }));
  Encoder_LCD_SetStatusLine1("BACK AGAIN");  // the status screen takes the next status text
  EXPECT_TRUE(panel_.WaitForLine(1, "BACK AGAIN      "));
}

TEST_F(MenuTest, UpAtTheFirstAndDownAtTheLastEntryOnlyRedraw) {
  StartOnFake();
  Press({kLcdUp, kLcdUp});
  ASSERT_TRUE(Lines("ENCODER MENU    ", "1.NETWORK IP-mod"));
  Press({kLcdDown, kLcdDown, kLcdDown, kLcdDown, kLcdDown, kLcdDown, kLcdDown, kLcdDown, kLcdDown});
  EXPECT_TRUE(Lines("ENCODER MENU    ", "8.SWITCH LCD TO "));
}

TEST_F(MenuTest, EnterOnALeafRunsThePerformerWithItsAction) {
  StartOnFake();
  Press({kLcdUp, kLcdEnter});  // into NETWORK
  ASSERT_TRUE(Lines("NETWORK IP-mode ", "1.SET IP        "));
  Press({kLcdEnter});
  EXPECT_TRUE(panel_.WaitFor([] { return gPerformed.load() == 1028; }));
}

// The editors run on the test thread, marked as the panel thread, with the port open and no keypad
// thread polling beside them. A key the panel answers too late for the editor to read is answered
// again, as an operator presses a key again that did nothing.
class EditorTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    panel_.SetReofferUnreadKeys(true);
    ASSERT_EQ(Encoder_LCD_OpenPort(panel_.PortName().c_str()), 0);
  }
};

TEST_F(EditorTest, NumberEntryStepsDigitsWithinTheBounds) {
  struct Case {
    int start;
    int cursorAtLast;
    std::vector<int> keys;
    int result;
    int value;
  };
  const int U = kLcdUp, D = kLcdDown, E = kLcdEnter, B = kLcdBack;
  const Case cases[] = {
      {1700, 0, {U, E, E, E, E}, 1, 2700},
      {1700, 0, {U, U, U, E, E, E, E}, 1, 4700},
      {1700, 0, {U, U, U, U, E, E, E, E}, 1, 1700},  // 5..9 and 0 are stepped over
      {1700, 0, {D, E, E, E, E}, 1, 4700},           // 0 and 9..5 are stepped over
      {1700, 0, {E, U, E, E, E}, 1, 1800},
      {1700, 1, {D, E}, 1, 1709},
      {1700, 0, {E, B, B}, 0, 1700},
      {1700, 0, {U, B}, 0, 1700},  // a cancelled edit keeps the value
  };
  for (const Case& c : cases) {
    LcdPanelThreadScopeForTest scope;
    panel_.PushKeys(c.keys);
    int value = c.start;
    EXPECT_EQ(Encoder_LCD_EnterNumber(&value, nullptr, 1700, 5000, c.cursorAtLast), c.result);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(panel_.ScriptLeft(), 0u);
  }
  EXPECT_EQ(panel_.Line(1), "ENTER NUMBER:   ");
}

TEST_F(EditorTest, NumberEntryShowsTheDigitsAsTheyChange) {
  LcdPanelThreadScopeForTest scope;
  panel_.PushKeys({kLcdUp, kLcdUp});
  panel_.PushRawReply({});  // silence: no key
  panel_.PushKeys({kLcdEnter, kLcdEnter, kLcdEnter, kLcdEnter});
  int value = 1700;
  EXPECT_EQ(Encoder_LCD_EnterNumber(&value, "RATE", 1700, 5000, 0), 1);
  EXPECT_EQ(value, 3700);
  EXPECT_EQ(panel_.Line(1), "RATE            ");
  EXPECT_EQ(panel_.Line(2), "3700            ");
}

TEST_F(EditorTest, AddressEntryMovesBetweenOctets) {
  const int U = kLcdUp, E = kLcdEnter, B = kLcdBack;
  struct Case {
    uint32_t start;
    std::vector<int> keys;
    int result;
    uint32_t address;
  };
  const Case cases[] = {
      // BACK on the first digit of the second octet returns to the third digit of the first.
      {0x0A000001, {E, E, E, B, U, E, E, E, E, E, E, E, E, E, E}, 1, 0x0B000001},
      {0x0A000001, {B}, 0, 0x0A000001},
      {0xFA000001, {U, E, E, E, E, E, E, E, E, E, E, E, E}, 1, 0x32000001},  // 250 steps to 050
      {0xC0A80165, {E, E, E, E, E, E, E, E, E, E, E, U}, 0, 0xC0A80165},     // changed, then cancelled
  };
  for (const Case& c : cases) {
    LcdPanelThreadScopeForTest scope;
    panel_.PushKeys(c.keys);
    uint32_t address = c.start;
    if (c.result == 0 && c.keys.size() > 1) {
      // The last case never accepts; it is cancelled by BACKs through every octet.
      panel_.PushKeys({B, B, B, B, B, B, B, B, B, B, B, B, B});
    }
    EXPECT_EQ(Encoder_LCD_EnterIPAddress(&address, nullptr), c.result);
    EXPECT_EQ(address, c.address);
  }
  EXPECT_EQ(panel_.Line(1), "ENTER IP ADDR:  ");
  EXPECT_EQ(panel_.Line(2), "192.168.001.102 ");  // the cancelled edit was shown, not stored
}

TEST_F(EditorTest, EditorsGiveUpAfterTheirIdleTimeWithoutAKey) {
  LcdPanelThreadScopeForTest scope;
  SetLcdEditorIdleLimitForTest(400);
  panel_.PushKeys({kLcdUp});  // a key restarts the idle time; then only "no key" replies come
  int value = 1700;
  uint32_t address = 0x01020304;
  EXPECT_EQ(Encoder_LCD_EnterNumber(&value, nullptr, 1700, 5000, 0), 0);
  EXPECT_EQ(value, 1700);
  EXPECT_EQ(Encoder_LCD_EnterIPAddress(&address, nullptr), 0);
  EXPECT_EQ(address, 0x01020304u);
  SetLcdEditorIdleLimitForTest(0);
}

TEST_F(EditorTest, EditorsEndAtOnceOffThePanelThreadOrWithoutPort) {
  int value = 1700;
  uint32_t address = 0x01020304;
  EXPECT_EQ(Encoder_LCD_EnterNumber(&value, nullptr, 1700, 5000, 0), 0);
  EXPECT_EQ(Encoder_LCD_EnterIPAddress(&address, nullptr), 0);
  Encoder_LCD_ClosePort();
  LcdPanelThreadScopeForTest scope;
  EXPECT_EQ(Encoder_LCD_EnterNumber(&value, nullptr, 1700, 5000, 0), 0);
  EXPECT_EQ(Encoder_LCD_EnterIPAddress(&address, nullptr), 0);
  EXPECT_EQ(panel_.Polls(), 0);
}

}  // namespace
