#include "presets/preset_links.h"

#include "core/restart_state.h"
#include "pipeline/restart.h"
#include "pipeline/restart_links.h"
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
  if (HWND controls = ShellAVControlsWindow()) SendMessage(controls, WM_INITDIALOG, 0, 0);
  ScheduleSetUpNetworkMenu();
  gRestartRequest = 1;
}
