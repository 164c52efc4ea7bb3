// The 40 preset slots in the settings store: saving the live settings into a slot chosen by name,
// loading a slot or the factory set "PresetDF" into the live settings, and recording after each
// encoder restart whether the live settings still equal the chosen preset.
//
// A slot n keeps "_Preset_n_Present" (its group bits, 0 = free), "_Preset_n_Name" and one value key
// per key of a stored group, the slot prefix and the key joined by "_" ("_Preset_3__TargetBitrate").
// Everything runs on the caller's thread; a save or a load is one write of the settings file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "presets/preset_choice.h"

inline constexpr int kPresetSlots = 40;
inline constexpr const char* kFactoryPresetPrefix = "PresetDF";

extern std::atomic<int32_t> gPresetCurrentNum;  // the slot last loaded; -1 at start

// The slot prefix "_Preset_%d_".
std::string PresetSlotPrefix(int slot);
// The slot's group bits (0: free) and its name ("My preset" when absent).
int32_t PresetSlotGroups(int slot);
std::string PresetSlotName(int slot);

// Copy operations of one key. The value key is the prefix and the key joined by "_". With the prefix
// "PresetDF" the saves write nothing and return the default, and the loads write the default.
int32_t SavePresetInt(const char* prefix, const char* key, int32_t defaultValue);
std::string SavePresetString(const char* prefix, const char* key, const char* defaultText);
int32_t LoadPresetInt(const char* prefix, const char* key, int32_t defaultValue);
std::string LoadPresetString(const char* prefix, const char* key, const char* defaultText);
// 1 when the live key's text and the value key's text (both read with an empty default) differ.
int PresetValueDiffers(const char* prefix, const char* key);

// Saves the live settings into the slot chosen by name. slot >= 0 starts from that slot, else from
// gPresetCurrentNum, and a negative slot asks through the Save Preset dialog first. fromSlot 1 takes the
// initial name and groups from the start slot, 0 from gPresetName and gPresetGroups. The slot's marks
// and values are written in one replacement of the settings file: all of them or none. Returns 0 when
// the dialog was cancelled or the file could not be written (nothing written; the reason, logged, in
// *why), else 1.
int SavePreset(int slot, int fromSlot, std::string* why = nullptr);
// Saves the live settings into slot 0..39 itself, under gPresetName with the groups gPresetGroups (the
// command port's save into a numbered slot). Returns 0 (nothing written; the reason in *why) for a
// number outside 0..39, when no group is chosen (gPresetGroups 0) and when the file could not be
// written, else 1.
int SavePresetIntoSlot(int slot, std::string* why = nullptr);
// Loads slot 0..39 (other values are clamped; it becomes gPresetCurrentNum) or the factory set (-1)
// into the live settings, all values in one write. Returns 0 (no setting changed; the reason in *why)
// for a free slot, for a slot that lacks a value of one of its groups (logged with the missing keys)
// and when the settings file could not be written; else 1.
int LoadPresetInternal(int slot, std::string* why = nullptr);
// Writes "PresetCurrentName": the name of slot "PresetCurrentNum" when the live settings equal it,
// else "custom"; nothing when "PresetCurrentNum" is -2. This is the body of the encoder restart's
// UpdatePresetCurrentName (pipeline/pipeline_links.h), which the program's wiring points at it.
void UpdatePresetCurrentNameInStore();

// The dialog that SavePreset runs for a negative slot: returns 1 (OK) or 0 (Cancel). Installable so
// that a caller without windows can answer; the default runs the Save Preset dialog over the main
// window.
using PresetAskFn = int (*)();
void SetPresetAsk(PresetAskFn fn);  // null restores the dialog
