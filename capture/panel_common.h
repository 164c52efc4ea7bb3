// What the three panels (the A/V panel, the mode buttons and the negotiation panel) share, and what
// the capture layer reads of them: the A/V panel's window, the panels' timer ticks, the close that
// ends the program and the run of a panel's modal dialog.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ui_types.h"

// The A/V panel's window while it exists, else null.
extern std::atomic<HWND> gAVControlsWindow;
// Timer ticks the panels have handled (those who wait for a tick watch it move).
extern std::atomic<uint64_t> gPanelTicks;

// Closing any of the panels (or its CLOSE button) ends the program; a panel's procedure hands the
// messages it does not handle to PanelDefaultMessage (1: handled); each panel's thread runs its modal
// dialog with RunPanelDialog (0 when it ends).
void CloseSystem();
intptr_t PanelDefaultMessage(UINT msg);
int RunPanelDialog(int dialogId, HWND owner, DLGPROC proc);
