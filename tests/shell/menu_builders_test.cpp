// The Presets and Metadata popups rebuilt from the settings store on the started shell's menu bar.
#include <gtest/gtest.h>

#include "core/command_ids.h"
#include "core/shared_settings.h"
#include "pipeline/pipeline_links.h"
#include "platform/ui_menu.h"
#include "shell/commands.h"
#include "shell/menu_builders.h"
#include "tests/shell/menu_fixture.h"

namespace shelltest {
namespace {

using MenuBuilders = MenuTest;

TEST_F(MenuBuilders, PresetsPopupListsThePresentSlotsWithTheirGroups) {
  // The stored number says whether the slot is listed and which groups it names: 5 reads ENC INP,
  // 2 reads NET, 7 would read all three, and 0 leaves the slot out.
  WriteSettingInt("_Preset_5_Present", 5);
  WriteSettingString("_Preset_5_Name", "Studio");
  WriteSettingInt("_Preset_0_Present", 2);  // no name: "UNKNOWN"
  WriteSettingInt("_Preset_3_Present", 0);
  SetUpPresetsMenu();
  SetUpPresetsMenu();  // a rebuild starts from an empty popup
  HMENU presets = Popup(kPresetsMenuPosition);
  ASSERT_NE(presets, nullptr);
  // The two commands and the two present slots make four of the five rows. A second build that
  // kept the old rows would raise the count.
  ASSERT_EQ(GetMenuItemCount(presets), 5);
  EXPECT_EQ(GetMenuItemID(presets, 0), 6202u);
  EXPECT_EQ(Text(presets, kCmdSaveCurrentSettings), "Save Current Settings");
  EXPECT_EQ(GetMenuItemID(presets, 1), 6201u);
  EXPECT_EQ(Text(presets, kCmdLoadFactoryDefaults), "Load Factory Default Settings");
  EXPECT_EQ(Text(presets, kCmdPresetFirst), "Load preset #1: UNKNOWN [ NET ]");
  // Command ids count slots from 0 but the text counts from 1, so slot 5 reads #6.
  EXPECT_EQ(Text(presets, kCmdPresetFirst + 5), "Load preset #6: Studio [ ENC INP ]");
  EXPECT_EQ(GetMenuState(presets, kCmdPresetFirst + 3, MF_BYCOMMAND), kMenuNotFound);
  EXPECT_EQ(PresetMenuText(39, 7, "x"), "Load preset #40: x [ ENC NET INP ]");
}

TEST_F(MenuBuilders, MetadataPopupReloadsAndMarksTheTransmitSwitch) {
  // Only the GPS switch is stored, so the build has to load one value from the store and fall back
  // to a default for the other.
  WriteSettingInt("TransmitMetadataGPS", 1);
  SetUpMetadataMenu();
  HMENU meta = Popup(kMetadataMenuPosition);
  ASSERT_NE(meta, nullptr);
  ASSERT_EQ(GetMenuItemCount(meta), 3);
  EXPECT_EQ(Text(meta, kCmdEditMetadata), "Edit metadata");
  EXPECT_EQ(Text(meta, kCmdTransmitMetadata), "Transmit Meta-Data");
  EXPECT_EQ(TransmitMetadata.load(), 1);  // absent: on
  EXPECT_EQ(TransmitMetadataGPS.load(), 1);
  EXPECT_NE(GetMenuState(meta, kCmdTransmitMetadata, MF_BYCOMMAND) & MF_CHECKED, 0u);
  OnSettingsCommand(kCmdTransmitMetadata);  // the toggle writes 0 and rebuilds
  // The fallback of 1 differs from the expected 0, so a toggle that stored nothing would fail
  // here.
  EXPECT_EQ(ReadSettingInt("TransmitMetadata", 1), 0);
  EXPECT_EQ(TransmitMetadata.load(), 0);
  // The popup is looked up again so that the check does not rely on the earlier handle outliving
  // the rebuild.
  EXPECT_EQ(GetMenuState(Popup(kMetadataMenuPosition), kCmdTransmitMetadata, MF_BYCOMMAND) & MF_CHECKED, 0u);
}

}  // namespace
}  // namespace shelltest
