/*
 * Checks the version text, three decimals and a build number of at least two digits, and the build
 * date text. The date changes with each build, so its test checks the form character by character
 * instead of a fixed value.
 */
#include "core/shell_state.h"

#include <gtest/gtest.h>

#include <string>

TEST(VersionText, VersionDotBuildWithTwoDigits) {
  struct Case {
    float version;
    int build;
    const char* text;
  } cases[] = {{3.159f, 12, "3.159.12"}, {3.159f, 7, "3.159.07"}, {3.159f, 0, "3.159.00"},
               {1.0f, 123, "1.000.123"}, {12.5f, 10, "12.500.10"}};
  for (const Case& c : cases) {
    char text[128];
    FormatVersionText(text, sizeof text, c.version, c.build);
    EXPECT_STREQ(text, c.text);
  }
  EXPECT_STREQ(GetVersionText(), "3.159.12");
  EXPECT_EQ(GetVersionText(), GetVersionText());  // one static text
}

TEST(VersionText, BuildDateIsMonthDayYear) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string date = GetBuildDateText();
  // The length is asserted, not just expected, so the fixed positions read below exist: "Jan  5
  // 2024" has 11 characters, with the day at 4 and 5.
  ASSERT_EQ(date.size(), 11u) << date;
  bool month = false;
  for (const char* m : kMonths) month = month || date.compare(0, 3, m) == 0;
  EXPECT_TRUE(month) << date;
  EXPECT_TRUE(date[4] == ' ' || (date[4] >= '1' && date[4] <= '3')) << date;  // day right-aligned
  EXPECT_TRUE(date[5] >= '0' && date[5] <= '9') << date;
  EXPECT_EQ(date[3], ' ');
  EXPECT_EQ(date[6], ' ');
}
