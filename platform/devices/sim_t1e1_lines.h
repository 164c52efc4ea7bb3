// Simulated T1/E1 lines of a Sangoma card, in the device registry:
//  - "sangstrmN", the stream-device line N: records the management commands with their data and
//    answers each with a scripted return code; takes the port configuration and clears its byte 12
//    or not; writes block at the line rate (1,536,000 bit/s, or 2,048,000 once the configuration says
//    E1) behind a short transmit queue and are recorded; writes can be made to fail by the driver's
//    result or as failed requests; reads return an injected back-channel packet or at once nothing.
//  - "wanpipeN", the WANPIPE interface N: a network-adapter entry of the device catalogue with a
//    description, a friendly name, driver-key values and recorded disabling and enabling; writes are
//    recorded and answered with a status byte that can be scripted for a time span of the monotonic
//    clock; management requests 0x60, 0x62 and 0xB0 are answered with scripted data or return codes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices/device_registry.h"
#include "platform/devices/t1e1_driver.h"

namespace platform::devices {

// A simulated line behind the driver layer (platform/devices/t1e1_driver.h).
class SimT1E1Device : public SimulatedDevice, public t1e1::LineDevice {
 public:
  using SimulatedDevice::SimulatedDevice;
  void OnRemoved() override;
  bool Open() override;
  void Close() override;
  bool Control(uint32_t code, const void* in, uint32_t inBytes, void* out, uint32_t outBytes,
               uint32_t* returned) override;

  // ---- what tests read and set ----
  int OpenCount() const;   // successful opens so far
  int OpenHandles() const; // handles open now
  void FailOpens(bool fail);

 protected:
  // Under lock_: the request with `in` already copied to `block` (the out size); false fails it.
  virtual bool HandleLocked(uint32_t code, std::vector<uint8_t>& block, std::unique_lock<std::mutex>& l) = 0;
  virtual bool CanOpenLocked() const { return true; }

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  bool removed_ = false;

 private:
  bool failOpens_ = false;
  int opens_ = 0;
  int handles_ = 0;
};

class SimSangStream : public SimT1E1Device {
 public:
  explicit SimSangStream(std::string name) : SimT1E1Device(std::move(name)) {}
  const char* Kind() const override { return "sangstrm"; }

  struct Command {
    uint8_t code;
    std::vector<uint8_t> data;
    uint64_t order;  // counts the commands of every simulated line, so tests can see their order
  };
  std::vector<Command> Commands() const;
  std::vector<uint8_t> CommandCodes() const;
  void ClearCommands();
  // The return code of the next `count` commands of this code (-1: all of them from now on).
  void SetReturnCode(uint8_t code, uint8_t rc, int count = -1);
  // The port configuration as last set (after the driver's change of byte 12).
  std::vector<uint8_t> Config() const;
  void ClearsConfigByte12(bool clears);

  // The next `count` writes fail: with the driver's result (non-zero) in the block, or, with result 0,
  // as failed requests. -1: every write from now on; 0 stops failing.
  void FailWrites(int count, uint8_t result);
  // Packets the line sent, in order.
  std::vector<std::vector<uint8_t>> Writes() const;
  size_t WriteCount() const;
  int FailedWrites() const;
  void ClearWrites();
  // Waits until at least n packets were sent; false after timeoutMs.
  bool WaitForWrites(size_t n, int timeoutMs) const;
  // The line's bit rate now and how long the sent packets kept it busy.
  int LineRate() const;
  // Seconds from the start of the first recorded packet on the line to the end of the last one.
  double BusySpan() const;
  uint64_t SentBytes() const;

  // The next read returns this packet: status byte, length field L and the data from byte 16.
  void InjectRead(const std::vector<uint8_t>& data, uint16_t lengthField, uint8_t status = 1);
  size_t PendingReads() const;
  int Reads() const;

 protected:
  bool HandleLocked(uint32_t code, std::vector<uint8_t>& block, std::unique_lock<std::mutex>& l) override;

 private:
  struct Injected {
    std::vector<uint8_t> data;
    uint16_t length;
    uint8_t status;
  };
  bool WriteLocked(std::vector<uint8_t>& block, std::unique_lock<std::mutex>& l);
  int LineRateLocked() const;

  std::vector<Command> commands_;
  std::map<uint8_t, std::pair<uint8_t, int>> returnCodes_;
  std::vector<uint8_t> config_ = std::vector<uint8_t>(16, 0);
  bool clearsByte12_ = true;
  int failWrites_ = 0;
  uint8_t failResult_ = 0;
  int failedWrites_ = 0;
  std::vector<std::vector<uint8_t>> writes_;
  uint64_t sentBytes_ = 0;
  uint64_t firstStartNs_ = 0;
  uint64_t lineFreeNs_ = 0;  // when the line has sent everything it was given
  std::deque<Injected> reads_;
  int readCount_ = 0;
};

class SimWanpipe : public SimT1E1Device, public t1e1::AdapterDevice {
 public:
  // Interface N is line (N - 1) % 2; its entry's description names that line's port.
  explicit SimWanpipe(std::string name);
  const char* Kind() const override { return "wanpipe"; }

  std::string InstanceId() const override;
  void SetDescription(const std::string& description);
  std::string Description() const override;
  std::string FriendlyName() const override;
  void SetValue(const std::string& name, const std::string& value);
  void EraseValue(const std::string& name);
  std::map<std::string, std::string> Values() const;
  // Every value written through the catalogue, in order, and every disable/enable: "disable",
  // "enable", or "Name=value".
  std::vector<std::string> Events() const;
  void ClearEvents();
  void FailDisable(bool fail);
  void FailEnable(bool fail);
  bool Enabled() const;

  // Writes answer with this status for spanMs of the monotonic clock from now (0: until changed).
  void SetWriteStatus(uint8_t status, uint32_t spanMs = 0);
  void FailWriteRequests(bool fail);
  std::vector<std::vector<uint8_t>> Writes() const;
  size_t WriteCount() const;
  void ClearWrites();

  // The answer data of a management command (from byte 34) and its return code (0: carried out).
  void SetAnswer(uint8_t command, const std::vector<uint8_t>& data);
  // From now on each statistics request (0xB0) reads the alarm word from this file (a number, decimal
  // or 0x-hexadecimal) and answers with it in the first four bytes, so that another process can raise
  // and clear the line's alarms; while the file is missing or holds no number the answer set last
  // stands.
  void SetAlarmFile(const std::string& path);
  void SetReturnCode(uint8_t command, uint8_t rc);
  void FailManagementRequests(bool fail);
  // Management blocks received, as sent (the last kManagementBlocksKept of them).
  static constexpr size_t kManagementBlocksKept = 1024;
  std::vector<std::vector<uint8_t>> ManagementBlocks() const;

  // Driver side of the catalogue.
  bool ReadValue(const std::string& name, std::string* value) const override;
  void WriteValue(const std::string& name, const std::string& value) override;
  bool SetEnabled(bool enable) override;

 protected:
  bool HandleLocked(uint32_t code, std::vector<uint8_t>& block, std::unique_lock<std::mutex>& l) override;
  bool CanOpenLocked() const override { return enabled_; }

 private:
  void ReadAlarmFileLocked();

  std::string description_;
  std::map<std::string, std::string> values_;
  std::vector<std::string> events_;
  bool failDisable_ = false;
  bool failEnable_ = false;
  bool enabled_ = true;
  uint8_t status_ = 0;
  uint64_t statusUntilNs_ = 0;  // 0: no end
  bool failWriteRequests_ = false;
  std::vector<std::vector<uint8_t>> writes_;
  std::map<uint8_t, std::vector<uint8_t>> answers_;
  std::map<uint8_t, uint8_t> returnCodes_;
  bool failManagement_ = false;
  std::vector<std::vector<uint8_t>> management_;
  std::string alarmFile_;
};

}  // namespace platform::devices
