#include "transport/wire_bytes.h"

#include <mutex>

#include "core/clock.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"
#include "transport/test_access.h"

namespace {
// The count every transport's writing threads add to and the shared meter the status line, the panels
// and the web figures read. One record, owned by this unit. It outlives the openings: the meters take
// differences of a count that never goes down, and the rate they show runs on across a restart.
struct WIRE_BYTES {
  std::atomic<int64_t> bytes{0};
  platform::CriticalSection meterLock;
  WireRateMeter meter GUARDED_BY(meterLock);
  std::atomic<uint32_t (*)()> meterClock{nullptr};
};
WIRE_BYTES gWire;
}  // namespace

void CountWireBytes(int64_t bytes) {
  if (bytes > 0) gWire.bytes.fetch_add(bytes, std::memory_order_relaxed);
}

int64_t WireBytesSent() { return gWire.bytes.load(std::memory_order_relaxed); }

void WireRateMeter::Start(uint32_t nowMs) {
  started_ = true;
  windowStartMs_ = nowMs;
  windowStartBytes_ = WireBytesSent();
  rate_ = 0;
}

double WireRateMeter::BytesPerSecond(uint32_t nowMs) {
  if (!started_) {
    Start(nowMs);
    return 0;
  }
  const int64_t bytes = WireBytesSent();
  const uint32_t elapsed = nowMs - windowStartMs_;
  if (elapsed > 0 && elapsed >= minWindowMs_) {
    rate_ = static_cast<double>(bytes - windowStartBytes_) * 1000.0 / elapsed;
    windowStartMs_ = nowMs;
    windowStartBytes_ = bytes;
  }
  return rate_;
}

double WireBytesPerSecond() {
  std::lock_guard<platform::CriticalSection> lock(gWire.meterLock);
  uint32_t (*clock)() = gWire.meterClock.load();
  return gWire.meter.BytesPerSecond(clock != nullptr ? clock() : GetTimeMs());
}

void SetWireClockForTest(uint32_t (*nowMs)()) { gWire.meterClock.store(nowMs); }
