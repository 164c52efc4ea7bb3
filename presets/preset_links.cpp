#include "presets/preset_links.h"

#include "core/restart_state.h"
#include "pipeline/restart.h"
#include "pipeline/restart_links.h"
#include "pipeline/streaming_control.h"
#include "platform/ui_window.h"
#include "presets/metadata_dialog.h"
#include "presets/preset_dialog.h"
#include "presets/preset_store.h"
#include "remote/lcd_actions.h"
#include "remote/php_hooks.h"
#include "shell/shell_entries.h"

namespace {

// The Presets menu's save: the store picks the slot's name (a negative slot asks first), then the
// menu shows the new list.
void SaveFromMenu(int slot) {
  SavePreset(slot, 1);
  SetUpPresetsMenu();
}

// The Presets menu's load: only a loaded slot pauses the encoder, refreshes the A/V controls and the
// Network menu and requests the restart that applies it.
void LoadAndRestart(int slot) {
  if (LoadPresetInternal(slot) != 1) return;
  SafePauseEncoding();
  if (HWND controls = ShellAVControlsWindow()) SendMessage(controls, WM_INITDIALOG, 0, 0);
  ScheduleSetUpNetworkMenu();
  gRestartRequest = 1;
}

void EditMetadata() { ShowMetadataDialog(); }

}  // namespace

void InstallPresetLinks() {
  RegisterSavePresetDialog();
  RegisterMetadataDialogs();

  RestartLinks links = GetRestartLinks();
  links.updatePresetCurrentName = &UpdatePresetCurrentNameInStore;
  SetRestartLinks(links);

  // The web commands "preset_load" and "preset_save" load without a restart and save under the name
  // and groups the commands "PresetShortName" and "PresetPresent" set. A web save never asks through
  // the dialog: a negative number would open it on the encoder's screen from the web thread and hold
  // that thread until someone answers. With the name and groups taken from the commands, the start
  // slot changes nothing else, so a negative number saves as 0 does.
  gPhpHooks.loadPreset = [](int slot, std::string* why) { return LoadPresetInternal(slot, why); };
  gPhpHooks.savePreset = [](int slot, std::string* why) { return SavePreset(slot < 0 ? 0 : slot, 0, why); };
  // The shell's Presets and Metadata commands and the front panel's preset actions.
  gShellEntries.savePresetFromMenu = &SaveFromMenu;
  gShellEntries.loadPresetAndRestart = &LoadAndRestart;
  gShellEntries.showMetadataDialog = &EditMetadata;
  gLcdShellEntries.savePresetFromMenu = &SavePresetFromMenu;
  gLcdShellEntries.loadPresetAndRestart = &LoadPresetAndRestart;
  gLcdShellEntries.setUpPresetsMenu = &SetUpPresetsMenu;
  gLcdShellEntries.refreshMainMenus = &RefreshMainMenus;

  gPhpHooks.getPresetName = [] { return gPresetName.GetThreadCopy(); };
  gPhpHooks.setPresetName = [](const char* name) { gPresetName.Set(name != nullptr ? name : ""); };
  gPhpHooks.getPresetGroups = [] { return static_cast<int>(gPresetGroups.load()); };
  gPhpHooks.setPresetGroups = [](int groups) { gPresetGroups = groups; };
}
