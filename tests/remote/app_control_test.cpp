// The application control object's window and the shell facts it gives the web commands.
#include <gtest/gtest.h>

#include <thread>

#include "platform/ui_window.h"
#include "remote/app_control.h"
#include "remote/lcd_actions.h"
#include "remote/php_hooks.h"
#include "shell/shell_entries.h"
#include "shell/shell_globals.h"

namespace {

LRESULT PlainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return DefWindowProc(hwnd, msg, wParam, lParam); }

TEST(AppControl, TheMainWindowBecomesTheTargetOfEveryCommand) {
  WNDCLASS wc;
  wc.lpfnWndProc = &PlainProc;
  wc.lpszClassName = "AppControlTestMain";
  // The class stays registered after the test, so a repeated run in the same process would fail to
  // register it again without this call; its result does not matter.
  UnregisterClass(wc.lpszClassName);
  ASSERT_TRUE(RegisterClass(&wc));
  HWND main = CreateWindowEx(0, wc.lpszClassName, "main", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr);
  ASSERT_NE(main, nullptr);

  const PhpCommandHooks saved = gPhpHooks;
  // Starting from empty hooks proves that those checked below were set by the calls that follow.
  gPhpHooks = PhpCommandHooks{};
  InstallRemoteShellEntries();
  EXPECT_NE(gShellEntries.appControlStart.load(), nullptr);
  EXPECT_NE(gShellEntries.lcdStart.load(), nullptr);
  AppControlSetMainWindow(main);
  EXPECT_EQ(gAppControl.MainWindow(), main);
  EXPECT_EQ(gMainWindow.load(), main);
  EXPECT_EQ(gCommandWindow.load(), main);
  EXPECT_EQ(gLcdCommandWindow.load(), main);

  ASSERT_NE(gPhpHooks.onUiThread, nullptr);
  EXPECT_EQ(gPhpHooks.onUiThread(), 1);
  // The value -1 is neither answer of the hook, and the join makes the thread's result visible
  // before it is compared.
  int other = -1;
  std::thread([&] { other = gPhpHooks.onUiThread(); }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(gPhpHooks.encoderModel(), EncoderModel.load());
  EXPECT_EQ(gPhpHooks.isHalfDuplex(), isHalfDuplex.load());

  gPhpHooks = saved;
  // These globals outlive the test, so they are cleared before the window goes and no later test
  // finds its dead handle.
  ResetShellEntries();
  gLcdCommandWindow = nullptr;
  gMainWindow = nullptr;
  gCommandWindow = nullptr;
  DestroyWindow(main);
}

}  // namespace
