// A writer process killed at random moments never leaves a torn or half-written profile behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/profile.h"
#include "platform/sync.h"
#include "tests/support/reporting_child.h"
#include "tests/support/temp_settings.h"

namespace {

constexpr int kKills = 300;
constexpr size_t kBodyLength = 400;

// "n:" and a body derived from n, so a reader can tell a whole value from a torn one.
std::string ValueFor(long n) { return std::to_string(n) + ":" + std::string(kBodyLength, static_cast<char>('a' + n % 26)); }

// The serial number of a well-formed value, or -1.
long SerialOf(const std::string& value) {
  size_t colon = value.find(':');
  if (colon == std::string::npos || colon == 0) return -1;
  long n = strtol(value.c_str(), nullptr, 10);
  return value == ValueFor(n) ? n : -1;
}

std::string ReadLong() {
  char buf[512];
  platform::ProfileGetString("S", "Long", "", buf, sizeof buf);
  return buf;
}

// Every line of the file is blank, a section header or a key line.
bool IsPlainIni(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (line.empty()) continue;
    bool section = line.front() == '[' && line.back() == ']';
    bool key = line.find('=') != std::string::npos && line.front() != '=';
    if (!section && !key) return false;
  }
  return true;
}

}  // namespace

class ProfileKill : public TempSettingsTest {};

namespace {

// A writer process that overwrites "Long" with ever higher serial numbers and reports each completed
// write, so the parent knows when writes really finished whatever the disk's speed.
struct Writer {
  ReportingChild child;
  pid_t pid = -1;

  void Start(long base) {
    if (!child.Start([base](const std::function<void()>& report) {
          for (long n = base;; ++n) {
            if (platform::ProfileWriteString("S", "Long", ValueFor(n).c_str()) != 1) _exit(3);
            report();
          }
        }))
      return;
    pid = child.pid();
  }
  // Waits up to timeoutMs for the next completed write; false when none was reported in time.
  bool WaitForWrite(int timeoutMs) { return child.WaitForReport(timeoutMs); }
  // Kills the writer wherever it is and collects it; true when it died of the kill.
  bool Kill() {
    pid = -1;
    return child.Kill();
  }
};

constexpr int kReportTimeoutMs = 20000;  // a write that takes longer is a hang, whatever the disk

// The mean time of one write (temporary file, flush to disk, rename, folder flush) on this disk now,
// from the reports of a writer that runs a few dozen writes.
uint64_t MeasureWriteNs() {
  Writer w;
  w.Start(1);
  if (w.pid <= 0 || !w.WaitForWrite(kReportTimeoutMs)) return 0;
  constexpr int kWrites = 30;
  uint64_t t0 = platform::MonotonicNs();
  for (int i = 0; i < kWrites; ++i)
    if (!w.WaitForWrite(kReportTimeoutMs)) break;
  uint64_t each = (platform::MonotonicNs() - t0) / kWrites;
  w.Kill();
  return each;
}

}  // namespace

TEST_F(ProfileKill, KilledWriterLeavesOldOrNewValueAndAPlainFile) {
  ASSERT_EQ(platform::ProfileWriteString("S", "Other", "keep"), 1);
  ASSERT_EQ(platform::ProfileWriteString("S", "Long", ValueFor(0).c_str()), 1);
  // The kills land at random points spread over about two writes after the first reported one, so
  // that every step of a write is hit on a fast disk and on a slow one alike.
  const uint64_t writeNs = MeasureWriteNs();
  ASSERT_GT(writeNs, 0u) << "the writer never completed a write";
  RecordProperty("write_us", static_cast<int>(writeNs / 1000));
  long last = SerialOf(ReadLong());
  ASSERT_GT(last, 0);
  std::mt19937 rng(12345);
  std::uniform_int_distribution<uint64_t> delayNs(0, 2 * writeNs);
  int reads = 0;
  // Every value read is whole and never older than the one read before it.
  auto readInOrder = [&]() -> ::testing::AssertionResult {
    long n = SerialOf(ReadLong());
    ++reads;
    if (n < last) return ::testing::AssertionFailure() << "read " << n << " after " << last;
    last = n;
    return ::testing::AssertionSuccess();
  };
  for (int round = 1; round <= kKills; ++round) {
    long base = static_cast<long>(round) * 1000000;
    Writer w;
    w.Start(base);
    ASSERT_GT(w.pid, 0) << "cannot start the writer in round " << round;
    // Read while the child writes until it reports its first completed write, then go on reading
    // until a random moment and kill it there.
    const uint64_t giveUp = platform::MonotonicNs() + kReportTimeoutMs * 1000000ull;
    while (!w.WaitForWrite(0)) {
      ASSERT_TRUE(readInOrder()) << "torn or stale value in round " << round;
      ASSERT_LT(platform::MonotonicNs(), giveUp) << "the writer completed no write in round " << round;
    }
    ASSERT_TRUE(readInOrder()) << "round " << round;
    ASSERT_GE(last, base) << "a reported write is not visible in round " << round;
    const uint64_t until = platform::MonotonicNs() + delayNs(rng);
    do {
      ASSERT_TRUE(readInOrder()) << "torn or stale value in round " << round;
    } while (platform::MonotonicNs() < until);
    ASSERT_TRUE(w.Kill()) << "round " << round;

    ASSERT_TRUE(readInOrder()) << "torn or stale value after kill " << round;
    char other[16];
    platform::ProfileGetString("S", "Other", "", other, sizeof other);
    ASSERT_STREQ(other, "keep");
  }
  std::string text = settingsDir_.ReadFile("win.ini");
  EXPECT_TRUE(IsPlainIni(text)) << text;
  // The lock of a killed writer is gone with it: a new write goes through.
  EXPECT_EQ(platform::ProfileWriteString("S", "Long", "after"), 1);
  EXPECT_EQ(ReadLong(), "after");
  RecordProperty("reads", reads);
}
