// The value dialog: what OK stores for each kind of entry, and that Cancel stores nothing.
#include <gtest/gtest.h>

#include "platform/ui_dialog.h"
#include "shell/value_dialog.h"
#include "tests/shell/shell_fixture.h"

namespace shelltest {
namespace {

using ValueDialog = ShellTest;

// Runs the dialog with the field set to text and the button pressed.
intptr_t RunWith(intptr_t (*show)(), const char* text, int button) {
  static std::string entry;
  static int press = 0;
  entry = text;
  press = button;
  SetDialogTestHook(kValueDialogTemplate, [](HWND dialog) {
    UiTypeText(dialog, kValueEditId, entry.c_str());
    UiPressButton(dialog, press);
  });
  const intptr_t result = show();
  ClearDialogTestHooks();
  return result;
}

TEST_F(ValueDialog, OkStoresTheNumberOrTheDefault) {
  struct Case {
    const char* text;
    int maxBitrate;
  } cases[] = {{"", 5000}, {"12 kbps", 12}, {"   42", 42}, {"12345678901", 5000}, {"-7", -7}, {"kbps", 5000}};
  for (const Case& c : cases) {
    EXPECT_EQ(RunWith(&ShowMaxBitrateDialog, c.text, IDOK), 1) << c.text;
    EXPECT_EQ(ReadSettingInt("MaxBitrate", -1), c.maxBitrate) << c.text;
  }
  EXPECT_EQ(RunWith(&ShowAbnDurationDialog, "", IDOK), 1);
  EXPECT_EQ(ReadSettingInt("ABN_TIME", -1), 60);
}

TEST_F(ValueDialog, TheDialogShowsItsPromptUnitTitleAndTheStoredValue) {
  WriteSettingInt("ABN_TIME", 90);
  static std::string field, prompt, unit, title;
  SetDialogTestHook(kValueDialogTemplate, [](HWND dialog) {
    field = GetDlgItemTextString(dialog, kValueEditId);
    prompt = GetDlgItemTextString(dialog, kValuePromptId);
    unit = GetDlgItemTextString(dialog, kValueUnitId);
    title = GetWindowTextString(dialog);
    UiPressButton(dialog, IDCANCEL);
  });
  EXPECT_EQ(ShowAbnDurationDialog(), 0);
  ClearDialogTestHooks();
  EXPECT_EQ(field, "90");
  EXPECT_EQ(prompt, "Input ABN test duration");
  EXPECT_EQ(unit, "seconds");
  EXPECT_EQ(title, "Change ABN duration");
}

TEST_F(ValueDialog, CancelWritesNothing) {
  EXPECT_EQ(RunWith(&ShowMaxBitrateDialog, "777", IDCANCEL), 0);
  EXPECT_EQ(ReadSettingInt("MaxBitrate", -1), -1);
  // A second opening after the Cancel works the same way.
  EXPECT_EQ(RunWith(&ShowMaxBitrateDialog, "778", IDOK), 1);
  EXPECT_EQ(ReadSettingInt("MaxBitrate", -1), 778);
}

TEST(ValueText, ReadsLeadingDigitsWithinTheIntegerRange) {
  EXPECT_EQ(ValueTextToInt("2147483647", 1), 2147483647);
  EXPECT_EQ(ValueTextToInt("-2147483648", 1), -2147483647 - 1);
  EXPECT_EQ(ValueTextToInt("2147483648", 1), 1);
  EXPECT_EQ(ValueTextToInt("+5x", 1), 5);
  EXPECT_EQ(ValueTextToInt("-", 1), 1);
  EXPECT_EQ(ValueTextToInt(nullptr, 3), 3);
}

}  // namespace
}  // namespace shelltest
