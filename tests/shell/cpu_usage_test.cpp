// The processor-load reader on statistics files written by the test: the 100-ms gate, the first
// sample, idle and busy intervals, an unreadable file, a file larger than the first buffer, and two
// threads asking at once.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "pipeline/pipeline_links.h"
#include "shell/cpu_usage.h"
#include "shell/shell_entries.h"
#include "shell/test_access.h"
#include "tests/support/temp_settings.h"

namespace {

std::atomic<uint32_t> gNow{1000};
uint32_t FakeNow() { return gNow.load(); }
// A clock that moves on 30 ms at each reading, so that many calls sample.
uint32_t SteppingNow() { return gNow.fetch_add(30); }

class CpuUsage : public TempSettingsTest {
 protected:
  void SetUp() override {
    path_ = settingsDir_.Path() + "/stat";
    SetCpuStatPathForTest(path_.c_str());
    SetCpuClockForTest(&FakeNow);
    ResetCpuUsageForTest();
    gNow = 1000;
  }
  void TearDown() override {
    SetCpuStatPathForTest(nullptr);
    SetCpuClockForTest(nullptr);
    ResetCpuUsageForTest();
    SetPipelineLink(&PipelineLinks::cpuUsage, nullptr);
    ResetShellEntries();
  }
  // user nice system idle iowait irq softirq steal
  void Write(long user, long idle, long iowait, const std::string& before = "") {
    std::ofstream out(path_, std::ios::trunc);
    out << before << "cpu  " << user << " 0 0 " << idle << " " << iowait << " 0 0 0 7 7\n"
        << "cpu0 1 2 3 4 5 6 7 8 0 0\nintr 12345\n";
  }
  int At(uint32_t ms) {
    gNow = ms;
    return ReadCpuUsage();
  }
  std::string path_;
};

TEST_F(CpuUsage, GateFirstSampleIdleAndBusyIntervals) {
  Write(100, 100, 0);
  EXPECT_EQ(At(1000), 0);   // first call: no sample
  EXPECT_EQ(At(1100), 0);   // within 100 ms: the cached value
  EXPECT_EQ(At(1101), 0);   // the first sample
  Write(100, 300, 100);     // an idle interval (iowait counts as idle)
  EXPECT_EQ(At(1300), 0);
  Write(500, 300, 100);     // a busy interval
  EXPECT_EQ(At(1350), 0);   // gated: still the idle result
  EXPECT_EQ(At(1401), 100);
  EXPECT_EQ(gCpuLoad.load(), 100);
  Write(600, 400, 100);     // half busy
  EXPECT_EQ(At(1600), 50);
  Write(600, 400, 100);     // no time passed in the statistics
  EXPECT_EQ(At(1800), 0);
}

TEST_F(CpuUsage, UnreadableStatisticsGiveMinusOne) {
  SetCpuStatPathForTest((path_ + ".missing").c_str());
  EXPECT_EQ(At(1000), 0);
  EXPECT_EQ(At(1200), -1);
  EXPECT_EQ(gCpuLoad.load(), -1);
}

TEST_F(CpuUsage, AFileLargerThanTheBufferIsReadWhole) {
  const std::string padding = "intr " + std::string(150000, '1') + "\n";
  Write(100, 100, 0, padding);
  At(1000);
  At(1200);
  Write(400, 200, 0, padding);
  EXPECT_EQ(At(1400), 75);
  const size_t size = CpuStatBufferSizeForTest();
  EXPECT_GT(size, padding.size());
  EXPECT_EQ((size - 102400) % 10240, 0u);
}

TEST_F(CpuUsage, TwoThreadsBothGetPercentages) {
  SetCpuStatPathForTest(nullptr);  // the machine's own statistics
  SetCpuClockForTest(&SteppingNow);
  ResetCpuUsageForTest();
  std::atomic<int> bad{0};
  auto ask = [&bad] {
    for (int i = 0; i < 2000; ++i) {
      const int v = ReadCpuUsage();
      if (v < 0 || v > 100) ++bad;
    }
  };
  std::thread a(ask), b(ask);
  a.join();
  b.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
