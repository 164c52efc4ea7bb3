/*
 * Checks two lookups: reading an integer attribute from a parsed XML document, and finding a
 * settings file in one of two folders. The first must fall back to the caller's default when there
 * is nothing usable to read. The second runs with gProgramFolder pointed at a subfolder of the
 * temporary data folder, and the old value is put back afterwards.
 */
#include "presets/settings_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/helpers.h"
#include "tests/support/temp_settings.h"

namespace {

void WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

TEST(GetXmlItemInt, Lookups) {
  const std::string longValue(150, '7');
  const std::string text = "<?xml version=\"1.0\"?><oneclick><latency_1 start=\"3\" end=\"-1\" big=\"99999999999\" x=\"12ab\"/>"
                           "<pass_2 VBR=\"" + longValue + "\"/></oneclick>";
  CXmlDocument doc(text.c_str(), 1);
  ASSERT_EQ(doc.GetParseStatus(), 0);
  struct Case {
    const char* stem;
    int index;
    const char* attribute;
    int defaultValue;
    int expected;
  } cases[] = {
      {"latency", 1, "start", -1, 3},
      {"latency", 1, "end", 0, -1},
      {"latency", 1, "missing", 42, 42},
      {"latency", 2, "start", -1, -1},        // no such element
      {"latency", 1, "big", 0, 2147483647},    // saturates
      {"latency", 1, "x", 0, 12},
      {"pass", 2, "VBR", 100, 100},            // too long for the output: the default, not stale bytes
  };
  // The element name is built from stem and index, so "latency" and 1 find latency_1.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stem << "_" << c.index << " " << c.attribute);
    EXPECT_EQ(GetXmlItemInt(&doc, c.stem, c.index, c.attribute, c.defaultValue), c.expected);
  }
  EXPECT_EQ(GetXmlItemInt(nullptr, "latency", 1, "start", -7), -7);
}

class LocateSettingsFileTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    saved_ = gProgramFolder;
    programDir_ = settingsDir_.File("program");
    std::filesystem::create_directory(programDir_);
    // The trailing slash is needed, as the expected paths join folder and file name directly.
    gProgramFolder = programDir_ + "/";
  }
  void TearDown() override { gProgramFolder = saved_; }
  std::string saved_;
  std::string programDir_;
};

TEST_F(LocateSettingsFileTest, ProgramFolderBeforeDataFolder) {
  // The data folder's file is written first and found alone; adding the program folder's file must
  // then change the answer, which proves the order.
  WriteText(settingsDir_.File("qm_locate_test.xml"), "data");
  EXPECT_EQ(LocateSettingsFile("qm_locate_test", "xml"), settingsDir_.Path() + "/qm_locate_test.xml");
  WriteText(programDir_ + "/qm_locate_test.xml", "program");
  EXPECT_EQ(LocateSettingsFile("qm_locate_test", "xml"), programDir_ + "/qm_locate_test.xml");
}

TEST_F(LocateSettingsFileTest, MissingFileGivesEmptyText) {
  EXPECT_EQ(LocateSettingsFile("qm_locate_missing", "xml"), "");
}

}  // namespace
