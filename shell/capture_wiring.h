// What the shell does with the capture graph: the operations its capture entries (shell/shell_entries.h)
// stand for (graph start with the main window, the device choices, the main window's device changes,
// capture commands and menu opening). The graph's release at shut-down is in shell/shutdown.h. The
// program's wiring installs them.
#pragma once

#include "platform/ui_types.h"

// 1 while the capture graph captures.
int CaptureGraphRunning();
// The graph (made when missing) takes the main window as its owner and loads the capture profile,
// which lists the devices.
void LoadCaptureProfileOnMainWindow();
// Chooses the devices of "VideoDevice2" and "AudioDevice2" as loaded (by default the synthetic test
// pattern and tone).
void ChooseStoredCaptureDevices();
// Menu ids 16..25 choose the listed video device, 26..35 the listed audio device: the listed
// positions video and audio (-1 keeps that device).
void ChooseListedDevices(int video, int audio);
// A device arrived or left: the device menus are built again when next opened.
void CaptureDeviceChange(WPARAM wParam, LPARAM lParam);
// The capture commands of the main window (preview 15, capture audio 12, closed captioning 9, master
// stream 38..40, record file 60 and 62, pre-allocation 6, audio format 13, frame rate 14, time limit
// 41, the service entries 42..57).
void RunCaptureCommand(int id);
// The menu-opening handler (WM_INITMENU): grays and checks the capture items of the menu from the
// capture graph's state (devices, property pages, file and preview items grayed while capturing;
// the audio, caption, preview and master-stream marks).
void InitCaptureMenu(HMENU menu);
