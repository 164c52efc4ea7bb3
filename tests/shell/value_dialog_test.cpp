// The value dialog: what OK stores for each kind of entry, and that Cancel stores nothing.
#include <gtest/gtest.h>

#include "platform/test_access.h"
#include "platform/ui_dialog.h"
#include "shell/value_dialog.h"
#include "tests/shell/shell_fixture.h"

namespace shelltest {
namespace {

using ValueDialog = ShellTest;

// Runs the dialog with the field set to text and the button pressed (then Cancel when OK left it
// open); *refusal is the message box OK raised, if any.
intptr_t RunWith(intptr_t (*show)(), const char* text, int button, std::string* refusal = nullptr) {
  static std::string entry, box;
  static int press = 0;
  entry = text;
  press = button;
  box.clear();
  SetMessageBoxAnswerForTest([](const std::string& message, const std::string&, UINT) {
    box = message;
    return IDOK;
  });
  SetDialogTestHook(kValueDialogTemplate, [](HWND dialog) {
    UiTypeText(dialog, kValueEditId, entry.c_str());
    UiPressButton(dialog, press);
    if (IsWindowVisible(dialog)) UiPressButton(dialog, IDCANCEL);
  });
  const intptr_t result = show();
  ClearDialogTestHooks();
  SetMessageBoxAnswerForTest(nullptr);
  if (refusal != nullptr) *refusal = box;
  return result;
}

// OK stores a whole number within the setting's range (the fixture's encoder is an HD one: rates up
// to 35840 kbit/s), at both ends of it; any other entry, an emptied field included, is refused with
// the reason and stores nothing (the value stored before stays, not the default).
TEST_F(ValueDialog, OkStoresAWholeNumberInRangeOrRefusesTheEntry) {
  struct Case {
    intptr_t (*show)();
    const char* key;
    const char* text;
    int stored;           // -1: refused, the earlier 77 stays
    const char* refusal;  // the message box's text when refused
  } cases[] = {
      {&ShowMaxBitrateDialog, "MaxBitrate", "", -1, "MaxBitrate \"\" is not a whole number within 16..35840"},
      {&ShowMaxBitrateDialog, "MaxBitrate", "  ", -1, "MaxBitrate \"  \" is not a whole number within 16..35840"},
      {&ShowMaxBitrateDialog, "MaxBitrate", "16", 16, ""},
      {&ShowMaxBitrateDialog, "MaxBitrate", "35840", 35840, ""},
      {&ShowMaxBitrateDialog, "MaxBitrate", "35841", -1, "MaxBitrate 35841 is not within 16..35840"},
      {&ShowMaxBitrateDialog, "MaxBitrate", "4200.5", -1, "MaxBitrate \"4200.5\" is not a whole number within 16..35840"},
      {&ShowMaxBitrateDialog, "MaxBitrate", "   4200 ", 4200, ""},
      {&ShowMaxBitrateDialog, "MaxBitrate", "abc", -1, "MaxBitrate \"abc\" is not a whole number within 16..35840"},
      {&ShowMaxBitrateDialog, "MaxBitrate", "12 kbps", -1, "MaxBitrate \"12 kbps\" is not a whole number within 16..35840"},
      {&ShowMaxBitrateDialog, "MaxBitrate", "-7", -1, "MaxBitrate -7 is not within 16..35840"},
      {&ShowMaxBitrateDialog, "MaxBitrate", "12345678901", -1,
       "MaxBitrate \"12345678901\" is not a whole number within 16..35840"},
      {&ShowAbnDurationDialog, "ABN_TIME", "", -1, "ABN_TIME \"\" is not a whole number within 1..86400"},
      {&ShowAbnDurationDialog, "ABN_TIME", "86400", 86400, ""},
      {&ShowAbnDurationDialog, "ABN_TIME", "1", 1, ""},
      {&ShowAbnDurationDialog, "ABN_TIME", "30", 30, ""},
      {&ShowAbnDurationDialog, "ABN_TIME", "0", -1, "ABN_TIME 0 is not within 1..86400"},
      {&ShowAbnDurationDialog, "ABN_TIME", "ten", -1, "ABN_TIME \"ten\" is not a whole number within 1..86400"},
  };
  for (const Case& c : cases) {
    WriteSettingInt(c.key, 77);
    std::string refusal;
    EXPECT_EQ(RunWith(c.show, c.text, IDOK, &refusal), c.stored == -1 ? 0 : 1) << c.text;
    EXPECT_EQ(ReadSettingInt(c.key, -12345), c.stored == -1 ? 77 : c.stored) << c.text;
    EXPECT_EQ(refusal, c.refusal) << c.text;
  }
}

// While the key is absent the field shows the default the program runs with.
TEST_F(ValueDialog, AnAbsentKeyShowsTheDefaultInUse) {
  static std::string field;
  SetDialogTestHook(kValueDialogTemplate, [](HWND dialog) {
    field = GetDlgItemTextString(dialog, kValueEditId);
    UiPressButton(dialog, IDCANCEL);
  });
  EXPECT_EQ(ShowMaxBitrateDialog(), 0);
  ClearDialogTestHooks();
  EXPECT_EQ(field, "12288");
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

}  // namespace
}  // namespace shelltest
