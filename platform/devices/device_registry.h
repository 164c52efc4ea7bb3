// The device registry: the cards and lines of the machine that the platform's device layers open by
// name. No device is present until one is attached: at start-up from a list of names (the setting
// "SimulatedDevices", e.g. "asi0,sangstrm1"), or directly by a test that configures the device first.
// A name is a kind prefix and a decimal index ("asi0" is DVB-ASI card 0), or an installable driver's
// file name ("o100vc.dll", "o540vc.dll": the Osprey card drivers). Each kind of device has its
// own layer in platform/devices; this file only keeps who is present (device_kinds.h makes a device
// from its name).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::devices {

// A device that can sit in the registry. Layers open it through a shared reference, so a device that
// is removed while open stays valid for its holders; it is told of the removal and fails from then on.
class SimulatedDevice {
 public:
  explicit SimulatedDevice(std::string name) : name_(std::move(name)) {}
  virtual ~SimulatedDevice() = default;
  SimulatedDevice(const SimulatedDevice&) = delete;
  SimulatedDevice& operator=(const SimulatedDevice&) = delete;

  const std::string& Name() const { return name_; }
  // The kind prefix of the device's names ("asi").
  virtual const char* Kind() const = 0;
  // Called once as the device leaves the registry.
  virtual void OnRemoved() {}

 private:
  std::string name_;
};

// True for the file names of the installable drivers that are present by name ("o100vc.dll").
bool IsDriverFileName(std::string_view name);

// Splits "asi12" into its kind prefix "asi" and index 12; false when the name has no letters, no
// digits, or other characters.
bool SplitDeviceName(std::string_view name, std::string* kind, int* index);

// Adds a device; false when its name is taken or not a device name.
bool AttachDevice(std::shared_ptr<SimulatedDevice> device);
// Removes a device; false when none has the name.
bool DetachDevice(std::string_view name);
// Removes every device.
void DetachAllDevices();

// The device of that name, or null.
std::shared_ptr<SimulatedDevice> FindDevice(std::string_view name);
// The device of that name when it is of type T, or null.
template <class T>
std::shared_ptr<T> FindDeviceAs(std::string_view name) {
  return std::dynamic_pointer_cast<T>(FindDevice(name));
}
// The device of a kind and index ("asi", 0), or null.
std::shared_ptr<SimulatedDevice> FindDevice(std::string_view kind, int index);
// Names of the present devices, sorted; only those of one kind when kind is not empty.
std::vector<std::string> DeviceNames(std::string_view kind = {});

}  // namespace platform::devices
