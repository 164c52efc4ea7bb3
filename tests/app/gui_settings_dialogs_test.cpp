// The program on a display while the operator uses its value dialogs, typed into with real keys
// (xdotool) where the view shows them: Network > Target Decoder IP shows the address in use, shows
// what is typed, refuses a bad address with the reason and stores a good one; Network > Change Target
// Bitrate refuses a text that is no number. A refused entry stores nothing and leaves the dialog open.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/command_ids.h"
#include "platform/test_access.h"
#include "platform/ui_dialog.h"
#include "platform/ui_view.h"
#include "shell/settings_dialogs.h"
#include "tests/app/program_fixture.h"
#include "tests/support/gui_screen.h"
#include "tests/support/wait_until.h"

namespace qmtest {
namespace gui_settings_dialogs_test {
namespace {

class SettingsDialogsOnDisplay : public ProgramTest {
 protected:
  void BeforeStart() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (the test command runs this under xvfb-run)";
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is needed";
    ASSERT_TRUE(UiStartView());
    WriteSettingString("DecoderIP", "127.0.0.9");
    // The dialogs' refusals are recorded (and answered) here; the dialogs themselves are the view's.
    SetMessageBoxAnswerForTest([this](const std::string& text, const std::string& caption, UINT) {
      std::lock_guard<std::mutex> lk(boxesLock_);
      boxes_.push_back(caption + ": " + text);
      return IDOK;
    });
  }
  void TearDown() override {
    ProgramTest::TearDown();
    SetMessageBoxAnswerForTest(nullptr);
    UiStopView();
  }

  std::vector<std::string> Boxes() {
    std::lock_guard<std::mutex> lk(boxesLock_);
    return boxes_;
  }

  // The field's text as the view shows it ("\x01" when the view does not show the field).
  static std::string Shown(HWND dialog, int id) {
    std::vector<UiViewControl> controls;
    if (!UiViewControls(dialog, &controls)) return "\x01";
    for (const UiViewControl& c : controls)
      if (c.control == GetDlgItem(dialog, id)) return c.value;
    return "\x01";
  }

  // Clicks into the field as the view shows it, empties it and types the text, then presses Enter
  // (the dialog's default button, OK). The X server delivers the synthetic click and keys on its own
  // time: on a loaded machine the click can come before the dialog took the pointer's focus, and the
  // keys then go nowhere. So the typing is done again (up to three times) while the field does not
  // show the text; what it showed each time is printed.
  static bool TypeAndEnter(HWND dialog, int id, const std::string& text) {
    for (int attempt = 0; attempt < 3; attempt++) {
      RECT r{};
      if (!UiViewControlRect(dialog, id, &r)) return false;
      const std::string cmd = "xdotool mousemove " + std::to_string((r.left + r.right) / 2) + " " +
                              std::to_string((r.top + r.bottom) / 2) + " click 1 key ctrl+a BackSpace type '" +
                              text + "' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) return false;
      if (WaitUntil([&] { return Shown(dialog, id) == text; }, 10000))
        return std::system("xdotool key Return >/dev/null 2>&1") == 0;
      std::printf("typed '%s', the field shows '%s': typing again\n", text.c_str(), Shown(dialog, id).c_str());
    }
    return false;
  }

  // Opens the dialog of a menu command, runs drive on a thread of its own with the dialog once the
  // view shows its field, and serves the window meanwhile (the dialog's loop runs on this thread).
  // A dialog still open after drive is cancelled.
  void WithDialog(int command, const char* title, int field, const std::function<void(HWND)>& drive) {
    std::atomic<bool> done{false};
    std::thread driver([&] {
      HWND dialog = nullptr;
      RECT r{};
      const bool shown = WaitUntil(
          [&] {
            dialog = FindWindow(kClassDialog, title);
            return dialog != nullptr && UiViewControlRect(dialog, field, &r) && UiViewSync(100);
          },
          60000);
      EXPECT_TRUE(shown) << title;
      if (shown) drive(dialog);
      if (dialog != nullptr && IsWindow(dialog) && IsWindowVisible(dialog)) PostMessage(dialog, WM_COMMAND, IDCANCEL, 0);
      done = true;
    });
    PostMessage(main_, WM_COMMAND, MAKEWPARAM(command, 0), 0);
    EXPECT_TRUE(ServeUntil([&] { return done.load(); }, 180000));
    driver.join();
    ServeUntil([&] { return FindWindow(kClassDialog, title) == nullptr; }, 30000);
  }

  std::mutex boxesLock_;
  std::vector<std::string> boxes_;
};

TEST_F(SettingsDialogsOnDisplay, TheDecoderAddressDialogShowsTheAddressInUseAndRefusesABadOne) {
  ShowWindow(main_, SW_SHOW);
  ASSERT_EQ(Web("get::decoderip"), "result=127.0.0.9");
  WithDialog(kCmdTargetDecoderIp, "Change Decoder IP", kAddressControl, [&](HWND dialog) {
    EXPECT_EQ(Shown(dialog, kAddressControl), "127.0.0.9");  // the address in use
    // What is typed is what the field shows and what OK reads: refused, with the reason.
    ASSERT_TRUE(TypeAndEnter(dialog, kAddressControl, "0.0.0.01"));
    ASSERT_TRUE(WaitUntil([&] { return !Boxes().empty(); }, 30000));
    EXPECT_EQ(Boxes()[0], "Error: DecoderIP \"0.0.0.01\" is not an IPv4 address a.b.c.d");
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_EQ(Shown(dialog, kAddressControl), "0.0.0.01");
    char stored[64];
    EXPECT_STREQ(ReadSettingString("DecoderIP", stored, ""), "127.0.0.9");

    ASSERT_TRUE(TypeAndEnter(dialog, kAddressControl, "0.0.0.0"));
    ASSERT_TRUE(WaitUntil([&] { return Boxes().size() == 2; }, 30000));
    EXPECT_EQ(Boxes()[1], "Error: DecoderIP \"0.0.0.0\" names no machine: enter the address of one");
    EXPECT_STREQ(ReadSettingString("DecoderIP", stored, ""), "127.0.0.9");

    ASSERT_TRUE(TypeAndEnter(dialog, kAddressControl, "127.0.0.7"));
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, 30000));
  });
  char stored[64];
  EXPECT_STREQ(ReadSettingString("DecoderIP", stored, ""), "127.0.0.7");
  EXPECT_EQ(Boxes().size(), 2u);
  // The change is applied as the Network menu's address changes are: by a restart, which sends there.
  EXPECT_TRUE(ServeUntil([&] { return Log().find("Decoder IP1 is set to 127.0.0.7") != std::string::npos; }, 120000))
      << Log();
}

TEST_F(SettingsDialogsOnDisplay, TheBitrateDialogRefusesATextThatIsNoNumber) {
  ShowWindow(main_, SW_SHOW);
  const int before = ReadSettingInt("TargetBitrate", -1);
  WithDialog(kCmdTargetBitrate, "Change Target bitrate", kSettingsValueEdit, [&](HWND dialog) {
    ASSERT_TRUE(TypeAndEnter(dialog, kSettingsValueEdit, "abc"));
    ASSERT_TRUE(WaitUntil([&] { return !Boxes().empty(); }, 30000));
    EXPECT_NE(Boxes()[0].find("Error: TargetBitrate \"abc\" is not a whole number within 16.."), std::string::npos)
        << Boxes()[0];
    EXPECT_TRUE(IsWindowVisible(dialog));
  });
  EXPECT_EQ(ReadSettingInt("TargetBitrate", -1), before);
}

}  // namespace
}  // namespace gui_settings_dialogs_test
}  // namespace qmtest
