// What the capture graph asks of the capture front ends beside it (the Osprey card)
// and of the shell's dialogs. Each owner installs its entries at start-up; a null entry answers as
// absent hardware does (no board, no card, the dialog cancelled).
#pragma once

#include "platform/ui_types.h"

struct CaptureHooks {
  // The Osprey card: its model (0 none) and its caption capture around a DirectShow capture.
  int (*ospreyGetModel)() = nullptr;
  void (*ospreyOpenCaptions)() = nullptr;
  void (*ospreyCloseCaptions)() = nullptr;
  // The shell's procedures of dialogs 602 "Choose Frame Rate" and 604 "Capture Time Limit".
  DLGPROC frameRateDialogProc = nullptr;
  DLGPROC timeLimitDialogProc = nullptr;
  // The audio/video control panel's window, target of the DV audio correction (command 4014).
  HWND (*avControlsWindow)() = nullptr;
  // The last processor-load reading in percent (the shell's reader), for the status line.
  int (*cpuLoad)() = nullptr;
};

// Installs the hooks (a null member: absent).
void SetCaptureHooks(const CaptureHooks& hooks);
const CaptureHooks& GetCaptureHooks();
