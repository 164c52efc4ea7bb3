// The metadata value lists in the settings store: the count's bounds and the item keys.
#include <gtest/gtest.h>

#include "core/settings_store.h"
#include "presets/metadata_lists.h"
#include "tests/support/temp_settings.h"

namespace {

using MetadataLists = TempSettingsTest;

TEST_F(MetadataLists, CountIsClampedWhenReadAndWritten) {
  struct Case {
    const char* stored;  // null: absent
    int read;
  };
  // Reading holds the count to 0..100, and a text that is no number counts as 0, so a damaged key
  // cannot send a loop past the last item.
  for (const Case c : {Case{nullptr, 0}, Case{"250", 100}, Case{"-3", 0}, Case{"100", 100}, Case{"7", 7},
                       Case{"x", 0}}) {
    WriteSettingString("Meta_Network_Entries", c.stored);
    EXPECT_EQ(GetMetadataListCount("Network"), c.read) << (c.stored ? c.stored : "absent");
  }
  EXPECT_EQ(SetMetadataListCount("Connection", 101), 100);
  // The clamped count is returned and is also what gets stored. The default of 9 in the last check
  // tells a stored 0 from a missing key.
  EXPECT_EQ(ReadSettingInt("Meta_Connection_Entries", 0), 100);
  EXPECT_EQ(SetMetadataListCount("Connection", -1), 0);
  EXPECT_EQ(ReadSettingInt("Meta_Connection_Entries", 9), 0);
}

TEST_F(MetadataLists, ItemsLiveUnderTheListNameAndIndex) {
  SetMetadataListItem("Connection", 4, "Satellite");
  char text[512];
  EXPECT_STREQ(ReadSettingString("Meta_Connection_4", text, ""), "Satellite");
  EXPECT_EQ(GetMetadataListItem("Connection", 4), "Satellite");
  // An item never written reads as empty, and the same index in the other list is a separate key.
  EXPECT_EQ(GetMetadataListItem("Connection", 5), "");
  EXPECT_EQ(GetMetadataListItem("Network", 4), "");
}

}  // namespace
