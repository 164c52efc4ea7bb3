// Taking the encoder down when the main window closes, and shutting down or restarting the machine.
#pragma once

// Stops capture, preview, encoding threads, codec and transport, and the clock, in that order. Acts
// once per run; later calls return at once.
void CloseEncoder();
// Saves the capture profile and frees the capture graph (shut-down); nothing when there is none.
void CloseShellCaptureLayer();

inline constexpr int kExitShutdown = 1;
inline constexpr int kExitRestart = 2;
inline constexpr int kExitLogOff = 3;
// Shuts down (1) or restarts (2) the machine when the setting "AllowSystemPowerControl" is 1; refuses
// (0, logged) otherwise and for log-off (3). 1 when accepted or for any other kind.
int ExitWindowsWithPrivilege(int kind);
