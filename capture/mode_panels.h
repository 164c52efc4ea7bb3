// The mode-buttons panel (dialog 123: five encoding modes that start a bandwidth negotiation, the
// A/V panel's "Advanced" slide and the hide button) and the negotiation panel (dialog 124, which
// follows the running negotiation every other 500-ms tick and applies its end). Each runs on a thread
// of its own, started by StartAVControls.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/ui_types.h"

extern std::atomic<HWND> gModeButtonsWindow;
extern std::atomic<HWND> gABNWindow;
extern std::atomic<int> gModeButtonsShown;  // the panel is slid out (the main window slides it back)
extern std::atomic<int32_t> gAVControlsShown;

intptr_t ModeButtonsDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
intptr_t ABNDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
int ModeButtonsDialogThread(HWND owner);
int ABNDialogThread(HWND owner);
// Shows the negotiation panel centred on the main window and starts the negotiation of a mode 1..5.
void SelectEncoderMode(int mode);
