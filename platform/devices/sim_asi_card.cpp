/*
 * Models a card that drains queued writes at the rate its configuration sets. Write queues a block
 * and returns; a worker thread, started by the first successful open, works out when the front
 * block's last byte leaves, sleeps until then, appends the block to the output and completes its
 * transfer record. Close, Cancel, removal and destruction complete the waiting records as
 * cancelled instead. One mutex guards the changing state, and the helpers that read the
 * configuration or the queue expect it to be held.
 */
#include "platform/devices/sim_asi_card.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace platform::devices {

namespace {

constexpr uint32_t kPacket = 188;

uint64_t SteadyNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Least significant byte first, whatever the host's own order: the bytes 22 3D 00 00 (hex) read as
// 0x3D22.
uint32_t GetWord(const uint8_t* bytes, int offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

void PutWord(uint8_t* bytes, int offset, uint32_t value) {
  for (int i = 0; i < 4; i++) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

SimAsiCard::SimAsiCard(std::string name) : SimulatedDevice(std::move(name)), originNs_(SteadyNs()) {
  // A card as it comes: output buffers in set 0, 16 transfer buffers in each set, capability level 4,
  // the ratio terms supported, and a stuffing of about 6 Mbit/s.
  config_[0] = 1;
  config_[1] = 0;
  PutWord(config_.data(), 16, 16);
  PutWord(config_.data(), 20, 16);
  PutWord(config_.data(), 52, 4);
  // With ib 34 and ip 61 a normal packet takes 190 + 187 x 34 + 61 = 6609 slots. Five of these and
  // three of 6610 make 52,875 slots for 12,032 bits, which at 27,000,000 slots a second is
  // 6,144,000 bit/s.
  PutWord(config_.data(), 40, 34 + 61 * 256);
  PutWord(config_.data(), 44, 5);
  PutWord(config_.data(), 48, 3);
  PutWord(status_.data(), asi::kStatusSize - 4, 0x40);
}

SimAsiCard::~SimAsiCard() {
  {
    std::lock_guard<std::mutex> l(lock_);
    quit_ = true;
    CancelLocked();
  }
  wake_.notify_all();
  // Joined without the lock, because the worker has to take it again to see quit_ and leave.
  if (thread_.joinable()) thread_.join();
}

void SimAsiCard::OnRemoved() {
  {
    std::lock_guard<std::mutex> l(lock_);
    // The worker is not ended here. It idles while the card is removed, and the destructor joins
    // it.
    removed_ = true;
    CancelLocked();
  }
  wake_.notify_all();
}

// ---- test side ----------------------------------------------------------------------------------

SimAsiCard::Config SimAsiCard::GetConfig() const {
  std::lock_guard<std::mutex> l(lock_);
  return config_;
}
void SimAsiCard::SetConfig(const Config& config) {
  std::lock_guard<std::mutex> l(lock_);
  config_ = config;
  // A new configuration restarts the normal/big cycle at the packet now being sent, so positions
  // in the cycle count from there.
  patternBase_ = position_.packet;
}
uint32_t SimAsiCard::ConfigWord(int offset) const {
  std::lock_guard<std::mutex> l(lock_);
  return GetWord(config_.data(), offset);
}
void SimAsiCard::SetConfigWord(int offset, uint32_t value) {
  std::lock_guard<std::mutex> l(lock_);
  PutWord(config_.data(), offset, value);
  patternBase_ = position_.packet;
}
void SimAsiCard::SetConfigByte(int offset, uint8_t value) {
  std::lock_guard<std::mutex> l(lock_);
  config_[static_cast<size_t>(offset)] = value;
}
SimAsiCard::Status SimAsiCard::GetStatus() const {
  std::lock_guard<std::mutex> l(lock_);
  return status_;
}
void SimAsiCard::SetStatus(const Status& status) {
  std::lock_guard<std::mutex> l(lock_);
  status_ = status;
}
void SimAsiCard::SetStatusFlags(uint32_t flags) {
  std::lock_guard<std::mutex> l(lock_);
  PutWord(status_.data(), asi::kStatusSize - 4, flags);
}

std::vector<SimAsiCard::ControlCall> SimAsiCard::Controls() const {
  std::lock_guard<std::mutex> l(lock_);
  return controls_;
}
void SimAsiCard::ClearControls() {
  std::lock_guard<std::mutex> l(lock_);
  controls_.clear();
}

void SimAsiCard::FailOpens(int count, int after) {
  std::lock_guard<std::mutex> l(lock_);
  openFailures_ = count;
  openSucceedBeforeFail_ = after;
}
void SimAsiCard::FailControl(uint32_t code, int count) {
  std::lock_guard<std::mutex> l(lock_);
  // Control fails any code it finds in the map and counts down positive values alone, so a stored
  // 0 would fail for good. Hence the entry is erased.
  if (count == 0)
    failControls_.erase(code);
  else
    failControls_[code] = count;
}
void SimAsiCard::FailWriteStarts(int count, int error) {
  std::lock_guard<std::mutex> l(lock_);
  writeStartFailures_ = count;
  writeStartError_ = error;
}
void SimAsiCard::StopTaking(bool stop) {
  {
    std::lock_guard<std::mutex> l(lock_);
    // Blocks held during the stop may start no earlier than this slot. Without it they would be
    // placed in slots that passed during the stop and leave in one burst.
    if (stopped_ && !stop) resumeSlot_ = SlotNowLocked();
    stopped_ = stop;
  }
  wake_.notify_all();
}

bool SimAsiCard::IsOpen() const {
  std::lock_guard<std::mutex> l(lock_);
  return open_;
}
int SimAsiCard::OpenCount() const {
  std::lock_guard<std::mutex> l(lock_);
  return openCount_;
}
int SimAsiCard::WritesStarted() const {
  std::lock_guard<std::mutex> l(lock_);
  return writesStarted_;
}
int SimAsiCard::PendingWrites() const {
  std::lock_guard<std::mutex> l(lock_);
  return static_cast<int>(pending_.size());
}

// 27 slots pass in 1000 ns, so 1 ms gives 27,000. Multiplying before dividing keeps the precision.
uint64_t SimAsiCard::SlotNowLocked() const { return (SteadyNs() - originNs_) * 27 / 1000; }
// Needs no lock: originNs_ is const and the rest comes from the steady clock.
uint64_t SimAsiCard::SlotNow() const { return SlotNowLocked(); }

uint64_t SimAsiCard::OutputSlot() const {
  std::lock_guard<std::mutex> l(lock_);
  return ByteSlot(position_);
}
uint64_t SimAsiCard::UnderrunSlots() const {
  std::lock_guard<std::mutex> l(lock_);
  return underrun_;
}
uint64_t SimAsiCard::PacketSlots(uint64_t index) const {
  std::lock_guard<std::mutex> l(lock_);
  return PacketSlotsLocked(index);
}
std::vector<uint8_t> SimAsiCard::Output() const {
  std::lock_guard<std::mutex> l(lock_);
  return output_;
}
std::vector<uint64_t> SimAsiCard::PacketStartSlots() const {
  std::lock_guard<std::mutex> l(lock_);
  return packetStarts_;
}
size_t SimAsiCard::OutputBytes() const {
  std::lock_guard<std::mutex> l(lock_);
  return output_.size();
}
void SimAsiCard::ClearOutput() {
  std::lock_guard<std::mutex> l(lock_);
  output_.clear();
  packetStarts_.clear();
}

// ---- the output model ---------------------------------------------------------------------------

uint64_t SimAsiCard::PacketSlotsLocked(uint64_t index) const {
  const uint32_t w40 = GetWord(config_.data(), 40);
  // Word 76 supplies the high byte, for stuffing above 255: low byte 0x22 with a 1 there gives
  // 0x122, or 290.
  const uint64_t ib = (w40 & 0xFF) | (GetWord(config_.data(), 76) & 0xFF) << 8;
  const uint64_t ip = w40 >> 8;
  uint64_t normal = GetWord(config_.data(), 44) & 0xFF;
  const uint64_t big = GetWord(config_.data(), 48) & 0xFF;
  // Two zero counts would make the modulo below divide by zero, so they are treated as a run of
  // normal packets.
  if (normal + big == 0) normal = 1;
  // With counts 5 and 3, the packet 12 after patternBase_ has place 4 and is normal; the one 13
  // after has place 5 and takes the extra slot.
  const uint64_t place = (index - patternBase_) % (normal + big);
  return 190 + 187 * ib + ip + (place >= normal ? 1 : 0);
}

uint64_t SimAsiCard::ByteSlot(const Position& p) const {
  // Spreads the packet's slots evenly over its bytes and rounds down: 94 bytes into a packet of
  // 6609 slots is 3304 slots after its start.
  return p.packetStart + p.byteInPacket * PacketSlotsLocked(p.packet) / kPacket;
}

void SimAsiCard::Advance(Position* p, uint32_t bytes, std::vector<uint64_t>* starts) const {
  while (bytes > 0) {
    // A block that begins in mid-packet adds no start here, as the block that began the packet
    // already recorded it.
    if (p->byteInPacket == 0 && starts) starts->push_back(p->packetStart);
    // Stops at the packet's end, since the next packet may take a different number of slots. From
    // byte 100, 200 bytes go as 88 and then 112.
    const uint32_t n = std::min(bytes, kPacket - p->byteInPacket);
    p->byteInPacket += n;
    bytes -= n;
    if (p->byteInPacket == kPacket) {
      p->packetStart += PacketSlotsLocked(p->packet);
      p->packet++;
      p->byteInPacket = 0;
    }
  }
}

void SimAsiCard::Run() {
  std::unique_lock<std::mutex> l(lock_);
  while (!quit_) {
    if (pending_.empty() || stopped_ || removed_) {
      // The wait has no condition of its own; the loop tests the state again after a wake or after
      // 50 ms.
      wake_.wait_for(l, std::chrono::milliseconds(50));
      continue;
    }
    // The timing is worked out afresh on each pass, because the configuration, the queue or the
    // stop may have changed while the lock was released in a wait.
    const PendingWrite w = pending_.front();
    Position start = position_;
    const uint64_t earliest = std::max(w.arrivalSlot, resumeSlot_);
    const uint64_t next = ByteSlot(start);
    // If the line is free at slot 1000 and the block arrived at 1500, the gap is 500 and the rest
    // of the output shifts by that much.
    const uint64_t gap = earliest > next ? earliest - next : 0;
    start.packetStart += gap;
    Position end = start;
    // A trial run on a copy. position_ stays put until the block has really left, so a cancelled
    // block does not move the output.
    Advance(&end, w.bytes, nullptr);
    const uint64_t endSlot = ByteSlot(end);
    const uint64_t now = SlotNowLocked();
    if (now < endSlot) {
      // Slots are turned back into nanoseconds with 1 microsecond on top, so as not to wake just
      // short: 27,000 slots give 1,001,000 ns. The 10 ms cap makes long waits check again.
      const uint64_t waitNs = std::min<uint64_t>((endSlot - now) * 1000 / 27 + 1000, 10000000);
      wake_.wait_for(l, std::chrono::nanoseconds(waitNs));
      continue;
    }
    // The block has left the card: into the sink with it, and complete its record.
    underrun_ += gap;
    position_ = start;
    // The bytes are read here for the first time, so the caller must keep the block and its record
    // alive until the record is completed or cancelled.
    output_.insert(output_.end(), w.block, w.block + w.bytes);
    Advance(&position_, w.bytes, &packetStarts_);
    pending_.pop_front();
    // The count is stored before the result, and the event is set last, so whoever it wakes finds
    // both in place.
    w.record->bytes.store(w.bytes);
    w.record->result.store(asi::kTransferDone);
    if (w.record->event) SetEvent(w.record->event);
  }
}

// ---- driver side --------------------------------------------------------------------------------

bool SimAsiCard::Open(int* error) {
  std::lock_guard<std::mutex> l(lock_);
  if (removed_) {
    *error = asi::kErrorNoDevice;
    return false;
  }
  // The allowed opens are used up first: after FailOpens(1, 2) two attempts get past this check,
  // the third fails and the fourth gets past again.
  if (openSucceedBeforeFail_ > 0) {
    openSucceedBeforeFail_--;
  } else if (openFailures_ != 0) {
    if (openFailures_ > 0) openFailures_--;
    *error = asi::kErrorNoDevice;
    return false;
  }
  if (open_) {
    *error = asi::kErrorSharing;
    return false;
  }
  open_ = true;
  openCount_++;
  // The thread outlives Close, so later opens find it joinable and reuse it.
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  return true;
}

void SimAsiCard::Close() {
  std::lock_guard<std::mutex> l(lock_);
  CancelLocked();
  open_ = false;
}

bool SimAsiCard::Control(uint32_t code, const void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                         uint32_t* returned, int* error) {
  std::lock_guard<std::mutex> l(lock_);
  if (returned) *returned = 0;
  ControlCall call{code, {}, {}, false};
  if (in && inBytes) call.in.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inBytes);
  // Failed calls are recorded too, with ok left false. The call is moved away here, so each use
  // returns at once.
  auto fail = [&](int e) {
    *error = e;
    controls_.push_back(std::move(call));
    return false;
  };
  if (removed_) return fail(asi::kErrorNoDevice);
  if (!open_) return fail(asi::kErrorBadHandle);
  auto knob = failControls_.find(code);
  if (knob != failControls_.end()) {
    // The count runs down to 0 and the entry goes; a negative count stays and keeps failing.
    if (knob->second > 0 && --knob->second == 0) failControls_.erase(knob);
    return fail(asi::kErrorNotSupported);
  }
  const uint8_t* src = nullptr;
  uint32_t srcBytes = 0;
  switch (code) {
    case asi::kIoctlSetConfig:
      // The size must match exactly and the opposite direction must be empty; a refused call
      // leaves the configuration as it was.
      if (!in || inBytes != asi::kConfigSize || outBytes != 0) return fail(asi::kErrorBadParameter);
      std::memcpy(config_.data(), in, asi::kConfigSize);
      patternBase_ = position_.packet;
      break;
    case asi::kIoctlReadConfig:
      if (!out || outBytes != asi::kConfigSize || inBytes != 0) return fail(asi::kErrorBadParameter);
      src = config_.data();
      srcBytes = asi::kConfigSize;
      break;
    case asi::kIoctlGetStatus:
      if (!out || outBytes != asi::kStatusSize || inBytes != 0) return fail(asi::kErrorBadParameter);
      src = status_.data();
      srcBytes = asi::kStatusSize;
      break;
    case asi::kIoctlApply:
      if (inBytes != 0 || outBytes != 0) return fail(asi::kErrorBadParameter);
      // Nothing to change: the configuration took effect when it was set.
      break;
    default:
      return fail(asi::kErrorNotSupported);
  }
  if (src) {
    std::memcpy(out, src, srcBytes);
    call.out.assign(src, src + srcBytes);
    if (returned) *returned = srcBytes;
  }
  call.ok = true;
  controls_.push_back(std::move(call));
  return true;
}

bool SimAsiCard::Write(const uint8_t* block, uint32_t bytes, asi::AsiTransfer* record, int* error) {
  {
    std::lock_guard<std::mutex> l(lock_);
    if (removed_) {
      *error = asi::kErrorNoDevice;
      return false;
    }
    if (!open_) {
      *error = asi::kErrorBadHandle;
      return false;
    }
    if (!block || bytes == 0 || !record) {
      *error = asi::kErrorBadParameter;
      return false;
    }
    if (writeStartFailures_ > 0) {
      writeStartFailures_--;
      *error = writeStartError_;
      return false;
    }
    // Reset under the same lock that queues the write, so the worker cannot complete the record
    // and then have it overwritten as pending.
    record->bytes.store(0);
    record->result.store(asi::kTransferPending);
    pending_.push_back(PendingWrite{block, bytes, record, SlotNowLocked()});
    writesStarted_++;
  }
  wake_.notify_all();
  return true;
}

void SimAsiCard::Cancel() {
  std::lock_guard<std::mutex> l(lock_);
  CancelLocked();
}

// Expects the lock to be held. A block partly past its slots is cancelled whole: it reports 0
// bytes and adds nothing to the output.
void SimAsiCard::CancelLocked() {
  for (const PendingWrite& w : pending_) {
    w.record->bytes.store(0);
    w.record->result.store(asi::kTransferCancelled);
    if (w.record->event) SetEvent(w.record->event);
  }
  pending_.clear();
}

}  // namespace platform::devices
