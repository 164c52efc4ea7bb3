// The shell's Presets and Metadata commands and the front panel's preset entries as the program's
// wiring connects them: a save rebuilds the Presets menu, only a load that changed the settings pauses
// and requests a restart, and the mode dialog's negotiation start is the visual-preset one.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>

#include "app/wiring.h"
#include "core/negotiation_state.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "capture/av_panel_logic.h"
#include "core/shell_state.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/streaming_control.h"
#include "presets/negotiation_control.h"
#include "presets/preset_links.h"
#include "presets/preset_store.h"
#include "remote/lcd_actions.h"
#include "remote/php_hooks.h"
#include "shell/commands.h"
#include "shell/shell_entries.h"
#include "tests/presets/whole_preset_slot.h"
#include "tests/support/temp_settings.h"

namespace shell_preset_entries_test {

namespace {

std::atomic<int> gPresetMenuBuilds{0};

class ShellPresetEntries : public TempSettingsTest {
 protected:
  void SetUp() override {
    savedLinks_ = GetPipelineLinks();
    savedHooks_ = gPhpHooks;
    ResetShellEntries();
    WireProgram();
    // Counts the Presets menu's builds (there is no main window whose menu would show them).
    SetPipelineLink(&PipelineLinks::setUpPresetsMenu, [] { ++gPresetMenuBuilds; });
    gPresetMenuBuilds = 0;
    gPresetCurrentNum = -1;
    gRestartRequest = 0;
    SetUpNetworkMenuCommand = 0;
    SetPresetAsk(nullptr);
  }
  void TearDown() override {
    ResetShellEntries();
    gLcdShellEntries.savePresetFromMenu = nullptr;
    gLcdShellEntries.loadPresetAndRestart = nullptr;
    gLcdShellEntries.setUpPresetsMenu = nullptr;
    gLcdShellEntries.refreshMainMenus = nullptr;
    SetPipelineLinks(savedLinks_);
    gPhpHooks = savedHooks_;
    SetPresetAsk(nullptr);
    gRestartRequest = 0;
    SetUpNetworkMenuCommand = 0;
    gPresetCurrentNum = -1;
  }
  static void UseSlot(int slot, int groups) { FillPresetSlot(slot, groups, "slot"); }

  PipelineLinks savedLinks_;
  PhpCommandHooks savedHooks_;
};

TEST_F(ShellPresetEntries, SaveCurrentSettingsAsksThenRebuildsThePresetsMenu) {
  SetPresetAsk([] { return 1; });
  OnSettingsCommand(6202);
  EXPECT_EQ(gPresetMenuBuilds.load(), 1);
  EXPECT_NE(ReadSettingInt("_Preset_0_Present", 0), 0);
  // Cancelled: nothing is written, the menu is still rebuilt.
  SetPresetAsk([] { return 0; });
  OnSettingsCommand(6202);
  EXPECT_EQ(gPresetMenuBuilds.load(), 2);
  EXPECT_EQ(ReadSettingInt("_Preset_1_Present", 0), 0);
}

struct LoadCase {
  int command;
  int usedSlot;  // -1: none
  bool restarts;
};

class PresetLoad : public ShellPresetEntries, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(PresetLoad, OnlyALoadedSlotRequestsTheRestart) {
  const LoadCase c = GetParam();
  if (c.usedSlot >= 0) UseSlot(c.usedSlot, 7);
  OnSettingsCommand(c.command);
  EXPECT_EQ(gRestartRequest.load(), c.restarts ? 1 : 0);
  EXPECT_EQ(SetUpNetworkMenuCommand.load(), c.restarts ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, PresetLoad,
                         ::testing::Values(LoadCase{6105, 5, true},    // a present slot
                                           LoadCase{6106, -1, false},  // a free slot
                                           LoadCase{6201, -1, true}));  // the factory set

// A loaded slot shows at once, also while the stream is stopped and the restart that applies it
// waits for the start: the bitrate and the latency are taken in, and the menus with the A/V panel's
// Info are built again, so that none of its fields shows the settings of before.
TEST_F(ShellPresetEntries, ALoadShowsTheLoadedSettingsAtOnce) {
  static std::atomic<int> refreshes{0};
  SetPipelineLink(&PipelineLinks::refreshMainMenus, [] { ++refreshes; });
  refreshes = 0;
  UseSlot(3, 7);
  WriteSettingString((PresetSlotPrefix(3) + "_TargetBitrate").c_str(), "2345");
  WriteSettingString((PresetSlotPrefix(3) + "_BufferSuze").c_str(), "4.5");
  WriteSettingInt("TargetBitrate", 800);
  WriteSettingString("BufferSuze", "3.0");
  SetTargetBitrate(800);
  codecBufferSizeSeconds = 3.0f;
  OnSettingsCommand(6103);
  EXPECT_EQ(gTargetBitrate.load(), 2345);
  EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), 4.5f);
  EXPECT_GE(refreshes.load(), 1);
  EXPECT_EQ(gRestartRequest.load(), 1);
}

TEST_F(ShellPresetEntries, FrontPanelEntriesSaveAndLoadThroughTheShell) {
  ASSERT_NE(gLcdShellEntries.savePresetFromMenu.load(), nullptr);
  ASSERT_NE(gLcdShellEntries.loadPresetAndRestart.load(), nullptr);
  UseSlot(9, 7);
  gLcdShellEntries.savePresetFromMenu.load()(9);
  EXPECT_EQ(gPresetMenuBuilds.load(), 1);
  EXPECT_NE(ReadSettingString("_Preset_9__DecoderIP", std::array<char, 512>{}.data(), "\n")[0], '\n');
  gLcdShellEntries.loadPresetAndRestart.load()(9);
  EXPECT_EQ(gRestartRequest.load(), 1);
  EXPECT_EQ(gPresetCurrentNum.load(), 9);
  EXPECT_NE(gShellEntries.showMetadataDialog.load(), nullptr);
}

TEST_F(ShellPresetEntries, TheModeDialogStartsTheVisualPresetNegotiation) {
  EXPECT_EQ(gShellEntries.startNegotiation.load(), &StartABNVbrThread);
  EXPECT_EQ(GetAVPanelLinks().startNegotiation, &StartABNVbrThread);
}

// The restart's name update and the web commands' preset hooks reach the store.
TEST_F(ShellPresetEntries, TheRestartAndTheWebCommandsReachTheStore) {
  char text[512];
  WriteSettingInt("PresetCurrentNum", 0);
  UpdatePresetCurrentName();  // the restart's call
  EXPECT_STREQ(ReadSettingString("PresetCurrentName", text, ""), "custom");

  static int gAsked = 0;
  SetPresetAsk([] { return ++gAsked, 1; });
  gPhpHooks.setPresetName(std::string(200, 'w').c_str());
  EXPECT_EQ(std::string(gPhpHooks.getPresetName()), std::string(127, 'w'));
  gPhpHooks.setPresetName("Web");
  gPhpHooks.setPresetGroups(2);
  EXPECT_EQ(gPhpHooks.getPresetGroups(), 2);
  UseSlot(0, 1);
  std::string why;
  // The slot named, whatever slot the name would choose; never asked through the dialog.
  EXPECT_EQ(gPhpHooks.savePreset(-1, &why), 0);
  EXPECT_EQ(why, "preset -1 is not a slot 0..39");
  EXPECT_EQ(gPhpHooks.savePreset(3, &why), 1);
  EXPECT_EQ(gAsked, 0);
  EXPECT_EQ(ReadSettingInt("_Preset_1_Present", 0), 0);  // the lowest free slot, which the name would choose
  EXPECT_EQ(ReadSettingInt("_Preset_3_Present", 0), 2);
  EXPECT_STREQ(ReadSettingString("_Preset_3_Name", text, ""), "Web");
  WriteSettingInt("udp_port", 1);
  EXPECT_EQ(gPhpHooks.loadPreset(3, &why), 1);
  EXPECT_EQ(ReadSettingInt("udp_port", 0), 1770);
  EXPECT_EQ(gPresetCurrentNum.load(), 3);
  EXPECT_EQ(gPhpHooks.loadPreset(9, &why), 0);
  EXPECT_EQ(why, "preset 9 is free");
}

// The web commands' negotiation hooks reach the negotiation control.
TEST_F(ShellPresetEntries, TheWebCommandsReachTheNegotiationControl) {
  ASSERT_NE(gPhpHooks.setAbnCommand, nullptr);
  gPhpHooks.setAbnCommand(3);
  EXPECT_EQ(gNegotiation.Command(), 3);
  gNegotiation.SetCommand(0);
  gNegotiation.SetBitrate(1234);
  EXPECT_EQ(gPhpHooks.abnBitrate(), 1234);
  gNegotiation.SetBitrate(0);
  EXPECT_EQ(gPhpHooks.startAbn, &StartABNThread);
  EXPECT_EQ(gPhpHooks.startAbnVbr, &StartABNVbrThread);
  EXPECT_EQ(gPhpHooks.toggleAbnTest, &ToggleABNTest);
}

}  // namespace

}  // namespace shell_preset_entries_test
