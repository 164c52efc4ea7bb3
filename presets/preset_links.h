// Connects the presets and the metadata editor to the layers that call them: the encoder restart's
// UpdatePresetCurrentName link and the web commands' preset hooks. Call once at start-up, before the
// web command server starts.
//
// The shell's menu commands call the store directly: "Save Current Settings" SavePreset(-1, 1) (then
// rebuilds the Presets menu), a preset item or "Load Factory Default Settings" LoadPresetInternal(slot
// or -1) (on 1: pause, restart), "Edit metadata" ShowMetadataDialog() (then rebuilds the Metadata
// menu); the front panel reaches them through the shell's SavePresetFromMenu and LoadPresetAndRestart.
#pragma once

// Installs the links above, the shell's preset and metadata entries (save then rebuild the Presets
// menu; load, and on success pause, refresh the A/V controls, schedule the Network menu and request a
// restart; the metadata dialog), the front panel's preset entries (the same two through the shell),
// and registers the templates of dialogs 107, 113 and 114.
void InstallPresetLinks();
