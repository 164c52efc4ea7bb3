// The program over MPUDP as a user tries it: the README's receiver command, run exactly as the README
// shows it (from a folder of its own, the receiver binary of this build), gets the stream of the
// program started with "UseMPUDP" = 1 and nothing else set (decoder address 127.0.0.1, port 1770: the
// defaults), and the pictures decode.
//
// Each run lives in a network namespace of its own, made by the test's thread: the port 1770 and the
// program's command port there are the test's alone, whatever else runs on the machine, and the
// program gets one interface address (one flow) on a veth pair that exists only inside.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "platform/media_synthetic_pattern.h"
#include "shell/startup.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/net_namespace.h"
#include "tests/support/program_run.h"
#include "tests/support/program_stream.h"
#include "tests/support/temp_settings.h"
#include "transport/mpudp_receiver.h"

namespace e2e_mpudp_program_test {

namespace fs = std::filesystem;
using namespace qmtest;

namespace {

constexpr int kPictures = 60;  // coded pictures streamed
constexpr const char* kEncoderAddress = "10.78.2.1";

// The build folder (where qmencoder and tools/ are) and the source folder it was configured from.
fs::path BuildDir() { return ProgramPath().parent_path(); }
fs::path SourceDir() {
  std::ifstream cache(BuildDir() / "CMakeCache.txt");
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);)
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return {};
}

// The README's command line that runs the receiver: the indented line of its MPUDP section that
// calls tools/mpudp_receive, split at blanks. Empty when there is none.
std::vector<std::string> ReadmeReceiverCommand() {
  std::ifstream readme(SourceDir() / "README.md");
  bool inSection = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("## ", 0) == 0) inSection = line.find("MPUDP") != std::string::npos;
    if (!inSection || line.rfind("    ", 0) != 0 || line.find("tools/mpudp_receive ") == std::string::npos) continue;
    std::istringstream words(line);
    std::vector<std::string> argv;
    for (std::string w; words >> w;) argv.push_back(w);
    return argv;
  }
  return {};
}

class MpudpProgram : public TempSettingsTest {
 protected:
  void SetUp() override {
    if (ProgramPath().empty() || !fs::exists(ProgramPath())) GTEST_SKIP() << "qmencoder is not built next to the tests";
    WriteSettingInt("LOG", 1);
  }
  // Runs fn on a thread inside a new network namespace with the loopback up and the encoder's one
  // interface address; false (with the reason) when no namespace can be made.
  static bool InOwnNetwork(const std::function<void()>& fn, std::string* why) {
    bool entered = false;
    std::thread([&] {
      ScopedNetNamespace ns;
      if (!ns.Enter(why)) return;
      if (!ns.Ip({"link", "set", "lo", "up"}) || !ns.AddVethPair("qmrd0", "qmrd1") ||
          !ns.Ip({"addr", "add", std::string(kEncoderAddress) + "/32", "dev", "qmrd0"})) {
        *why = "no interface can be made in the network namespace";
        return;
      }
      entered = true;
      fn();
    }).join();
    return entered;
  }
};

TEST_F(MpudpProgram, TheReadmeReceiverCommandGetsTheProgramsStreamOnItsDefaults) {
  const std::vector<std::string> command = ReadmeReceiverCommand();
  ASSERT_FALSE(command.empty()) << "no mpudp_receive command in the MPUDP section of " << SourceDir() / "README.md";
  // The README speaks of the program's own build folder (the one scripts/run.sh makes); this build
  // runs its own binary the same way.
  const std::string prefix = "build/release/";
  ASSERT_EQ(command[0].rfind(prefix, 0), 0u) << command[0];
  EXPECT_EQ(command[0], prefix + "tools/mpudp_receive");
  EXPECT_EQ(std::vector<std::string>(command.begin() + 1, command.end()),
            (std::vector<std::string>{"--port", "1770", "--decode", "received.y4m", "received.zprm6"}));
  const fs::path receiver = BuildDir() / command[0].substr(prefix.size());
  ASSERT_TRUE(fs::exists(receiver)) << receiver;
  const fs::path folder = fs::path(settingsDir_.Path()) / "receiving";
  fs::create_directories(folder);

  // Only MPUDP is switched on: the decoder address and port are the program's defaults.
  WriteSettingInt("UseMPUDP", 1);
  std::string why, receiverText, encoderText;
  int receiverStatus = -1;
  const bool ran = InOwnNetwork([&] {
    Program rx;
    ASSERT_TRUE(rx.Start(receiver.string(), std::vector<std::string>(command.begin() + 1, command.end()), true,
                         folder.string()));
    ASSERT_EQ(rx.WaitForLines("listening on 0.0.0.0:1770", 1, 10000), 1) << rx.Text();
    Program encoder;
    ASSERT_TRUE(encoder.Start());
    // Two seconds of pictures, however long the program takes to start capturing.
    EXPECT_GE(WaitForPictures(&encoder, kPictures, 120000), kPictures) << encoder.Text();
    EXPECT_EQ(encoder.Stop(SIGTERM, 30000), 0);
    encoderText = encoder.Text();
    // Ctrl-C: the receiver writes what it holds, decodes it and ends.
    receiverStatus = rx.Stop(SIGINT, 120000);
    receiverText = rx.Text();
  }, &why);
  if (!ran) GTEST_SKIP() << why;
  const std::string log = settingsDir_.ReadFile("qmencoder_log.txt");
  ASSERT_EQ(receiverStatus, 0) << receiverText << encoderText << log;
  // One default latency: the program's budget on its defaults is what the receiver waits by default.
  EXPECT_NE(log.find("latency budget=" + std::to_string(kMpudpReceiveDefaultLatencyMs) + " ms"), std::string::npos)
      << log;
  // Every packet arrived but those the encoder gave up as too late for its latency (a machine too
  // busy to send them in time), which it counts at its close.
  EXPECT_EQ(SumBefore(receiverText, " too late\n"), 0) << receiverText;
  EXPECT_LE(SumBefore(receiverText, " missing, "), SumBefore(log, " packets were dropped as too late"))
      << receiverText << log;

  Y4m decoded;
  ASSERT_TRUE(ReadY4m((folder / "received.y4m").string(), &decoded)) << receiverText;
  ASSERT_FALSE(decoded.lumas.empty());
  // The pictures are the program's test pattern, in order (a repeated picture repeats its number).
  int32_t previous = -1, pictures = 0;
  for (const auto& luma : decoded.lumas) {
    const int32_t number = static_cast<int32_t>(SyntheticLumaFrameNumber(luma.data(), decoded.width, decoded.width));
    if (number == previous) continue;
    EXPECT_GT(number, previous);
    previous = number;
    ++pictures;
  }
  EXPECT_GT(pictures, 1);
  std::printf("%d pictures through the README's receiver\n%s", pictures, receiverText.c_str());
}

// The receiver's help states its default latency, the encoder's default.
TEST_F(MpudpProgram, TheReceiversHelpStatesTheEncodersDefaultLatency) {
  Program help;
  ASSERT_TRUE(help.Start((BuildDir() / "tools" / "mpudp_receive").string(), {"--help"}, true));
  EXPECT_EQ(help.Stop(0, 10000), 0) << help.Text();
  while (help.ReadOutput(100)) {
  }
  EXPECT_NE(help.Text().find("default " + std::to_string(kMpudpReceiveDefaultLatencyMs) +
                             " ms, the encoder's default latency \"BufferSuze\""),
            std::string::npos)
      << help.Text();
  EXPECT_EQ(static_cast<int>(ReadBufferSizeSetting() * 1000.0f), kMpudpReceiveDefaultLatencyMs);
}

}  // namespace

}  // namespace e2e_mpudp_program_test
