#include "presets/preset_links.h"

#include <cstdlib>

#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "pipeline/pipeline_links.h"
#include "pipeline/restart.h"
#include "pipeline/streaming_control.h"
#include "platform/ui_window.h"
#include "presets/preset_store.h"
#include "shell/shell_entries.h"

void SaveMenuPreset(int slot) {
  SavePreset(slot, 1);
  SetUpPresetsMenu();
}

void LoadMenuPresetAndRestart(int slot) {
  if (LoadPresetInternal(slot) != 1) return;
  SafePauseEncoding();
  // The windows show the loaded settings at once, also while the stream is stopped and the restart
  // waits for its start: the bitrate and the latency are taken in as their setters take them, and the
  // menus, with the A/V panel's Info, are built again.
  SetTargetBitrate(ReadSettingInt("TargetBitrate", 1500));
  char latency[64];
  SetBufferSize(static_cast<float>(std::atof(ReadSettingString("BufferSuze", latency, "3"))));
  RefreshMainMenus();
  if (HWND controls = ShellAVControlsWindow()) SendMessage(controls, WM_INITDIALOG, 0, 0);
  ScheduleSetUpNetworkMenu();
  gRestartRequest = 1;
}
