/*
 * Plays the driver end of an Osprey card: callers open handles, send messages and close them,
 * while one worker thread hands queued byte pairs to the registered callback. One mutex guards the
 * shared state. One condition variable wakes the worker when a pair, a registration or a stop
 * arrives, and wakes waiters when a delivery ends. A registration lasts until its handle closes or
 * a newer one replaces it. Once stopped, opens and messages are refused, but a close still works.
 */
#include "platform/devices/osprey_sim.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace platform::devices {

namespace {
constexpr long kDone = 0;
constexpr long kError = 1;
constexpr size_t kFieldRecordBytes = 32;
constexpr size_t kPairOffset = 16;

// A word that does not fit whole reads as 0: in a 4-byte block index 0 fits (4 <= 4) and index 1
// does not (8 > 4).
uint32_t WordAt(const void* block, uint32_t size, size_t index) {
  uint32_t w = 0;
  if ((index + 1) * 4 <= size) std::memcpy(&w, static_cast<const uint8_t*>(block) + index * 4, 4);
  return w;
}
void SetWordAt(void* block, uint32_t size, size_t index, uint32_t value) {
  if ((index + 1) * 4 <= size) std::memcpy(static_cast<uint8_t*>(block) + index * 4, &value, 4);
}
}  // namespace

SimOspreyDriver::SimOspreyDriver(std::string name) : SimulatedDevice(std::move(name)) {
  thread_ = std::thread([this] { CallbackLoop(); });
}

SimOspreyDriver::~SimOspreyDriver() { OnRemoved(); }

void SimOspreyDriver::OnRemoved() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so the worker cannot miss it between testing its condition and going to
    // sleep.
    stop_ = true;
  }
  cv_.notify_all();
  // A removal that comes from inside the callback runs on the worker itself, which cannot join
  // itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::vector<SimOspreyDriver::Call> SimOspreyDriver::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void SimOspreyDriver::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

std::vector<uint32_t> SimOspreyDriver::Words(const Call& call) {
  // Bytes that fill no whole word are dropped: 10 bytes give 2 words.
  std::vector<uint32_t> words(call.bytes.size() / 4);
  if (!words.empty()) std::memcpy(words.data(), call.bytes.data(), words.size() * 4);
  return words;
}

uint32_t SimOspreyDriver::FlagWord() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flags_;
}
void SimOspreyDriver::SetFlagWord(uint32_t flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  flags_ = flags;
}
void SimOspreyDriver::FailFlagReads(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  failFlagReads_ = count;
}
void SimOspreyDriver::FailOpens(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  failOpens_ = count;
}
int SimOspreyDriver::OpenHandles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(open_.size());
}
int SimOspreyDriver::Registrations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return callbackHandle_ != 0 ? 1 : 0;
}

void SimOspreyDriver::QueueCaptions(const std::vector<std::pair<uint8_t, uint8_t>>& pairs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.insert(pending_.end(), pairs.begin(), pairs.end());
  }
  cv_.notify_all();
}

bool SimOspreyDriver::WaitDelivered(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A stop also ends the wait, so the queue is tested again and pairs left in it give false.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [this] { return stop_ || (pending_.empty() && !delivering_); }) &&
         pending_.empty();
}

int SimOspreyDriver::Open(const void* record, uint32_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stop_) return 0;
  if (failOpens_ != 0) {
    // A negative count is not decremented and so refuses until it is set again.
    if (failOpens_ > 0) failOpens_--;
    return 0;
  }
  // Handles start at 1, which leaves 0 free to mean a refused open and, in callbackHandle_, no
  // registration.
  const int handle = nextHandle_++;
  Call call;
  call.kind = CallKind::kOpen;
  call.handle = handle;
  call.size = size;
  if (record != nullptr) call.bytes.assign(static_cast<const uint8_t*>(record), static_cast<const uint8_t*>(record) + size);
  calls_.push_back(std::move(call));
  open_.push_back(handle);
  return handle;
}

long SimOspreyDriver::Message(int handle, uint32_t message, void* block, uint32_t size) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ || std::find(open_.begin(), open_.end(), handle) == open_.end()) return kError;
    Call call;
    call.kind = CallKind::kMessage;
    call.handle = handle;
    call.message = message;
    call.size = size;
    // Copied before the message is handled, so the record shows word 1 as sent and not the flags
    // written into it below.
    if (block != nullptr) call.bytes.assign(static_cast<const uint8_t*>(block), static_cast<const uint8_t*>(block) + size);
    calls_.push_back(std::move(call));
    if (message == kFlagMessage && block != nullptr) {
      if (WordAt(block, size, 0) == 0) {
        if (failFlagReads_ != 0) {
          if (failFlagReads_ > 0) failFlagReads_--;
          return kError;
        }
        SetWordAt(block, size, 1, flags_);
      } else {
        flags_ = WordAt(block, size, 1);
      }
    } else if (message == kCaptionMessage && block != nullptr && WordAt(block, size, 0) == kCaptionRegistration) {
      callbackHandle_ = handle;
      callbackToken_ = WordAt(block, size, 1);
    }
  }
  cv_.notify_all();
  return kDone;
}

long SimOspreyDriver::Close(int handle, long param1, long param2) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = std::find(open_.begin(), open_.end(), handle);
  if (it == open_.end()) return kError;
  open_.erase(it);
  Call call;
  call.kind = CallKind::kClose;
  call.handle = handle;
  call.param1 = param1;
  call.param2 = param2;
  calls_.push_back(std::move(call));
  if (callbackHandle_ == handle) {
    // Cleared before the wait, so the worker takes no further pair while the running callback
    // finishes.
    callbackHandle_ = 0;
    // A closed driver calls no more: wait out a callback that is running.
    cv_.wait(lock, [this] { return !delivering_; });
  }
  return kDone;
}

void SimOspreyDriver::CallbackLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || (callbackHandle_ != 0 && !pending_.empty()); });
    if (stop_) return;
    const auto pair = pending_.front();
    pending_.pop_front();
    osprey::CaptionCallback callback = osprey::DriverCallback(callbackToken_);
    // Set under the same lock as the pop; otherwise WaitDelivered could see an empty queue while
    // the last pair is still on its way.
    delivering_ = true;
    // The callback runs unlocked, so it may call back into the driver, for example to send a
    // message.
    lock.unlock();
    uint8_t record[kFieldRecordBytes] = {};
    // The first byte goes lowest: the pair (0x14, 0x2C) gives the word 0x2C14.
    const uint32_t word = pair.first | (static_cast<uint32_t>(pair.second) << 8);
    std::memcpy(record + kPairOffset, &word, 4);
    if (callback != nullptr) callback(record);
    lock.lock();
    delivering_ = false;
    cv_.notify_all();
  }
}

}  // namespace platform::devices
