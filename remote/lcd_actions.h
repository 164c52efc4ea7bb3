// The front panel's actions and value texts: the value-text provider, the preset command, the
// commands to the main window and the A/V controls dialog, and the panel's start.
//
// The windows are set by the application control object at start-up, and the entries that the actions
// reach are installed by the program's wiring (and by tests); until then the commands go nowhere and
// the entries do nothing.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ui_types.h"
#include "remote/lcd_perform.h"
#include "shell/filter_switches.h"

// The window that receives the menu commands (the main window) and the A/V controls dialog while open.
extern std::atomic<HWND> gLcdCommandWindow;
extern std::atomic<HWND> gLcdAVControlsWindow;

// Entries of the shell and the preset store that the actions call. Null entries do nothing.
struct LcdShellEntries {
  std::atomic<void (*)(int slot)> loadPresetAndRestart{nullptr};  // -1: the factory set
  std::atomic<void (*)(int slot)> savePresetFromMenu{nullptr};
  std::atomic<void (*)()> setUpPresetsMenu{nullptr};
  std::atomic<void (*)()> refreshMainMenus{nullptr};
  std::atomic<void (*)(int on, HWND dialog)> updateBypassColorControls{nullptr};
  // Adapter configuration (persist 1): static address (gateway null for none), or DHCP.
  std::atomic<void (*)(int persist, const char* name, const char* address, const char* mask,
                       const char* gateway)> setAdapterStaticIp{nullptr};
  std::atomic<void (*)(int persist, const char* name)> setAdapterDhcp{nullptr};
  // Starts a program without waiting (argument array, no shell); false when it cannot start.
  std::atomic<bool (*)(const char* path)> runProgram{nullptr};
  // Figures of the layers above the pipeline that the INFO entries show; null reads as 0.
  std::atomic<int (*)()> videoCaptureDrops{nullptr};   // CaptureDroppedFrames of the capture layer
  std::atomic<int (*)()> bypassColor{nullptr};         // GetBypassColor of the A/V controls
};
extern LcdShellEntries gLcdShellEntries;

// The on/off pairs toggle the Video menu's in-memory switches (gEnableSoftFilter, gEnableMinMaxFilter,
// gEnableOdctFilter, gEncoderMonitorCPU), which the shell's menus reload from the settings.

// Preset mode of the preset entries: 0 load, 1 store, 2 delete.
extern std::atomic<int> gLcdPresetMode;

// The value text of an action id: never null, "" for ids without a value. Formatted texts live in one
// shared buffer, valid until the next call (callers hold Encoder_LCD_ActionLock).
const char* Encoder_LCD_GetValueText(int action);
// A build date in the form "Jun  6 2013" as the BD entry shows it ("JUN-6-2013"), in the shared buffer.
const char* Encoder_LCD_FormatBuildDate(const char* date);
int PresetCommandExecute(int mode, int slot);
void SendMainCommand(int command, int parameter);
void SendAVControlsCommand(int command, int parameter);
int CountNetworkAdapters();
// Installs the provider, the performer and the menu hook, registers for panel sharing and starts the
// panel. Returns 1.
int Encoder_LCD_Start();
