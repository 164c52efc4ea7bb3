// The Network popup rebuilt from the settings: texts, checks and grays of the items that follow stored
// values, the FEC popups, and stored FEC counts of zero.
#include <gtest/gtest.h>

#include "core/command_ids.h"
#include "core/encoder_config.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "pipeline/streaming_control.h"
#include "platform/ui_menu.h"
#include "shell/menu_builders.h"
#include "transport/net_layer_state.h"
#include "tests/shell/menu_fixture.h"

namespace shelltest {
namespace {

class NetworkMenu : public MenuTest {
 protected:
  HMENU Build() {
    SetUpNetworkMenuCommand = 1;
    SetUpNetworkMenu();
    EXPECT_EQ(SetUpNetworkMenuCommand.load(), 0);
    return Popup(1);
  }
  static HMENU SubWith(HMENU m, const std::string& prefix, int* position) {
    for (int i = 0; i < GetMenuItemCount(m); ++i) {
      char text[512] = "";
      GetMenuString(m, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
      if (GetSubMenu(m, i) != nullptr && std::string(text).rfind(prefix, 0) == 0) {
        *position = i;
        return GetSubMenu(m, i);
      }
    }
    return nullptr;
  }
};

struct BitrateCase {
  const char* key;
  int value;
  UINT id;
  const char* text;
};

class NetworkMenuTexts : public NetworkMenu, public ::testing::WithParamInterface<BitrateCase> {};

TEST_P(NetworkMenuTexts, ShowTheStoredValues) {
  const BitrateCase c = GetParam();
  // The target bitrate is read from memory, which its setter keeps with the store.
  if (std::string(c.key) == "TargetBitrate")
    SetTargetBitrate(c.value);
  else
    WriteSettingInt(c.key, c.value);
  EXPECT_EQ(Text(Build(), c.id), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, NetworkMenuTexts,
    // The bitrate item says what was typed in the dialog's unit, whatever its size.
    ::testing::Values(BitrateCase{"TargetBitrate", 1023, kCmdTargetBitrate, "Change Target Bitrate (1023 kbps)"},
                      BitrateCase{"TargetBitrate", 1024, kCmdTargetBitrate, "Change Target Bitrate (1024 kbps)"},
                      BitrateCase{"TargetBitrate", 3000, kCmdTargetBitrate, "Change Target Bitrate (3000 kbps)"},
                      BitrateCase{"MaxBitrate", 1024, kCmdAutoBandwidthNegotiation,
                                  "Auto-bandwidth negotiation [Max 1024KBps]"},
                      BitrateCase{"MaxBitrate", 1025, kCmdAutoBandwidthNegotiation,
                                  "Auto-bandwidth negotiation [Max 1.0MBps]"},
                      BitrateCase{"udp_port", 1800, 319, "Target Decoder Port (1800)"},
                      BitrateCase{"TTL", 12, 704, "Change Multicast TTL (12)"},
                      BitrateCase{"ABN_TIME", 30, kCmdAbnDuration, "Change ABN duaration (30 sec)"},
                      BitrateCase{"UseMPUDP", 1, kCmdTvkrSettings, "TVKR Settings - [ON, AUTO]"},
                      BitrateCase{"UseMPUDP", 0, kCmdTvkrSettings, "TVKR Settings - [OFF]"}));

// The menu shows the stored choice; the layout the running encoder codes with stays as its restart set
// it until the next restart.
TEST_F(NetworkMenu, ParityChoiceIsCheckedAndItsPopupMarked) {
  WriteSettingInt("FEC", 12);
  WriteSettingInt("ShuffleMaxIndex", 3);
  LoadFecLayout(ReadEncoderConfig());  // a restart ran with GF 2 of 64, 3 groups interleaved
  WriteSettingInt("FEC", 7);
  HMENU m = Build();
  const NET_FEC_LAYOUT loaded = LoadedFecLayout();
  EXPECT_EQ(loaded.mode, 2);
  EXPECT_EQ(loaded.distance, 64);
  EXPECT_EQ(loaded.packets, 2);
  EXPECT_EQ(loaded.shuffle, 3);
  WriteSettingInt("FEC", 0);
  LoadFecLayout(ReadEncoderConfig());
  int position = -1;
  HMENU parity = SubWith(m, "FEC - Parity [", &position);
  ASSERT_NE(parity, nullptr) << Text(m, 5001);
  EXPECT_NE(GetMenuState(parity, 5007, MF_BYCOMMAND) & MF_CHECKED, 0u);
  EXPECT_NE(GetMenuState(m, static_cast<UINT>(position), MF_BYPOSITION) & MF_CHECKED, 0u);
  EXPECT_EQ(Text(m, 5000), "FEC - turn off");
}

TEST_F(NetworkMenu, CustomReedSolomonShowsItsShareAndZerosDoNotCrash) {
  WriteSettingInt("FEC", 31);
  HMENU m = Build();
  EXPECT_EQ(Text(m, 5031), "FEC R-S Custom 66% ( 64/128 packets )");
  EXPECT_NE(GetMenuState(m, 5031, MF_BYCOMMAND) & MF_CHECKED, 0u);
  WriteSettingInt("FEC_Packets", 0);
  WriteSettingInt("FEC_Distance", 0);
  m = Build();
  EXPECT_EQ(Text(m, 5031), "FEC R-S Custom  0% ( 0/0 packets )");
}

TEST_F(NetworkMenu, IpTransportEndsWithTheConfigurationDialogAndKeepsTheMonitorAsSet) {
  for (int monitor : {1, 0}) {
    WriteSettingInt("Enable IP Monitor", monitor);
    Build();
    EXPECT_EQ(ReadSettingInt("Enable IP Monitor", -1), monitor);
  }
  HMENU m = Build();
  EXPECT_EQ(Text(m, kCmdIpConfigurationDialog), "IP Configuration Dialog");
  EXPECT_NE(GetMenuState(m, kCmdTcpIp, MF_BYCOMMAND) & MF_CHECKED, 0u);
  // The Metadata popup is rebuilt on the way.
  EXPECT_EQ(Text(GetSubMenu(GetMenu(main_), kMetadataMenuPosition), 6204), "Edit metadata");
}

}  // namespace
}  // namespace shelltest
