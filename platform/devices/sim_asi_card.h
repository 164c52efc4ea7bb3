// A simulated DVB-ASI output card. It keeps an 84-byte configuration and a 56-byte status that tests
// set, records every control call in order with its bytes, and takes written blocks at the rate its
// configuration gives: the card's clock runs at 27,000,000 byte slots per second; a 188-byte packet
// takes 190 + 187 x ib + ip slots (ib the interbyte stuffing from configuration word 40 bits 0-7 and
// word 76 bits 0-7 as bits 8-15, ip the interpacket stuffing, word 40 bits 8-31), a big packet one slot
// more, the packets following each other as `normal count` normal ones (word 44 bits 0-7) and then
// `big count` big ones (word 48 bits 0-7). A block is taken once the slot of its last byte has passed;
// a block that arrives after the card ran dry starts at its arrival (the gap is counted as underrun).
// What the card sent goes to a sink: the bytes in order and the start slot of every 188-byte packet.
//
// Failure knobs: opens that fail, a control code that fails, writes that cannot be started, a card
// that stops taking blocks.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/devices/asi_card.h"
#include "platform/devices/device_registry.h"

namespace platform::devices {

class SimAsiCard : public SimulatedDevice, public asi::AsiCardDevice {
 public:
  static constexpr uint64_t kSlotsPerSecond = 27000000;

  explicit SimAsiCard(std::string name);
  ~SimAsiCard() override;
  const char* Kind() const override { return "asi"; }
  void OnRemoved() override;

  // ---- what tests set and read -----------------------------------------------------------------
  using Config = std::array<uint8_t, asi::kConfigSize>;
  using Status = std::array<uint8_t, asi::kStatusSize>;
  Config GetConfig() const;
  void SetConfig(const Config& config);
  uint32_t ConfigWord(int offset) const;
  void SetConfigWord(int offset, uint32_t value);
  void SetConfigByte(int offset, uint8_t value);
  Status GetStatus() const;
  void SetStatus(const Status& status);
  void SetStatusFlags(uint32_t flags);  // the status's last 32-bit word

  struct ControlCall {
    uint32_t code;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;  // what the card returned
    bool ok;
  };
  std::vector<ControlCall> Controls() const;
  void ClearControls();

  // The next `after` opens succeed, then `count` opens fail (-1: every one).
  void FailOpens(int count, int after = 0);
  // The next `count` calls of this control code fail (-1: every one; 0 stops failing).
  void FailControl(uint32_t code, int count = -1);
  // The next `count` writes cannot be started, with the given error.
  void FailWriteStarts(int count, int error = asi::kErrorNoResources);
  // A card that stops taking blocks keeps them pending (its slot clock runs on).
  void StopTaking(bool stop);

  bool IsOpen() const;
  int OpenCount() const;       // successful opens so far
  int WritesStarted() const;   // writes that were started
  int PendingWrites() const;

  // The card's byte-slot clock now, counted from the card's creation.
  uint64_t SlotNow() const;
  // The slot at which the next byte would leave the card.
  uint64_t OutputSlot() const;
  uint64_t UnderrunSlots() const;
  // Slots that packet number `index` of the output takes under the current configuration.
  uint64_t PacketSlots(uint64_t index) const;
  // The sink: every byte sent, and the start slot of each packet (one entry per 188 bytes begun).
  std::vector<uint8_t> Output() const;
  std::vector<uint64_t> PacketStartSlots() const;
  size_t OutputBytes() const;
  void ClearOutput();

  // ---- the driver side (platform/devices/asi_card.cpp) -----------------------------------------
  bool Open(int* error) override;
  void Close() override;
  bool Control(uint32_t code, const void* in, uint32_t inBytes, void* out, uint32_t outBytes,
               uint32_t* returned, int* error) override;
  bool Write(const uint8_t* block, uint32_t bytes, asi::AsiTransfer* record, int* error) override;
  void Cancel() override;

 private:
  struct PendingWrite {
    const uint8_t* block;
    uint32_t bytes;
    asi::AsiTransfer* record;
    uint64_t arrivalSlot;
  };
  // Where the output stands: packet number, bytes of it sent, the slot it started at.
  struct Position {
    uint64_t packet = 0;
    uint32_t byteInPacket = 0;
    uint64_t packetStart = 0;
  };

  uint64_t SlotNowLocked() const;
  uint64_t PacketSlotsLocked(uint64_t index) const;
  uint64_t ByteSlot(const Position& p) const;
  // Moves the position past `bytes` bytes; records packet starts when `starts` is given.
  void Advance(Position* p, uint32_t bytes, std::vector<uint64_t>* starts) const;
  void CancelLocked();
  void Run();

  mutable std::mutex lock_;
  std::condition_variable wake_;
  const uint64_t originNs_;
  Config config_{};
  Status status_{};
  std::vector<ControlCall> controls_;
  std::map<uint32_t, int> failControls_;
  int openSucceedBeforeFail_ = 0;
  int openFailures_ = 0;
  int writeStartFailures_ = 0;
  int writeStartError_ = asi::kErrorNoResources;
  bool stopped_ = false;
  uint64_t resumeSlot_ = 0;  // after a stop, nothing leaves before this slot
  bool removed_ = false;
  bool open_ = false;
  int openCount_ = 0;
  int writesStarted_ = 0;
  std::deque<PendingWrite> pending_;
  Position position_;
  uint64_t patternBase_ = 0;  // packet number at which the normal/big pattern last restarted
  uint64_t underrun_ = 0;
  std::vector<uint8_t> output_;
  std::vector<uint64_t> packetStarts_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace platform::devices
