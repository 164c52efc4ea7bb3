// The first stage of the command dispatch: commands that change settings. The usual action pauses
// encoding, writes the setting, rebuilds the Network menu on the next tick (or the other menus at
// once) and asks the timer for an encoder restart.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/capture_state.h"
#include "core/log.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/video_geometry.h"
#include "pipeline/captions.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/encode_send.h"
#include "pipeline/restart.h"
#include "pipeline/restart_links.h"
#include "pipeline/streaming_control.h"
#include "shell/commands.h"
#include "shell/shell_entries.h"
#include "shell/shell_globals.h"
#include "platform/ui_window.h"
#include "core/log.h"
#include "shell/value_dialog.h"
#include "transport/net_layer.h"
#include "transport/presets_state.h"
#include "transport/shell_state_link.h"

namespace {

void Restart() { gRestartRequest = 1; }
// Toggles a stored switch: 1 when it was 0, else 0; returns the new value.
int Toggle(const char* key, int defaultValue) {
  const int value = ReadSettingInt(key, defaultValue) == 0 ? 1 : 0;
  WriteSettingInt(key, value);
  return value;
}
// Pause, write, Network menu, restart.
void PauseWriteNetwork(const char* key, int value) {
  SafePauseEncoding();
  WriteSettingInt(key, value);
  ScheduleSetUpNetworkMenu();
  Restart();
}
// Pause, write, menus, restart.
void PauseWriteMenus(const char* key, int value) {
  SafePauseEncoding();
  WriteSettingInt(key, value);
  RefreshMainMenus();
  Restart();
}
// The settings dialog of a command; a change is applied its change with a pause, the Network menu and a restart.
void NetworkDialog(int commandId) {
  if (ShellSettingsDialog(commandId) == 0) return;
  SafePauseEncoding();
  ScheduleSetUpNetworkMenu();
  Restart();
}

void SelectTransport(int id) {
  const int setting = id == 301 ? 0 : id == 320 ? 2 : 1;
  SafePauseEncoding();
  gNetworkSetting = setting;
  WriteSettingInt("Network", setting);
  if (id == 300) WriteSettingInt("E1", 0);
  if (id == 318) WriteSettingInt("E1", 1);
  ScheduleSetUpNetworkMenu();
  Restart();
}

void SelectResolution(bool hd, int resolution) {
  SafePauseEncoding();
  gDownconvert = hd ? 0 : 1;
  WriteSettingInt("downconvert", hd ? 0 : 1);
  SetResolution(resolution);
  RefreshMainMenus();
  Restart();
}

struct Choice {
  int id;
  int value;
};

bool Lookup(const Choice* table, int count, int id, int* value) {
  for (int i = 0; i < count; ++i) {
    if (table[i].id == id) {
      *value = table[i].value;
      return true;
    }
  }
  return false;
}

constexpr Choice kHdResolutions[] = {{40070, 0}, {40071, 1}, {40072, 2}, {40073, 3}, {40074, 6}};
constexpr Choice kSdResolutions[] = {{40011, 0}, {40012, 1}, {40013, 2}, {40014, 3}, {40062, 6}, {40018, 4}, {40039, 5}};
constexpr Choice kFrameRates[] = {{40020, 0}, {40026, 34}, {40021, 1}, {40022, 2}, {40023, 3}, {40024, 4}, {40025, 9}};
constexpr Choice kChannels[] = {{40009, 1}, {40010, 2}, {40042, 4}, {40043, 6}, {40064, 8}};
constexpr const char* kChannelLogs[] = {"Mono Audio is selected", "Stereo Audio is selected",
                                        "4-ch Audio is selected", "5.1 Audio is selected", "8-ch Audio is selected"};

// The switches that only rebuild the menus (no pause, no restart).
struct MenuSwitch {
  int id;
  const char* key;
  int defaultValue;
};

bool MenuOnlySwitch(int id) {
  const int hd = isHDTV.load() != 0 ? 1 : 0;
  const MenuSwitch switches[] = {
      {40032, "EnableLine21", 0},          {40005, "codecEnableMinMaxF", 0},
      {40036, "codecEnableDeinterlace", 0}, {40038, "EncoderSwapFields", (isDV.load() != 0 || hd) ? 0 : 1},
      {40045, "EncoderLivePreview", 0},    {40006, "codecEnableSoftF", 0},
      {40048, "DisableRestartOnSyncLoss", hd},
  };
  for (const MenuSwitch& s : switches) {
    if (s.id != id) continue;
    const int value = Toggle(s.key, s.defaultValue);
    if (id == 40032) gEnableLine21 = value;
    if (id == 40036) codecEnableDeinterlace = value;
    if (id == 40038) EncoderSwapFields = value;
    if (id == 40045) gEncoderLivePreview = value;
    RefreshMainMenus();
    return true;
  }
  return false;
}

void SelectAudioCodec(int id) {
  SafePauseEncoding();
  switch (id) {
    case 40015:
    case 40031:
      LogPrintf(id == 40015 ? "AAC Audio is selected" : "AAC LB Audio is selected");
      WriteSettingInt("AudioCodec", 0);
      WriteSettingInt("AAC_full", id == 40015 ? 1 : 0);
      break;
    case 40016:
    case 40019:
      LogPrintf(id == 40016 ? "GSM Audio is selected" : "GSM LB Audio is selected");
      WriteSettingInt("AudioCodec", 1);
      WriteSettingInt("SoundChannels", 1);
      WriteSettingInt("Lowbitrate", id == 40019 ? 1 : 0);
      break;
    default:  // 40030, 40063
      LogPrintf("SPX Audio is selected");
      WriteSettingInt("AudioCodec", 2);
      WriteSettingInt("SoundChannels", 1);
      WriteSettingInt("Lowbitrate", id == 40063 ? 1 : 0);
      break;
  }
  RefreshMainMenus();
  Restart();
}

void RoleSwitch(int id);

}  // namespace

namespace {

// The menus' tables: picture sizes, frame rates, channel counts; the FEC, shuffle and line build-out
// choices; the preset slots. true when the command was one of them.
bool OnTableCommand(int id) {
  int value = 0;
  if (Lookup(kHdResolutions, 5, id, &value)) {
    SelectResolution(true, value);
    return true;
  }
  if (Lookup(kSdResolutions, 7, id, &value)) {
    SelectResolution(false, value);
    return true;
  }
  if (Lookup(kFrameRates, 7, id, &value)) {
    gHalfFrameRate = value;
    WriteSettingInt("codecHalfFrameRate", value);
    RefreshMainMenus();
    return true;
  }
  if (Lookup(kChannels, 5, id, &value)) {
    for (int i = 0; i < 5; ++i)
      if (kChannels[i].id == id) LogPrintf("%s", kChannelLogs[i]);
    PauseWriteMenus("SoundChannels", value);
    return true;
  }
  if (id >= 5000 && id <= 5031) PauseWriteNetwork("FEC", id - 5000);
  else if (id == 5100 || id == 5103 || id == 5105 || id == 5110 || id == 5120)
    PauseWriteNetwork("ShuffleMaxIndex", id - 5100);
  else if (id >= 304 && id <= 311) PauseWriteNetwork("LINE_BUILD_OUT", id - 304);
  else if (id >= 6100 && id <= 6139) LoadPresetAndRestart(id - 6100);
  else return false;
  return true;
}

// The Network menu's commands: the transport, the line settings, the dialogs behind it, stuffing and
// MPUDP. true when the command was one of them.
bool OnNetworkCommand(int id) {
  switch (id) {
    case 301:
    case 300:
    case 318:
    case 320:
      SelectTransport(id);
      return true;
    case 302:
    case 303:
      PauseWriteNetwork("Telco", id == 302 ? 1 : 0);
      return true;
    case 700:
    case 701:
    case 703:
      PauseWriteNetwork("Multiplex", id == 700 ? 1 : id == 701 ? 0 : 2);
      return true;
    case 313:
      PauseWriteNetwork("Enable IP Monitor", ReadSettingInt("Enable IP Monitor", 0) == 0 ? 1 : 0);
      return true;
    case 312:
    case 702:
    case 314:
    case 319:
    case 704:
    case 706:
    case 315:
    case 40075:
    case 40046:
      NetworkDialog(id);
      return true;
    case 40076:
      if (ShowAbnDurationDialog() == 0) return true;
      SafePauseEncoding();
      ScheduleSetUpNetworkMenu();
      Restart();
      return true;
    case 40058:
      ScheduleSetUpNetworkMenu();
      if (ShowMaxBitrateDialog() != 0) ScheduleSetUpNetworkMenu();
      Restart();
      return true;
    case 40065:
      if (ShellSettingsDialog(40065) != 0) Restart();
      ScheduleSetUpNetworkMenu();
      return true;
    case 40049:
      gEnableStuffing = ReadSettingInt("EnableStuffing", 0) == 0 ? 1 : 0;
      WriteSettingInt("EnableStuffing", gEnableStuffing.load());
      ScheduleSetUpNetworkMenu();
      return true;
    case 40078:
      gSmartStuffing = ReadSettingInt("EnableSmartStuffing", 0) == 0 ? 1 : 0;
      WriteSettingInt("EnableSmartStuffing", gSmartStuffing.load());
      ScheduleSetUpNetworkMenu();
      return true;
    case 6206:
      UseMPUDP = UseMPUDP.load() == 0 ? 1 : 0;
      PauseWriteNetwork("UseMPUDP", UseMPUDP.load());
      return true;
    default:
      return false;
  }
}

// The Video menu's switches that pause, write and restart, and the Service menu's full-duplex, CPU
// monitor and log switches. true when the command was one of them.
bool OnVideoCommand(int id) {
  switch (id) {
    case 40033:
    case 40034:
      PauseWriteMenus("video_standard_hdtv", id == 40033 ? 0 : 1);
      return true;
    // 40056 and 40057 once wrote "Enable2Slice" = 4 or 2 and restarted; the restart sets the slice count
    // from the picture (4 for 1080-line HD, 2 for its single field, none for SD) and writes the key
    // back, so they changed nothing but cost a restart: no menu offers them, and they do nothing.
    case 40028:
    case 40029:
      SafePauseEncoding();
      SetColorSpace(id == 40028 ? 0 : 1);
      RefreshMainMenus();
      Restart();
      return true;
    case 40051:
      SafePauseEncoding();
      gCaptureVANC = gCaptureVANC.load() == 0 ? 1 : 0;
      WriteSettingInt("CaptureVANC", gCaptureVANC.load());
      RefreshMainMenus();
      Restart();
      return true;
    case 40068:
      PauseWriteMenus("SDOnly", ReadSettingInt("SDOnly", 0) == 0 ? 1 : 0);
      return true;
    case 40067:
      SafePauseEncoding();
      sd_16_9 = Toggle("sd_16_9", 1);
      RefreshMainMenus();
      Restart();
      return true;
    case 40027:
      SafePauseEncoding();
      Toggle("codecEnableOdctF", 0);
      RefreshMainMenus();
      RefreshMainMenus();
      Restart();
      return true;
    case 40059:
      gRecycleIntraBlock = gRecycleIntraBlock.load() == 0 ? 1 : 0;
      WriteSettingInt("codecRecycleIntraBlock", gRecycleIntraBlock.load());
      RefreshMainMenus();
      Restart();
      return true;
    case 40066:
      WriteSettingInt("FullDuplex", ReadSettingInt("FullDuplex", 0) == 0 ? 1 : 0);
      RefreshMainMenus();
      Restart();
      return true;
    case 40044:
      ShellResetCpuLoad();
      Toggle("EncoderMonitorCPU", isDV.load() != 0 ? 0 : 1);
      RefreshMainMenus();
      return true;
    case 40050:
      WriteSettingInt("LOG", ReadSettingInt("LOG", 0) == 0 ? 1 : 0);
      ApplyLogSetting();
      RefreshMainMenus();
      return true;
    case 4018:
    case 40035:
      ShellSettingsDialog(id);
      RefreshMainMenus();
      return true;
    default:
      return false;
  }
}

// The Audio menu's sampling rates and coders. true when the command was one of them.
bool OnAudioCommand(int id) {
  switch (id) {
    case 40040:
    case 40041:
      LogPrintf(id == 40040 ? "44.1 kHz Audio is selected" : "48 kHz Audio is selected");
      PauseWriteMenus("AudioSamplingRate", id == 40040 ? 44100 : 48000);
      return true;
    case 40015:
    case 40031:
    case 40016:
    case 40019:
    case 40030:
    case 40063:
      SelectAudioCodec(id);
      return true;
    default:
      return false;
  }
}

// The restart and I-frame buttons, the metadata menu and the preset menu. true when the command was one
// of them.
bool OnEncoderCommand(int id) {
  switch (id) {
    case 1021:
      Restart();
      return true;
    case 1032:
      gForceIFrame = 1;
      return true;
    case 6204:
      ShellShowMetadataDialog();
      SetUpMetadataMenu();
      return true;
    case 6205:
      TransmitMetadata = ReadSettingInt("TransmitMetadata", 1) == 0 ? 1 : 0;
      WriteSettingInt("TransmitMetadata", TransmitMetadata.load());
      SetUpMetadataMenu();
      return true;
    case 6202:
      SavePresetFromMenu(-1);
      return true;
    case 6201:
      LoadPresetAndRestart(-1);
      return true;
    default:
      return false;
  }
}

}  // namespace

void OnSettingsCommand(int id) {
  if (OnTableCommand(id) || MenuOnlySwitch(id)) return;
  if (OnNetworkCommand(id) || OnVideoCommand(id) || OnAudioCommand(id) || OnEncoderCommand(id)) return;
  if (RoleSwitchText(id) != nullptr) RoleSwitch(id);
}

namespace {
void RoleSwitch(int id) {
  const char* text = RoleSwitchText(id);
  LogPrintf("IDC_SET as ... %s", text);
  const std::string path = RoleSwitchFile();
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) {
    LogPrintf("Cannot write %s", path.c_str());
    return;
  }
  const size_t length = strlen(text);
  const bool written = fwrite(text, 1, length, f) == length && fflush(f) == 0;
  if (fclose(f) != 0 || !written) {
    LogPrintf("Cannot write %s", path.c_str());
    return;
  }
  if (HWND w = gCommandWindow.load()) PostMessage(w, WM_CLOSE, 0, 0);
}
}  // namespace
