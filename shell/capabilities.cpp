#include "shell/capabilities.h"

#include <cstdlib>
#include <cstring>

#include "core/capture_state.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "core/slice_count.h"
#include "platform/profile.h"
#include "shell/lcd_menu_links.h"
#include "shell/shell_entries.h"
#include "shell/shell_globals.h"
#include "transport/asi_output.h"
#include "transport/ip_transport.h"
#include "transport/t1e1_lines.h"

namespace {

// A registry value as text; false when it is absent.
bool ReadRegistryText(const char* name, int* value) {
  char text[16];
  constexpr const char* kAbsent = "\x01";
  platform::ProfileGetString(kProductRegistrySection, name, kAbsent, text, sizeof text);
  if (strcmp(text, kAbsent) == 0) return false;
  *value = atoi(text);
  return true;
}

// The first entry with that label in the list's newest version, or null.
LCD_MENU_ITEM* FindByLabel(LCD_MENU_ITEM* list, const char* label) {
  if (list == nullptr) return nullptr;
  for (LCD_MENU_ITEM* it = LcdCurrentList(list); it->label != nullptr; ++it) {
    if (strcmp(it->label, label) == 0) return it;
  }
  return nullptr;
}

void Remove(LCD_MENU_ITEM* list, int action) {
  if (list != nullptr) Encoder_LCD_RemoveMenuItem(list, action);
}

void SetSubmenu(LCD_MENU_ITEM* list, const char* label, LCD_MENU_ITEM* submenu) {
  if (list != nullptr && submenu != nullptr) Encoder_LCD_ChangeMenuItem(list, label, submenu, -1);
}

// The front panel's lists for the hardware found. Lists the panel did not give are skipped. The
// panel's keypad thread and the web command thread may be walking them (this runs again at every
// restart): each change makes a new version of a list and swaps it in whole, and a run that finds the
// lists as they should be changes nothing.
void SetUpPanelLists() {
  const LcdMenuLists& l = gLcdMenuLists;
  LcdListReadGuard reading;  // the lists read here stay while the set-up runs
  if (isHalfDuplex.load() != 0) {
    if (l.root != nullptr && l.duplexRoot != nullptr) l.root->store(l.duplexRoot);
    LogPrintf(ReadSettingInt("FullDuplex", 0) != 0 ? "FULL DUPLEX MODEL ENABLED" : "HALF DUPLEX MODEL ENABLED");
  }
  const int aja = gAjaCapture.load();
  if (aja != 0) {
    Remove(l.sdInputList, 1011);
    Remove(l.inputList, 0);
    Remove(l.inputList, 17);
    SetSubmenu(l.inputList, "AUDIO-IN", l.ajaAudioList);
  }
  // HD set-up: the system is always HD-capable.
  LogPrintf("HDTV ENCODER");
  if (l.videoMenu != nullptr && l.hdVideoList != nullptr) l.videoMenu->store(l.hdVideoList);
  if (l.inputList != nullptr && l.hdInputList != nullptr) Encoder_LCD_ChangeMenuItem(l.inputList, "VIDEO-IN", l.hdInputList, 43);
  Remove(l.hdInputList, 1011);
  SetSubmenu(l.inputList, "AUDIO-IN", l.ajaAudioList);
  if (aja != 4) {
    Remove(l.hdInputList, 1012);
    Remove(l.hdInputList, 1013);
    Remove(l.ajaAudioList, 1016);
  }
  Remove(l.hdInputList, 1014);
  Remove(l.inputList, 0);
  Remove(l.inputList, 17);
  if (l.videoMenu != nullptr) SetSubmenu(l.encoderList, "VIDEO", l.videoMenu->load());
  if (isDV.load() == 0) {
    if (LCD_MENU_ITEM* videoIn = FindByLabel(l.inputList, "VIDEO-IN")) Remove(LcdSubmenu(*videoIn), 1014);
    if (LCD_MENU_ITEM* audioIn = FindByLabel(l.inputList, "AUDIO-IN")) Remove(LcdSubmenu(*audioIn), 1020);
  }
  int transports = 3;
  if (T1E1_IsPresent() == 0) {
    Remove(l.networkList, 1029);
    Remove(l.networkList, 1030);
    Remove(l.networkList, 13);
    --transports;
  }
  if (ASI_IsPresent() == 0) {
    Remove(l.networkList, 1103);
    --transports;
  }
  if (transports == 1) Remove(l.networkList, 1028);
  if (!(T1E1_IsPresent() != 0 && T1E1_IsSecondLinePresent() != 0) && GetLocalIPCount() <= 1) {
    Remove(l.networkList, 1031);
    Remove(l.networkList, 1032);
    Remove(l.networkList, 1102);
  }
  // The STANDARD list is the HD frame-rate list ("59.94", "23.98", "50", "24") as the panel gives it.
}

}  // namespace

void ReadProductRegistryFlags() {
  int value = 0;
  if (ReadRegistryText("isDV", &value)) isDV = value;
  if (ReadRegistryText("isHalfDuplex", &value)) isHalfDuplex = value;
}

void shell::SetUpEncoderModel() {
  int downconvert = ReadSettingInt("downconvert", 0);
  const int sdOnly = ReadSettingInt("SDOnly", 0);
  if (sdOnly != 0) downconvert = 1;
  if (ReadSettingInt("SDSignal", 0) != 0 || ShellStandardDefinitionInput() != 0) downconvert = 1;
  gDownconvert = downconvert;
  LogPrintf("DONCONVERT: %s SDONLY %s", downconvert != 0 ? "ON" : "OFF", sdOnly != 0 ? "ON" : "OFF");
  isHDTV = downconvert != 0 ? 0 : 1;
  SetEnable2Slice(isHDTV.load() != 0 && downconvert == 0 ? 4 : 0);
  gMultiChannelAudio = 1;
  gColorSpace422Allowed = 1;
  LogPrintf("Encoder model QXR5-%d", EncoderModel.load());
  if (gAjaCapture.load() != 0) LogPrintf("AJA CAPTURE");
  if (ReadSettingInt("DisableHalfDuplex", 0) != 0) isHalfDuplex = 0;
  SetUpPanelLists();
  if (gClearGpsOnStart.exchange(0) != 0) {
    WriteSettingString("Meta_GPS_X", "");
    WriteSettingString("Meta_GPS_Y", "");
  }
  LogPrintf("EncoderModel =%d...isHDTVCapable=%d isHDTV=%d Enable2Slice=%d\n", EncoderModel.load(),
            isHDTVCapable.load(), isHDTV.load(), Enable2Slice.load());
}
