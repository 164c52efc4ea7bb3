// The program itself: started on a fresh settings folder it streams the built-in source to the
// decoder address until SIGTERM, printing a status line each second. The reference receiver takes the
// stream; the project's decoder decodes it; every picture must arrive in order and close to its source.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "platform/devices/aja_sim_board.h"
#include "platform/media_synthetic_pattern.h"
#include "pipeline/synthetic_capture.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/program_process.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/temp_settings.h"

namespace fs = std::filesystem;
using namespace qmtest;
using Clock = std::chrono::steady_clock;

namespace {

// As for the pipeline's own loopback runs: smooth moving content codes far above this.
constexpr double kPsnrFloorDb = 45.0;
#if defined(QM_TEST_SHORT_RUNS)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// Status lines (seconds of streaming) before the program is stopped.
constexpr int kStatusLines = 5;

fs::path ProgramPath() {
  const fs::path tool = ZprdecodeToolPath();
  return tool.empty() ? fs::path() : tool.parent_path().parent_path() / "qmencoder";
}

class QmencoderProgram : public TempSettingsTest {
 protected:
  // Runs the program for kStatusLines seconds of streaming, stops it with SIGTERM and decodes what the
  // reference receiver took into *decoded.
  void StreamAndDecode(Y4m* decoded, double* stopMs, std::vector<RxPacket>* received = nullptr) {
    ReferenceReceiver rx;
    // The default decoder port when it is free here, else one the settings name.
    if (!rx.Open("127.0.0.1", 1770)) {
      ASSERT_TRUE(rx.Open());
      WriteSettingInt("udp_port", rx.Port());
    }
    ASSERT_TRUE(rx.StartThread());
    ProgramProcess program;
    ASSERT_TRUE(program.Start(ProgramPath().string()));
    ASSERT_EQ(program.WaitForLines("pictures coded", kStatusLines, 60000), kStatusLines) << program.Text();
    EXPECT_EQ(program.Stop(SIGTERM, 2000, stopMs), 0) << program.Text();
    EXPECT_LT(*stopMs, 2000.0);
    program.WaitForLines("stopping", 1, 1000);
    EXPECT_EQ(program.Lines("stopping"), 1) << program.Text();
    int64_t last = -1;
    for (int quiet = 0; quiet < 10;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const int64_t now = rx.Stats().datagrams;
      quiet = now == last ? quiet + 1 : 0;
      last = now;
    }
    rx.StopThread();
    EXPECT_TRUE(rx.Missing().empty());
    EXPECT_EQ(rx.Stats().malformed, 0);
    const auto packets = rx.Packets();
    ASSERT_FALSE(packets.empty()) << program.Text();
    if (received != nullptr) *received = packets;

    const fs::path y4m = settingsDir_.File("program.y4m");
    ASSERT_TRUE(DecodePackets(packets, settingsDir_.File("program.zprm6"), y4m));
    ASSERT_TRUE(ReadY4m(y4m, decoded));
  }
};

TEST_F(QmencoderProgram, StreamsTheBuiltInSourceUntilSigterm) {
  if (!fs::exists(ProgramPath()) || !fs::exists(ZprdecodeToolPath()))
    GTEST_SKIP() << "qmencoder or zprdecode is not built next to the tests";
  Y4m decoded;
  double stopMs = 0;
  std::vector<RxPacket> packets;
  ASSERT_NO_FATAL_FAILURE(StreamAndDecode(&decoded, &stopMs, &packets));
  // The coder's audio packets travel with the pictures: AAC at 48000 Hz (type 177) by default, about
  // 28 packets a second.
  int audioPackets = 0, otherAudio = 0;
  for (const RxPacket& p : packets)
    if (p.type >= 160 && p.type <= 179) ++(p.type == 177 ? audioPackets : otherAudio);
  EXPECT_EQ(otherAudio, 0);
  EXPECT_GE(audioPackets, kSanitized ? 1 : 3 * 10);
  ASSERT_GE(decoded.height, 480);
  // The frame numbers run on without a gap (a sent S frame repeats the previous one); each picture is
  // close to the source picture of its number.
  const int32_t w = decoded.width, h = 480;
  std::vector<uint8_t> y(static_cast<size_t>(w) * h), u(y.size() / 2), v(y.size() / 2);
  int32_t previous = -1, first = -1, pictures = 0;
  double lowest = 99.0;
  for (const auto& luma : decoded.lumas) {
    const int32_t number = static_cast<int32_t>(SyntheticLumaFrameNumber(luma.data(), decoded.width, decoded.width));
    if (number == previous) continue;
    if (previous >= 0) {
      EXPECT_EQ(number, previous + 1);
    }
    if (first < 0) first = number;
    previous = number;
    ++pictures;
    SyntheticPicture422(number, w, h, y.data(), u.data(), v.data());
    lowest = std::min(lowest, LumaPsnr(luma.data(), y.data(), w, h, decoded.width, w));
  }
  printf("%d pictures decoded (%d..%d), lowest luma PSNR %.2f dB, stopped in %.0f ms\n", pictures, first, previous,
         lowest, stopMs);
  // Five seconds of a 29.97 fps source, less the start-up; the sanitizer build codes a few pictures a
  // second only, so there it must merely stream.
  EXPECT_GE(pictures, kSanitized ? 1 : 3 * 29);
  EXPECT_GE(lowest, kPsnrFloorDb);
}

// A simulated AJA board with a 1080i59.94 signal, down-converted to SD: the decoded pictures carry the
// board's frame counters in order.
TEST_F(QmencoderProgram, StreamsADownConvertedAjaBoard) {
  if (!fs::exists(ProgramPath()) || !fs::exists(ZprdecodeToolPath()))
    GTEST_SKIP() << "qmencoder or zprdecode is not built next to the tests";
  WriteSettingString("SimulatedDevices", "aja0:10266400:2");
  WriteSettingInt("downconvert", 1);
  WriteSettingInt("video_source", 2);
  WriteSettingInt("audio_input", 3);
  WriteSettingInt("LOG", 1);
  Y4m decoded;
  double stopMs = 0;
  ASSERT_NO_FATAL_FAILURE(StreamAndDecode(&decoded, &stopMs));
  EXPECT_EQ(decoded.width, 720);
  ASSERT_GE(decoded.height, 480);
  int32_t previous = -1, pictures = 0, steps = 0, ones = 0;
  for (const auto& luma : decoded.lumas) {
    const int32_t number = platform::devices::SimAjaBoard::ReadCounter(luma.data(), decoded.width, decoded.width, decoded.height);
    if (number == previous) continue;
    if (previous >= 0) {
      EXPECT_GT(number, previous);
      ++steps;
      if (number == previous + 1) ++ones;
    }
    previous = number;
    ++pictures;
  }
  const std::string log = settingsDir_.ReadFile("qmencoder_log.txt");
  EXPECT_NE(log.find("AJA present, id=4 hasHDMI=1 model=LHi"), std::string::npos);
  EXPECT_NE(log.find("HD INPUT, DOWNCONVERTING to SD!"), std::string::npos);
  // The A/V panel starts with the program, with or without a display.
  EXPECT_NE(log.find("************** A/V CONTROLS INIT *******************"), std::string::npos);
  printf("%d pictures decoded, %d of %d steps by one, last counter %d\n", pictures, ones, steps, previous);
  EXPECT_GE(pictures, kSanitized ? 1 : 3 * 29);
  EXPECT_GE(ones * 10, steps * 9);
}

}  // namespace
