// The program's entry: the start-up sequence and the message loop.
#pragma once

#include <cstdint>

#include "platform/ui_types.h"

// Starts every subsystem in its fixed order on the calling (UI) thread. 1 when the message loop may
// run, 0 when start-up failed.
int AppInit(int instance, int previousInstance, int showCommand);
// AppInit, then the message loop until WM_QUIT; returns WM_QUIT's code (0 when start-up failed).
int WinMain(int instance, int previousInstance, const char* commandLine, int showCommand);

// The setting "BufferSuze" (text, default "3") as a number; a text that is not one gives 0.
float ReadBufferSizeSetting();

// The exit code of start-up when the network cannot start.
inline constexpr int kNetworkStartFailedExitCode = 19;
