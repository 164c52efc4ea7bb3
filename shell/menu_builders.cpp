/*
 * Rebuilds popups in place: a builder empties the popup found at its fixed place in the menu bar
 * and appends the items again from the stored settings, so it can run any number of times. The
 * popup's handle stays the same, and a missing window or bar ends the menu work quietly. The fixed
 * positions tie this code to the order of the bar's titles.
 */
#include "shell/menu_builders.h"

#include <cstdio>

#include "core/command_ids.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "platform/ui_dialog.h"
#include "platform/ui_menu.h"
#include "platform/ui_window.h"
#include "shell/menu_items.h"
#include "shell/shell_entries.h"
#include "shell/shell_globals.h"

void menus::Field(int id, const char* text) {
  if (HWND controls = ShellAVControlsWindow()) SetDlgItemText(controls, id, text);
}

HMENU MainPopup(int position) {
  HWND main = gMainWindow.load();
  HMENU bar = main != nullptr ? GetMenu(main) : nullptr;
  return bar != nullptr ? GetSubMenu(bar, position) : nullptr;
}

HMENU ClearedMainPopup(int position) {
  HMENU popup = MainPopup(position);
  if (popup == nullptr) return nullptr;
  while (GetMenuItemCount(popup) > 0) DeleteMenu(popup, 0, MF_BYPOSITION);
  return popup;
}

namespace {

// Slots 0 to 39 give the command ids 6100 to 6139, which stay below 6201 and 6202 of the fixed
// items.
constexpr int kPresetSlots = 40;

std::string SlotKey(int slot, const char* what) { return "_Preset_" + std::to_string(slot) + "_" + what; }

}  // namespace

// Slot 2 with groups 5 (bits 1 and 4) and the name News reads "Load preset #3: News [ ENC INP ]".
std::string PresetMenuText(int slot, int groups, const char* name) {
  char text[1200];
  snprintf(text, sizeof text, "Load preset #%d: %s [ %s%s%s]", slot + 1, name, (groups & 1) != 0 ? "ENC " : "",
           (groups & 2) != 0 ? "NET " : "", (groups & 4) != 0 ? "INP " : "");
  return text;
}

void BuildPresetsMenu() {
  HMENU popup = ClearedMainPopup(kPresetsMenuPosition);
  if (popup == nullptr) return;
  AppendMenu(popup, MF_STRING, kCmdSaveCurrentSettings, "Save Current Settings");
  AppendMenu(popup, MF_STRING, kCmdLoadFactoryDefaults, "Load Factory Default Settings");
  AppendMenu(popup, MF_SEPARATOR, 0, nullptr);
  for (int slot = 0; slot < kPresetSlots; ++slot) {
    // The stored value is both the presence flag and the group mask; an absent key reads as 0 and
    // the slot is skipped.
    const int groups = ReadSettingInt(SlotKey(slot, "Present").c_str(), 0);
    if (groups == 0) continue;
    char name[1024];
    ReadSettingString(SlotKey(slot, "Name").c_str(), name, "UNKNOWN");
    AppendMenu(popup, MF_STRING, static_cast<uintptr_t>(kCmdPresetFirst + slot),
               PresetMenuText(slot, groups, name).c_str());
  }
}

void BuildMetadataMenu() {
  // Loaded before the popup is looked up, so the shared values are right even without a window.
  TransmitMetadata = ReadSettingInt("TransmitMetadata", 1);
  TransmitMetadataGPS = ReadSettingInt("TransmitMetadataGPS", 0);
  HMENU popup = ClearedMainPopup(kMetadataMenuPosition);
  if (popup == nullptr) return;
  AppendMenu(popup, MF_STRING, kCmdEditMetadata, "Edit metadata");
  AppendMenu(popup, MF_SEPARATOR, 0, nullptr);
  AppendMenu(popup, MF_STRING | (TransmitMetadata.load() != 0 ? MF_CHECKED : MF_UNCHECKED), kCmdTransmitMetadata,
             "Transmit Meta-Data");
}

