// The Save Preset dialog (107): the name of the preset and the groups it holds.
#pragma once

#include "platform/ui_types.h"

inline constexpr int kSavePresetDialog = 107;
inline constexpr int kSavePresetName = 1037;        // edit box
inline constexpr int kSavePresetEncoding = 1038;    // "Encoding, Bitrate, Latency" (bit 1)
inline constexpr int kSavePresetNetworking = 1039;  // "Networking, FEC" (bit 2)
inline constexpr int kSavePresetInputs = 1041;      // "Video/Audio inputs" (bit 4)
inline constexpr int kSavePresetNameMax = 31;       // characters the dialog takes from the name

// Registers the template of dialog 107 (once; later calls do nothing).
void RegisterSavePresetDialog();
// Shows gPresetName and gPresetGroups; "OK" stores the name (at most 31 characters) and the ticked
// groups back and ends with 1, "Cancel" ends with 0 and changes neither.
intptr_t SavePresetDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// Runs dialog 107 modally over the main window: 1 after OK, else 0.
int RunSavePresetDialog();
