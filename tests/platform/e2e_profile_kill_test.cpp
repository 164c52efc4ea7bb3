// A writer process killed at random moments never leaves a torn or half-written profile behind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/profile.h"
#include "platform/sync.h"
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

TEST_F(ProfileKill, KilledWriterLeavesOldOrNewValueAndAPlainFile) {
  ASSERT_EQ(platform::ProfileWriteString("S", "Other", "keep"), 1);
  ASSERT_EQ(platform::ProfileWriteString("S", "Long", ValueFor(0).c_str()), 1);
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delayUs(0, 4000);
  long last = 0;
  int changed = 0, reads = 0;
  for (int round = 1; round <= kKills; ++round) {
    long base = static_cast<long>(round) * 1000000;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (long n = base;; ++n) platform::ProfileWriteString("S", "Long", ValueFor(n).c_str());
    }
    // Read while the child writes, then kill it wherever it is.
    uint64_t until = platform::MonotonicNs() + static_cast<uint64_t>(delayUs(rng)) * 1000;
    do {
      long n = SerialOf(ReadLong());
      ++reads;
      ASSERT_GE(n, last) << "torn or stale value in round " << round;
      last = n;
    } while (platform::MonotonicNs() < until);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    long n = SerialOf(ReadLong());
    ASSERT_GE(n, last) << "torn or stale value after kill " << round;
    if (n >= base) ++changed;
    last = n;
    char other[16];
    platform::ProfileGetString("S", "Other", "", other, sizeof other);
    ASSERT_STREQ(other, "keep");
  }
  std::string text = settingsDir_.ReadFile("win.ini");
  EXPECT_TRUE(IsPlainIni(text)) << text;
  EXPECT_GT(changed, 10) << "the writer hardly ever finished a write; the test proves little";
  // The lock of a killed writer is gone with it: a new write goes through.
  EXPECT_EQ(platform::ProfileWriteString("S", "Long", "after"), 1);
  EXPECT_EQ(ReadLong(), "after");
  RecordProperty("reads", reads);
  RecordProperty("completed_rounds", changed);
}
