// The edit-field settings dialogs: what OK stores for each entry (clamped by the setters), that
// Cancel stores nothing, the value shown at opening, and the commands that open them.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/command_ids.h"
#include "core/restart_state.h"
#include "core/shared_settings.h"
#include "core/video_geometry.h"
#include "platform/ui_dialog.h"
#include "platform/ui_menu.h"
#include "shell/commands.h"
#include "shell/menu_builders.h"
#include "shell/settings_dialogs.h"
#include "tests/shell/shell_fixture.h"
#include "transport/net_layer.h"
#include "transport/transport_services.h"

namespace shelltest {
namespace {

class SettingsDialogs : public ShellTest {
 protected:
  void BeforeStart() override { gShellEntries.settingsDialog = &OpenSettingsDialog; }
  void TearDown() override {
    ClearDialogTestHooks();
    ShellTest::TearDown();
  }
  // Runs the dialog with the field set to text and the button pressed; the field as first shown.
  static intptr_t RunWith(int templateId, intptr_t (*show)(), const char* text, int button, std::string* shown) {
    static std::string entry, opened;
    static int press = 0;
    entry = text;
    press = button;
    SetDialogTestHook(templateId, [](HWND dialog) {
      opened = GetDlgItemTextString(dialog, kSettingsValueEdit);
      UiTypeText(dialog, kSettingsValueEdit, entry.c_str());
      UiPressButton(dialog, press);
    });
    const intptr_t result = show();
    ClearDialogTestHooks();
    if (shown != nullptr) *shown = opened;
    return result;
  }
};

struct EntryCase {
  int templateId;
  intptr_t (*show)();
  const char* entry;
  const char* key;
  int stored;
};

class SettingsEntry : public SettingsDialogs, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(SettingsEntry, OkStoresTheClampedValue) {
  const EntryCase c = GetParam();
  EXPECT_EQ(RunWith(c.templateId, c.show, c.entry, IDOK, nullptr), 1);
  EXPECT_EQ(ReadSettingInt(c.key, -12345), c.stored) << c.entry;
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SettingsEntry,
    ::testing::Values(EntryCase{kTtlDialog, &ShowTtlDialog, "0", "TTL", 1},
                      EntryCase{kTtlDialog, &ShowTtlDialog, "300", "TTL", 255},
                      EntryCase{kPacketSizeDialog, &ShowPacketSizeDialog, "1000", "IP_PackSize", 992},
                      EntryCase{kPacketSizeDialog, &ShowPacketSizeDialog, "5000", "IP_PackSize", 1960},
                      EntryCase{kUdpPortDialog, &ShowUdpPortDialog, "0", "udp_port", 1},
                      EntryCase{kUdpPortDialog, &ShowUdpPortDialog, "70000", "udp_port", 65535},
                      EntryCase{kUdpPortDialog, &ShowUdpPortDialog, " 1234xyz", "udp_port", 1234},
                      EntryCase{kTargetBitrateDialog, &ShowTargetBitrateDialog, "4k", "TargetBitrate", 4096},
                      EntryCase{kTargetBitrateDialog, &ShowTargetBitrateDialog, "2.5K", "TargetBitrate", 2560},
                      EntryCase{kTargetBitrateDialog, &ShowTargetBitrateDialog, "1.5k", "TargetBitrate", 1536},
                      EntryCase{kTargetBitrateDialog, &ShowTargetBitrateDialog, "k", "TargetBitrate", 16},
                      EntryCase{kKeyFrameDialog, &ShowKeyFrameDialog, "45.9", "codecMAXIFrameDistance", 45},
                      EntryCase{kKeyFrameDialog, &ShowKeyFrameDialog, "1e12", "codecMAXIFrameDistance", 9999}));

TEST_F(SettingsDialogs, HugeBitrateSaturatesToTheCeiling) {
  EXPECT_EQ(RunWith(kTargetBitrateDialog, &ShowTargetBitrateDialog, "1e12", IDOK, nullptr), 1);
  EXPECT_EQ(ReadSettingInt("TargetBitrate", 0), ClampTargetBitrate(INT_MAX));
  EXPECT_EQ(BitrateTextToKbps("1e12k"), INT_MAX);
  EXPECT_EQ(RealTextToInt("-1e12"), INT_MIN);
  EXPECT_EQ(RealTextToInt("nan"), 0);
}

TEST_F(SettingsDialogs, CancelStoresNothingAndTheFieldShowsTheCurrentValue) {
  WriteSettingInt("TTL", 17);
  std::string shown;
  EXPECT_EQ(RunWith(kTtlDialog, &ShowTtlDialog, "99", IDCANCEL, &shown), 0);
  EXPECT_EQ(shown, "17");
  EXPECT_EQ(ReadSettingInt("TTL", 0), 17);
}

TEST_F(SettingsDialogs, VbrBufferIsStoredWithOneDecimal) {
  EXPECT_EQ(RunWith(kVbrBufferDialog, &ShowVbrBufferDialog, "2.55", IDOK, nullptr), 1);
  char text[64];
  ReadSettingString("BufferSuze", text, "");
  EXPECT_TRUE(std::string(text) == "2.5" || std::string(text) == "2.6") << text;
}

TEST_F(SettingsDialogs, PortCommandOpensTheDialogAndRequestsARestartAfterOk) {
  SetDialogTestHook(kUdpPortDialog, [](HWND dialog) {
    UiTypeText(dialog, kSettingsValueEdit, "4444");
    UiPressButton(dialog, IDOK);
  });
  OnSettingsCommand(319);
  EXPECT_EQ(ReadSettingInt("udp_port", 0), 4444);
  EXPECT_EQ(gRestartRequest.load(), 1);
  gRestartRequest = 0;
  SetDialogTestHook(kUdpPortDialog, [](HWND dialog) { UiPressButton(dialog, IDCANCEL); });
  OnSettingsCommand(319);
  EXPECT_EQ(gRestartRequest.load(), 0);
}

// The Network popup's bitrate item says what was typed, in the dialog's unit, once the menus are
// rebuilt after the dialog: 3000 reads "3000 kbps", not "2.93 Mbps".
TEST_F(SettingsDialogs, TheBitrateItemSaysWhatWasTypedInKilobits) {
  for (const char* typed : {"3000", "1024", "800"}) {
    SetDialogTestHook(kTargetBitrateDialog, [typed](HWND dialog) {
      UiTypeText(dialog, kSettingsValueEdit, typed);
      UiPressButton(dialog, IDOK);
    });
    OnSettingsCommand(kCmdTargetBitrate);
    BuildNetworkMenu();
    char text[128] = "";
    GetMenuString(GetMenu(main_), kCmdTargetBitrate, text, sizeof text, MF_BYCOMMAND);
    EXPECT_EQ(std::string(text), std::string("Change Target Bitrate (") + typed + " kbps)");
  }
}

TEST_F(SettingsDialogs, PreferQualityClampsBothLimitsAndStoresTheSwitch) {
  SetDialogTestHook(kPreferQualityDialog, [](HWND dialog) {
    UiTypeText(dialog, kPreferQualityIEdit, "-5");
    UiTypeText(dialog, kPreferQualityPEdit, "400");
    UiPressButton(dialog, kPreferQualityCheck);
    UiPressButton(dialog, IDOK);
  });
  EXPECT_EQ(ShowPreferQualityDialog(), 1);
  EXPECT_EQ(ReadSettingInt("codecPreferQualityI", -1), 0);
  EXPECT_EQ(ReadSettingInt("codecPreferQualityP", -1), 300);
  EXPECT_EQ(ReadSettingInt("codecPreferQuality", -1), 1);
  EXPECT_EQ(gPreferQuality.load(), 1);
}

TEST_F(SettingsDialogs, AddressCommandsStoreTheirAddresses) {
  static std::string shown;
  SetDialogTestHook(kDecoderIpDialog, [](HWND dialog) {
    shown = GetDlgItemTextString(dialog, kAddressControl);
    UiTypeText(dialog, kAddressControl, "127.0.0.7");
    UiPressButton(dialog, IDOK);
  });
  OnSettingsCommand(702);
  EXPECT_EQ(std::string(GetDecoderIP(1)), "127.0.0.7");
  EXPECT_EQ(gRestartRequest.load(), 1);
  SetDialogTestHook(kMonitorIpDialog, [](HWND dialog) {
    UiTypeText(dialog, kAddressControl, "127.0.0.9");
    UiPressButton(dialog, IDOK);
  });
  OnSettingsCommand(314);
  EXPECT_EQ(std::string(GetMonitorIP()), "127.0.0.9");
}

}  // namespace
}  // namespace shelltest

namespace shelltest {
namespace {

TEST_F(SettingsDialogs, TvkrShowsTheDefaultsAndRestoresTheRestartGate) {
  static std::vector<std::string> shown;
  static UINT manual = 1;
  static int suspendedInside = -1;
  shown.clear();
  gRestartSuspended = 0;
  SetDialogTestHook(kTvkrDialog, [](HWND dialog) {
    for (int i = 0; i < 7; ++i) shown.push_back(GetDlgItemTextString(dialog, kTvkrFirstEdit + i));
    manual = IsDlgButtonChecked(dialog, kTvkrManualCheck);
    suspendedInside = gRestartSuspended.load();
    UiPressButton(dialog, IDCANCEL);
  });
  EXPECT_EQ(ShowTvkrDialog(), 0);
  EXPECT_EQ(shown, (std::vector<std::string>{"200", "5", "75", "1000", "2000", "2", "10"}));
  EXPECT_EQ(manual, 0u);
  EXPECT_EQ(suspendedInside, 1);
  EXPECT_EQ(gRestartSuspended.load(), 0);
  EXPECT_EQ(ReadSettingInt("MPUDP_CWND", -1), -1);  // Cancel wrote nothing
}

TEST_F(SettingsDialogs, TvkrOkStoresTheTextsAndTheCommandRequestsARestart) {
  SetDialogTestHook(kTvkrDialog, [](HWND dialog) {
    UiPressButton(dialog, kTvkrEnableCheck);
    UiPressButton(dialog, kTvkrManualCheck);
    UiTypeText(dialog, kTvkrFirstEdit, "abc");
    UiTypeText(dialog, kTvkrFirstEdit + 5, "4");
    UiTypeText(dialog, kTvkrFirstEdit + 6, "25");
    UiPressButton(dialog, IDOK);
  });
  UseMPUDP = 0;
  OnSettingsCommand(kCmdTvkrSettings);
  char text[64];
  EXPECT_STREQ(ReadSettingString("MPUDP_CWND", text, ""), "abc");
  EXPECT_EQ(ReadSettingInt("UseMPUDP", 0), 1);
  EXPECT_EQ(ReadSettingInt("ManualTVKR", 0), 1);
  EXPECT_EQ(UseMPUDP.load(), 1);
  EXPECT_EQ(gJitterRttMultiplier.load(), 4);
  EXPECT_EQ(gJitter2Percent.load(), 25);
  EXPECT_EQ(gRestartRequest.load(), 1);
  EXPECT_EQ(SetUpNetworkMenuCommand.load(), 1);
  UseMPUDP = 0;
  gJitterRttMultiplier = 2;
  gJitter2Percent = 10;
}

}  // namespace
}  // namespace shelltest
