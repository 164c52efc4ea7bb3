// What the capture graph asks of the capture front ends beside it (the AJA board, the Osprey card)
// and of the shell's dialogs. Each owner installs its entries at start-up; a null entry answers as
// absent hardware does (no board, no card, the dialog cancelled).
#pragma once

#include "platform/ui_types.h"

struct CaptureHooks {
  // The AJA capture: opened with the input width, height, frame rate, channels, sampling rate and 1;
  // closed by the capture stop. tenBit: the board delivers 10-bit 4:2:2 ("Y211").
  int (*ajaCaptureOpen)(int width, int height, float fps, int channels, int rate, int start) = nullptr;
  void (*ajaCaptureClose)() = nullptr;
  int (*ajaCapture10Bit)() = nullptr;
  // The Osprey card: its model (0 none) and its caption capture around a DirectShow capture.
  int (*ospreyGetModel)() = nullptr;
  void (*ospreyOpenCaptions)() = nullptr;
  void (*ospreyCloseCaptions)() = nullptr;
  // The shell's procedures of dialogs 602 "Choose Frame Rate" and 604 "Capture Time Limit".
  DLGPROC frameRateDialogProc = nullptr;
  DLGPROC timeLimitDialogProc = nullptr;
  // The audio/video control panel's window, target of the DV audio correction (command 4014).
  HWND (*avControlsWindow)() = nullptr;
};

// Installs the hooks (a null member: absent).
void SetCaptureHooks(const CaptureHooks& hooks);
const CaptureHooks& GetCaptureHooks();
