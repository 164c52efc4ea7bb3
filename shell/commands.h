// The two-stage dispatch of the main window's WM_COMMAND: settings first, then capture, recording
// and service commands.
#pragma once

#include <string>

#include "platform/ui_types.h"

// Applies a settings command id (pause, write, menu rebuild, restart request).
void OnSettingsCommand(int id);
// The main window's WM_COMMAND: OnSettingsCommand, then the capture and service commands. Returns 0.
LRESULT OnCommand(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The role file that an outside launcher reads: "2000.txt" in the data folder.
std::string RoleSwitchFile();
// The role word of a role-switch id ("HD_ENCODER " for kCmdSetAsHdEncoder), or null.
const char* RoleSwitchText(int id);
