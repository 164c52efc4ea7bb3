/*
 * Exercises small free helpers: the restart flag word, the program's folder, lower-casing,
 * emptying a menu and writing dialog items. The helpers keep their results in different places, so
 * the tests look there: a return value, the menu's item count, or the text read back from a dialog
 * control. The restart words are process globals and are set back to zero, while menus and the
 * dialog are created and destroyed inside their own test.
 */
#include "core/helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/restart_state.h"

namespace {

// The row {1, 2, 1} gives 3, which tells a bitwise or from a sum (4) and from a logical or (1).
TEST(IsRestarting, IsTheBitwiseOrOfTheThreeRestartWords) {
  struct {
    int32_t pending, request, inProgress, expected;
  } cases[] = {
      {0, 0, 0, 0}, {0, 2, 0, 2}, {0, 1, 0, 1}, {1, 0, 0, 1}, {0, 0, 1, 1}, {1, 2, 0, 3}, {1, 2, 1, 3},
  };
  for (const auto& c : cases) {
    gRestartPending = c.pending;
    gRestartRequest = c.request;
    gRestartInProgress = c.inProgress;
    EXPECT_EQ(IsRestarting(), c.expected) << c.pending << c.request << c.inProgress;
  }
  // These globals outlive the test, so a value left here would make later code in the process see
  // a restart.
  gRestartPending = gRestartRequest = gRestartInProgress = 0;
}

TEST(GetProgramFolder, IsTheFolderOfThisProgramWithItsTrailingSlash) {
  std::string folder = GetProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  EXPECT_EQ(folder.back(), '/');
  char exe[4096];
  // readlink writes no terminating NUL, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string path(exe, static_cast<size_t>(n));
  EXPECT_EQ(path.substr(0, folder.size()), folder);
  EXPECT_EQ(path.find('/', folder.size()), std::string::npos);  // only the file name follows
  struct stat st{};
  EXPECT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(ToLowerCopy, LowersLettersAndPassesEverythingElse) {
  struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"Intel(R) PRO/1000 MT Network Connection", "intel(r) pro/1000 mt network connection"},
      {"0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", "0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
      {"already lower", "already lower"},
      {std::string("A\0B", 3), std::string("a\0b", 3)},  // same length, embedded NUL kept
      {"\xC9t\xE9", "\xC9t\xE9"},                         // bytes above 127 in the C locale stay
  };
  for (const auto& c : cases) {
    std::string result = ToLowerCopy(c.in);
    EXPECT_EQ(result, c.out);
    EXPECT_EQ(result.size(), c.in.size());
  }
}

TEST(ClearMenu, RemovesEveryItemAndDetachesSubmenus) {
  struct {
    // Covers an empty menu, one holding just the submenu item, and one where plain items follow
    // it. With 0 items the submenu is never attached.
    int items;
  } cases[] = {{0}, {1}, {3}};
  for (const auto& c : cases) {
    platform::Menu* menu = CreateMenuHandle();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(platform::GetMenuItemCount(menu), 0);
    platform::Menu* sub = CreateMenuHandle();
    platform::AppendMenuItem(sub, platform::kMenuString, 77, "inner");
    for (int i = 0; i < c.items; ++i)
      platform::AppendMenuItem(menu, platform::kMenuString, static_cast<uint32_t>(100 + i), "item",
                               i == 0 ? sub : nullptr);
    ClearMenu(menu);
    EXPECT_EQ(platform::GetMenuItemCount(menu), 0) << c.items;
    // The submenu was detached, not destroyed: it is still whole and usable.
    EXPECT_EQ(platform::GetMenuItemCount(sub), 1);
    // Once detached, the submenu is no longer reached through its parent and needs its own destroy
    // call.
    platform::DestroyMenu(sub);
    platform::DestroyMenu(menu);
  }
  ClearMenu(nullptr);  // a menu whose count cannot be read is left alone
}

TEST(SetDlgItem, FormatsPercentNumberAndText) {
  DialogTemplate t;
  t.id = 9001;
  for (int id : {1001, 1002, 1003}) t.controls.push_back(DialogControlTemplate{kClassStatic, "", id});
  // The dialog is created by its id, 9001, so the template has to be registered first.
  RegisterDialogTemplate(t);
  HWND dlg = CreateDialogParam(9001, nullptr, nullptr, 0);
  ASSERT_NE(dlg, nullptr);
  // One decimal is kept. -3.25 is exact in binary and so a true tie, and the expected text takes
  // the even digit: -3.2, not -3.3.
  struct {
    float value;
    const char* text;
  } percents[] = {{12.34f, "12.3%"}, {100.0f, "100.0%"}, {0.5f, "0.5%"}, {0.0f, "0.0%"}, {-3.25f, "-3.2%"}};
  for (const auto& p : percents) {
    SetDlgItemPercent(dlg, 1001, p.value);
    EXPECT_EQ(GetDlgItemTextString(dlg, 1001), p.text) << p.value;
  }
  struct {
    int32_t value;
    const char* text;
  } numbers[] = {{0, "0"}, {-42, "-42"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (const auto& n : numbers) {
    SetDlgItemNumber(dlg, 1002, n.value);
    EXPECT_EQ(GetDlgItemTextString(dlg, 1002), n.text);
  }
  SetDlgItemString(dlg, 1003, "Locked");
  EXPECT_EQ(GetDlgItemTextString(dlg, 1003), "Locked");
  // An empty text must replace "Locked", not leave it standing.
  SetDlgItemString(dlg, 1003, "");
  EXPECT_EQ(GetDlgItemTextString(dlg, 1003), "");
  // A missing dialog or item is ignored.
  SetDlgItemString(nullptr, 1003, "x");
  SetDlgItemNumber(nullptr, 1003, 1);
  // No control has the id 4040. These calls pass by returning without a crash.
  SetDlgItemPercent(dlg, 4040, 1.0f);
  DestroyWindow(dlg);
}

}  // namespace
