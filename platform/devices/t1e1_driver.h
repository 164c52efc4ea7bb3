// The T1/E1 line card as its driver offers it: devices opened by their path ("\\.\SANGSTRM0" for a
// stream-device line, "\\.\WANPIPE1_IF0" for a WANPIPE interface), a control call with a code and a
// buffer carried in and out, and close. Beside it a device catalogue in place of the system's device
// set-up and registry: the present network adapters (instance id, description, friendly name), the
// text values of an adapter's driver key, and disabling and enabling an adapter. Behind both sit the
// simulated lines of the device registry ("sangstrm0", "wanpipe1", ...).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::t1e1 {

// Control codes.
inline constexpr uint32_t kIoctlStreamConfig = 0x220038;  // stream device: 16-byte port configuration
inline constexpr uint32_t kIoctlStreamCommand = 0x220028; // stream device: management command block
inline constexpr uint32_t kIoctlStreamWrite = 0x22002E;   // stream device: write one packet
inline constexpr uint32_t kIoctlStreamRead = 0x220031;    // stream device: read one packet
inline constexpr uint32_t kIoctlWanpipeWrite = 0x220006;  // WANPIPE interface: write one packet
inline constexpr uint32_t kIoctlWanpipeCommand = 0x22000C;// WANPIPE interface: management block

// Block sizes of the requests.
inline constexpr uint32_t kStreamConfigSize = 16;
inline constexpr uint32_t kStreamCommandHeader = 16;
inline constexpr uint32_t kStreamTxSize = 15358;
inline constexpr uint32_t kStreamRxSize = 15370;
inline constexpr uint32_t kWanpipeTxSize = 8209;
inline constexpr uint32_t kWanpipeCommandSize = 2066;

struct T1E1Device;

// Opens a device for reading and writing; null when there is none by that path, it was removed, or
// (a WANPIPE interface) its adapter is disabled.
T1E1Device* OpenDevice(const char* path);
// The control call: `in` is read before `out` is written, so both may be the same buffer. false when
// the request itself failed; *returned is the number of bytes written to out.
bool DeviceControl(T1E1Device* h, uint32_t code, const void* in, uint32_t inBytes, void* out,
                   uint32_t outBytes, uint32_t* returned);
// Closes the handle (null is ignored).
void CloseDevice(T1E1Device* h);

// ---- the device catalogue -------------------------------------------------------------------------
struct AdapterEntry {
  std::string instanceId;
  std::string description;
  std::string friendlyName;
};
// The present devices of the network-adapter class, in a stable order.
std::vector<AdapterEntry> EnumerateNetworkAdapters();
// A text value of the adapter's driver key; false when the adapter or the value does not exist.
bool ReadDriverValue(const std::string& instanceId, const char* name, std::string* value);
// Writes a text value of the driver key; false when the adapter does not exist.
bool WriteDriverValue(const std::string& instanceId, const char* name, const std::string& value);
// Disables or enables the adapter; false when it does not exist or refused.
bool SetAdapterEnabled(const std::string& instanceId, bool enable);

// What a line device offers its driver: the devices of kinds "sangstrm" and "wanpipe" in the device
// registry implement it.
class LineDevice {
 public:
  virtual ~LineDevice() = default;
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual bool Control(uint32_t code, const void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                       uint32_t* returned) = 0;
};

// What a WANPIPE interface offers the network-adapter catalogue: its entry and its driver values.
class AdapterDevice {
 public:
  virtual ~AdapterDevice() = default;
  virtual std::string InstanceId() const = 0;
  virtual std::string Description() const = 0;
  virtual std::string FriendlyName() const = 0;
  virtual bool ReadValue(const std::string& name, std::string* value) const = 0;
  virtual void WriteValue(const std::string& name, const std::string& value) = 0;
  virtual bool SetEnabled(bool enable) = 0;
};

}  // namespace platform::t1e1
