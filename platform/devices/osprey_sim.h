// A simulated Osprey card driver ("o100vc.dll" or "o540vc.dll" in the device registry). It records
// every open, message and close byte for byte, keeps the driver's flag word (message 3905: operation
// 0 reads it into word 1, operation 1 writes word 1), and once a caption callback is registered
// (message 3853 with words 0x40210, the callback's token, 0, the buffer's token) calls it from a
// thread of its own with a 32-byte field record whose word at offset 16 holds the queued byte pair.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/device_registry.h"
#include "platform/devices/osprey_driver.h"

namespace platform::devices {

class SimOspreyDriver : public SimulatedDevice, public osprey::DriverDevice {
 public:
  static constexpr uint32_t kFlagMessage = 3905;
  static constexpr uint32_t kCaptionMessage = 3853;
  static constexpr uint32_t kCaptionRegistration = 0x40210;

  explicit SimOspreyDriver(std::string name);
  ~SimOspreyDriver() override;
  const char* Kind() const override { return "osprey"; }
  void OnRemoved() override;

  // One call that reached the driver, in order.
  enum class CallKind { kOpen, kMessage, kClose };
  struct Call {
    CallKind kind = CallKind::kOpen;
    int handle = 0;                 // the open it belongs to (1, 2, ... in order of the opens)
    uint32_t message = 0;        // kMessage
    uint32_t size = 0;           // kMessage / kOpen: the size given
    std::vector<uint8_t> bytes;  // kOpen: the open record; kMessage: the block as sent
    long param1 = 0, param2 = 0; // kClose
  };
  std::vector<Call> Calls() const;
  void ClearCalls();
  // The block's 32-bit words of a recorded call.
  static std::vector<uint32_t> Words(const Call& call);

  uint32_t FlagWord() const;
  void SetFlagWord(uint32_t flags);
  // The next `count` flag reads fail (-1: every one).
  void FailFlagReads(int count);
  // The next `count` opens fail.
  void FailOpens(int count);
  int OpenHandles() const;

  // Queues caption pairs for the callback thread; it delivers them once a callback is registered on
  // an open handle. WaitDelivered waits until every queued pair was handed to the callback.
  void QueueCaptions(const std::vector<std::pair<uint8_t, uint8_t>>& pairs);
  bool WaitDelivered(int timeoutMs);
  int Registrations() const;  // registrations still active (on open handles)

  // ---- the driver side, called by the driver layer --------------------------------------------
  int Open(const void* record, uint32_t size) override;  // 0: refused
  long Message(int handle, uint32_t message, void* block, uint32_t size) override;
  long Close(int handle, long param1, long param2) override;

 private:
  void CallbackLoop();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  uint32_t flags_ = 0;
  int failFlagReads_ = 0;
  int failOpens_ = 0;
  int nextHandle_ = 1;
  std::vector<int> open_;
  int callbackHandle_ = 0;  // the handle whose registration is active
  uint32_t callbackToken_ = 0;
  std::deque<std::pair<uint8_t, uint8_t>> pending_;
  bool delivering_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace platform::devices
