#include "core/encoder_config.h"

#include <atomic>
#include <mutex>

namespace {

// The published record and the lock that guards the pointer (held only to copy or replace it; the
// record itself never changes). A plain lock rather than std::atomic<std::shared_ptr>: the standard
// library's lock-bit implementation of the latter is invisible to ThreadSanitizer. Both, and the
// writers' lock, are made once and never destroyed: a thread still running when the process exits (an
// encoder thread the shutdown has not joined, a fuzz target's encoder) may read or amend the record
// while the exit runs the static objects' destructors.
std::mutex& PublishedLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}
std::shared_ptr<const EncoderConfig>& Published() {
  static auto* const published = new std::shared_ptr<const EncoderConfig>(std::make_shared<const EncoderConfig>());
  return *published;
}

// Serialises the writers: an amendment reads the current record and publishes its changed copy.
std::mutex& WriterLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

// Bumped after each replacement, under the lock that guards the pointer: a reader that sees the new
// count takes the new record (or a newer one) with CurrentEncoderConfig.
std::atomic<uint64_t> gGeneration{1};

void Replace(const EncoderConfig& config) {
  std::shared_ptr<const EncoderConfig> next = std::make_shared<const EncoderConfig>(config);
  std::lock_guard<std::mutex> lock(PublishedLock());
  Published().swap(next);
  gGeneration.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

std::shared_ptr<const EncoderConfig> CurrentEncoderConfig() {
  std::lock_guard<std::mutex> lock(PublishedLock());
  return Published();
}

uint64_t EncoderConfigGeneration() { return gGeneration.load(std::memory_order_relaxed); }

void PublishEncoderConfig(const EncoderConfig& config) {
  std::lock_guard<std::mutex> lock(WriterLock());
  Replace(config);
}

void AmendEncoderConfig(const std::function<void(EncoderConfig&)>& change) {
  std::lock_guard<std::mutex> lock(WriterLock());
  EncoderConfig next = *CurrentEncoderConfig();
  change(next);
  Replace(next);
}

void PublishTargetKbps(int32_t kbps) {
  AmendEncoderConfig([kbps](EncoderConfig& c) { c.targetKbps = kbps; });
}

void PublishLatencySeconds(float seconds) {
  AmendEncoderConfig([seconds](EncoderConfig& c) { c.latencySeconds = seconds; });
}
