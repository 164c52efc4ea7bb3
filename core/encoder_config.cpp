#include "core/encoder_config.h"

#include <atomic>
#include <mutex>

#include "core/settings_store.h"
#include "core/shared_settings.h"

namespace {

std::atomic<std::shared_ptr<const EncoderConfig>>& Published() {
  static std::atomic<std::shared_ptr<const EncoderConfig>> published{std::make_shared<const EncoderConfig>()};
  return published;
}

// Serialises the writers: an amendment reads the current record and publishes its changed copy.
std::mutex& WriterLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

EncoderConfig ReadEncoderConfig() {
  EncoderConfig config;
  config.targetKbps = ClampTargetBitrate(ReadSettingInt("TargetBitrate", 1500));
  return config;
}

std::shared_ptr<const EncoderConfig> CurrentEncoderConfig() { return Published().load(); }

void PublishEncoderConfig(const EncoderConfig& config) {
  std::lock_guard<std::mutex> lock(WriterLock());
  Published().store(std::make_shared<const EncoderConfig>(config));
}

void AmendEncoderConfig(const std::function<void(EncoderConfig&)>& change) {
  std::lock_guard<std::mutex> lock(WriterLock());
  EncoderConfig next = *Published().load();
  change(next);
  Published().store(std::make_shared<const EncoderConfig>(next));
}

void PublishTargetKbps(int32_t kbps) {
  AmendEncoderConfig([kbps](EncoderConfig& c) { c.targetKbps = kbps; });
}
