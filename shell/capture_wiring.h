// Connects the capture graph to the shell: the pipeline's capture calls, the modal dialog runner, the
// capture hooks the shell answers, and the shell's capture entries (graph start with the main window,
// the main window's graph events, timer duties, device changes and capture commands).
#pragma once

// Installs the capture layer and makes the capture graph object, before the main window exists.
void InstallShellCaptureLayer();
// Saves the capture profile and frees the capture graph (shut-down); nothing when there is none.
void CloseShellCaptureLayer();
