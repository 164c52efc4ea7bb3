// The program over MPUDP with its default (automatic) timing, to the receiver the project ships: in a
// network namespace of its own the real qmencoder streams its built-in source from its one interface
// address through a relay that loses a tenth of the datagrams both ways, up to the program's stop, to
// tools/mpudp_receive, which writes the stream and decodes it with tools/zprdecode. No stream packet
// may be missing but those the encoder gave up as too late for its latency (a machine too busy to
// send them in time), which it counts in its log: the packets still on their way when the program
// stops are delivered before it ends. Every picture that was sent decodes, in order.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>

#include "core/settings_store.h"
#include "platform/media_synthetic_pattern.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/impairment_relay.h"
#include "tests/support/net_namespace.h"
#include "tests/support/program_run.h"
#include "tests/support/program_stream.h"
#include "tests/support/temp_settings.h"

namespace fs = std::filesystem;
using namespace qmtest;

namespace {

constexpr int kStatusLines = 6;        // seconds of streaming
constexpr uint16_t kReceiverPort = 17700;  // the namespace is the test's own: every port is free
constexpr const char* kEncoderAddress = "10.78.1.1";

fs::path BuildPath(const char* relative) {
  const fs::path tool = ZprdecodeToolPath();
  return tool.empty() ? fs::path() : tool.parent_path().parent_path() / relative;
}

TEST(MpudpProgram, StreamsThroughATenthLostBothWaysToTheShippedReceiverWithNoPictureMissing) {
  const fs::path program = BuildPath("qmencoder"), receiver = BuildPath("tools/mpudp_receive");
  if (!fs::exists(program) || !fs::exists(receiver) || !fs::exists(ZprdecodeToolPath()))
    GTEST_SKIP() << "qmencoder, mpudp_receive or zprdecode is not built next to the tests";
  TempSettingsDir settings;
  std::string why, encoderText, receiverText;
  bool entered = false;
  int receiverStatus = -1;
  // Everything runs on one thread inside the namespace: the relay's thread and the programs started
  // from it live there too.
  std::thread([&] {
    ScopedNetNamespace ns;
    entered = ns.Enter(&why);
    if (!entered) return;
    // One interface address: the program gets one flow, the path through the relay.
    if (!ns.Ip({"link", "set", "lo", "up"}) || !ns.AddVethPair("qmmp0", "qmmp1") ||
        !ns.Ip({"addr", "add", std::string(kEncoderAddress) + "/32", "dev", "qmmp0"})) {
      entered = false;
      why = "no interface can be made in the network namespace";
      return;
    }
    PerSourceRelay relay;
    ImpairmentConfig lossy;
    lossy.seed = 52;
    lossy.dropRate = 0.1;
    lossy.returnDropRate = 0.1;
    relay.SetSource(kEncoderAddress, lossy);
    ASSERT_TRUE(relay.Start(kReceiverPort));
    WriteSettingInt("UseMPUDP", 1);
    WriteSettingString("DecoderIP", "127.0.0.1");
    WriteSettingInt("udp_port", relay.Port());
    WriteSettingString("BufferSuze", "1");  // the latency: 1 s
    WriteSettingInt("LOG", 1);

    Program rx;
    ASSERT_TRUE(rx.Start(receiver.string(),
                         {"--bind", "127.0.0.1", "--port", std::to_string(kReceiverPort), "--decode",
                          settings.File("received.y4m"), settings.File("received.zprm6")},
                         true));
    ASSERT_EQ(rx.WaitForLines("listening", 1, 10000), 1) << rx.Text();
    {
      Program encoder;
      ASSERT_TRUE(encoder.Start(program.string()));
      // The seconds of streaming count from the first picture: a busy machine (or a sanitizer build)
      // takes a while to start capturing.
      ASSERT_GE(WaitForPictures(&encoder, 1, 120000), 1) << encoder.Text();
      const int lines = encoder.Lines("pictures coded");
      EXPECT_GE(encoder.WaitForLines("pictures coded", lines + kStatusLines, 60000 + kStatusLines * 1000),
                lines + kStatusLines)
          << encoder.Text();
      EXPECT_EQ(encoder.Stop(SIGTERM, 30000), 0);
      encoderText = encoder.Text();
    }
    EXPECT_GT(relay.Counts(kEncoderAddress).dropped, 0u);
    // The receiver writes what it holds, decodes it and ends.
    receiverStatus = rx.Stop(SIGTERM, 60000);
    receiverText = rx.Text();
  }).join();
  if (!entered) GTEST_SKIP() << why;
  const std::string log = settings.ReadFile("qmencoder_log.txt");
  ASSERT_EQ(receiverStatus, 0) << receiverText << encoderText;
  EXPECT_EQ(SumBefore(receiverText, " too late\n"), 0) << receiverText;
  EXPECT_LE(SumBefore(receiverText, " missing, "), SumBefore(log, " packets were dropped as too late"))
      << receiverText << log;

  Y4m decoded;
  ASSERT_TRUE(ReadY4m(settings.File("received.y4m"), &decoded));
  ASSERT_FALSE(decoded.lumas.empty());
  // The frame numbers only grow (the encoder's rate control may leave pictures out; a repeated picture
  // repeats the previous number).
  int32_t previous = -1, pictures = 0;
  for (const auto& luma : decoded.lumas) {
    const int32_t number = static_cast<int32_t>(SyntheticLumaFrameNumber(luma.data(), decoded.width, decoded.width));
    if (number == previous) continue;
    EXPECT_GT(number, previous);
    previous = number;
    ++pictures;
  }
  // How many pictures the encoder codes in the time is the machine's speed; that they all arrive is not.
  std::printf("%d pictures through the lossy path\n", pictures);
}

}  // namespace
