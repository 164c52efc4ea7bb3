/*
 * Flattens the interface records into one row per IPv4 address: an interface with two addresses
 * gives two rows, one without any gives none. A list set through SetNetAdaptersForTest replaces
 * the system's answer, even when it is empty, until a null pointer removes it.
 */
#include "platform/net_adapters.h"

#include <mutex>
#include <optional>

#include "platform/net_adapter_records.h"
#include "platform/test_access.h"

namespace platform {
namespace {

std::mutex gOverrideLock;
std::optional<std::vector<NetAdapterInfo>> gOverride;

}  // namespace

std::vector<NetAdapterInfo> NetAdapters() {
  {
    std::lock_guard<std::mutex> lk(gOverrideLock);
    if (gOverride) return *gOverride;
  }
  std::vector<NetAdapterInfo> out;
  std::vector<NetAdapterRecord> records;
  if (!ReadNetAdapterRecords(&records)) return out;
  for (const NetAdapterRecord& r : records) {
    for (const NetAddressEntry& e : r.addresses) {
      NetAdapterInfo info;
      info.description = r.name;
      info.address = e.address;
      info.mask = e.mask;
      // Only the first default gateway is kept, repeated in each row of the interface.
      info.gateway = r.gateways.empty() ? "0.0.0.0" : r.gateways.front();
      out.push_back(info);
    }
  }
  return out;
}

void SetNetAdaptersForTest(const std::vector<NetAdapterInfo>* adapters) {
  std::lock_guard<std::mutex> lk(gOverrideLock);
  if (adapters != nullptr) {
    gOverride = *adapters;
  } else {
    gOverride.reset();
  }
}

}  // namespace platform
