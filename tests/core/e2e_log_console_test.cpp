// Logging from many threads while the console starts and stops and the log file opens and closes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/log_console.h"
#include "core/settings_store.h"
#include "core/test_access.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_settings.h"

namespace {

class LogConsoleStress : public TempSettingsTest {
 protected:
  void TearDown() override {
    StopLogConsole();
    WriteSettingInt("LOG", 0);
    ApplyLogSetting();
  }
};

std::vector<std::thread> StartLoggers(int count, std::atomic<bool>& stop, std::atomic<long>& calls) {
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t)
    threads.emplace_back([t, &stop, &calls] {
      for (long i = 0; !stop.load(); ++i) {
        if (i % 4 == 3)
          LogPrintfRaw("raw %d %ld\n", t, i);
        else
          LogPrintf("thread %d line %ld 100%%\r\n", t, i);
        calls.fetch_add(1, std::memory_order_relaxed);
      }
    });
  return threads;
}

}  // namespace

// A text queued right before the stop is printed: the stop drains the console instead of dropping
// what it had not printed yet (the program's last log lines come just before the front panel's close
// stops the console).
TEST_F(LogConsoleStress, TheStopPrintsWhatWasQueuedBeforeIt) {
  LogConsoleCapture capture;
  for (int round = 0; round < 50; ++round) {
    ASSERT_EQ(StartLogConsole(), 1);
    const std::string text = "last words " + std::to_string(round);
    LogPrintf("%s", text.c_str());
    StopLogConsole();
    // The stop has joined the console's thread: what it printed is in the capture already.
    EXPECT_NE(capture.Text().find(text + "\n"), std::string::npos) << text;
  }
}

TEST_F(LogConsoleStress, EightLoggersWhileTheConsoleStartsAndStopsTwentyTimes) {
  LogConsoleCapture capture;
  WriteSettingInt("LOG", 1);
  ApplyLogSetting();
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> loggers = StartLoggers(8, stop, calls);
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(StartLogConsole(), 1);
    EXPECT_EQ(gLogConsoleRunning.load(), 1);
    platform::SleepMs(round % 3);
    StopLogConsole();
    EXPECT_EQ(gLogConsoleRunning.load(), 0);
  }
  stop = true;
  for (auto& t : loggers) t.join();
  EXPECT_GT(calls.load(), 0);

  // The lock and the event survived every stop: a new start prints again.
  ASSERT_EQ(StartLogConsole(), 1);
  LogPrintf("marker after the storm");
  EXPECT_TRUE(capture.WaitFor("marker after the storm\n"));
  StopLogConsole();
  std::string file = settingsDir_.ReadFile("qmencoder_log.txt");
  EXPECT_NE(file.find("marker after the storm\r\n"), std::string::npos);
  // Every file line is whole: stamp, colon, blank, text, CR LF.
  size_t pos = 0, lines = 0;
  while (pos < file.size()) {
    size_t end = file.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "unterminated line at " << pos;
    std::string line = file.substr(pos, end - pos);
    ASSERT_GE(line.size(), 10u);
    EXPECT_EQ(line.substr(2, 1) + line.substr(5, 1) + line.substr(8, 2), "::: ") << line;
    pos = end + 2;
    // A raw text keeps its own LF before the CR LF.
    if (line.compare(10, 4, "raw ") == 0) {
      EXPECT_EQ(line.back(), '\n');
    }
    ++lines;
  }
  EXPECT_GT(lines, 3u);
}

// The file is closed under the writers' guard: switching the log off and on while threads write never
// lets a writer use a closed file.
TEST_F(LogConsoleStress, SwitchingTheFileWhileThreadsLog) {
  LogConsoleCapture capture;
  ASSERT_EQ(StartLogConsole(), 1);
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> loggers = StartLoggers(8, stop, calls);
  for (int round = 0; round < 40; ++round) {
    WriteSettingInt("LOG", round % 2 == 0 ? 1 : 0);
    ApplyLogSetting();
    EXPECT_EQ(LogFileOpen(), round % 2 == 0);
  }
  stop = true;
  for (auto& t : loggers) t.join();
  EXPECT_GT(calls.load(), 0);
  EXPECT_FALSE(LogFileOpen());
}

// A line being written when the log is switched off is finished before the file closes.
TEST_F(LogConsoleStress, SwitchingOffWaitsForTheLineBeingWritten) {
  WriteSettingInt("LOG", 1);
  ApplyLogSetting();
  SetLogWriteDelayForTest(300);
  std::thread writer([] { LogPrintf("slow line"); });
  // Wait until the writer is inside its write (it holds the guard for the delay).
  const uint64_t giveUp = platform::MonotonicNs() + 10000000000ull;
  while (!LogWriteGuardHeldForTest() && platform::MonotonicNs() < giveUp) platform::SleepMs(1);
  if (!LogWriteGuardHeldForTest()) {
    writer.join();
    FAIL() << "the writer never started its line";
  }
  WriteSettingInt("LOG", 0);
  ApplyLogSetting();
  // The switch returns only once the line being written is whole in the file: read it before the
  // writer is even collected.
  const std::string file = settingsDir_.ReadFile("qmencoder_log.txt");
  writer.join();
  SetLogWriteDelayForTest(0);
  EXPECT_FALSE(LogFileOpen());
  EXPECT_NE(file.find(": slow line\r\n"), std::string::npos) << "the file closed before the line was written";
}
