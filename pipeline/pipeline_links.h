// The pipeline's calls upwards, to the shell and capture layers above it. Each is installed by its
// owner at start-up; until then a harmless default answers.
#pragma once

#include <atomic>
#include <cstdint>

// Processor load in percent (default 0).
using CpuUsageFn = int (*)();
void SetCpuUsageSource(CpuUsageFn fn);
int GetCpuUsage();

// Name of the capture board's input format (default "Unavailable").
using FormatNameFn = const char* (*)();
void SetFormatChangeSource(FormatNameFn fn);
const char* AJA_CheckFormatChange();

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
