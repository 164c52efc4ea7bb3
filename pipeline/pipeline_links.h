// The pipeline's calls upwards, to the shell and capture layers above it. The program's wiring
// (app/wiring.cpp) installs each at start-up; until then (the pipeline's own tests) a harmless default
// answers.
#pragma once

#include <atomic>
#include <cstdint>

#include "pipeline/figure_links.h"
#include "platform/ui_types.h"

// The processor load and the capture board's input format: pipeline/figure_links.h.

// Starting and stopping capture. The defaults run the built-in synthetic source; no capture callback
// runs after StopCapture returns.
using CaptureControlFn = void (*)();
void SetCaptureControl(CaptureControlFn start, CaptureControlFn stop);
void StartCapture();
void StopCapture();

// Rebuilds the main window's menus after a streaming or recording change (default: nothing); the
// same link the restart uses. gLivePreviewRepaint and gRestartSuspended are the restart's
// (pipeline/restart.h).
using RefreshMenusFn = void (*)();
void SetRefreshMainMenus(RefreshMenusFn fn);

// The shell's modal dialog runner (its ShowModalDialog, with the same parameters): runs the dialog
// template with its procedure on the owner window and returns the dialog's result (default: the
// window layer's DialogBoxParam).
using ModalDialogFn = intptr_t (*)(HWND owner, int templateId, DLGPROC proc, LPARAM param);
void SetModalDialogRunner(ModalDialogFn fn);
intptr_t RunModalDialog(HWND owner, int templateId, DLGPROC proc, LPARAM param);

// Height in pixels of the main window's status bar (default 0).
using StatusBarHeightFn = int (*)();
void SetStatusBarHeightSource(StatusBarHeightFn fn);
int StatusBarGetHeight();

// The links above as installed (null where the default answers), for the program's start-up check.
struct PipelineLinks {
  CpuUsageFn cpuUsage = nullptr;
  FormatNameFn formatChange = nullptr;
  CaptureControlFn captureStart = nullptr;
  CaptureControlFn captureStop = nullptr;
  ModalDialogFn modalDialog = nullptr;
  StatusBarHeightFn statusBarHeight = nullptr;
};
PipelineLinks GetPipelineLinks();

// The main window as the target of the commands that other threads send or post (null until the
// shell has made it).
extern std::atomic<HWND> gCommandWindow;
