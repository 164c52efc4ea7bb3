#include "presets/preset_links.h"

#include "pipeline/restart_links.h"
#include "presets/metadata_dialog.h"
#include "presets/preset_dialog.h"
#include "presets/preset_store.h"
#include "remote/php_hooks.h"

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
  gPhpHooks.loadPreset = [](int slot) { LoadPresetInternal(slot); };
  gPhpHooks.savePreset = [](int slot) { SavePreset(slot < 0 ? 0 : slot, 0); };
  gPhpHooks.getPresetName = [] { return gPresetName.GetThreadCopy(); };
  gPhpHooks.setPresetName = [](const char* name) { gPresetName.Set(name != nullptr ? name : ""); };
  gPhpHooks.getPresetGroups = [] { return static_cast<int>(gPresetGroups.load()); };
  gPhpHooks.setPresetGroups = [](int groups) { gPresetGroups = groups; };
}
