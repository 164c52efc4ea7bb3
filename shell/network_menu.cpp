// The Network popup rebuilt from the settings store: the transport's items, the target addresses and
// port, the bitrate, buffer, stuffing, negotiation and TVKR items, and the FEC and shuffle popups; it
// also writes the A/V controls' information fields of those values.
#include <cstdio>
#include <string>

#include "capture/av_panel_ids.h"
#include "core/command_ids.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "pipeline/streaming_control.h"
#include "platform/ui_menu.h"
#include "platform/ui_window.h"
#include "shell/menu_builders.h"
#include "shell/menu_items.h"
#include "shell/shell_entries.h"
#include "shell/shell_globals.h"
#include "transport/asi_output.h"
#include "transport/ip_transport.h"
#include "transport/net_layer.h"
#include "transport/t1e1_lines.h"

namespace {

using menus::Check;
using menus::Field;
using menus::Format;
using menus::Item;
using menus::Separator;

// Counted from 0 along the menu bar, so a title inserted before this popup must move the number
// too.
constexpr int kNetworkMenuPosition = 1;

// A percentage of two stored counts; 0 when the divisor is not positive (stored zeros).
int Percent(int part, int whole) { return whole > 0 ? part * 100 / whole : 0; }

// Besides adding the three items, this loads gMultiplexMode from the store, so whether it is
// called decides more than the look of the menu. Mode 1 marks multiplex, 0 marks broadcast, and
// any other value, the default 2 included, marks the disable item.
void MultiplexItems(HMENU m, const char* multiplex, const char* broadcast, const char* disable) {
  Item(m, kCmdMultiplex, multiplex);
  Item(m, kCmdBroadcast, broadcast);
  Item(m, kCmdDisableSecondInterface, disable);
  gMultiplexMode = ReadSettingInt("Multiplex", 2);
  const int mode = gMultiplexMode.load();
  Check(m, mode == 1 ? kCmdMultiplex : mode == 0 ? kCmdBroadcast : kCmdDisableSecondInterface, true);
}

// The item says the bitrate as the operator typed it, in the unit its dialog asks for (kilobits per
// second): 3000 reads "3000 kbps", not a rounded "2.93 Mbps" in another unit.
void BitrateItem(HMENU m) {
  const int b = GetTargetBitrate();
  Item(m, kCmdTargetBitrate, Format("Change Target Bitrate (%d kbps)", b).c_str());
  // The panel field changes unit at 1024, unlike the menu item: 1023 reads "1023 Kbps" and 1024
  // reads "1.00 Mbps".
  if (b >= 1024) {
    Field(kAvInfoTargetBitrate, Format("%2.2f Mbps", b / 1024.0).c_str());
  } else {
    Field(kAvInfoTargetBitrate, Format("%d Kbps", b).c_str());
  }
}

// Items for Network 1. The menu is empty when this starts, so only the active choices need a check
// mark; nothing has to be unchecked first.
void LineItems(HMENU m) {
  Item(m, kCmdTcpIp, "Switch to TCP/IP");
  if (ASI_IsPresent()) Item(m, kCmdAsi, "Switch to ASI");
  Separator(m);
  Item(m, kCmdT1, "T1");
  Item(m, kCmdE1, "E1");
  Item(m, kCmdTelcoClocking, "Telco - Network Clocking");
  Item(m, kCmdCrossOver, "Cross-over");
  if (T1E1_IsSecondLinePresent()) {
    Separator(m);
    MultiplexItems(m, "Multiplex T1/E1 lines", "Broadcast to T1/E1 lines", "Disable interface (B)");
  }
  // The build-out choices belong to T1 alone: with E1 stored they are not added at all.
  if (ReadSettingInt("E1", 0) != 0) {
    Check(m, kCmdE1, true);
  } else {
    Check(m, kCmdT1, true);
    static const char* const kBuildOut[] = {
        "set build out to CSU (0db) or DSX-1 (0-133ft)", "set build out DSX-1 (133-266ft)",
        "set build out DSX-1 (266-399ft)",               "set build out DSX-1 (399-533ft)",
        "set build out DSX-1 (533-655ft)",               "set build out to CSU (-7.5db)",
        "set build out to CSU (-15db)",                  "set build out to CSU (-22.5db)"};
    for (int i = 0; i < 8; ++i) Item(m, kCmdLineBuildOutFirst + i, kBuildOut[i]);
    // The stored number is both the index into kBuildOut and the offset from the first command id,
    // so the table's order must not change. A stored 5 marks "set build out to CSU (-7.5db)"; a
    // number outside 0 to 7 leaves the group unmarked rather than reaching the id of some other
    // command.
    const int buildOut = ReadSettingInt("LINE_BUILD_OUT", 0);
    if (buildOut >= 0 && buildOut <= 7) Check(m, kCmdLineBuildOutFirst + buildOut, true);
  }
  // One setting drives both marks, so exactly one of the two clocking items is checked.
  const bool telco = ReadSettingInt("Telco", 1) != 0;
  Check(m, kCmdTelcoClocking, telco);
  Check(m, kCmdCrossOver, !telco);
  Separator(m);
  // Grayed, so in this mode the bitrate is shown but cannot be changed from this item.
  Item(m, kCmdTargetBitrate, Format("Target Bitrate (%d kbps)", GetTargetBitrate()).c_str(),
       MF_STRING | MF_GRAYED);
  // The panel keeps its texts between rebuilds; without this the addresses of an earlier IP mode
  // would still stand there.
  Field(kAvInfoLocalAddress, "N/A");
  Field(kAvInfoDecoderAddress, "N/A");
}

// Items for Network 0 and for any value other than 1 and 2.
void IpItems(HMENU m) {
  // Puts an unknown stored value back to 0, so later readers of the setting see plain IP mode.
  WriteSettingInt("Network", 0);
  if (T1E1_IsPresent()) {
    Item(m, kCmdT1, "Switch to T1/E1");
    Separator(m);
  }
  if (ASI_IsPresent()) {
    Item(m, kCmdAsi, "Switch to ASI");
    Separator(m);
  }
  // More than one local address switches the whole popup to its paired form: both addresses in one
  // item, two decoder items, and the multiplex choices further down.
  const bool two = GetLocalIPCount() > 1;
  const std::string local0 = GetEncoderIP(0), local1 = GetEncoderIP(1);
  if (two) {
    Item(m, kCmdTcpIp, Format("TCP/IP (%s,%s)", local0.c_str(), local1.c_str()).c_str());
    Field(kAvInfoLocalAddress, Format("%s\n%s", local0.c_str(), local1.c_str()).c_str());
  } else {
    Item(m, kCmdTcpIp, Format("TCP/IP %s", local0.c_str()).c_str());
    Field(kAvInfoLocalAddress, local0.c_str());
  }
  // With a single address the mode stays 0, whatever the store holds. With two, MultiplexItems
  // below replaces it with the stored mode, so this line must come before that call.
  gMultiplexMode = 0;
  const std::string decoder0 = GetDecoderIP(0);
  if (two) {
    const std::string decoder1 = GetDecoderIP(1);
    Item(m, kCmdTargetDecoderIp, Format("Target Decoder IP-1 (%s)", decoder0.c_str()).c_str());
    Item(m, kCmdTargetDecoderIp2, Format("Target Decoder IP-2 (%s)", decoder1.c_str()).c_str());
    Field(kAvInfoDecoderAddress, Format("%s\n%s", decoder0.c_str(), decoder1.c_str()).c_str());
  } else {
    Item(m, kCmdTargetDecoderIp, Format("Target Decoder IP (%s)", decoder0.c_str()).c_str());
    Field(kAvInfoDecoderAddress, decoder0.c_str());
  }
  Item(m, kCmdTargetDecoderPort, Format("Target Decoder Port (%d)", GetUdpPort()).c_str());
  Field(kAvInfoPort, Format("%d", GetUdpPort()).c_str());
  Item(m, kCmdMulticastTtl, Format("Change Multicast TTL (%d)", GetTTL()).c_str());
  Item(m, kCmdIpPacketSize, Format("Change IP Packet Size (%d)", GetIPPackSize()).c_str());
  Field(kAvInfoPacketSize, Format("%d", GetIPPackSize()).c_str());
  if (two) {
    Separator(m);
    MultiplexItems(m, "Multiplex IP interfaces", "Broadcast to IP interfaces", "Disable second IP interface");
  }
  Separator(m);
  BitrateItem(m);
  Check(m, kCmdT1, false);
  Check(m, kCmdTcpIp, true);
  // Without T1/E1 the TCP/IP item, already the active choice, becomes a checked but grayed
  // caption.
  if (!T1E1_IsPresent()) {
    EnableMenuItem(m, kCmdT1, MF_GRAYED);
    EnableMenuItem(m, kCmdTcpIp, MF_GRAYED);
  }
}

// Items for Network 2. The current mode is a grayed caption, and the other transports are offered
// as switches.
void AsiItems(HMENU m) {
  Item(m, kCmdAsi, "ASI mode", MF_STRING | MF_GRAYED);
  Item(m, kCmdTcpIp, "switch to TCP/IP");
  if (T1E1_IsPresent()) {
    Item(m, kCmdT1, "switch to T1/E1");
    Separator(m);
  }
  Separator(m);
  BitrateItem(m);
  Field(kAvInfoLocalAddress, "N/A");
  Field(kAvInfoDecoderAddress, "N/A");
}

// Adds the FEC popups at the end of the Network popup. The parity and Reed Solomon popups are
// created even while FEC is off, so that a scheme can be chosen; the shuffle popup exists only
// while FEC is on. Each is attached first and filled afterwards through its handle.
void FecPopups(HMENU m) {
  // What the settings ask for now; the running net layer keeps the layout its restart set.
  const NET_FEC_LAYOUT layout = FecLayoutFor(ReadEncoderConfig(), LoadedFecLayout().distance);
  // The mode is 0 for off, 1 for parity and 2 for Reed Solomon; the titles, fields and marks below
  // follow it.
  const int enable = layout.mode, distance = layout.distance, packets = layout.packets;
  const int shuffle = layout.shuffle;
  const bool on = enable != 0;
  if (!on) {
    Field(kAvInfoFec, "None");
  } else {
    Item(m, kCmdFecOff, "FEC - turn off");
  }
  HMENU parity = CreatePopupMenu();
  HMENU rs = CreatePopupMenu();
  // A parity group is shown as distance + 1 packets, one of them the parity share: distance 9
  // gives 100 / 10, so "10%  10 packets". The test keeps a distance of -1 from dividing by zero.
  const int parityPercent = distance + 1 > 0 ? 100 / (distance + 1) : 0;
  if (enable == 1) {
    AppendMenu(m, MF_POPUP, reinterpret_cast<uintptr_t>(parity),
               Format("FEC - Parity [ %2d%%  %d packets]", parityPercent, distance + 1).c_str());
    Field(kAvInfoFec, Format("Parity %2d%% %d packets", parityPercent, distance + 1).c_str());
  } else {
    AppendMenu(m, MF_POPUP, reinterpret_cast<uintptr_t>(parity), "FEC - Parity");
  }
  if (enable == 2) {
    // The share is taken of the whole group, not of the distance alone: 32 and 5 give 500 / 37,
    // cut to 13%, the same figure as the "32/5" row below.
    const int percent = Percent(packets, distance + packets);
    AppendMenu(m, MF_POPUP, reinterpret_cast<uintptr_t>(rs),
               Format("FEC - Reed Solomon [ R-S %2d%% %d/%d ]", percent, distance, packets).c_str());
    Field(kAvInfoFec, Format("R-S %2d%% %d/%d", percent, distance, packets).c_str());
  } else {
    AppendMenu(m, MF_POPUP, reinterpret_cast<uintptr_t>(rs), "FEC - Reed Solomon");
  }
  HMENU shuffleMenu = nullptr;
  if (on) {
    shuffleMenu = CreatePopupMenu();
    AppendMenu(m, MF_POPUP, reinterpret_cast<uintptr_t>(shuffleMenu),
               shuffle != 0 ? Format("Shuffle [ %d packets]", shuffle).c_str() : "Shuffle - off");
  }
  // A row's place is its meaning: row i has the command id kCmdFecOff + 1 + i and answers to the
  // stored FEC value 1 + i. Inserting or moving a row would shift both the commands and the check
  // mark, and the loop's count of 11 must match the table.
  static const char* const kParity[] = {
      "FEC -    1% ( 100 packets)", "FEC -    2% ( 50 packets )", "FEC -    3% ( 40 packets )",
      "FEC -    5% ( 20 packets )", "FEC -   10% ( 10 packets )", "FEC -   13% ( 8 packets )",
      "FEC -   16% ( 6 packets )",  "FEC -   20% ( 5 packets )",  "FEC -   25% ( 4 packets )",
      "FEC -   33% ( 3 packets )",  "FEC -   50% ( 2 packets )"};
  // These 19 rows carry on where parity stops, at the stored FEC values 12 to 30. Value 21 is row
  // 9, "32/5 packets".
  static const char* const kReedSolomon[] = {
      "FEC R-S  3% ( 64/2 packets )",  "FEC R-S  5% ( 32/2 packets )",  "FEC R-S  7% ( 24/2 packets )",
      "FEC R-S 11% ( 16/2 packets )",  "FEC R-S 20% (  8/2 packets )",  "FEC R-S 25% (  6/2 packets )",
      "FEC R-S 33% (  4/2 packets )",  "FEC R-S  7% ( 64/5 packets )",  "FEC R-S  9% ( 48/5 packets )",
      "FEC R-S 13% ( 32/5 packets )",  "FEC R-S 38% (  8/5 packets )",  "FEC R-S 45% (  6/5 packets )",
      "FEC R-S 13% ( 64/10 packets )", "FEC R-S 17% ( 48/10 packets )", "FEC R-S 23% ( 32/10 packets )",
      "FEC R-S 38% ( 16/10 packets )", "FEC R-S 33% ( 64/32 packets )", "FEC R-S 40% ( 48/32 packets )",
      "FEC R-S 42% ( 64/48 packets )"};
  if (on) Item(parity, kCmdFecOff, "FEC - turn off");
  for (int i = 0; i < 11; ++i) Item(parity, kCmdFecOff + 1 + i, kParity[i]);
  if (on) Item(rs, kCmdFecOff, "FEC - turn off");
  for (int i = 0; i < 19; ++i) Item(rs, kCmdFecOff + 12 + i, kReedSolomon[i]);
  // Read from the store apart from the running choice, so the custom item shows its numbers even
  // when another scheme is active. The defaults give 12800 / 192, shown as "66% ( 64/128 packets
  // )".
  const int p = ReadSettingInt("FEC_Packets", 128), d = ReadSettingInt("FEC_Distance", 64);
  Item(rs, kCmdFecCustom, Format("FEC R-S Custom %2d%% ( %d/%d packets )", Percent(p, d + p), d, p).c_str());
  // The stored FEC value is the offset from kCmdFecOff. The mark is then set only in the popup of
  // the active mode.
  const int choice = kCmdFecOff + ReadSettingInt("FEC", 0);
  if (enable == 1) Check(parity, choice, true);
  if (enable == 2) Check(rs, choice, true);
  if (shuffleMenu != nullptr) {
    if (shuffle != 0) Item(shuffleMenu, kCmdShuffleOff, "Shuffle - turn off");
    Item(shuffleMenu, kCmdShuffle3, "Shuffle - 3 packets");
    Item(shuffleMenu, kCmdShuffle5, "Shuffle - 5 packets");
    Item(shuffleMenu, kCmdShuffle10, "Shuffle - 10 packets");
    Item(shuffleMenu, kCmdShuffle20, "Shuffle - 20 packets");
    // Works only while each shuffle command id equals kCmdShuffleOff plus its packet count, so the
    // ids cannot be renumbered freely.
    if (shuffle != 0) Check(shuffleMenu, kCmdShuffleOff + shuffle, true);
  }
  // The popups themselves carry the mark of the active choice (by position in the Network popup).
  const int count = GetMenuItemCount(m);
  // The popups are found by comparing handles, because the number of items before them varies with
  // the transport. An ordinary item has a null submenu, and shuffleMenu is null too while FEC is
  // off; without the null test a stored shuffle would then mark the ordinary items.
  for (int pos = 0; pos < count; ++pos) {
    HMENU sub = GetSubMenu(m, pos);
    const bool mark = (sub == parity && enable == 1) || (sub == rs && enable == 2) ||
                      (sub != nullptr && sub == shuffleMenu && shuffle != 0);
    if (mark) CheckMenuItem(m, static_cast<UINT>(pos), MF_BYPOSITION | MF_CHECKED);
  }
}

}  // namespace

void BuildNetworkMenu() {
  // Cleared before the work starts, so a request raised during the rebuild is kept for another
  // run.
  SetUpNetworkMenuCommand = 0;
  SetUpMetadataMenu();
  HMENU m = ClearedMainPopup(kNetworkMenuPosition);
  // Loaded ahead of the null check, so the shared flag follows the store even when there is no
  // menu to fill.
  gEnableStuffing = ReadSettingInt("EnableStuffing", 0);
  if (m == nullptr) return;
  const int network = ReadSettingInt("Network", 0);
  if (network == 1) {
    LineItems(m);
  } else if (network == 2) {
    AsiItems(m);
  } else {
    IpItems(m);
  }
  // Read once, so the menu item and the panel field agree.
  const double buffer = LatencySecondsShown();
  Item(m, kCmdVbrBufferSize, Format("Change VBR Buffer Size (%2.1f seconds)", buffer).c_str());
  Field(kAvInfoVbrBuffer, Format("%2.1f seconds", buffer).c_str());
  Item(m, kCmdEnableStuffing, "Enable Stuffing", MF_STRING | (gEnableStuffing.load() != 0 ? MF_CHECKED : MF_UNCHECKED));
  Item(m, kCmdEnableSmartStuffing, "Enable Smart Stuffing",
       MF_STRING | (ReadSettingInt("EnableSmartStuffing", 0) != 0 ? MF_CHECKED : MF_UNCHECKED));
  // The default 12288 reads "Max 12.0MBps". Exactly 1024 still reads "Max 1024KBps", since the
  // unit changes only above it.
  const int maxBitrate = ReadSettingInt("MaxBitrate", 12288);
  Item(m, kCmdAutoBandwidthNegotiation,
       maxBitrate > 1024 ? Format("Auto-bandwidth negotiation [Max %2.1fMBps]", maxBitrate / 1024.0).c_str()
                         : Format("Auto-bandwidth negotiation [Max %dKBps]", maxBitrate).c_str());
  // ManualTVKR counts only while UseMPUDP is on; otherwise the item says OFF whatever it holds.
  std::string tvkr = "TVKR Settings - [";
  tvkr += ReadSettingInt("UseMPUDP", 0) != 0 ? (ReadSettingInt("ManualTVKR", 0) != 0 ? "ON, MANUAL" : "ON, AUTO") : "OFF";
  tvkr += "]";
  Item(m, kCmdTvkrSettings, tvkr.c_str());
  Item(m, kCmdAbnDuration, Format("Change ABN duaration (%d sec)", ReadSettingInt("ABN_TIME", 60)).c_str());
  // "Enable IP Monitor" stays as the settings say: every restart rebuilds this menu before it opens the
  // transport, so switching the monitor off here would stop the decoder's resend requests being served.
  if (network == 0) {
    Separator(m);
    Item(m, kCmdIpConfigurationDialog, "IP Configuration Dialog");
  }
  Separator(m);
  FecPopups(m);
}
