#include "core/shell_state.h"

#include <gtest/gtest.h>

#include <regex>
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
  EXPECT_TRUE(std::regex_match(GetBuildDateText(), std::regex("[A-Z][a-z]{2} [ 123][0-9] [0-9]{4}")))
      << GetBuildDateText();
}
