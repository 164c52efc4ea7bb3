// The File, Network, Video, Audio, Presets and Metadata popups of the main window, rebuilt from the
// settings store. The program's wiring makes them the pipeline's SetUpNetworkMenu, SetUpPresetsMenu and
// RefreshMainMenus links and the shell's SetUpMetadataMenu entry.
#pragma once

#include <string>

#include "platform/ui_types.h"

inline constexpr int kPresetsMenuPosition = 7;
inline constexpr int kMetadataMenuPosition = 8;

// "Save Current Settings" (6202), "Load Factory Default Settings" (6201), a separator, then one item
// (6100 + slot) for each present slot.
void BuildPresetsMenu();
// Reloads TransmitMetadata and TransmitMetadataGPS; "Edit metadata" (6204), a separator and "Transmit
// Meta-Data" (6205), checked while metadata is sent.
void BuildMetadataMenu();
// The Network popup (the transport's items, addresses, bitrate, buffer, stuffing, negotiation, TVKR,
// IP configuration, FEC and shuffle popups); clears SetUpNetworkMenuCommand and rebuilds the Metadata
// popup first.
void BuildNetworkMenu();
// The File, Video and Audio popups and the state of the Service popup and the A/V controls' start
// button; reloads the in-memory copies of the picture, filter and audio settings that the running
// encoder reads, writes the A/V controls' picture and audio fields, and ends with UpdateVideoRes.
void BuildMainMenus();
// The popup at a position of the main window's menu bar as it is; null without a main window.
HMENU MainPopup(int position);
// The popup at a position of the main window's menu bar, emptied; null without a main window.
HMENU ClearedMainPopup(int position);
// The text of a present slot's item: "Load preset #%d: %s [ %s%s%s]".
std::string PresetMenuText(int slot, int groups, const char* name);
