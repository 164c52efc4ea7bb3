// The first stage of the command dispatch: commands that change settings. The usual action pauses
// encoding, writes the setting, rebuilds the Network menu on the next tick (or the other menus at
// once) and asks the timer for an encoder restart.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/capture_state.h"
#include "core/command_ids.h"
#include "core/log.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/video_geometry.h"
#include "pipeline/captions.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/encode_send.h"
#include "pipeline/encoder_session.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "pipeline/streaming_control.h"
#include "shell/commands.h"
#include "shell/shell_entries.h"
#include "shell/shell_globals.h"
#include "platform/ui_window.h"
#include "core/log.h"
#include "core/settings_values.h"
#include "shell/value_dialog.h"
#include "transport/net_layer.h"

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
  const int setting = id == kCmdTcpIp ? 0 : id == kCmdAsi ? 2 : 1;
  SafePauseEncoding();
  WriteSettingInt("Network", setting);
  if (id == kCmdT1) WriteSettingInt("E1", 0);
  if (id == kCmdE1) WriteSettingInt("E1", 1);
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

constexpr Choice kHdResolutions[] = {{kCmdHdHalf, 0}, {kCmdHdTwoThirds, 1}, {kCmdHdThreeQuarters, 2}, {kCmdHdFull, 3},
                                     {kCmdHdSingleField, 6}};
constexpr Choice kSdResolutions[] = {{kCmdSdHalf, 0}, {kCmdSdTwoThirds, 1}, {kCmdSdThreeQuarters, 2}, {kCmdSdFull, 3},
                                     {kCmdSdSingleField, 6}, {kCmdSdCif, 4}, {kCmdSdQvga, 5}};
constexpr Choice kFrameRates[] = {{kCmdFullFrameRate, 0}, {kCmdThreeQuarterFrameRate, 34}, {kCmdHalfFrameRate, 1},
                                  {kCmdThirdFrameRate, 2}, {kCmdQuarterFrameRate, 3}, {kCmdFifthFrameRate, 4},
                                  {kCmdTenthFrameRate, 9}};
constexpr Choice kChannels[] = {{kCmdAudioMono, 1}, {kCmdAudioStereo, 2}, {kCmdAudio4Channels, 4},
                                {kCmdAudio51Channels, 6}, {kCmdAudio8Channels, 8}};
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
      {kCmdClosedCaptions, "EnableLine21", 0},          {kCmdMinMaxFilter, "codecEnableMinMaxF", 0},
      {kCmdDeinterlace, "codecEnableDeinterlace", 0},
      {kCmdSwapFieldOrder, "EncoderSwapFields", SettingDefaultInt("EncoderSwapFields")},
      {kCmdLivePreview, "EncoderLivePreview", 0},    {kCmdSoftFilter, "codecEnableSoftF", 0},
      {kCmdDisableRestartOnSyncLoss, "DisableRestartOnSyncLoss", hd},
  };
  for (const MenuSwitch& s : switches) {
    if (s.id != id) continue;
    const int value = Toggle(s.key, s.defaultValue);
    if (id == kCmdClosedCaptions) gEnableLine21 = value;
    if (id == kCmdDeinterlace) codecEnableDeinterlace = value;
    if (id == kCmdSwapFieldOrder) EncoderSwapFields = value;
    if (id == kCmdLivePreview) gEncoderLivePreview = value;
    RefreshMainMenus();
    return true;
  }
  return false;
}

void SelectAudioCodec(int id) {
  SafePauseEncoding();
  switch (id) {
    case kCmdAudioAac:
    case kCmdAudioAacLowBitrate:
      LogPrintf(id == kCmdAudioAac ? "AAC Audio is selected" : "AAC LB Audio is selected");
      WriteSettingInt("AudioCodec", 0);
      WriteSettingInt("AAC_full", id == kCmdAudioAac ? 1 : 0);
      break;
    case kCmdAudioGsm:
    case kCmdAudioGsmLowBitrate:
      LogPrintf(id == kCmdAudioGsm ? "GSM Audio is selected" : "GSM LB Audio is selected");
      WriteSettingInt("AudioCodec", 1);
      WriteSettingInt("SoundChannels", 1);
      WriteSettingInt("Lowbitrate", id == kCmdAudioGsmLowBitrate ? 1 : 0);
      break;
    default:  // kCmdAudioCelp, kCmdAudioCelpLowBitrate
      LogPrintf("SPX Audio is selected");
      WriteSettingInt("AudioCodec", 2);
      WriteSettingInt("SoundChannels", 1);
      WriteSettingInt("Lowbitrate", id == kCmdAudioCelpLowBitrate ? 1 : 0);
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
  if (id >= kCmdFecOff && id <= kCmdFecCustom) PauseWriteNetwork("FEC", id - kCmdFecOff);
  else if (id == kCmdShuffleOff || id == kCmdShuffle3 || id == kCmdShuffle5 || id == kCmdShuffle10 ||
           id == kCmdShuffle20)
    PauseWriteNetwork("ShuffleMaxIndex", id - kCmdShuffleOff);
  else if (id >= kCmdLineBuildOutFirst && id <= kCmdLineBuildOutFirst + 7)
    PauseWriteNetwork("LINE_BUILD_OUT", id - kCmdLineBuildOutFirst);
  else if (id >= kCmdPresetFirst && id <= kCmdPresetFirst + 39) LoadPresetAndRestart(id - kCmdPresetFirst);
  else return false;
  return true;
}

// The Network menu's commands: the transport, the line settings, the dialogs behind it, stuffing and
// MPUDP. true when the command was one of them.
bool OnNetworkCommand(int id) {
  switch (id) {
    case kCmdTcpIp:
    case kCmdT1:
    case kCmdE1:
    case kCmdAsi:
      SelectTransport(id);
      return true;
    case kCmdTelcoClocking:
    case kCmdCrossOver:
      PauseWriteNetwork("Telco", id == kCmdTelcoClocking ? 1 : 0);
      return true;
    case kCmdMultiplex:
    case kCmdBroadcast:
    case kCmdDisableSecondInterface:
      PauseWriteNetwork("Multiplex", id == kCmdMultiplex ? 1 : id == kCmdBroadcast ? 0 : 2);
      return true;
    case kCmdIpMonitor:
      PauseWriteNetwork("Enable IP Monitor", ReadSettingInt("Enable IP Monitor", 0) == 0 ? 1 : 0);
      return true;
    case kCmdTargetDecoderIp:
    case kCmdTargetDecoderIp2:
    case kCmdMonitorIpAddress:
    case kCmdTargetDecoderPort:
    case kCmdMulticastTtl:
    case kCmdIpPacketSize:
    case kCmdTargetBitrate:
    case kCmdVbrBufferSize:
    case kCmdIpConfigurationDialog:
      NetworkDialog(id);
      return true;
    case kCmdAbnDuration:
      if (ShowAbnDurationDialog() == 0) return true;
      SafePauseEncoding();
      ScheduleSetUpNetworkMenu();
      Restart();
      return true;
    case kCmdAutoBandwidthNegotiation:
      ScheduleSetUpNetworkMenu();
      if (ShowMaxBitrateDialog() != 0) ScheduleSetUpNetworkMenu();
      Restart();
      return true;
    case kCmdTvkrSettings:
      if (ShellSettingsDialog(kCmdTvkrSettings) != 0) Restart();
      ScheduleSetUpNetworkMenu();
      return true;
    case kCmdEnableStuffing:
      gEnableStuffing = ReadSettingInt("EnableStuffing", 0) == 0 ? 1 : 0;
      WriteSettingInt("EnableStuffing", gEnableStuffing.load());
      ScheduleSetUpNetworkMenu();
      return true;
    case kCmdEnableSmartStuffing:
      WriteSettingInt("EnableSmartStuffing", ReadSettingInt("EnableSmartStuffing", 0) == 0 ? 1 : 0);
      ScheduleSetUpNetworkMenu();
      return true;
    case kCmdToggleMpudp:
      PauseWriteNetwork("UseMPUDP", ReadSettingInt("UseMPUDP", 0) == 0 ? 1 : 0);
      return true;
    default:
      return false;
  }
}

// The Video menu's switches that pause, write and restart, and the Service menu's full-duplex, CPU
// monitor and log switches. true when the command was one of them.
bool OnVideoCommand(int id) {
  switch (id) {
    case kCmdHd1080i:
    case kCmdHd720p:
      PauseWriteMenus("video_standard_hdtv", id == kCmdHd1080i ? 0 : 1);
      return true;
    // kCmdFourSlices and kCmdTwoSlices once wrote "Enable2Slice" = 4 or 2 and restarted; the restart
    // sets the slice count from the picture (4 for 1080-line HD, 2 for its single field, none for SD)
    // and writes the key back, so they changed nothing but cost a restart. The Video menu shows them
    // grayed, the count the restart chose checked, and they do nothing.
    case kCmdProfile420:
    case kCmdProfile422:
      SafePauseEncoding();
      SetColorSpace(id == kCmdProfile420 ? 0 : 1);
      RefreshMainMenus();
      Restart();
      return true;
    case kCmdVanc:
      SafePauseEncoding();
      gCaptureVANC = gCaptureVANC.load() == 0 ? 1 : 0;
      WriteSettingInt("CaptureVANC", gCaptureVANC.load());
      RefreshMainMenus();
      Restart();
      return true;
    case kCmdForceSdOrDownconvert:
      PauseWriteMenus("SDOnly", ReadSettingInt("SDOnly", 0) == 0 ? 1 : 0);
      return true;
    case kCmdSd16x9:
      SafePauseEncoding();
      sd_16_9 = Toggle("sd_16_9", 1);
      RefreshMainMenus();
      Restart();
      return true;
    case kCmdOverlappedDctFilter:
      SafePauseEncoding();
      Toggle("codecEnableOdctF", 0);
      RefreshMainMenus();
      RefreshMainMenus();
      Restart();
      return true;
    case kCmdAdvancedProfile:
      gRecycleIntraBlock = gRecycleIntraBlock.load() == 0 ? 1 : 0;
      WriteSettingInt("codecRecycleIntraBlock", gRecycleIntraBlock.load());
      RefreshMainMenus();
      Restart();
      return true;
    case kCmdFullDuplexMode:
      WriteSettingInt("FullDuplex", ReadSettingInt("FullDuplex", 0) == 0 ? 1 : 0);
      RefreshMainMenus();
      Restart();
      return true;
    case kCmdMonitorCpuUsage:
      ShellResetCpuLoad();
      Toggle("EncoderMonitorCPU", SettingDefaultInt("EncoderMonitorCPU"));
      RefreshMainMenus();
      return true;
    case kCmdLogFile:
      WriteSettingInt("LOG", ReadSettingInt("LOG", 0) == 0 ? 1 : 0);
      ApplyLogSetting();
      RefreshMainMenus();
      return true;
    case kCmdKeyFrameDistance:
    case kCmdPreferQuality:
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
    case kCmdAudio44100Hz:
    case kCmdAudio48000Hz:
      LogPrintf(id == kCmdAudio44100Hz ? "44.1 kHz Audio is selected" : "48 kHz Audio is selected");
      PauseWriteMenus("AudioSamplingRate", id == kCmdAudio44100Hz ? 44100 : 48000);
      return true;
    case kCmdAudioAac:
    case kCmdAudioAacLowBitrate:
    case kCmdAudioGsm:
    case kCmdAudioGsmLowBitrate:
    case kCmdAudioCelp:
    case kCmdAudioCelpLowBitrate:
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
    case kCmdRestartEncoder:
      Restart();
      return true;
    case kCmdForceIFrame:
      RequestIFrame();
      return true;
    case kCmdEditMetadata:
      ShellShowMetadataDialog();
      SetUpMetadataMenu();
      return true;
    case kCmdTransmitMetadata:
      TransmitMetadata = ReadSettingInt("TransmitMetadata", 1) == 0 ? 1 : 0;
      WriteSettingInt("TransmitMetadata", TransmitMetadata.load());
      SetUpMetadataMenu();
      return true;
    case kCmdSaveCurrentSettings:
      SavePresetFromMenu(-1);
      return true;
    case kCmdLoadFactoryDefaults:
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
