// The program under restarts driven from its web command port: restarts every few seconds, recordings
// started and stopped and the web picture asked for while each runs, each restart followed by the
// stream again, the program ending cleanly on SIGTERM with no report of the sanitizer it was built
// with; and the decoder's resend requests served before and after a restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "tests/support/php_client.h"
#include "tests/support/program_run.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"

namespace fs = std::filesystem;
using namespace qmtest;
using Clock = std::chrono::steady_clock;

namespace {

// Restarts follow one another for this long (and at least kMinRestarts of them): the sanitizer builds,
// where the races show, get more than a minute of them.
#if defined(QM_TEST_SHORT_RUNS)
constexpr auto kRestartRun = std::chrono::seconds(75);
#else
constexpr auto kRestartRun = std::chrono::seconds(20);
#endif
constexpr int kMinRestarts = 3;
constexpr const char* kRestarted = "===== Video encoder restarted";

// Sets an environment variable for the program the test starts and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) {
      had_ = true;
      old_ = old;
    }
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

std::string Joined(const char* name, const std::string& more) {
  const char* old = getenv(name);
  return old != nullptr && *old != '\0' ? std::string(old) + ":" + more : more;
}

class ProgramUnderRestarts : public TempSettingsTest {
 protected:
  void SetUp() override {
    if (!fs::exists(ProgramPath())) GTEST_SKIP() << "qmencoder is not built next to the tests";
    port_ = PhpFreePort();
    WriteSettingInt("PHPENCODER", port_);
    ASSERT_TRUE(rx_.Open());
    WriteSettingInt("udp_port", rx_.Port());
    ASSERT_TRUE(rx_.StartThread());
  }
  void TearDown() override { rx_.StopThread(); }

  std::optional<std::string> Ask(const std::string& request) { return PhpRequest("127.0.0.1", port_, request); }

  // Asks for a restart over the command port and waits until the program has restarted and streams
  // again (new datagrams after the restart).
  void RestartAndWaitForTheStream(Program& program) {
    const int before = program.Lines(kRestarted);
    ASSERT_EQ(Ask("restart"), std::optional<std::string>("result=1"));
    ASSERT_GE(program.WaitForLines(kRestarted, before + 1, 60000), before + 1) << program.Text();
    const int64_t datagrams = rx_.Stats().datagrams;
    ASSERT_TRUE(WaitUntil([&] { return rx_.Stats().datagrams > datagrams + 10; }, 60000)) << program.Text();
  }

  // The sanitizer reports of the program, which writes them to files in the test's folder.
  std::string SanitizerReports() const {
    std::string all;
    for (const auto& entry : fs::directory_iterator(settingsDir_.Path())) {
      if (entry.path().filename().string().rfind("sanitizer.", 0) != 0) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      all += text.str();
    }
    return all;
  }

  int port_ = 0;
  ReferenceReceiver rx_;
};

TEST_F(ProgramUnderRestarts, RestartsFromTheCommandPortWhileRecordingsStartAndStop) {
  const std::string log = settingsDir_.File("sanitizer");
  ScopedEnv tsan("TSAN_OPTIONS", Joined("TSAN_OPTIONS", "log_path=" + log));
  ScopedEnv asan("ASAN_OPTIONS", Joined("ASAN_OPTIONS", "log_path=" + log));
  ScopedEnv ubsan("UBSAN_OPTIONS", Joined("UBSAN_OPTIONS", "log_path=" + log));
  // The window paints the preview at every tick of its timer, from the pictures the encoder hands over.
  WriteSettingInt("EncoderLivePreview", 1);
  Program program;
  ASSERT_TRUE(program.Start());
  ASSERT_GE(program.WaitForLines(kRestarted, 1, 60000), 1) << program.Text();
  ASSERT_TRUE(WaitUntil([&] { return rx_.Stats().datagrams > 10; }, 60000)) << program.Text();

  // While each restart runs on the program's window thread, the pipeline's web entry points are used:
  // a recording started and stopped (the start resets the encoder state), the web picture, a read.
  // Starting a recording asks for a restart of its own: when it comes after the requested restart has
  // begun, the program restarts twice in one round, so a round waits for at least one restart.
  const auto end = Clock::now() + kRestartRun;
  for (int i = 0; i < kMinRestarts || Clock::now() < end; ++i) {
    SCOPED_TRACE(testing::Message() << "restart " << i + 1);
    const int before = program.Lines(kRestarted);
    ASSERT_EQ(Ask("restart"), std::optional<std::string>("result=1"));
    for (const char* request : {"set::recordstream", "getbmp", "set::stoprecord", "get::bitrate"})
      ASSERT_TRUE(Ask(request).has_value()) << request;
    ASSERT_GE(program.WaitForLines(kRestarted, before + 1, 60000), before + 1) << program.Text();
    const int64_t datagrams = rx_.Stats().datagrams;
    ASSERT_TRUE(WaitUntil([&] { return rx_.Stats().datagrams > datagrams + 10; }, 60000)) << program.Text();
  }
  double stopMs = 0;
  EXPECT_EQ(program.Stop(SIGTERM, 60000, &stopMs), 0) << program.Text();
  EXPECT_EQ(SanitizerReports(), "");
}

// The decoder's resend requests are served while "Enable IP Monitor" is on, and still after a restart
// (which rebuilds the Network menu before it opens the transport).
TEST_F(ProgramUnderRestarts, ResendsAreServedBeforeAndAfterARestart) {
  WriteSettingInt("Enable IP Monitor", 1);
  Program program;
  ASSERT_TRUE(program.Start());
  ASSERT_GE(program.WaitForLines(kRestarted, 1, 60000), 1) << program.Text();
  ASSERT_TRUE(WaitUntil([&] { return rx_.Stats().datagrams > 50; }, 60000)) << program.Text();
  uint16_t requestId = 1;
  // Asks again for the picture packet that arrived last: true when it arrives once more, unchanged.
  auto resent = [&] {
    const std::vector<RxPacket> arrivals = rx_.Arrivals();
    const RxPacket* wanted = nullptr;
    for (auto it = arrivals.rbegin(); it != arrivals.rend() && wanted == nullptr; ++it)
      if (it->type == 50) wanted = &*it;
    if (wanted == nullptr) return false;
    const RxPacket packet = *wanted;
    auto copies = [&] {
      int n = 0;
      for (const RxPacket& p : rx_.Arrivals()) n += p.bytes == packet.bytes;
      return n;
    };
    const int before = copies();
    if (!rx_.SendResendRequest(packet.sequence, 1, requestId++)) return false;
    return WaitUntil([&] { return copies() > before; }, 10000);
  };
  EXPECT_TRUE(resent()) << "before the restart";
  ASSERT_NO_FATAL_FAILURE(RestartAndWaitForTheStream(program));
  EXPECT_TRUE(resent()) << "after the restart";
  EXPECT_EQ(ReadSettingInt("Enable IP Monitor", 0), 1);
  double stopMs = 0;
  EXPECT_EQ(program.Stop(SIGTERM, 60000, &stopMs), 0);
}

}  // namespace
