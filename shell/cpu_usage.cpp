/*
 * Turns the kernel's running processor time counters into a load percentage by comparing two
 * readings. ReadCpuUsage gates the calls by time and keeps the result in gCpuLoad; past the gate,
 * Sample reads the file, parses the summary line and subtracts the counters of the sample before.
 * The first call only starts the gate and the first good sample only sets the baseline, so a real
 * load needs at least a third call.
 */
#include "shell/cpu_usage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "shell/test_access.h"

std::atomic<int> gCpuLoad{0};

namespace {

constexpr size_t kBufferStart = 102400;
constexpr size_t kBufferStep = 10240;
constexpr uint32_t kGateMs = 100;
constexpr int kPlatformUnknown = 3;
constexpr int kPlatformCounters = 1;

std::mutex gCpuMutex;  // the gate, the reader object, the buffer and the platform code
std::unique_ptr<CCpuUsage> gCpuUsageReader;
uint32_t gCpuUsageTime = 0;
int gPlatform = -1;  // not found yet
std::vector<char> gStatBuffer;
std::string gStatPath = "/proc/stat";
std::atomic<uint32_t (*)()> gClock{&GetTimeMs};

// Reads the whole file into the buffer, growing it while a read fills it. The bytes read, or -1.
ssize_t ReadStatFile() {
  if (gStatBuffer.empty()) gStatBuffer.assign(kBufferStart, 0);
  for (;;) {
    const int fd = open(gStatPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t used = 0;
    ssize_t n = 0;
    while (used < gStatBuffer.size() && (n = read(fd, gStatBuffer.data() + used, gStatBuffer.size() - used)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        close(fd);
        return -1;
      }
      used += static_cast<size_t>(n);
    }
    close(fd);
    // Only a buffer with room left shows that the end of the file was reached. A full one grows
    // and the file is read again from the start: 105000 bytes fill 102400, then fit in 112640.
    if (used < gStatBuffer.size()) return static_cast<ssize_t>(used);
    gStatBuffer.resize(gStatBuffer.size() + kBufferStep);
  }
}

// The first "cpu" line: idle (idle + iowait) and time (the sum of the first eight fields). False
// when the line is missing or has fewer than four fields.
bool ParseCpuLine(const char* text, size_t size, int64_t* idle, int64_t* total) {
  const std::string data(text, size);
  size_t at = 0;
  while (at < data.size()) {
    const size_t end = data.find('\n', at);
    const std::string line = data.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The space keeps out the per-processor lines such as "cpu0".
    if (line.compare(0, 4, "cpu ") == 0) {
      int64_t fields[8] = {};
      const char* p = line.c_str() + 3;
      int count = 0;
      while (count < 8) {
        char* next = nullptr;
        errno = 0;
        const long long v = strtoll(p, &next, 10);
        if (next == p || errno != 0 || v < 0) break;
        fields[count++] = v;
        p = next;
      }
      if (count < 4) return false;
      *idle = fields[3] + fields[4];
      int64_t sum = 0;
      // Columns past the eighth are guest times, which the kernel already counts in user and nice;
      // fields the line lacks add 0.
      for (int64_t f : fields) sum += f;
      *total = sum;
      return true;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

}  // namespace

int CCpuUsage::SetCountersEnabled(int) { return 1; }

int CCpuUsage::QueryPlatform() {
  const int fd = open(gStatPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kPlatformUnknown;
  close(fd);
  return kPlatformCounters;
}

// Called with gCpuMutex held.
int CCpuUsage::Sample() {
  if (gPlatform < 0) gPlatform = QueryPlatform();
  if (firstSample_) SetCountersEnabled(1);
  if (gPlatform != kPlatformCounters) return -1;
  const ssize_t n = ReadStatFile();
  int64_t idle = 0, time = 0;
  if (n < 0 || !ParseCpuLine(gStatBuffer.data(), static_cast<size_t>(n), &idle, &time)) return -1;
  if (firstSample_) {
    // Cleared only after a good read, so a failed first one leaves the baseline to the next
    // sample.
    firstSample_ = 0;
    previousIdle_ = idle;
    previousTime_ = time;
    return 0;
  }
  const int64_t dIdle = idle - previousIdle_, dTime = time - previousTime_;
  previousIdle_ = idle;
  previousTime_ = time;
  if (dTime <= 0) return 0;
  // Adding 0.5 rounds to nearest: 150 idle of 200 ticks gives 25.5, cut to 25; 1 of 3 gives 67.
  const double load = (1.0 - static_cast<double>(dIdle) / static_cast<double>(dTime)) * 100.0 + 0.5;
  if (load < 0) return 0;
  return static_cast<int>(load);
}

int ReadCpuUsage() {
  std::lock_guard<std::mutex> lock(gCpuMutex);
  if (!gCpuUsageReader) gCpuUsageReader = std::make_unique<CCpuUsage>();
  const uint32_t now = gClock.load()();
  if (gCpuUsageTime == 0) gCpuUsageTime = now;
  // Unsigned subtraction survives the clock's wrap: from 4294967290 to 200 is 206 ms, so a sample
  // is due.
  if (now - gCpuUsageTime <= kGateMs) return gCpuLoad.load();
  gCpuUsageTime = gClock.load()();
  gCpuLoad = gCpuUsageReader->Sample();
  return gCpuLoad.load();
}

// Leaves the gate and the baseline alone: a read within the gate shows 0, and the next sample
// still spans the time since the last one.
void ResetCpuLoad() { gCpuLoad = 0; }

void SetCpuStatPathForTest(const char* path) {
  std::lock_guard<std::mutex> lock(gCpuMutex);
  gStatPath = path != nullptr ? path : "/proc/stat";
}
void SetCpuClockForTest(uint32_t (*nowMs)()) { gClock = nowMs != nullptr ? nowMs : &GetTimeMs; }
// The path, the clock and the grown buffer stay as they are.
void ResetCpuUsageForTest() {
  std::lock_guard<std::mutex> lock(gCpuMutex);
  gCpuUsageReader.reset();
  gCpuUsageTime = 0;
  gPlatform = -1;
  gCpuLoad = 0;
}
size_t CpuStatBufferSizeForTest() {
  std::lock_guard<std::mutex> lock(gCpuMutex);
  return gStatBuffer.size();
}
