// The front panel's serial link on a pseudo-terminal: start-up bytes, status lines, key replies,
// port choice, and starts and stops beside other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/serial_port.h"
#include "platform/sync.h"
#include "platform/ui_window.h"
#include "remote/test_access.h"
#include "remote/web_interface.h"
#include "tests/remote/panel_fixture.h"
#include "tests/support/wait_until.h"
#include "transport/transport_links.h"

namespace {

TEST_F(PanelTest, StartUpSendsInitialisationAndGlyphsThenTheStartScreen) {
  StartOnFake();
  ASSERT_TRUE(panel_.WaitForLine(1, "Quillmark       "));
  const std::vector<uint8_t> bytes = panel_.Bytes();
  ASSERT_GE(bytes.size(), 6u + 64 * 3);
  const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 6);
  EXPECT_EQ(head, (std::vector<uint8_t>{0xFE, 0x28, 0xFE, 0x28, 0xFE, 0x01}));
  for (int i = 0; i < 64; ++i) {
    const size_t at = 6 + 3 * static_cast<size_t>(i);
    EXPECT_EQ(bytes[at], 0xFE);
    EXPECT_EQ(bytes[at + 1], 0x40 + i);
    EXPECT_EQ(bytes[at + 2], kLcdGlyphs[i / 8][i % 8]);
  }
  const uint8_t glyph1[8] = {0x1F, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F};
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(panel_.GlyphRow(1, r), glyph1[r]);
    EXPECT_EQ(panel_.GlyphRow(7, r), 0x10);
  }
}

TEST_F(PanelTest, StatusLinesAreCutAndPaddedToTheDisplayWidth) {
  StartOnFake();
  Encoder_LCD_SetStatusLine1("%s", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
  Encoder_LCD_SetStatusLine2("abc");
  EXPECT_TRUE(panel_.WaitForLine(1, "ABCDEFGHIJKLMNOP"));
  EXPECT_TRUE(panel_.WaitForLine(2, "abc             "));
  // The transport's lines reach the panel through the sink the program's wiring installs.
  SetTransportLink(&TransportLinks::statusLine, &Encoder_LCD_ShowStatusLine);
  TransportStatusLine(2, "IP %d", 5);
  EXPECT_TRUE(panel_.WaitForLine(2, "IP 5            "));
  SetTransportLink(&TransportLinks::statusLine, nullptr);
}

TEST_F(PanelTest, StatusLinesOutsideARunningPanelNeverAppear) {
  Encoder_LCD_SetStatusLine1("EARLY");
  StartOnFake();
  Encoder_LCD_Close(0, 0);
  Encoder_LCD_SetStatusLine1("LATE");
  StartOnFake();
  ASSERT_TRUE(panel_.WaitForLine(1, "Quillmark       "));
  const int polls = panel_.Polls();
  ASSERT_TRUE(panel_.WaitFor([&] { return panel_.Polls() > polls + 3; }));  // several pump passes
  EXPECT_EQ(panel_.Line(1), "Quillmark       ");
}

TEST_F(PanelTest, KeyRepliesAreDecodedWithTheConfiguredCodeSet) {
  ASSERT_EQ(Encoder_LCD_OpenPort(panel_.PortName().c_str()), 0);
  struct Case {
    int newKeypad;
    std::vector<uint8_t> reply;
    int key;
  };
  const Case cases[] = {
      {0, {0xFD, 0x4E}, kLcdBack}, {0, {0xFD, 0x4B}, kLcdEnter}, {0, {0xFD, 0x4D}, kLcdUp},
      {0, {0xFD, 0x47}, kLcdDown}, {0, {0xFD, 0x4F}, kLcdNoKey}, {0, {0xFD, 0xB7}, kLcdNoKey},
      {1, {0xFD, 0xB7}, kLcdBack}, {1, {0xFD, 0xBB}, kLcdEnter}, {1, {0xFD, 0xBE}, kLcdUp},
      {1, {0xFD, 0xBD}, kLcdDown}, {1, {0xFD, 0x4E}, kLcdNoKey}, {0, {0xFE, 0x4B}, kLcdNoKey},
      {0, {0xFD}, kLcdNoKey},      {0, {}, kLcdNoKey},          {0, {0xFD, 0x40}, kLcdNoKey},
  };
  for (const Case& c : cases) {
    gLcdNewKeypad.store(c.newKeypad);
    panel_.PushRawReply(c.reply);
    EXPECT_EQ(Encoder_LCD_PollKey(), c.key) << "set " << c.newKeypad << " reply size " << c.reply.size();
    EXPECT_EQ(panel_.ScriptLeft(), 0u);
  }
}

TEST_F(PanelTest, NoPortMeansNoBytesAndNoKeys) {
  const uint8_t bytes[2] = {0xFE, 0x01};
  EXPECT_EQ(Encoder_LCD_Write(bytes, 2, 0), 0);
  EXPECT_EQ(Encoder_LCD_PollKey(), kLcdNoKey);
  EXPECT_EQ(Encoder_LCD_OpenPort(""), 0);
  EXPECT_FALSE(Encoder_LCD_IsPortOpen());
  EXPECT_EQ(Encoder_LCD_OpenPort("/dev/console"), 1);  // the system console is never taken
  EXPECT_FALSE(Encoder_LCD_IsPortOpen());
}

TEST_F(PanelTest, ASecondPortIsTriedWhenTheFirstDoesNotOpen) {
  WriteSettingString("LCDPort2", "/nonexistent/ttyQM2");
  WriteSettingString("LCDPort1", panel_.PortName().c_str());
  InitLCD();
  EXPECT_TRUE(Encoder_LCD_IsPortOpen());
  ASSERT_TRUE(console_.WaitForQueued("LCD port #1 selected.\n"));
  const std::string text = console_.QueuedText();
  const size_t warning = text.find("Warning: Cannot open port LCD port #2.\n");
  ASSERT_NE(warning, std::string::npos);
  // The port and the system's reason follow the warning.
  const std::string warningLine = "Warning: Cannot open port LCD port #2.\n";
  EXPECT_EQ(text.find("(/nonexistent/ttyQM2: No such file or directory)\n"), warning + warningLine.size()) << text;
  EXPECT_LT(warning, text.find("LCD port #1 selected.\n"));
}

TEST_F(PanelTest, WithoutAnyPortTheWebInterfaceStillStartsAndTheLinesWait) {
  const int starts = StartPHPInterfaceCountForTest();
  InitLCD();
  EXPECT_FALSE(Encoder_LCD_IsPortOpen());
  // Ports set to the empty name are deliberately absent: no warning.
  ASSERT_TRUE(console_.WaitForQueued("PHP subsystem Initialized"));
  EXPECT_EQ(console_.QueuedText().find("Cannot open port"), std::string::npos) << console_.QueuedText();
  EXPECT_EQ(StartPHPInterfaceCountForTest(), starts + 1);
  Encoder_LCD_SetStatusLine1("WAITING");
  EXPECT_FALSE(Encoder_LCD_PumpStatus() && !panel_.Bytes().empty());
  EXPECT_TRUE(panel_.Bytes().empty());
}

TEST_F(PanelTest, APortHeldElsewhereDoesNotOpen) {
  platform::SerialPort other;
  ASSERT_EQ(other.Open(panel_.PortName().c_str()), 0);
  WriteSettingString("LCDPort2", panel_.PortName().c_str());
  InitLCD();
  EXPECT_FALSE(Encoder_LCD_IsPortOpen());
}

TEST_F(PanelTest, OnlyTheFinalCloseStopsTheWebInterface) {
  const int starts = StartPHPInterfaceCountForTest();
  const int stops = StopPHPInterfaceCountForTest();
  InitLCD();
  Encoder_LCD_Close(0, 0);  // the timer's one-time retry
  InitLCD();
  EXPECT_EQ(StartPHPInterfaceCountForTest(), starts + 1);
  EXPECT_EQ(StopPHPInterfaceCountForTest(), stops);
  Encoder_LCD_Close(1, 1);
  EXPECT_EQ(StopPHPInterfaceCountForTest(), stops + 1);
}

TEST_F(PanelTest, AHeldKeyGivesOneEvent) {
  StartOnFake();
  // From the status screen the first event shows the menu; a DOWN held for three polls then counts
  // once, a second press once more.
  panel_.PushKeys({kLcdUp, kLcdNoKey, kLcdDown, kLcdDown, kLcdDown, kLcdNoKey, kLcdDown, kLcdNoKey});
  ASSERT_TRUE(panel_.WaitScriptDone());
  EXPECT_TRUE(panel_.WaitFor([&] { return panel_.Line(2).rfind("3.ENCODER", 0) == 0; }, 3000)) << panel_.Line(2);
}

TEST_F(PanelTest, ShutdownScreenAtClose) {
  StartOnFake();
  Encoder_LCD_Close(0, 0);
  EXPECT_TRUE(panel_.WaitForLine(1, "SHUTDOWN        "));  // sent before the close, read after it
  EXPECT_TRUE(panel_.WaitForLine(2, "........        "));
  EXPECT_FALSE(Encoder_LCD_IsPortOpen());
}

// A stop on the UI thread while the keypad thread's performer sends a message to that thread: the
// stop serves the message and returns.
std::atomic<bool> gPerformerSending{false};
std::atomic<HWND> gUiWindow{nullptr};
std::atomic<int> gUiMessages{0};

LRESULT TestProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER + 7) {
    gUiMessages.fetch_add(1);
    return 1;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

int SendingPerformer(int) {
  gPerformerSending.store(true);
  return static_cast<int>(SendMessage(gUiWindow.load(), WM_USER + 7, 0, 0));
}

TEST_F(PanelTest, AStopOnTheUiThreadServesTheKeypadThreadsSend) {
  WNDCLASS wc;
  wc.lpfnWndProc = &TestProc;
  wc.lpszClassName = "QmPanelStopTest";
  RegisterClass(&wc);
  HWND hwnd = CreateWindowEx(0, "QmPanelStopTest", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  gUiWindow.store(hwnd);
  gPerformerSending.store(false);
  gUiMessages.store(0);
  gLcdActions.perform.store(&SendingPerformer);
  // Each key is answered again until the menu redraws: a reply the keypad thread read too late on a
  // busy machine (and threw away) is not lost.
  panel_.SetReofferUnreadKeys(true);
  StartOnFake();
  Press({kLcdUp, kLcdEnter, kLcdEnter});  // show the menu, open NETWORK, choose its first leaf
  // Not serving: the send waits.
  ASSERT_TRUE(qmtest::WaitUntil([] { return gPerformerSending.load(); }, 30000, std::chrono::milliseconds(1)))
      << panel_.Line(1) << "|" << panel_.Line(2);
  Encoder_LCD_Close(0, 0);
  EXPECT_EQ(gUiMessages.load(), 1);
  EXPECT_FALSE(Encoder_LCD_IsPortOpen());
  DestroyWindow(hwnd);
  UnregisterClass("QmPanelStopTest");
}

TEST_F(PanelTest, RepeatedStartsAndStopsBesideAStatusLineWriter) {
  WriteSettingString("LCDPort2", panel_.PortName().c_str());
  SetTransportLink(&TransportLinks::statusLine, &Encoder_LCD_ShowStatusLine);  // as the program's wiring connects the transports
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      Encoder_LCD_SetStatusLine1("line %d", i);
      TransportStatusLine(2, "transport %d", i);
    }
  });
  for (int cycle = 0; cycle < 100; ++cycle) {
    InitLCD();
    ASSERT_TRUE(Encoder_LCD_IsPortOpen());
    Encoder_LCD_Close(0, cycle % 10 == 9);
    ASSERT_FALSE(Encoder_LCD_IsPortOpen());
  }
  stop.store(true);
  writer.join();
  SetTransportLink(&TransportLinks::statusLine, nullptr);
}

}  // namespace
