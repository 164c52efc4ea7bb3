// Start-up attaches the simulated devices named by the setting "SimulatedDevices" (a list such as
// "asi0,sangstrm1"; empty by default, so no card is present) to the platform's device registry.
#pragma once

// Attaches every device of the setting's list; logs each name that cannot be attached. Returns the
// number attached.
int AttachSimulatedDevicesFromSettings();
