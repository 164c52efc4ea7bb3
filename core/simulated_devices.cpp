/*
 * Reads the stored device list and hands it unparsed to the platform, logging what was refused and
 * what was attached.
 */
#include "core/simulated_devices.h"

#include <string>
#include <vector>

#include "core/log.h"
#include "core/settings_store.h"
#include "platform/devices/device_kinds.h"

int AttachSimulatedDevicesFromSettings() {
  // ReadSettingString is given no size and can fill 512 bytes, so this must not shrink.
  char list[512];
  ReadSettingString("SimulatedDevices", list, "");
  std::vector<std::string> rejected;
  const int attached = platform::devices::AttachDevicesFromList(list, &rejected);
  for (const std::string& name : rejected) LogPrintf("SimulatedDevices: cannot attach device %s\n", name.c_str());
  if (attached > 0) LogPrintf("SimulatedDevices: %d device(s) attached (%s)\n", attached, list);
  return attached;
}
