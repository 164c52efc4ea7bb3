// The shell's Presets and Metadata commands and the front panel's preset entries as the presets
// install them: a save rebuilds the Presets menu, only a load that changed the settings pauses and
// requests a restart, and the mode dialog's negotiation start is the visual-preset one.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>

#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "pipeline/restart_links.h"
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

namespace {

// Global, because the link that counts the menu builds is a lambda without captures.
std::atomic<int> gPresetMenuBuilds{0};

class ShellPresetEntries : public TempSettingsTest {
 protected:
  void SetUp() override {
    // Links and hooks are saved before InstallPresetLinks changes them, so TearDown can put back
    // what was there.
    savedLinks_ = GetRestartLinks();
    savedHooks_ = gPhpHooks;
    ResetShellEntries();
    InstallPresetLinks();
    // Read again after the install, so that just the menu builder is replaced and the other links
    // stay as the presets set them.
    RestartLinks links = GetRestartLinks();
    links.setUpPresetsMenu = [] { ++gPresetMenuBuilds; };
    SetRestartLinks(links);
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
    SetRestartLinks(savedLinks_);
    gPhpHooks = savedHooks_;
    SetPresetAsk(nullptr);
    gRestartRequest = 0;
    SetUpNetworkMenuCommand = 0;
    gPresetCurrentNum = -1;
  }
  // Fills the whole slot, since a load refuses one that lacks values.
  static void UseSlot(int slot, int groups) { FillPresetSlot(slot, groups, "slot"); }

  RestartLinks savedLinks_;
  PhpCommandHooks savedHooks_;
};

TEST_F(ShellPresetEntries, SaveCurrentSettingsAsksThenRebuildsThePresetsMenu) {
  // The callback accepts at once. No slot is current and all are free, so the save lands in slot
  // 0.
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

// A refused load must leave both flags at 0; otherwise streaming would be restarted for settings
// that did not change.
TEST_P(PresetLoad, OnlyALoadedSlotRequestsTheRestart) {
  const LoadCase c = GetParam();
  if (c.usedSlot >= 0) UseSlot(c.usedSlot, 7);
  OnSettingsCommand(c.command);
  EXPECT_EQ(gRestartRequest.load(), c.restarts ? 1 : 0);
  EXPECT_EQ(SetUpNetworkMenuCommand.load(), c.restarts ? 1 : 0);
}

// A slot's load command is 6100 plus its number, so 6105 loads slot 5, filled for that row, and
// 6106 meets an empty slot 6. The factory set needs no slot.
INSTANTIATE_TEST_SUITE_P(Commands, PresetLoad,
                         ::testing::Values(LoadCase{6105, 5, true},    // a present slot
                                           LoadCase{6106, -1, false},  // a free slot
                                           LoadCase{6201, -1, true}));  // the factory set

TEST_F(ShellPresetEntries, FrontPanelEntriesSaveAndLoadThroughTheShell) {
  ASSERT_NE(gLcdShellEntries.savePresetFromMenu.load(), nullptr);
  ASSERT_NE(gLcdShellEntries.loadPresetAndRestart.load(), nullptr);
  // The slot is filled before the panel's save, which then writes slot 9 itself and rebuilds the
  // menu once.
  UseSlot(9, 7);
  gLcdShellEntries.savePresetFromMenu.load()(9);
  EXPECT_EQ(gPresetMenuBuilds.load(), 1);
  // The temporary buffer lives until the end of the full expression, so the returned text can
  // still be read here. A line end would mean that the key is absent.
  EXPECT_NE(ReadSettingString("_Preset_9__DecoderIP", std::array<char, 512>{}.data(), "\n")[0], '\n');
  gLcdShellEntries.loadPresetAndRestart.load()(9);
  EXPECT_EQ(gRestartRequest.load(), 1);
  EXPECT_EQ(gPresetCurrentNum.load(), 9);
  EXPECT_NE(gShellEntries.showMetadataDialog.load(), nullptr);
}

TEST_F(ShellPresetEntries, TheModeDialogStartsTheVisualPresetNegotiation) {
  // InstallPresetLinks, called in SetUp, leaves this entry empty; only InstallNegotiationControl
  // fills it.
  EXPECT_EQ(gShellEntries.startNegotiation.load(), nullptr);
  InstallNegotiationControl();
  EXPECT_EQ(gShellEntries.startNegotiation.load(), &StartABNVbrThread);
}

}  // namespace
