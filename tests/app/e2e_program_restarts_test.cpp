// The program under restarts driven from its web command port: restarts every few seconds, recordings
// started and stopped and the web picture asked for while each runs, each restart followed by the
// stream again, the program ending cleanly on SIGTERM with no report of the sanitizer it was built
// with; a front panel pressing keys meanwhile; the decoder's resend requests served before and after a
// restart; and the restart a visual preset asks for, after which nothing restarts on its own.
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
#include "tests/support/abn_test_endpoint.h"
#include "tests/support/fake_panel.h"
#include "tests/support/php_client.h"
#include "tests/support/program_run.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"

namespace e2e_program_restarts_test {

namespace fs = std::filesystem;
using namespace qmtest;
using Clock = std::chrono::steady_clock;

namespace {

// Restarts follow one another for this long (and at least kMinRestarts of them): the ThreadSanitizer
// build, where the races show, gets more than a minute of them; the other builds (the optimised one and
// AddressSanitizer's, which finds a freed object used in the first restarts as in the later ones) the
// shorter run.
// The front panel's keys meet the restarts' list changes within seconds: its run is shorter, so that
// it stays well within the sanitizer stage's time.
#if defined(__SANITIZE_THREAD__)
#define QM_RESTART_RUNS_LONG 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QM_RESTART_RUNS_LONG 1
#endif
#endif
#if defined(QM_RESTART_RUNS_LONG)
constexpr auto kRestartRun = std::chrono::seconds(75);
constexpr auto kPanelRun = std::chrono::seconds(40);
#else
constexpr auto kRestartRun = std::chrono::seconds(20);
constexpr auto kPanelRun = std::chrono::seconds(15);
#endif
#undef QM_RESTART_RUNS_LONG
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

// Runs the sanitizers' options for the program: their reports go to files in the test's folder.
struct SanitizerLogs {
  explicit SanitizerLogs(const std::string& log)
      : tsan("TSAN_OPTIONS", Joined("TSAN_OPTIONS", "log_path=" + log)),
        asan("ASAN_OPTIONS", Joined("ASAN_OPTIONS", "log_path=" + log)),
        ubsan("UBSAN_OPTIONS", Joined("UBSAN_OPTIONS", "log_path=" + log)) {}
  ScopedEnv tsan, asan, ubsan;
};

TEST_F(ProgramUnderRestarts, RestartsFromTheCommandPortWhileRecordingsStartAndStop) {
  SanitizerLogs logs(settingsDir_.File("sanitizer"));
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

// A front panel on a pseudo-terminal walks its menu without pause (the INPUT lists, which every restart
// sets up again, and the NETWORK list) while the command port restarts the encoder again and again: the
// panel draws and acts on lists other threads change, and the sanitizer builds see every access. The
// keys only move and open submenus; they run no action.
TEST_F(ProgramUnderRestarts, AFrontPanelPressesKeysWhileTheCommandPortRestarts) {
  SanitizerLogs logs(settingsDir_.File("sanitizer"));
  FakePanel panel;
  ASSERT_TRUE(panel.Ok());
  panel.SetReofferUnreadKeys(true);  // every key is followed by a redraw
  WriteSettingString("LCDPort2", panel.PortName().c_str());
  WriteSettingString("LCDPort1", "");
  Program program;
  ASSERT_TRUE(program.Start());
  ASSERT_GE(program.WaitForLines(kRestarted, 1, 60000), 1) << program.Text();
  ASSERT_TRUE(panel.WaitForShown(1, "Quillmark       ", 60000)) << panel.Line(1);
  // From the status screen into the menu, then round and round from NETWORK: INPUT, VIDEO-IN's list and
  // back, AUDIO-IN's list and back, up to the top; NETWORK's list and back. Each key is followed by a
  // poll without it (a release).
  const int kUp = 3, kDown = 4, kEnter = 2, kBack = 1;
  const std::vector<int> round = {kDown, kEnter, kEnter, kDown, kUp, kBack, kDown, kEnter, kDown,
                                  kBack, kBack, kUp,   kEnter, kDown, kDown, kUp, kBack};
  auto push = [&] {
    std::vector<int> script;
    for (int key : round) {
      script.push_back(key);
      script.push_back(0);
    }
    panel.PushKeys(script);
  };
  panel.PushKeys({kUp, 0});  // leaves the status screen
  ASSERT_TRUE(panel.WaitForShown(2, "1.NETWORK IP-mod", 60000)) << panel.Line(2);
  const auto end = Clock::now() + kPanelRun;
  int rounds = 0;
  for (int i = 0; i < kMinRestarts || Clock::now() < end; ++i) {
    SCOPED_TRACE(testing::Message() << "restart " << i + 1);
    const int before = program.Lines(kRestarted);
    ASSERT_EQ(Ask("restart"), std::optional<std::string>("result=1"));
    // Keys go on while the restart runs: each round of them is pushed once the last is used up.
    while (program.Lines(kRestarted) < before + 1) {
      if (panel.ScriptLeft() == 0) {
        push();
        ++rounds;
      }
      program.WaitForLines(kRestarted, before + 1, 100);
      ASSERT_TRUE(program.Running()) << program.Text();
    }
  }
  // The panel walked the INPUT lists and showed their entries.
  EXPECT_TRUE(panel.WaitForShown(2, "1.VIDEO-IN 1080i", 60000)) << panel.Line(2);
  EXPECT_GE(rounds, 2);
  double stopMs = 0;
  EXPECT_EQ(program.Stop(SIGTERM, 60000, &stopMs), 0) << program.Text();
  EXPECT_EQ(SanitizerReports(), "");
}

// The visual-preset search applies its preset (here with an accepted latency that the latency
// setting, in tenths of a second, cannot hold) and the encoder restarts with it once; after that, on
// the unchanged picture, nothing restarts on its own.
TEST_F(ProgramUnderRestarts, AnAppliedVisualPresetRestartsOnceAndTheEncoderRunsOn) {
  AbnTestEndpoint endpoint;
  ASSERT_TRUE(endpoint.Ok());
  endpoint.SetFixed(2500);
  WriteSettingString("DecoderIP", "127.0.0.1");
  WriteSettingString("ABN_VBR", "0.14");
  WriteSettingInt("LOG", 1);
  Program program;
  ASSERT_TRUE(program.Start());
  ASSERT_GE(program.WaitForLines(kRestarted, 1, 60000), 1) << program.Text();
  ASSERT_TRUE(WaitUntil([&] { return rx_.Stats().datagrams > 10; }, 60000)) << program.Text();
  ASSERT_EQ(Ask("abn_stream"), std::optional<std::string>("result=1"));
  // The preset is applied and the encoder restarts with it.
  const std::string log = settingsDir_.File("qmencoder_log.txt");
  auto logged = [&](const std::string& text) {
    std::ifstream in(log);
    std::stringstream all;
    all << in.rdbuf();
    const std::string s = all.str();
    int n = 0;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return logged(" Preset search Target_Bitrate=2500") == 1; }, 120000)) << program.Text();
  ASSERT_GE(program.WaitForLines(kRestarted, 2, 120000), 2) << program.Text();
  const int64_t datagrams = rx_.Stats().datagrams;
  ASSERT_TRUE(WaitUntil([&] { return rx_.Stats().datagrams > datagrams + 10; }, 60000)) << program.Text();
  // Long enough for the pending restart (7 s after the last) and any check at the end of a restart to
  // have asked for another.
  const int lines = program.Lines("pictures coded");
  ASSERT_GE(program.WaitForLines("pictures coded", lines + 10, 120000), lines + 10) << program.Text();
  EXPECT_EQ(program.Lines(kRestarted), 2) << program.Text();
  EXPECT_EQ(logged("WARNING: video settings change during restart!"), 0);
  EXPECT_EQ(ReadSettingInt("TargetBitrate", 0), 2500);
  double stopMs = 0;
  EXPECT_EQ(program.Stop(SIGTERM, 60000, &stopMs), 0);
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

}  // namespace e2e_program_restarts_test
