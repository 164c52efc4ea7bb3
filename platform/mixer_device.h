// A sound card's mixer as one device: its destination lines, each with its controls and the source
// lines connected to it. A control has one value per item (a select control one boolean per source)
// and a maximum. platform/mixer.h lists the devices present.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::mixer {

struct ControlInfo {
  std::string shortName;
  int id = 0;         // the device's own number of the control
  int items = 1;      // more than 1 for a select control
  int32_t maximum = 0;
};
struct LineInfo {
  std::string name;
  std::vector<ControlInfo> controls;
};
struct DestinationInfo {
  std::string name;
  std::vector<ControlInfo> controls;
  std::vector<LineInfo> sources;
};

class MixerDevice {
 public:
  virtual ~MixerDevice() = default;
  virtual std::string Name() const = 0;
  virtual std::vector<DestinationInfo> Destinations() const = 0;
  // The control's values, one per item; false for an unknown control.
  virtual bool GetValues(int id, std::vector<int32_t>* values) const = 0;
  virtual bool SetValues(int id, const std::vector<int32_t>& values) = 0;
};

}  // namespace platform::mixer
