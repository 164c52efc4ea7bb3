// The program's resources as data: the main menu and its accelerators (1000), the About box (600)
// and the value dialog (4022). Registered with the window layer at start-up.
#pragma once

inline constexpr int kMainMenuResource = 1000;
inline constexpr int kAccelResource = 1000;
inline constexpr int kAboutDialog = 600;

// Registers every resource above (again after a test cleared them: the last registration holds).
void RegisterShellResources();
