// Presets reached from the Presets menu and from the front panel's LOAD, STORE and DELETE entries over
// the pseudo-terminal act on the same slots; a preset loaded from the panel restarts the encoder with
// its values. The menu and panel entries of the shell are stood in for by what its commands call:
// save SavePreset (slot, 1), load LoadPresetInternal and, on 1, a restart request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/common/frame_format.h"
#include "core/clock.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/video_geometry.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "platform/net_addresses.h"
#include "platform/test_access.h"
#include "platform/ui_dialog.h"
#include "presets/preset_dialog.h"
#include "presets/preset_links.h"
#include "presets/preset_store.h"
#include "remote/lcd_actions.h"
#include "remote/php_hooks.h"
#include "shell/main_window.h"
#include "tests/remote/panel_fixture.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/transport/transport_test_util.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/test_access.h"

namespace {

constexpr int kRootPresets = 4;  // "PRESETS" in the root list
enum PanelMode { kLoad = 0, kStore = 2, kDelete = 3 };  // entries of the PRESETS list

std::string Text(const std::string& key) {
  char text[512];
  return ReadSettingString(key.c_str(), text, "");
}
int Bitrate(int slot) { return ReadSettingInt((PresetSlotPrefix(slot) + "_TargetBitrate").c_str(), -1); }

class PresetPanel : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    // Every key the menu reads redraws it, so a key answered too late to be read (a loaded machine)
    // is answered again rather than lost.
    panel_.SetReofferUnreadKeys(true);
    savedLinks_ = GetPipelineLinks();
    savedHooks_ = gPhpHooks;
    RegisterSavePresetDialog();
    // As the program's wiring does.
    SetPipelineLink(&PipelineLinks::updatePresetCurrentName, &UpdatePresetCurrentNameInStore);
    gLcdActions.valueText.store(&Encoder_LCD_GetValueText);
    gLcdActions.perform.store(&Encoder_LCD_PerfomAction);
    gLcdActions.menuHook.store(&Encoder_LCD_OnEnterMenu);
    gLcdShellEntries.savePresetFromMenu.store([](int slot) { SavePreset(slot, 1); });
    gLcdShellEntries.loadPresetAndRestart.store([](int slot) {
      if (LoadPresetInternal(slot) == 1) gRestartRequest = 1;
    });
    gPresetCurrentNum = -1;
    gRestartRequest = 0;
    StartOnFake();
  }
  void TearDown() override {
    gLcdShellEntries.savePresetFromMenu.store(nullptr);
    gLcdShellEntries.loadPresetAndRestart.store(nullptr);
    ClearDialogTestHooks();
    SetPipelineLinks(savedLinks_);
    gPhpHooks = savedHooks_;
    gRestartRequest = 0;
    PanelTest::TearDown();
  }
  // From the status screen or the root list: PRESETS, the mode's entry, the entry-th item of its list,
  // Enter; then back to the status screen.
  void PanelPreset(PanelMode mode, int entry) {
    std::vector<int> keys = {kLcdUp};  // shows the menu
    for (int i = 0; i < 12; ++i) keys.push_back(kLcdUp);
    for (int i = 0; i < kRootPresets; ++i) keys.push_back(kLcdDown);
    keys.push_back(kLcdEnter);
    for (int i = 0; i < static_cast<int>(mode); ++i) keys.push_back(kLcdDown);
    keys.push_back(kLcdEnter);
    for (int i = 0; i < entry; ++i) keys.push_back(kLcdDown);
    keys.push_back(kLcdEnter);
    for (int i = 0; i < 3; ++i) keys.push_back(kLcdBack);
    std::vector<int> script;
    for (int k : keys) {
      script.push_back(k);
      script.push_back(kLcdNoKey);
    }
    panel_.PushKeys(script);
  }
  bool WaitFor(std::function<bool()> done) { return panel_.WaitFor(std::move(done), 10000); }
  // The menu's "Save Current Settings": the dialog is answered with this name and every group.
  int MenuSave(const char* name) {
    static std::string gName;
    gName = name;
    SetDialogTestHook(kSavePresetDialog, [](HWND d) {
      UiTypeText(d, kSavePresetName, gName.c_str());
      CheckDlgButton(d, kSavePresetEncoding, BST_CHECKED);
      CheckDlgButton(d, kSavePresetNetworking, BST_CHECKED);
      CheckDlgButton(d, kSavePresetInputs, BST_CHECKED);
      UiPressButton(d, IDOK);
    });
    return SavePreset(-1, 1);
  }

  PipelineLinks savedLinks_;
  PhpCommandHooks savedHooks_;
};

TEST_F(PresetPanel, MenuAndPanelActOnTheSameSlots) {
  WriteSettingInt("TargetBitrate", 1200);
  ASSERT_EQ(MenuSave("Menu"), 1);
  ASSERT_EQ(Bitrate(0), 1200);

  // STORE over the slot the menu saved keeps its name; STORE into free slot 3 names it.
  WriteSettingInt("TargetBitrate", 2400);
  PanelPreset(kStore, 0);
  ASSERT_TRUE(WaitFor([] { return Bitrate(0) == 2400; })) << panel_.Line(1) << "|" << panel_.Line(2);
  EXPECT_EQ(Text("_Preset_0_Name"), "Menu");
  WriteSettingInt("TargetBitrate", 3000);
  PanelPreset(kStore, 3);
  ASSERT_TRUE(WaitFor([] { return Bitrate(3) == 3000; }));
  EXPECT_EQ(Text("_Preset_3_Name"), "Preset#3");
  EXPECT_EQ(ReadSettingInt("_Preset_3_Present", 0), 7);

  // The menu loads what the panel stored; the panel's LOAD lists the used slots only (0, 3).
  WriteSettingInt("TargetBitrate", 100);
  ASSERT_EQ(LoadPresetInternal(0), 1);
  EXPECT_EQ(ReadSettingInt("TargetBitrate", 0), 2400);
  PanelPreset(kLoad, 1);
  ASSERT_TRUE(WaitFor([] { return gRestartRequest.load() == 1; }));
  EXPECT_EQ(ReadSettingInt("TargetBitrate", 0), 3000);
  EXPECT_EQ(gPresetCurrentNum.load(), 3);

  // DELETE frees the slot: the menu's load then changes nothing.
  PanelPreset(kDelete, 0);
  ASSERT_TRUE(WaitFor([] { return ReadSettingInt("_Preset_0_Present", -1) == 0; }));
  WriteSettingInt("TargetBitrate", 100);
  EXPECT_EQ(LoadPresetInternal(0), 0);
  EXPECT_EQ(ReadSettingInt("TargetBitrate", 0), 100);
  // A menu save under a used name writes that slot again.
  ASSERT_EQ(MenuSave("Preset#3"), 1);
  EXPECT_EQ(Bitrate(3), 100);
}

TEST_F(PresetPanel, PanelLoadRestartsTheEncoderWithThePresetsValues) {
  // The pipeline on loopback, with capture stood in for by nothing.
  qmtest::ResetTransportGlobals();
  SetCodedDimensionSource(GetCodedDimension);
  std::vector<std::string> addresses = {"127.0.0.2"};
  platform::SetLocalIPv4AddressesForTest(&addresses);
  gIpLocalPortBase = qmtest::FreeUdpPort();
  gMultiplexMode = 2;
  PipelineLinks links = GetPipelineLinks();
  links.captureStart = [] {};
  links.captureStop = [] {};
  SetPipelineLinks(links);
  EnableNetworkSend = 1;
  gRestartInProgress = 0;
  gRestartSuspended = 0;

  ASSERT_EQ(LoadPresetInternal(-1), 1);  // every live key written
  WriteSettingString("DecoderIP", "127.0.0.1");
  WriteSettingString("DecoderIP2", "224.1.1.2");
  WriteSettingString("MonitorIP", kDefaultMonitorIP);
  WriteSettingInt("udp_port", qmtest::FreeUdpPort());
  WriteSettingInt("resolution", 0);
  WriteSettingString("BufferSuze", "3.0");
  WriteSettingInt("TargetBitrate", 1800);
  gPresetName.Set("Remote");
  gPresetGroups = 7;
  ASSERT_EQ(SavePreset(0, 0), 1);
  WriteSettingInt("PresetCurrentNum", 0);
  WriteSettingInt("TargetBitrate", 700);

  PanelPreset(kLoad, 0);
  ASSERT_TRUE(WaitFor([] { return gRestartRequest.load() == 1; }));
  EXPECT_EQ(ReadSettingInt("TargetBitrate", 0), 1800);
  // The main window's timer: its scheduled commands and its restart step.
  ExecuteScheduledCommands();
  RestartStep(GetTimeMs());
  EXPECT_EQ(gTargetBitrate.load(), 1800);
  EXPECT_EQ(Net_Layer_CodingKbps(), 1800);
  EXPECT_EQ(gEncodingEnabled.load(), 1);
  EXPECT_EQ(Text("PresetCurrentName"), "Remote");

  // A changed setting and the next restart: the settings no longer match the preset.
  WriteSettingInt("TargetBitrate", 1900);
  ASSERT_EQ(RestartVideoEncoder(1), 1);
  EXPECT_EQ(Text("PresetCurrentName"), "custom");

  gEncodingEnabled = 0;
  CloseVideoEncodingBuffers();
  CloseCodec();
  Net_Layer_Close();
  platform::SetLocalIPv4AddressesForTest(nullptr);
  EnableNetworkSend = 0;
  qmtest::ResetTransportGlobals();
}

}  // namespace
