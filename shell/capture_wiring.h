// Connects the capture graph to the shell: the pipeline's capture calls, the modal dialog runner, the
// capture hooks the shell answers, and the shell's capture entries (graph start with the main window,
// the main window's graph events, timer duties, device changes and capture commands).
#pragma once

#include "platform/ui_types.h"

// Installs the capture layer and makes the capture graph object, before the main window exists.
void InstallShellCaptureLayer();
// Saves the capture profile and frees the capture graph (shut-down); nothing when there is none.
void CloseShellCaptureLayer();
// The menu-opening handler (WM_INITMENU): grays and checks the capture items of the menu from the
// capture graph's state (devices, property pages, file and preview items grayed while capturing;
// the audio, caption, preview and master-stream marks).
void InitCaptureMenu(HMENU menu);
// Makes InitCaptureMenu the shell's menu-opening entry. Call at start-up.
void InstallCaptureMenuHandler();
