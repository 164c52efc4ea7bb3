// Start-up, the message loop and the close: what start-up writes and reads, the network failure, and
// one close for each way the window can end.
#include <gtest/gtest.h>

#include "core/command_ids.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "platform/ui_menu.h"
#include "shell/main_window.h"
#include "shell/shutdown.h"
#include "shell/status_bar.h"
#include "shell/test_access.h"
#include "tests/shell/shell_fixture.h"
#include "transport/net_layer.h"

namespace shelltest {
namespace {

using StartUp = ShellTest;

TEST_F(StartUp, MakesTheMainWindowWithTenPopupsAndTheStatusBar) {
  HMENU bar = GetMenu(main_);
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(GetMenuItemCount(bar), 10);
  const char* const titles[] = {"&File", "&Network", "Video", "Audio", "Decoder",
                                "&Service", "&Devices", "&Presets", "&Metadata", "&Help"};
  for (int i = 0; i < 10; ++i) {
    char text[32];
    GetMenuString(bar, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    EXPECT_STREQ(text, titles[i]);
  }
  // Looked up by command id, not position, so these two entries may move between popups without
  // failing the test.
  EXPECT_NE(GetMenuState(bar, kCmdSendRestart, MF_BYCOMMAND), kMenuNotFound);
  EXPECT_NE(GetMenuState(bar, 36, MF_BYCOMMAND), kMenuNotFound);
  HWND status = gStatusWindow.load();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(GetParent(status), main_);
  EXPECT_EQ(UiWindowClassName(status), "StatusClass");
  ASSERT_NE(gOneClickPane.load(), nullptr);
  EXPECT_EQ(GetWindowTextString(gOneClickPane.load()), "OneClick");
  EXPECT_EQ(UiWindowClassName(gOneClickPane.load()), "SText");
  EXPECT_EQ(gCommandWindow.load(), main_);
  // "UseMPUDP" absent: written 0.
  char stored[512];
  // The fallback "absent" tells a stored "0" from a key that was never written.
  EXPECT_STREQ(ReadSettingString("UseMPUDP", stored, "absent"), "0");
  EXPECT_NE(Log().find("Timer resolution=1"), std::string::npos);
}

// SendMessage returns only after the close is handled, so the window must already be gone on the
// next line; TearDown then finds no window and destroys nothing.
TEST_F(StartUp, CloseThenDestroyClosesTheEncoderOnce) {
  SendMessage(main_, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(main_));
  // Drain gives -1 when no WM_QUIT was queued, so 0 shows both that the quit was posted and that
  // its code is 0.
  EXPECT_EQ(Drain(), 0);
  const std::string log = Log();
  EXPECT_EQ(Count(log, "Closing Encoder"), 1) << log;
  EXPECT_EQ(Count(log, "Encoder closed"), 1) << log;
}

// The session end closes the encoder while the window still stands. The WM_CLOSE after it takes
// the window down and must not log a second close.
TEST_F(StartUp, EndSessionThenCloseClosesTheEncoderOnce) {
  SendMessage(main_, WM_ENDSESSION, 1, 0);
  EXPECT_EQ(gEncoderClosed.load(), 1);
  SendMessage(main_, WM_CLOSE, 0, 0);
  EXPECT_EQ(Drain(), 0);
  const std::string log = Log();
  EXPECT_EQ(Count(log, "Closing Encoder"), 1) << log;
  EXPECT_EQ(Count(log, "Encoder closed"), 1) << log;
}

// The first window's WM_QUIT has to be drained before the second start, or the loop would end on
// its code 0 instead of 3.
TEST_F(StartUp, TheMessageLoopReturnsTheQuitCode) {
  DestroyWindow(main_);
  Drain();
  // A second start-up in the same process, then a quit with code 3.
  ResetShellStateForTest();
  // Queued before WinMain runs, so its loop meets the quit and returns instead of waiting for
  // messages.
  PostQuitMessage(3);
  EXPECT_EQ(WinMain(0, 0, "", SW_HIDE), 3);
  // The quit did not come from closing the second window, so its handle goes to TearDown to be
  // destroyed.
  main_ = gMainWindow.load();
}

class StartUpSettings : public ShellTest {
  // SetUp calls this just before AppInit, so the bad text is already stored when start-up checks
  // it.
  void BeforeStart() override { WriteSettingString("BufferSuze", "abc"); }
};

TEST_F(StartUpSettings, ANonNumericBufferSizeGivesWayToItsDefaultAtStart) {
  // The start-up check removed the stored text, so every reader takes the default of 3 s.
  char text[64];
  EXPECT_STREQ(ReadSettingString("BufferSuze", text, "absent"), "absent");
  EXPECT_FLOAT_EQ(ReadBufferSizeSetting(), 3.0f);
  EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), 3.0f);
}

// A plain TEST, because the fixture's SetUp asserts that AppInit returns 1; the folder, resets and
// log are therefore handled here.
TEST(StartUpFailure, ANetworkThatCannotStartEndsTheProcessWithAFailureCode) {
  TempSettingsDir dir;
  ResetShellEntries();
  ResetShellStateForTest();
  // Static, so that the captureless lambda below can write to it.
  static int exitCode = -1;
  SetNetworkCheckForTest([] { return false; });
  SetProcessExitForTest([](int code) { exitCode = code; });
  ReopenLog();
  EXPECT_EQ(AppInit(0, 0, SW_HIDE), 0);
  SetNetworkCheckForTest(nullptr);
  SetProcessExitForTest(nullptr);
  EXPECT_NE(exitCode, 0);
  EXPECT_EQ(gMainWindow.load(), nullptr);
  EXPECT_NE(dir.ReadFile("qmencoder_log.txt").find("System error: 019,Cannot initialize WinSock"), std::string::npos);
  CloseLog();
}

}  // namespace
}  // namespace shelltest
