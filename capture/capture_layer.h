// The capture layer's entries for the shell and the pipeline. At start-up the program's wiring makes
// the pipeline's capture calls (StartCapture, StopCapture, StopPreview, the graph tear-down, the device
// choice of the input routing, the profile save) reach the capture graph and makes the graph object
// (before the main window); once the main window exists (the application control object's start) the
// graph takes it, loads the capture profile and chooses the devices; at shut-down CloseCaptureGraph.
// Until the wiring runs the pipeline captures from its own built-in synthetic source.
#pragma once

#include "platform/ui_types.h"

// The encoder restart's graph tear-down: nothing without a capture graph object.
void TearDownCaptureGraph();
// Gives the graph its owner window, loads the capture profile (which lists the devices) and chooses
// the devices of "VideoDevice2" and "AudioDevice2" (by default the synthetic test pattern and tone).
// 1 when a capture graph was built.
int StartCaptureLayer(HWND mainWindow);
