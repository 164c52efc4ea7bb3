/*
 * Opens installable drivers found in the device registry and routes messages and the close to them
 * with the handle their Open returned. Separately, a process-wide table under its own mutex gives
 * data addresses and caption callbacks 32-bit tokens and maps them back. Its entries are never
 * removed, so a token stays resolvable after the driver is closed.
 */
#include "platform/devices/osprey_driver.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/devices/device_registry.h"

namespace platform::osprey {

// Pairs the device's own handle with a shared reference, which keeps the device valid if it is
// detached while open.
struct Driver {
  std::shared_ptr<DriverDevice> device;
  int handle = 0;
};

namespace {

constexpr long kErrorNotOpen = 1;
constexpr uint32_t kFirstToken = 0x10000;

// Created once and never destroyed: callbacks may look up tokens while the process ends.
struct TokenTable {
  std::mutex lock;
  std::map<const void*, uint32_t> byAddress;
  std::map<uint32_t, void*> byToken;
  std::map<CaptionCallback, uint32_t> byCallback;
  std::map<uint32_t, CaptionCallback> callbacks;
  uint32_t next = kFirstToken;
};
TokenTable& Tokens() {
  static auto* table = new TokenTable;
  return *table;
}

}  // namespace

HDRVR OpenDriver(const char* name, const void* openRecord, uint32_t recordSize) {
  if (name == nullptr) return nullptr;
  auto device = devices::FindDeviceAs<DriverDevice>(name);
  if (!device) return nullptr;
  const int handle = device->Open(openRecord, recordSize);
  // A refused open allocates nothing, so the caller has nothing to close.
  if (handle == 0) return nullptr;
  return new Driver{std::move(device), handle};
}

long SendDriverMessage(HDRVR driver, uint32_t message, void* block, uint32_t size) {
  if (driver == nullptr) return kErrorNotOpen;
  return driver->device->Message(driver->handle, message, block, size);
}

long CloseDriver(HDRVR driver, long param1, long param2) {
  if (driver == nullptr) return kErrorNotOpen;
  const long result = driver->device->Close(driver->handle, param1, param2);
  // Freed whatever the device returned, so the caller must not use or close the handle again even
  // after an error.
  delete driver;
  return result;
}

uint32_t RegisterDriverAddress(void* address) {
  if (address == nullptr) return 0;
  TokenTable& t = Tokens();
  std::lock_guard<std::mutex> lock(t.lock);
  auto it = t.byAddress.find(address);
  if (it != t.byAddress.end()) return it->second;
  const uint32_t token = t.next++;
  t.byAddress[address] = token;
  t.byToken[token] = address;
  return token;
}

void* DriverAddress(uint32_t token) {
  TokenTable& t = Tokens();
  std::lock_guard<std::mutex> lock(t.lock);
  auto it = t.byToken.find(token);
  return it == t.byToken.end() ? nullptr : it->second;
}

uint32_t RegisterDriverCallback(CaptionCallback callback) {
  if (callback == nullptr) return 0;
  TokenTable& t = Tokens();
  std::lock_guard<std::mutex> lock(t.lock);
  auto it = t.byCallback.find(callback);
  if (it != t.byCallback.end()) return it->second;
  const uint32_t token = t.next++;
  t.byCallback[callback] = token;
  t.callbacks[token] = callback;
  return token;
}

CaptionCallback DriverCallback(uint32_t token) {
  TokenTable& t = Tokens();
  std::lock_guard<std::mutex> lock(t.lock);
  auto it = t.callbacks.find(token);
  return it == t.callbacks.end() ? nullptr : it->second;
}

}  // namespace platform::osprey
