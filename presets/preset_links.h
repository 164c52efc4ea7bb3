// What the layers below reach of the presets through their links (installed by the program's
// wiring): the Presets menu's save and load, the front panel's preset actions and the web commands'
// preset hooks call the store through these and through the store's own functions.
//
// The shell's menu commands call the store directly: "Save Current Settings" SavePreset(-1, 1) (then
// rebuilds the Presets menu), a preset item or "Load Factory Default Settings" LoadPresetInternal(slot
// or -1) (on 1: pause, restart), "Edit metadata" ShowMetadataDialog() (then rebuilds the Metadata
// menu); the front panel reaches the same two through its own entries.
#pragma once

// The Presets menu's save: the store picks the slot's name (a negative slot asks first), then the
// menu shows the new list.
void SaveMenuPreset(int slot);
// The Presets menu's load: only a loaded slot pauses the encoder, refreshes the A/V controls and the
// Network menu and requests the restart that applies it.
void LoadMenuPresetAndRestart(int slot);
