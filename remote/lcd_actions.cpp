// The performer: what each front-panel action id does. Most ids send the main window the command its
// menus send; the others write a setting and request an encoder restart, or run a panel editor.
#include "remote/lcd_actions.h"

#include "pipeline/captions.h"

#include <cstdio>
#include <mutex>

#include "capture/av_panel_ids.h"
#include "core/command_ids.h"
#include "core/shell_state.h"
#include "core/helpers.h"
#include "core/log.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/settings_values.h"
#include "core/shared_settings.h"
#include "core/video_geometry.h"
#include "pipeline/capture_inputs.h"
#include "platform/net_adapters.h"
#include "platform/sync.h"
#include "platform/ui_window.h"
#include "remote/lcd_link.h"
#include "remote/lcd_menu.h"
#include "remote/lcd_sharing.h"

std::atomic<HWND> gLcdCommandWindow{nullptr};
std::atomic<HWND> gLcdAVControlsWindow{nullptr};
LcdShellEntries gLcdShellEntries;

namespace {

struct IdCommand {
  int id;
  int command;
};

// Ids that send the main window one command.
constexpr IdCommand kMainCommands[] = {
    {1001, kCmdSdHalf}, {1002, kCmdSdTwoThirds}, {1003, kCmdSdThreeQuarters}, {1004, kCmdSdFull}, {2000, kCmdSdCif},
    {2001, kCmdSdQvga}, {2002, kCmdSdSingleField}, {7800, kCmdHdSingleField}, {7801, kCmdHdHalf},
    {7802, kCmdHdTwoThirds}, {7803, kCmdHdThreeQuarters}, {7804, kCmdHdFull}, {1405, kCmdProfile420},
    {1406, kCmdProfile422}, {1407, kCmdHd1080i}, {1408, kCmdHd720p}, {1801, kCmdFullFrameRate},
    {1802, kCmdThreeQuarterFrameRate}, {1803, kCmdHalfFrameRate}, {1804, kCmdThirdFrameRate},
    {1805, kCmdQuarterFrameRate}, {1806, kCmdFifthFrameRate}, {1807, kCmdTenthFrameRate}, {1024, kCmdAudioAac},
    {1025, kCmdAudioGsm}, {1600, kCmdAudioGsmLowBitrate}, {1601, kCmdAudioCelp}, {1602, kCmdAudioAacLowBitrate},
    {1603, kCmdAudioCelpLowBitrate}, {1027, kCmdAudioMono}, {1026, kCmdAudioStereo}, {1703, kCmdAudio4Channels},
    {1704, kCmdAudio51Channels}, {1719, kCmdAudio8Channels}, {1705, kCmdAudio44100Hz}, {1706, kCmdAudio48000Hz},
    {1028, kCmdTcpIp}, {1029, kCmdT1}, {1030, kCmdE1}, {1103, kCmdAsi}, {1031, kCmdBroadcast}, {1032, kCmdMultiplex},
    {1102, kCmdDisableSecondInterface}, {1033, kCmdCrossOver}, {1034, kCmdTelcoClocking}, {1400, kCmdShuffleOff},
    {1401, kCmdShuffle3}, {1402, kCmdShuffle5}, {1403, kCmdShuffle10}, {1404, kCmdShuffle20}, {1058, kCmdSendRestart},
    {1901, kCmdTransmitMetadata}, {3142, kCmdToggleMpudp}, {7105, kCmdFullDuplexMode}, {1903, kCmdSetAsSdEncoder},
    {1904, kCmdSetAsHdDecoder}, {1905, kCmdSetAsSdDecoder}, {1702, kCmdSetAsDecoder}, {1902, kCmdSetAsHdEncoder},
    {1906, kCmdSetAs3dDecoder},
};

// Ids that send the A/V controls dialog one command.
constexpr IdCommand kAVCommands[] = {
    {1011, kAvVideoInputHdmi},  {1012, kAvVideoInputComposite}, {1013, kAvVideoInputSdi},
    {1014, kAvVideoInputDv},    {1015, kAvAudioInputRca},       {1016, kAvAudioInputXlr},
    {1017, kAvAudioInputAesEbu}, {1018, kAvAudioInputSdi12},    {1019, kAvAudioInputSdi34},
    {1020, kAvAudioInputDv},    {1021, kAvStandard5994},        {1022, kAvStandard50},
    {1023, kAvStandard2398},    {1104, kAvStandard24},          {1071, kAvResetProcAmp},
};

// On/off pairs: the first id means on; the in-memory value is set to the opposite first, then the
// main window's toggle flips it, writes the setting and applies it.
struct OnOffPair {
  int onId;
  std::atomic<int32_t>* value;
  int toggle;
};
const OnOffPair kOnOffPairs[] = {
    {1007, &gEnableSoftFilter, kCmdSoftFilter},    {1009, &gEnableMinMaxFilter, kCmdMinMaxFilter},
    {1309, &gCaptureVANC, kCmdVanc},         {1700, &codecEnableDeinterlace, kCmdDeinterlace},
    {1707, &EncoderSwapFields, kCmdSwapFieldOrder},    {1709, &gEnableLine21, kCmdClosedCaptions},
    {1711, &gEnableOdctFilter, kCmdOverlappedDctFilter},    {1715, &gEncoderMonitorCPU, kCmdMonitorCpuUsage},
    {1717, &gRecycleIntraBlock, kCmdAdvancedProfile},   {1817, &sd_16_9, kCmdSd16x9},
};

constexpr int kTargetBitrates[][2] = {
    {1035, 512},  {1036, 819},  {1037, 1024}, {1038, 1536}, {1039, 2048}, {1040, 2560}, {1041, 3072},
    {1042, 3584}, {1043, 4096}, {1044, 4608}, {1045, 5120}, {1059, 5632}, {1046, 6144}, {1047, 7168},
    {1048, 8192},
};
constexpr int kBufferSeconds[][2] = {{1051, 5}, {1052, 4}, {1053, 3}, {1054, 2}, {1055, 1}, {1056, 0}, {1057, 10}};
constexpr int kKeyFrameDistances[] = {600, 500, 400, 300, 200, 100, 90, 60, 30, 15, 10, 5, 1};

void RequestRestart() { gRestartRequest.store(1); }

template <typename Fn, typename... Args>
void CallEntry(const std::atomic<Fn>& entry, Args... args) {
  if (Fn fn = entry.load()) fn(args...);
}

std::string Dotted(uint32_t a) {
  char text[32];
  snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(a >> 24), static_cast<int>((a >> 16) & 0xFF),
           static_cast<int>((a >> 8) & 0xFF), static_cast<int>(a & 0xFF));
  return text;
}

uint32_t ParseDotted(const char* text, const char* fallback) {
  int o[4];
  if (sscanf(text, "%d.%d.%d.%d", &o[0], &o[1], &o[2], &o[3]) != 4 &&
      sscanf(fallback, "%d.%d.%d.%d", &o[0], &o[1], &o[2], &o[3]) != 4)
    return 0;
  return (static_cast<uint32_t>(o[0] & 0xFF) << 24) | (static_cast<uint32_t>(o[1] & 0xFF) << 16) |
         (static_cast<uint32_t>(o[2] & 0xFF) << 8) | static_cast<uint32_t>(o[3] & 0xFF);
}

// Decoder address editor (which 0 or 1): it starts from the address the stream goes to; accepted
// addresses are stored and announced with kCmdRestartEncoder.
void EditTargetIP(int which) {
  const char* fallback = which == 0 ? kLanDecoderIP1 : kLanDecoderIP2;
  uint32_t address = ParseDotted(GetDecoderIP(which), fallback);
  // An address the setting refuses (0.0.0.0 names no machine) is stored nowhere: the editor stays open
  // on it with the reason as its title, as the window's dialog and the command port refuse it.
  const char* title = nullptr;
  for (;;) {
    if (!Encoder_LCD_EnterIPAddress(&address, title)) return;
    std::string why;
    if (CheckSettingText(which == 0 ? "DecoderIP" : "DecoderIP2", Dotted(address), &why)) break;
    LogPrintfRaw("Encoder_LCD: %s\n", why.c_str());
    title = "NAMES NO MACHINE";
  }
  SetDecoderIP(which, Dotted(address).c_str());
  SendMainCommand(kCmdRestartEncoder, 0);
}

void EditUdpPort() {
  int port = GetUdpPort();
  if (!Encoder_LCD_EnterNumber(&port, "ENTER PORT:", 1700, 5000, 0)) return;
  SetUdpPort(port);
  SendMainCommand(kCmdRestartEncoder, 0);
}

// The selected adapter's name, or empty with none selected.
std::string SelectedAdapterName() {
  const int k = gSelectedAdapter.load();
  if (k < 0) return {};
  const auto adapters = platform::NetAdapters();
  if (k >= static_cast<int>(adapters.size())) return {};
  return adapters[static_cast<size_t>(k)].description;
}

// Leaves the adapter page and the adapter list; only the panel thread moves its own position stack,
// and never above the root.
void LeaveAdapterPages() {
  if (!Encoder_LCD_OnPanelThread()) return;
  gLcdMenuStack.depth = gLcdMenuStack.depth - 2 < 1 ? 1 : gLcdMenuStack.depth - 2;
}

void ConfigureAdapter(bool dhcp) {
  const std::string name = SelectedAdapterName();
  if (name.empty()) return;
  if (dhcp) {
    CallEntry(gLcdShellEntries.setAdapterDhcp, 1, name.c_str());
  } else {
    const uint32_t gw = gLcdAdapterGateway.load();
    const std::string a = Dotted(gLcdAdapterAddress.load()), m = Dotted(gLcdAdapterMask.load()), g = Dotted(gw);
    CallEntry(gLcdShellEntries.setAdapterStaticIp, 1, name.c_str(), a.c_str(), m.c_str(),
              gw == 0 ? nullptr : g.c_str());
  }
  LeaveAdapterPages();
  RequestRestart();
}

void EditAdapterAddress(std::atomic<uint32_t>& field) {
  uint32_t value = field.load();
  if (Encoder_LCD_EnterIPAddress(&value, nullptr)) field.store(value);
}

// Closing is posted: the window's destruction stops the panel, which waits for this very thread.
void CloseMainWindow() {
  if (HWND w = gLcdCommandWindow.load()) PostMessage(w, WM_CLOSE, 0, 0);
}

void RunUpgrade() {
  const std::string path = GetProgramFolder() + "/Upgrade";
  const auto run = gLcdShellEntries.runProgram.load();
  if (run == nullptr || !run(path.c_str())) {
    LogPrintfRaw("Encoder_LCD: cannot start %s\n", path.c_str());
    return;
  }
  CloseMainWindow();
}

void AddToBitrate(double delta) {
  const double target = GetTargetBitrate();
  if (delta < 0 && target <= -delta) return;
  SetTargetBitrate(static_cast<int32_t>(target + delta));
  RequestRestart();
}

// The panel's latency entries store a latency of the setting's range (0.1..20 s), the one the encoder
// runs with: "SET 0 Seconds" stores the least, an ADD at the top keeps the top. A value outside it would
// be read back by the command port and the next start as it stands while the panel shows another.
void SetPanelLatency(float seconds) {
  SetBufferSize(LatencyInRange(seconds));
  RequestRestart();
}

void AddToBuffer(float delta) {
  const float seconds = CheckBufferSize();
  if (delta < 0 && seconds <= -delta) return;
  SetPanelLatency(seconds + delta);
}

// The ids that are not in one of the tables. False when the id means nothing.
bool PerformSpecial(int action) {
  switch (action) {
    case 1713: case 1714:
      gPreferQuality.store(action == 1713 ? 1 : 0);
      WriteSettingInt("codecPreferQuality", action == 1713 ? 1 : 0);
      RequestRestart();
      return true;
    case 1304: AddToBitrate(102.4); return true;
    case 1305: AddToBitrate(-102.4); return true;
    case 1306: AddToBitrate(1024); return true;
    case 1307: AddToBitrate(-1024); return true;
    case 1300: AddToBuffer(0.1f); return true;
    case 1301: AddToBuffer(-0.1f); return true;
    case 1302: AddToBuffer(1.0f); return true;
    case 1303: AddToBuffer(-1.0f); return true;
    case 1049: SetDecoderIP(0, "224.1.1.1"); RequestRestart(); return true;
    case 1050: SetDecoderIP(0, kLanDecoderIP1); RequestRestart(); return true;
    // RECONNECT restarts the encoder, whose restart opens the transport again; a stream the operator
    // stopped stays stopped (START starts it).
    case 7007: RequestRestart(); return true;
    case 7011: SendMainCommand(kCmdStartStream, 0); return true;
    case 7012: SendMainCommand(kCmdStopStream, 0); return true;
    case 1100: case 1101:
      CallEntry(gLcdShellEntries.updateBypassColorControls, action == 1100 ? 1 : 0, gLcdAVControlsWindow.load());
      return true;
    case 1505: CallEntry(gLcdShellEntries.loadPresetAndRestart, -1); return true;
    case 6002: EditTargetIP(0); return true;
    case 6003: EditTargetIP(1); return true;
    case 6004: EditUdpPort(); return true;
    case 7002: EditAdapterAddress(gLcdAdapterAddress); return true;
    case 7003: EditAdapterAddress(gLcdAdapterMask); return true;
    case 7004: EditAdapterAddress(gLcdAdapterGateway); return true;
    case 7005: ConfigureAdapter(false); return true;
    case 7006: ConfigureAdapter(true); return true;
    case 1072: RunUpgrade(); return true;
    case 1073: CloseMainWindow(); return true;
    default: return false;
  }
}

void Perform(int action) {
  for (const auto& c : kMainCommands)
    if (c.id == action) return SendMainCommand(c.command, 0);
  for (const auto& c : kAVCommands)
    if (c.id == action) return SendAVControlsCommand(c.command, 0);
  for (const auto& p : kOnOffPairs) {
    if (action == p.onId || action == p.onId + 1) {
      p.value->store(action == p.onId ? 0 : 1);
      return SendMainCommand(p.toggle, 0);
    }
  }
  if (action >= 1060 && action <= 1070) return SendAVControlsCommand(kCmdAudioLevel, 100 - 10 * (action - 1060));
  for (const auto& b : kTargetBitrates) {
    if (b[0] == action) {
      SetTargetBitrate(b[1]);
      return RequestRestart();
    }
  }
  for (const auto& b : kBufferSeconds) {
    if (b[0] == action) return SetPanelLatency(static_cast<float>(b[1]));
  }
  if ((action >= 1200 && action <= 1211) || (action >= 9012 && action <= 9030)) {
    WriteSettingInt("FEC", action >= 9012 ? action - 9000 : action - 1200);
    return RequestRestart();
  }
  if (action >= 1080 && action <= 1092) {
    SetMaxIFrameDistance(kKeyFrameDistances[action - 1080]);
    return CallEntry(gLcdShellEntries.refreshMainMenus);
  }
  if (action >= 1510 && action <= 1549) {
    PresetCommandExecute(gLcdPresetMode.load(), action - 1510);
    return;
  }
  PerformSpecial(action);
}

void SendCommandTo(HWND window, int command, int parameter) {
  if (window == nullptr || !IsWindow(window)) return;
  SendMessage(window, WM_COMMAND, static_cast<WPARAM>(command), static_cast<LPARAM>(parameter));
}

}  // namespace

void SendMainCommand(int command, int parameter) { SendCommandTo(gLcdCommandWindow.load(), command, parameter); }

void SendAVControlsCommand(int command, int parameter) {
  SendCommandTo(gLcdAVControlsWindow.load(), command, parameter);
}

int Encoder_LCD_PerfomAction(int action) {
  std::lock_guard<platform::CriticalSection> lk(Encoder_LCD_ActionLock());
  LogPrintfRaw("Encoder_LCD_PerfomAction: %d\n", action);
  if (action >= 10000 && action <= 10004) {
    // SWITCH LCD TO: the close and hand-over run on a thread of their own (lcd_sharing.h).
    Encoder_LCD_SwitchTo(action);
    return 0;
  }
  Perform(action);
  LogPrintfRaw("Encoder_LCD_Perfom done: %d\n", action);
  return 0;
}

int PresetCommandExecute(int mode, int slot) {
  LogPrintfRaw("PresetCommandExecute: %d\n", slot);
  char key[64];
  if (mode == 0) {
    LogPrintfRaw("LoadPreset: %d\n", slot);
    CallEntry(gLcdShellEntries.loadPresetAndRestart, slot);
  } else if (mode == 1) {
    snprintf(key, sizeof key, "_Preset_%d_Present", slot);
    if (ReadSettingInt(key, 0) == 0) {
      WriteSettingInt(key, 7);
      char name[32];
      snprintf(name, sizeof name, "Preset#%d", slot);
      snprintf(key, sizeof key, "_Preset_%d_Name", slot);
      WriteSettingString(key, name);
    }
    CallEntry(gLcdShellEntries.savePresetFromMenu, slot);
  } else if (mode == 2) {
    snprintf(key, sizeof key, "_Preset_%d_Present", slot);
    WriteSettingInt(key, 0);
  }
  BuildPresetMenu(mode);
  CallEntry(gLcdShellEntries.setUpPresetsMenu);
  return 0;
}

int Encoder_LCD_Start() {
  gLcdActions.valueText.store(&Encoder_LCD_GetValueText);
  gLcdActions.perform.store(&Encoder_LCD_PerfomAction);
  gLcdActions.menuHook.store(&Encoder_LCD_OnEnterMenu);
  if (Encoder_LCD_RegisterApp("ENCODER") > 0) return 1;
  Encoder_LCD_RemoveMenuItem(gLcdStandardRoot, 6006);
  Encoder_LCD_RemoveMenuItem(gLcdDuplexRoot, 6006);
  if (!Encoder_LCD_IsPortOpen()) InitLCD();
  return 1;
}
