/*
 * Writes settings and reads them back, both through the store's functions and by looking at
 * win.ini itself. Values are kept as text, and each read goes to the file again, so edits made
 * outside the program are seen. Every fixture test works in a temporary settings folder and picks
 * defaults that differ from the stored value, so a failed read cannot pass for a good one.
 */
#include "core/settings_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/temp_settings.h"

class SettingsStore : public TempSettingsTest {};

TEST_F(SettingsStore, AbsentKeyReadsEachCallersDefault) {
  EXPECT_EQ(ReadSettingInt("NeverWritten", 1500), 1500);
  // The default of the call before was not stored; otherwise this would read 1500.
  EXPECT_EQ(ReadSettingInt("NeverWritten", 7), 7);
  char buf[512];
  EXPECT_STREQ(ReadSettingString("NeverWritten", buf, "127.0.0.1"), "127.0.0.1");
  EXPECT_STREQ(ReadSettingString("NeverWritten", buf, nullptr), "");
  EXPECT_EQ(ReadSettingString("NeverWritten", buf, "x"), buf);
}

TEST_F(SettingsStore, IntegerTextForms) {
  // Blanks around a number are skipped and "5.0" reads as 5. Text without a number gives the
  // default, 99, not 0.
  struct Case {
    const char* stored;  // written as text
    int32_t expected;
  } cases[] = {
      {"5.0", 5}, {"1392", 1392}, {"-1", -1}, {"0", 0}, {"  12 ", 12}, {"", 99}, {"abc", 99},
  };
  for (const Case& c : cases) {
    ASSERT_NE(WriteSettingString("Value", c.stored), 0);
    EXPECT_EQ(ReadSettingInt("Value", 99), c.expected) << '"' << c.stored << '"';
  }
}

TEST_F(SettingsStore, IntegersAreStoredAsDecimalText) {
  const int32_t values[] = {-1, 0, 1770, INT32_MIN, INT32_MAX};
  char buf[512];
  for (int32_t v : values) {
    ASSERT_NE(WriteSettingInt("N", v), 0);
    EXPECT_EQ(ReadSettingInt("N", 12345), v);
    EXPECT_EQ(std::string(ReadSettingString("N", buf, "")), std::to_string(v));
  }
  // The loop's last value is the one left in the file, directly under the section header.
  EXPECT_NE(settingsDir_.ReadFile("win.ini").find("[QM_HD_ENCODER]\nN=2147483647\n"), std::string::npos);
}

TEST_F(SettingsStore, LongTextReadsItsFirst511Characters) {
  std::string text;
  // Cycling letters make a shifted or misplaced cut visible, which a single repeated character
  // would hide.
  for (int i = 0; i < 600; ++i) text += static_cast<char>('A' + i % 26);
  ASSERT_NE(WriteSettingString("Meta_Slug", text.c_str()), 0);
  // Larger than the 512 characters a reader may fill, so a write beyond them lands on a '#'
  // instead of on other memory.
  char buf[600];
  memset(buf, '#', sizeof buf);
  ReadSettingString("Meta_Slug", buf, "");
  EXPECT_EQ(std::string(buf), text.substr(0, 511));
  EXPECT_EQ(buf[512], '#');  // nothing past the 512 characters the caller promised
  // The stored value is not changed by the cut.
  EXPECT_NE(settingsDir_.ReadFile("win.ini").find(text), std::string::npos);
}

TEST_F(SettingsStore, NothingIsCached) {
  WriteSettingInt("LOG", 1);
  EXPECT_EQ(ReadSettingInt("LOG", 0), 1);
  WriteSettingInt("LOG", 0);
  EXPECT_EQ(ReadSettingInt("LOG", 1), 0);
  // A person edits the file between two reads.
  std::string text = settingsDir_.ReadFile("win.ini");
  // Same length, but the key is now lower case, so the read below also shows that key names ignore
  // case.
  text.replace(text.find("LOG=0"), 5, "log=1");
  FILE* f = fopen(settingsDir_.File("win.ini").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(text.c_str(), f);
  fclose(f);
  EXPECT_EQ(ReadSettingInt("LOG", 0), 1);
}

TEST_F(SettingsStore, TextWithALineEndIsRefused) {
  WriteSettingString("Meta_Slug", "safe");
  // Stored as it is, this text would add a second section header and a Network key to the file. It
  // is refused whole: the call returns 0 and the old value stays.
  EXPECT_EQ(WriteSettingString("Meta_Slug", "x\n[QM_HD_ENCODER]\nNetwork=2"), 0);
  char buf[512];
  EXPECT_STREQ(ReadSettingString("Meta_Slug", buf, ""), "safe");
  EXPECT_EQ(ReadSettingInt("Network", -1), -1);
}

TEST_F(SettingsStore, NullTextRemovesTheKey) {
  WriteSettingString("DecoderIP2", "10.0.0.2");
  // Removing a key reports success with a nonzero result, like a write.
  EXPECT_NE(WriteSettingString("DecoderIP2", nullptr), 0);
  char buf[512];
  EXPECT_STREQ(ReadSettingString("DecoderIP2", buf, "none"), "none");
}

// Settings are found in the file under these names, so changing either would leave stored values
// unread.
TEST(SettingsSection, NamesAreFixed) {
  EXPECT_STREQ(gSettingsSection, "QM_HD_ENCODER");
  EXPECT_STREQ(gSettingsKeyPrefix, "");
}
