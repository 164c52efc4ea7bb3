// What the capture graph asks of the capture front ends beside it (the Osprey card)
// and of the shell's dialogs. The program's wiring installs each at start-up; a null entry answers as
// absent hardware does (no board, no card, the dialog cancelled). The Osprey entries stay a table
// although the card's control is in this folder: the capture tests present a card through them.
#pragma once

#include "platform/ui_types.h"

// The capture graph's dialogs, run by the capture code with the shell's procedures (below); the
// templates are the shell's resources.
inline constexpr int kFrameRateDialog = 602;  // "Choose Frame Rate"
inline constexpr int kTimeLimitDialog = 604;  // "Capture Time Limit"

struct CaptureHooks {
  // The Osprey card: its model (0 none) and its caption capture around a DirectShow capture.
  int (*ospreyGetModel)() = nullptr;
  void (*ospreyOpenCaptions)() = nullptr;
  void (*ospreyCloseCaptions)() = nullptr;
  // The shell's procedures of dialogs kFrameRateDialog and kTimeLimitDialog.
  DLGPROC frameRateDialogProc = nullptr;
  DLGPROC timeLimitDialogProc = nullptr;
  // The last processor-load reading in percent (the shell's reader), for the status line.
  int (*cpuLoad)() = nullptr;
};

// Installs the hooks (a null member: absent).
void SetCaptureHooks(const CaptureHooks& hooks);
const CaptureHooks& GetCaptureHooks();
