// Small helpers shared across the program: the restart test, the program folder, a lower-case copy,
// and the wrappers the menu builders and dialogs use.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui_dialog.h"
#include "platform/ui_menu.h"
#include "platform/ui_window.h"

// The folder of the running program with its trailing '/', stored once by start-up.
extern std::string gProgramFolder;

// Non-zero while an encoder restart is pending, requested or running: the bitwise OR of
// gRestartPending, gRestartRequest and gRestartInProgress.
int32_t IsRestarting();
// The running program's full path cut after its last '/', the '/' kept; empty when unreadable.
std::string GetProgramFolder();
// The text with every character lower-cased by the C library (current locale).
std::string ToLowerCopy(std::string text);

platform::Menu* CreateMenuHandle();
// Removes every item by position 0, as many times as the menu had items; submenus are detached, not
// destroyed. A null or empty menu is left alone.
void ClearMenu(platform::Menu* menu);
// The item's text becomes the value as "%2.1f%%", "%d" or the text itself. Nothing for a dialog
// without that item. The text changes at once, from any thread.
void SetDlgItemPercent(HWND dialog, int itemId, float value);
void SetDlgItemNumber(HWND dialog, int itemId, int32_t value);
void SetDlgItemString(HWND dialog, int itemId, const char* text);
