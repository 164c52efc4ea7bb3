// The capture layer's entries for the shell. At start-up the shell calls InstallCaptureLayer and
// CreateCaptureGraph (before the main window), then, once the main window exists (the application
// control object's start), StartCaptureLayer with it; at shut-down CloseCaptureGraph.
#pragma once

#include "platform/ui_types.h"

// Makes the pipeline's capture calls (StartCapture, StopCapture, StopPreview, the graph tear-down,
// the device choice of the input routing, the profile save) reach the capture graph. Until this runs
// the pipeline captures from its own built-in synthetic source.
void InstallCaptureLayer();
// Gives the graph its owner window, loads the capture profile (which lists the devices) and chooses
// the devices of "VideoDevice2" and "AudioDevice2" (by default the synthetic test pattern and tone).
// 1 when a capture graph was built.
int StartCaptureLayer(HWND mainWindow);
