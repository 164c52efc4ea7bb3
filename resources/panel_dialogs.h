// The control panels beside the main window: the A/V control panel (101), the mode buttons (123) and
// the bandwidth-negotiation panel (124). Registered with the window layer at start-up.
#pragma once

void RegisterPanelDialogs();
