/*
 * Answers control requests for two kinds of simulated T1/E1 line. The shared base copies the
 * request into a working block, lets the line's HandleLocked edit it under the mutex and copies it
 * back out. A request can therefore succeed while a byte inside the block reports an error. The
 * stream line holds its writer back to the line rate, whereas the WANPIPE line takes writes at
 * once and answers commands from a table. Both record what they receive, and setters prepare
 * answers and failures.
 */
#include "platform/devices/sim_t1e1_lines.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/devices/t1e1_driver.h"
#include "platform/sync.h"

namespace platform::devices {

namespace {

namespace t1e1 = platform::t1e1;

// The driver keeps this much of the line's time queued before a write blocks.
constexpr uint64_t kTransmitQueueNs = 30'000'000;

uint64_t SteadyNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Shared by the stream lines, so commands sent to different lines can be put in one order. It is
// atomic because each line has a mutex of its own.
std::atomic<uint64_t> gCommandOrder{0};

// Low byte first: 0x34, 0x12 gives 0x1234. The caller must have checked that at + 1 lies inside
// the block.
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

}  // namespace

// ---- common ---------------------------------------------------------------------------------------

void SimT1E1Device::OnRemoved() {
  std::lock_guard<std::mutex> l(lock_);
  removed_ = true;
  // Wakes a writer that is waiting for room in the line's queue, so it returns at once instead of
  // sitting out the time.
  changed_.notify_all();
}

bool SimT1E1Device::Open() {
  std::lock_guard<std::mutex> l(lock_);
  if (removed_ || failOpens_ || !CanOpenLocked()) return false;
  // opens_ counts successful opens and is not lowered by a close; handles_ follows what is open
  // now.
  opens_++;
  handles_++;
  return true;
}

void SimT1E1Device::Close() {
  std::lock_guard<std::mutex> l(lock_);
  // A surplus close is ignored, which keeps the count from going below zero.
  if (handles_ > 0) handles_--;
}

bool SimT1E1Device::Control(uint32_t code, const void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                            uint32_t* returned) {
  if (returned) *returned = 0;
  // One block serves both directions, so it takes the larger size: 4 bytes in and 100 out give
  // 100, with zeros after the first 4.
  std::vector<uint8_t> block(std::max(inBytes, outBytes), 0);
  if (in && inBytes) std::memcpy(block.data(), in, inBytes);
  std::unique_lock<std::mutex> l(lock_);
  if (removed_) return false;
  // The lock is passed along so that a handler can release it while it waits. On failure the
  // caller's output stays untouched and returned stays 0.
  if (!HandleLocked(code, block, l)) return false;
  if (out && outBytes) std::memcpy(out, block.data(), outBytes);
  // The full output size is reported however much the handler filled in; bytes it left alone carry
  // the caller's input or zeros.
  if (returned) *returned = outBytes;
  return true;
}

int SimT1E1Device::OpenCount() const {
  std::lock_guard<std::mutex> l(lock_);
  return opens_;
}
int SimT1E1Device::OpenHandles() const {
  std::lock_guard<std::mutex> l(lock_);
  return handles_;
}
void SimT1E1Device::FailOpens(bool fail) {
  std::lock_guard<std::mutex> l(lock_);
  failOpens_ = fail;
}

// ---- stream-device line ---------------------------------------------------------------------------

bool SimSangStream::HandleLocked(uint32_t code, std::vector<uint8_t>& block, std::unique_lock<std::mutex>& l) {
  switch (code) {
    case t1e1::kIoctlStreamConfig:
      if (block.size() < t1e1::kStreamConfigSize) return false;
      config_.assign(block.begin(), block.begin() + t1e1::kStreamConfigSize);
      if (clearsByte12_) config_[12] = 0;
      // Copied back so the caller sees the configuration as the line took it, including a cleared
      // byte 12.
      std::copy(config_.begin(), config_.end(), block.begin());
      return true;
    case t1e1::kIoctlStreamCommand: {
      if (block.size() < t1e1::kStreamCommandHeader) return false;
      const uint8_t c = block[1];
      // Bytes 2 and 3 declare the payload length, which is cut to what the block holds. The size
      // check above keeps the subtraction from wrapping.
      const size_t n = std::min<size_t>(Get16(block, 2), block.size() - t1e1::kStreamCommandHeader);
      commands_.push_back({c, std::vector<uint8_t>(block.begin() + t1e1::kStreamCommandHeader,
                                                   block.begin() + static_cast<long>(t1e1::kStreamCommandHeader + n)),
                           gCommandOrder.fetch_add(1) + 1});
      uint8_t rc = 0;
      auto it = returnCodes_.find(c);
      if (it != returnCodes_.end()) {
        rc = it->second.first;
        // A positive count runs out and a negative one stays. After SetReturnCode(c, 5, 2) two
        // commands c are answered with 5 and the third with 0.
        if (it->second.second > 0 && --it->second.second == 0) returnCodes_.erase(it);
      }
      // A nonzero code still counts as a successful request; the caller has to look at this byte.
      block[4] = rc;
      return true;
    }
    case t1e1::kIoctlStreamWrite:
      return WriteLocked(block, l);
    case t1e1::kIoctlStreamRead: {
      if (block.size() < t1e1::kStreamRxSize) return false;
      readCount_++;
      // Clears what the caller sent, so an empty queue is answered with status 0 and length 0.
      std::fill(block.begin(), block.end(), 0);
      if (reads_.empty()) return true;  // nothing waiting: answered at once
      const Injected r = std::move(reads_.front());
      reads_.pop_front();
      block[0] = r.status;
      // The length comes from the injected field and not from the data's size, so a test can make
      // the two disagree.
      block[1] = static_cast<uint8_t>(r.length);
      block[2] = static_cast<uint8_t>(r.length >> 8);
      // Data starts at byte 16 and is cut to the block.
      std::copy_n(r.data.begin(), std::min<size_t>(r.data.size(), block.size() - 16), block.begin() + 16);
      return true;
    }
    default:
      return false;
  }
}

bool SimSangStream::WriteLocked(std::vector<uint8_t>& block, std::unique_lock<std::mutex>& l) {
  if (block.size() < t1e1::kStreamTxSize) return false;
  if (failWrites_ != 0) {
    if (failWrites_ > 0) failWrites_--;
    failedWrites_++;
    // With result 0 the request itself fails; otherwise it succeeds and carries the result in byte
    // 0. In neither case is the block recorded or line time used.
    if (failResult_ == 0) return false;
    block[0] = failResult_;
    return true;
  }
  const size_t length = std::min<size_t>(Get16(block, 2), block.size() - 4);
  writes_.emplace_back(block.begin() + 4, block.begin() + 4 + static_cast<long>(length));
  sentBytes_ += length;
  const uint64_t now = SteadyNs();
  // An idle line starts at once; a busy one starts this block when the earlier ones are through.
  const uint64_t start = std::max(lineFreeNs_, now);
  if (firstStartNs_ == 0) firstStartNs_ = start;
  // Bits divided by the rate, in nanoseconds: 192 bytes are 1536 bits and take 1,000,000 ns at
  // 1,536,000 bit/s.
  lineFreeNs_ = start + length * 8ull * 1000000000ull / static_cast<uint64_t>(LineRateLocked());
  // Announced before the pacing wait, so WaitForWrites sees the block while its writer is still
  // held.
  changed_.notify_all();
  // The write returns once the line's queue has room again.
  const uint64_t until = lineFreeNs_ - std::min(lineFreeNs_, kTransmitQueueNs);
  // With the line booked 50 ms ahead and 30 ms allowed in the queue, the write is held for about
  // 20 ms. The mutex is free during the wait, so other calls get through.
  while (!removed_ && SteadyNs() < until) {
    changed_.wait_for(l, std::chrono::nanoseconds(until - SteadyNs()));
  }
  block[0] = 0;
  return true;
}

// 2,048,000 bit/s is the full E1 rate; 1,536,000 is the 24 channels of 64,000 bit/s of a T1,
// without its framing bits.
int SimSangStream::LineRateLocked() const { return config_[0] == 0x02 ? 2048000 : 1536000; }

std::vector<SimSangStream::Command> SimSangStream::Commands() const {
  std::lock_guard<std::mutex> l(lock_);
  return commands_;
}
std::vector<uint8_t> SimSangStream::CommandCodes() const {
  std::lock_guard<std::mutex> l(lock_);
  std::vector<uint8_t> codes;
  for (const Command& c : commands_) codes.push_back(c.code);
  return codes;
}
void SimSangStream::ClearCommands() {
  std::lock_guard<std::mutex> l(lock_);
  commands_.clear();
}
void SimSangStream::SetReturnCode(uint8_t code, uint8_t rc, int count) {
  std::lock_guard<std::mutex> l(lock_);
  // A stored count of 0 would not run down and would answer for good, so the entry is removed.
  if (count == 0)
    returnCodes_.erase(code);
  else
    returnCodes_[code] = {rc, count};
}
std::vector<uint8_t> SimSangStream::Config() const {
  std::lock_guard<std::mutex> l(lock_);
  return config_;
}
void SimSangStream::ClearsConfigByte12(bool clears) {
  std::lock_guard<std::mutex> l(lock_);
  clearsByte12_ = clears;
}
void SimSangStream::FailWrites(int count, uint8_t result) {
  std::lock_guard<std::mutex> l(lock_);
  failWrites_ = count;
  failResult_ = result;
}
std::vector<std::vector<uint8_t>> SimSangStream::Writes() const {
  std::lock_guard<std::mutex> l(lock_);
  return writes_;
}
size_t SimSangStream::WriteCount() const {
  std::lock_guard<std::mutex> l(lock_);
  return writes_.size();
}
int SimSangStream::FailedWrites() const {
  std::lock_guard<std::mutex> l(lock_);
  return failedWrites_;
}
void SimSangStream::ClearWrites() {
  std::lock_guard<std::mutex> l(lock_);
  writes_.clear();
  // Restarts the byte count and the busy span. lineFreeNs_ is kept, so line time already booked
  // still delays the next write.
  sentBytes_ = 0;
  firstStartNs_ = 0;
}
bool SimSangStream::WaitForWrites(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> l(lock_);
  // Counts the writes recorded since the last clear. A timeout gives false, and a removal does not
  // end the wait early.
  return changed_.wait_for(
      l, std::chrono::milliseconds(timeoutMs), [&] { return writes_.size() >= n; });
}
int SimSangStream::LineRate() const {
  std::lock_guard<std::mutex> l(lock_);
  return LineRateLocked();
}
double SimSangStream::BusySpan() const {
  std::lock_guard<std::mutex> l(lock_);
  // Runs from the first block's start to the planned end of the last one, which may still lie
  // ahead, and includes idle time between. Two 192-byte writes back to back at 1,536,000 bit/s
  // give 0.002.
  return firstStartNs_ ? static_cast<double>(lineFreeNs_ - firstStartNs_) / 1e9 : 0.0;
}
uint64_t SimSangStream::SentBytes() const {
  std::lock_guard<std::mutex> l(lock_);
  return sentBytes_;
}
void SimSangStream::InjectRead(const std::vector<uint8_t>& data, uint16_t lengthField, uint8_t status) {
  std::lock_guard<std::mutex> l(lock_);
  reads_.push_back({data, lengthField, status});
}
size_t SimSangStream::PendingReads() const {
  std::lock_guard<std::mutex> l(lock_);
  return reads_.size();
}
int SimSangStream::Reads() const {
  std::lock_guard<std::mutex> l(lock_);
  return readCount_;
}

// ---- WANPIPE interface ----------------------------------------------------------------------------

SimWanpipe::SimWanpipe(std::string name) : SimT1E1Device(std::move(name)) {
  int index = 1;
  SplitDeviceName(Name(), nullptr, &index);
  // Interfaces alternate between two ports: index 3 gives port 1 and index 4 gives port 2. An
  // index below 1 falls back to port 1.
  const int port = index >= 1 ? (index - 1) % 2 + 1 : 1;
  description_ = "  Sangoma Hardware Abstraction Driver (Port " + std::to_string(port) + ")";
  // An interface running the AFT protocol on a T1 card without alarms.
  answers_[0x60] = {0x75};
  answers_[0x62] = {1};
  answers_[0xB0] = {0, 0, 0, 0};
}

bool SimWanpipe::HandleLocked(uint32_t code, std::vector<uint8_t>& block, std::unique_lock<std::mutex>&) {
  switch (code) {
    case t1e1::kIoctlWanpipeWrite: {
      if (block.size() < t1e1::kWanpipeTxSize || failWriteRequests_) return false;
      // The length sits in bytes 1 and 2 and the data follows a 21-byte header; a length beyond
      // the block is cut.
      const size_t length = std::min<size_t>(Get16(block, 1), block.size() - 21);
      writes_.emplace_back(block.begin() + 21, block.begin() + 21 + static_cast<long>(length));
      // A timed status is not cleared by a timer but by the first write after its span has passed,
      // which then already gets 0.
      if (statusUntilNs_ && platform::MonotonicNs() >= statusUntilNs_) {
        status_ = 0;
        statusUntilNs_ = 0;
      }
      // The block has been recorded above even when this status is nonzero.
      block[0] = status_;
      changed_.notify_all();
      return true;
    }
    case t1e1::kIoctlWanpipeCommand: {
      if (block.size() < t1e1::kWanpipeCommandSize || failManagement_) return false;
      // The line status is read once a second while a line runs: only the latest blocks are kept.
      if (management_.size() >= kManagementBlocksKept) management_.erase(management_.begin());
      // Stored before the answer is filled in, so the kept block shows the request as it came.
      management_.push_back(block);
      const uint8_t command = block[17];
      // Read again on each such command, so a change to the file shows in the next answer without
      // restarting the line.
      if (command == 0xB0 && !alarmFile_.empty()) ReadAlarmFileLocked();
      auto rc = returnCodes_.find(command);
      auto answer = answers_.find(command);
      // A prepared nonzero code wins over the answer table; setting it back to 0 lets the answers
      // through again.
      if (rc != returnCodes_.end() && rc->second != 0) {
        block[20] = rc->second;
        return true;
      }
      if (answer == answers_.end()) {
        block[20] = 1;  // a command this driver does not know
        return true;
      }
      // Answer data starts at byte 34 and is cut to the block; bytes after a shorter answer keep
      // what the caller sent.
      std::copy_n(answer->second.begin(), std::min<size_t>(answer->second.size(), block.size() - 34),
                  block.begin() + 34);
      block[20] = 0;
      return true;
    }
    default:
      return false;
  }
}

std::string SimWanpipe::InstanceId() const { return "SIM\\SANGOMA\\" + Name(); }
void SimWanpipe::SetDescription(const std::string& description) {
  std::lock_guard<std::mutex> l(lock_);
  description_ = description;
}
std::string SimWanpipe::Description() const {
  std::lock_guard<std::mutex> l(lock_);
  return description_;
}
std::string SimWanpipe::FriendlyName() const { return "Sangoma WAN interface " + Name(); }
void SimWanpipe::SetValue(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> l(lock_);
  values_[name] = value;
}
void SimWanpipe::EraseValue(const std::string& name) {
  std::lock_guard<std::mutex> l(lock_);
  values_.erase(name);
}
std::map<std::string, std::string> SimWanpipe::Values() const {
  std::lock_guard<std::mutex> l(lock_);
  return values_;
}
std::vector<std::string> SimWanpipe::Events() const {
  std::lock_guard<std::mutex> l(lock_);
  return events_;
}
void SimWanpipe::ClearEvents() {
  std::lock_guard<std::mutex> l(lock_);
  events_.clear();
}
void SimWanpipe::FailDisable(bool fail) {
  std::lock_guard<std::mutex> l(lock_);
  failDisable_ = fail;
}
void SimWanpipe::FailEnable(bool fail) {
  std::lock_guard<std::mutex> l(lock_);
  failEnable_ = fail;
}
bool SimWanpipe::Enabled() const {
  std::lock_guard<std::mutex> l(lock_);
  return enabled_;
}
void SimWanpipe::SetWriteStatus(uint8_t status, uint32_t spanMs) {
  std::lock_guard<std::mutex> l(lock_);
  status_ = status;
  // 0 marks a status without an end, which stays until it is set again.
  statusUntilNs_ = spanMs ? platform::MonotonicNs() + uint64_t{spanMs} * 1000000ull : 0;
}
void SimWanpipe::FailWriteRequests(bool fail) {
  std::lock_guard<std::mutex> l(lock_);
  failWriteRequests_ = fail;
}
std::vector<std::vector<uint8_t>> SimWanpipe::Writes() const {
  std::lock_guard<std::mutex> l(lock_);
  return writes_;
}
size_t SimWanpipe::WriteCount() const {
  std::lock_guard<std::mutex> l(lock_);
  return writes_.size();
}
void SimWanpipe::ClearWrites() {
  std::lock_guard<std::mutex> l(lock_);
  writes_.clear();
}
void SimWanpipe::SetAnswer(uint8_t command, const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> l(lock_);
  answers_[command] = data;
}
void SimWanpipe::SetAlarmFile(const std::string& path) {
  std::lock_guard<std::mutex> l(lock_);
  alarmFile_ = path;
}
void SimWanpipe::ReadAlarmFileLocked() {
  std::ifstream f(alarmFile_);
  std::string text;
  // If the file cannot be opened or has no first line, the previous answer stays in force.
  if (!f || !std::getline(f, text)) return;
  char* end = nullptr;
  // Base 0 takes decimal, 0x hexadecimal and leading-zero octal. Text after the number is ignored;
  // a line without a number leaves the answer alone.
  const unsigned long word = std::strtoul(text.c_str(), &end, 0);
  if (end == text.c_str()) return;
  // The low 32 bits go out lowest byte first: 0x0104 becomes 4, 1, 0, 0.
  answers_[0xB0] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
                    static_cast<uint8_t>(word >> 24)};
}
void SimWanpipe::SetReturnCode(uint8_t command, uint8_t rc) {
  std::lock_guard<std::mutex> l(lock_);
  returnCodes_[command] = rc;
}
void SimWanpipe::FailManagementRequests(bool fail) {
  std::lock_guard<std::mutex> l(lock_);
  failManagement_ = fail;
}
std::vector<std::vector<uint8_t>> SimWanpipe::ManagementBlocks() const {
  std::lock_guard<std::mutex> l(lock_);
  return management_;
}
bool SimWanpipe::ReadValue(const std::string& name, std::string* value) const {
  std::lock_guard<std::mutex> l(lock_);
  auto it = values_.find(name);
  if (it == values_.end()) return false;
  *value = it->second;
  return true;
}
void SimWanpipe::WriteValue(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> l(lock_);
  values_[name] = value;
  // SetValue and EraseValue leave no event. This one goes into the same list as the enable and
  // disable attempts, so a test can check the order between them.
  events_.push_back(name + "=" + value);
}
bool SimWanpipe::SetEnabled(bool enable) {
  std::lock_guard<std::mutex> l(lock_);
  // Recorded before the outcome is known, so refused attempts appear too; a refusal leaves
  // enabled_ as it was.
  events_.push_back(enable ? "enable" : "disable");
  if (removed_ || (enable ? failEnable_ : failDisable_)) return false;
  enabled_ = enable;
  return true;
}

}  // namespace platform::devices
