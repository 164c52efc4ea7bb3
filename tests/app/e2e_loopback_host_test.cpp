// The program on a host whose only address is the loopback, as the README runs it (scripts/run.sh: the
// front panel's ports named empty, every other setting its default): it codes and sends to the decoder
// at 127.0.0.1, port 1770; a decoder elsewhere cannot be reached from such a host, and the status line
// says why until a reachable address is set.
//
// The host is a network namespace of the test's own with nothing but the loopback up; making one needs
// root (CAP_SYS_ADMIN) and the `ip` program, and the test is skipped, saying so, without them.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>

#include "core/settings_store.h"
#include "tests/support/net_namespace.h"
#include "tests/support/php_client.h"
#include "tests/support/program_run.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/run_length.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"

namespace e2e_loopback_host_test {

namespace fs = std::filesystem;
using namespace qmtest;

namespace {

constexpr int kStartWaitMs = kShortRuns ? 300000 : 120000;

class LoopbackHost : public TempSettingsTest {
 protected:
  void SetUp() override {
    if (ProgramPath().empty() || !fs::exists(ProgramPath())) GTEST_SKIP() << "qmencoder is not built next to the tests";
    WriteSettingInt("LOG", 1);
    WriteSettingString("LCDPort2", "");
    WriteSettingString("LCDPort1", "");
  }
};

TEST_F(LoopbackHost, TheDefaultsCodeAndSendToALoopbackDecoderAndAnotherDecoderIsSaidUnreachable) {
  std::string why;
  bool entered = false;
  std::thread([&] {
    ScopedNetNamespace ns;
    if (!ns.Enter(&why)) return;
    if (!ns.Ip({"link", "set", "lo", "up"})) {
      why = "the loopback of the network namespace cannot be brought up";
      return;
    }
    entered = true;
    ReferenceReceiver rx;  // the decoder at the defaults: 127.0.0.1, port 1770
    ASSERT_TRUE(rx.Open("127.0.0.1", 1770));
    ASSERT_TRUE(rx.StartThread());
    Program encoder;
    ASSERT_TRUE(encoder.Start());
    auto arrived = [&](int64_t more) {
      const int64_t target = rx.Stats().datagrams + more;
      return WaitUntil(
          [&] {
            encoder.ReadOutput(0);
            return rx.Stats().datagrams >= target;
          },
          kStartWaitMs);
    };
    EXPECT_TRUE(arrived(50)) << encoder.Text();
    EXPECT_GE(encoder.WaitForLines("pictures coded", 1, kStartWaitMs), 1);

    // A decoder that is not on this host: the stream stops, and the status line says why.
    auto ask = [](const std::string& request) {
      return PhpRequest("127.0.0.1", 1802, request, 10000, 30000).value_or("<no reply>");
    };
    EXPECT_EQ(ask("set::decoderip::10.1.2.3"), "result=DONE");
    const std::string reason =
        "(no transport open), waiting packets 0 | the IP transport did not open: this host has no IPv4 address but "
        "loopback to send to decoder 10.1.2.3 from";
    EXPECT_GE(encoder.WaitForLines(reason, 1, kStartWaitMs), 1) << encoder.Text();
    EXPECT_EQ(ask("set::decoderip::127.0.0.1"), "result=DONE");
    EXPECT_TRUE(arrived(50)) << encoder.Text();
    EXPECT_EQ(encoder.Stop(SIGTERM, 30000), 0);
    rx.StopThread();
  }).join();
  if (!entered) GTEST_SKIP() << "needs a network namespace of its own (root and the ip program): " << why;
  EXPECT_NE(settingsDir_.ReadFile("qmencoder_log.txt").find("Encoder IP  #1 is set to 127.0.0.1 (loopback"),
            std::string::npos);
}

}  // namespace

}  // namespace e2e_loopback_host_test
