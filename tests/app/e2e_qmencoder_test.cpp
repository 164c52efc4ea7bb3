// The program itself: started on a fresh settings folder it streams the built-in source to the
// decoder address until SIGTERM, printing a status line each second. The reference receiver takes the
// stream; the project's decoder decodes it; every picture must arrive in order and close to its source.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "platform/devices/aja_sim_board.h"
#include "platform/media_synthetic_pattern.h"
#include "pipeline/synthetic_capture.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/fake_panel.h"
#include "tests/support/php_client.h"
#include "tests/support/program_run.h"
#include "tests/support/program_stream.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/temp_settings.h"

namespace e2e_qmencoder_test {

namespace fs = std::filesystem;
using namespace qmtest;

namespace {

// As for the pipeline's own loopback runs: smooth moving content codes far above this.
constexpr double kPsnrFloorDb = 45.0;
#if defined(QM_TEST_SHORT_RUNS)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// Pictures the receiver holds before the program is stopped (about three seconds of the source): the
// tests wait for them, however long a busy machine takes.
constexpr int kPictures = kSanitized ? 10 : 3 * 29 + 3;
// Status lines the program prints before the pictures are counted.
constexpr int kStatusLines = 1;
// A program that has not ended this long after SIGTERM hangs (how quickly it ends is a matter of the
// machine's speed, not of these tests).
constexpr int kExitGuardMs = 60000;

class QmencoderProgram : public TempSettingsTest {
 protected:
  // Runs the program until it has coded kPictures pictures (however long a busy machine takes), stops
  // it with SIGTERM and decodes what the reference receiver took into *decoded.
  void StreamAndDecode(Y4m* decoded, double* stopMs, std::vector<RxPacket>* received = nullptr,
                       std::optional<StreamInfoRecord>* streamInfo = nullptr,
                       const DecodedPictureVisitor& visit = nullptr) {
    qmtest::StreamAndDecode(settingsDir_, kStatusLines, decoded, stopMs, received, nullptr, kPictures, kExitGuardMs,
                            streamInfo, visit);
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

// Under the frame-rate divider the encoder codes its share of the source's pictures, evenly spread:
// every `kept` pictures in a row that it codes span at least `of` pictures of the source (by the frame
// numbers the decoded pictures carry, and by the capture times their packets are stamped with; a busy
// machine's drops only lengthen the spans).
TEST_F(QmencoderProgram, TheFrameRateDividerCodesItsShareOfTheSourcesPictures) {
  if (!fs::exists(ProgramPath()) || !fs::exists(ZprdecodeToolPath()))
    GTEST_SKIP() << "qmencoder or zprdecode is not built next to the tests";
  const struct {
    int code;
    int kept, of;
  } cases[] = {{1, 1, 2}, {9, 1, 10}, {34, 3, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE("codecHalfFrameRate " + std::to_string(c.code));
    WriteSettingInt("codecHalfFrameRate", c.code);
    std::vector<int32_t> numbers;
    const auto collect = [&numbers](const uint8_t* luma, int32_t width, int32_t) {
      const int32_t number = static_cast<int32_t>(SyntheticLumaFrameNumber(luma, width, width));
      if (numbers.empty() || number != numbers.back()) numbers.push_back(number);  // a sent S frame repeats
    };
    Y4m decoded;
    double stopMs = 0;
    std::vector<RxPacket> packets;
    std::optional<StreamInfoRecord> info;
    ASSERT_NO_FATAL_FAILURE(
        qmtest::StreamAndDecode(settingsDir_, kStatusLines, &decoded, &stopMs, &packets, nullptr, 4 * c.kept + 2,
                                kExitGuardMs, &info, collect));
    // The stream still describes the source's rate.
    ASSERT_TRUE(info.has_value());
    ASSERT_NE(info->Find(0x70), nullptr);
    EXPECT_EQ(info->Find(0x70)->asUint(), 2997u);
    std::vector<uint32_t> stamps;
    for (const RxPacket& p : packets)
      if (p.type == 50 && (stamps.empty() || p.timestamp != stamps.back())) stamps.push_back(p.timestamp);
    const auto checkSpans = [&c](const auto& values, double perPicture, const char* what) {
      ASSERT_GE(values.size(), 2 * static_cast<size_t>(c.kept) + 1) << what;
      for (size_t i = 0; i + static_cast<size_t>(c.kept) < values.size(); ++i) {
        const double span = static_cast<double>(values[i + static_cast<size_t>(c.kept)]) - static_cast<double>(values[i]);
        ASSERT_GE(span, (c.of - 0.5) * perPicture) << what << " " << i << ": " << values[i] << " then "
                                                   << values[i + static_cast<size_t>(c.kept)];
      }
    };
    checkSpans(numbers, 1.0, "frame numbers");
    checkSpans(stamps, 1000.0 / 29.97, "timestamps (ms)");
  }
}

// QM_KERNEL_LEVEL caps the processor level the program installs its kernels at: the program names the
// level it installed (and the cap) when its encoder starts, and runs on; a value that names no level is
// reported and caps nothing.
TEST_F(QmencoderProgram, KernelLevelCapFromTheEnvironment) {
  if (!fs::exists(ProgramPath())) GTEST_SKIP() << "qmencoder is not built next to the tests";
  const struct {
    const char* value;
    const char* line;
  } cases[] = {
      {"sse2", "Codec kernels: sse2 (QM_KERNEL_LEVEL=sse2)\n"},
      {"avx512", "Codec kernels: QM_KERNEL_LEVEL=\"avx512\" names no level (plain, mmx, mmxext, sse, sse2, sse3, avx2); the "
               "processor's every level is used\n"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(setenv("QM_KERNEL_LEVEL", c.value, 1), 0);
    Program program;
    const bool started = program.Start();
    unsetenv("QM_KERNEL_LEVEL");
    ASSERT_TRUE(started);
    EXPECT_EQ(program.WaitForLines(c.line, 1, 60000), 1) << program.Text();
    // The encoder runs on: its status lines follow.
    EXPECT_GE(program.WaitForLines("pictures coded", 2, 60000), 2) << program.Text();
    EXPECT_EQ(program.Lines("Codec kernels:"), std::string(c.value) == "avx512" ? 2 : 1) << program.Text();
    double stopMs = 0;
    EXPECT_EQ(program.Stop(SIGTERM, 60000, &stopMs), 0) << program.Text();
  }
}

// A simulated AJA board with a 1080i59.94 signal, down-converted to SD: the decoded pictures carry the
// board's frame counters in order, and the stream description calls the picture wide-screen.
TEST_F(QmencoderProgram, StreamsADownConvertedAjaBoard) {
  if (!fs::exists(ProgramPath()) || !fs::exists(ZprdecodeToolPath()))
    GTEST_SKIP() << "qmencoder or zprdecode is not built next to the tests";
  WriteSettingString("SimulatedDevices", "aja0:10266400:2");
  WriteSettingInt("downconvert", 1);
  WriteSettingInt("video_source", 2);
  WriteSettingInt("audio_input", 3);
  WriteSettingInt("sd_16_9", 0);
  WriteSettingInt("LOG", 1);
  Y4m decoded;
  double stopMs = 0;
  std::optional<StreamInfoRecord> info;
  // A busy machine codes few of the board's pictures and repeats the last one meanwhile (S frames): the
  // stream may hold minutes of pictures. Each is read for its counter as it is decoded; only the figures
  // below are kept.
  int32_t previous = -1, pictures = 0, steps = 0, ones = 0, backwards = 0, decodedPictures = 0;
  const auto count = [&](const uint8_t* luma, int32_t width, int32_t height) {
    ++decodedPictures;
    if (height < 480) return;
    const int32_t number = platform::devices::SimAjaBoard::ReadCounter(luma, width, width, height);
    if (number == previous) return;
    if (previous >= 0) {
      if (number <= previous) ++backwards;
      ++steps;
      if (number == previous + 1) ++ones;
    }
    previous = number;
    ++pictures;
  };
  ASSERT_NO_FATAL_FAILURE(StreamAndDecode(&decoded, &stopMs, nullptr, &info, count));
  EXPECT_EQ(decoded.width, 720);
  // The stream description announces the down-converted HD picture as wide-screen, not as "sd_16_9" says.
  ASSERT_TRUE(info.has_value());
  ASSERT_NE(info->Find(0x27), nullptr);
  EXPECT_EQ(info->Find(0x27)->asUint(), 1u);
  ASSERT_GE(decoded.height, 480);
  EXPECT_TRUE(decoded.lumas.empty());
  EXPECT_EQ(backwards, 0) << "a board counter went backwards";
  const std::string log = settingsDir_.ReadFile("qmencoder_log.txt");
  EXPECT_NE(log.find("AJA present, id=4 hasHDMI=1 model=LHi"), std::string::npos);
  EXPECT_NE(log.find("HD INPUT, DOWNCONVERTING to SD!"), std::string::npos);
  // The A/V panel starts with the program, with or without a display.
  EXPECT_NE(log.find("************** A/V CONTROLS INIT *******************"), std::string::npos);
  printf("%d pictures decoded (%d of the stream's), %d of %d steps by one, last counter %d\n", pictures,
         decodedPictures, ones, steps, previous);
  EXPECT_GE(pictures, kSanitized ? 1 : 3 * 29);
  // A busy machine may make the capture thread miss a board frame now and then; a conversion that
  // keeps only every second frame (or fewer) steps by one almost never.
  EXPECT_GT(ones * 2, steps);
}


// The web page's picture: "getbmp" answers with the preview's picture of the moment, the source's
// colour bars scaled to 320x240, and a moving source gives a new picture at the next request.
TEST_F(QmencoderProgram, GetbmpServesThePreviewOfTheMovingSource) {
  if (!fs::exists(ProgramPath())) GTEST_SKIP() << "qmencoder is not built next to the tests";
  const int port = PhpFreePort();
  WriteSettingInt("PHPENCODER", port);
  WriteSettingInt("udp_port", PhpFreePort());  // nobody listens: the stream goes nowhere
  Program program;
  ASSERT_TRUE(program.Start());
  ASSERT_GE(program.WaitForLines("pictures coded", 2, 60000), 2) << program.Text();
  // Status lines come each second whatever was coded: on a loaded machine the first may come before
  // any picture went through the preview. The preview holds the source once pictures were coded.
  ASSERT_GE(WaitForPictures(&program, 2, 120000), 2) << program.Text();
  // The source's picture (the bars do not move), read as RGB the way a viewer would.
  const int sw = 720, sh = 480;
  std::vector<uint8_t> source(SyntheticImageSize(MEDIASUBTYPE_UYVY, sw, sh));
  DrawSyntheticPattern(0, MEDIASUBTYPE_UYVY, sw, sh, source.data());
  const auto sourceRgb = [&](int x, int y, int c) {
    const uint8_t* px = &source[(static_cast<size_t>(y) * sw + (x & ~1)) * 2];
    const double luma = 1.164 * (px[(x & 1) ? 3 : 1] - 16), cb = px[0] - 128.0, cr = px[2] - 128.0;
    const double rgb[3] = {luma + 1.596 * cr, luma - 0.392 * cb - 0.813 * cr, luma + 2.017 * cb};
    return static_cast<int>(std::lround(std::clamp(rgb[c], 0.0, 255.0)));
  };
  std::vector<std::string> pictures;
  for (int request = 0; request < 2; ++request) {
    std::optional<std::string> reply = PhpRequest("127.0.0.1", port, "getbmp");
    // The second picture is asked for until the moving source shows a new one: a status line comes
    // each second whatever was coded, and on a loaded machine the preview may not have moved by the
    // next one. It moves within a few pictures; a minute of the same picture is a fault.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (request == 1 && reply && *reply == pictures[0] && std::chrono::steady_clock::now() < until) {
      program.WaitForLines("pictures coded", program.Lines("pictures coded") + 1, 30000);
      reply = PhpRequest("127.0.0.1", port, "getbmp");
    }
    ASSERT_TRUE(reply.has_value()) << program.Text();
    const std::string& bmp = *reply;
    ASSERT_EQ(bmp.size(), 54u + 320u * 240u * 3u);
    ASSERT_EQ(bmp.substr(0, 2), "BM");
    pictures.push_back(bmp);
    // Each of the seven bars, in the lower quarter (away from the moving box and the frame number).
    for (int bar = 0; bar < 7; ++bar) {
      const int bx = (2 * bar + 1) * 320 / 14, by = 200;  // picture coordinates, top-down
      const int sx = bx * sw / 320, sy = (by * sh / 240) & ~1;
      const uint8_t* px = reinterpret_cast<const uint8_t*>(bmp.data()) + 54 + (static_cast<size_t>(239 - by) * 320 + bx) * 3;
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(px[2 - c], sourceRgb(sx, sy, c), 24) << "bar " << bar << " channel " << c << " request " << request;
    }
  }
  EXPECT_NE(pictures[0], pictures[1]) << "the second picture is the first one again";
  double stopMs = 0;
  EXPECT_EQ(program.Stop(SIGTERM, 30000, &stopMs), 0);
}


// The front panel's first status line shows the coder's live quality: the last picture's quantiser
// and the mean since the restart ("QC=q,a", 0 the finest). At a bit rate far below what the source
// needs the coder coarsens its pictures, and the line says so.
TEST_F(QmencoderProgram, TheFrontPanelShowsTheCodersQuality) {
  if (!fs::exists(ProgramPath())) GTEST_SKIP() << "qmencoder is not built next to the tests";
  FakePanel panel;
  ASSERT_TRUE(panel.Ok());
  WriteSettingString("LCDPort2", panel.PortName().c_str());
  WriteSettingInt("TargetBitrate", 64);
  WriteSettingInt("udp_port", PhpFreePort());  // nobody listens: the stream goes nowhere
  Program program;
  ASSERT_TRUE(program.Start());
  ASSERT_GE(program.WaitForLines("pictures coded", 2, 60000), 2) << program.Text();
  int quality = 0, average = 0;
  const bool shown = panel.WaitFor(
      [&] {
        const std::string line = panel.Line(1);
        const size_t at = line.find("QC=");
        return at != std::string::npos && std::sscanf(line.c_str() + at, "QC=%d,%d", &quality, &average) == 2 &&
               quality > 0 && average > 0;
      },
      30000);
  EXPECT_TRUE(shown) << "line 1: '" << panel.Line(1) << "'";
  EXPECT_EQ(panel.Line(1).rfind("IP ", 0), 0u) << panel.Line(1);
  double stopMs = 0;
  EXPECT_EQ(program.Stop(SIGTERM, 30000, &stopMs), 0);
}

// The front panel's colour bypass through the web command port: action 1100 turns it on, 1101 off, and
// INFO BYPASS (32) shows it (on video input 3; inputs 0 to 2, an AJA board and a DV camera keep it off).
TEST_F(QmencoderProgram, TheColourBypassActsThroughTheWebPort) {
  if (!fs::exists(ProgramPath())) GTEST_SKIP() << "qmencoder is not built next to the tests";
  const int port = PhpFreePort();
  WriteSettingInt("PHPENCODER", port);
  WriteSettingInt("video_source", 3);
  WriteSettingString("DecoderIP", "127.0.0.1");
  WriteSettingInt("udp_port", 9);  // discard: nothing listens
  Program program;
  ASSERT_TRUE(program.Start());
  ASSERT_GE(program.WaitForLines("pictures coded", 1, 60000), 1) << program.Text();
  auto web = [port](const std::string& request) {
    const auto reply = PhpRequest("127.0.0.1", port, request, 60000, 60000);
    return reply ? *reply : std::string("(no reply)");
  };
  EXPECT_EQ(web("get::action::32"), "result=OFF");
  const struct {
    const char* action;
    const char* shown;
    int stored;
  } cases[] = {{"1100", "ON", 1}, {"1101", "OFF", 0}, {"1100", "ON", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    web(std::string("set::action::") + c.action);
    EXPECT_EQ(web("get::action::32"), std::string("result=") + c.shown);
    EXPECT_EQ(ReadSettingInt("bypas_color", -1), c.stored);
  }
  double stopMs = 0;
  EXPECT_EQ(program.Stop(SIGTERM, 60000, &stopMs), 0) << program.Text();
}

// An AJA board asked for SDI-embedded audio on another input falls back to XLR: the capture posts the
// A/V panel's XLR button, and the panel takes audio input 1 and restarts the encoder.
TEST_F(QmencoderProgram, AnAjaFallbackActsOnTheAVPanel) {
  if (!fs::exists(ProgramPath())) GTEST_SKIP() << "qmencoder is not built next to the tests";
  WriteSettingString("SimulatedDevices", "aja0:10266400:2");
  WriteSettingInt("downconvert", 1);
  WriteSettingInt("video_source", 0);
  WriteSettingInt("audio_input", 3);
  WriteSettingString("DecoderIP", "127.0.0.1");
  WriteSettingInt("udp_port", 9);  // discard: nothing listens
  WriteSettingInt("LOG", 1);
  Program program;
  ASSERT_TRUE(program.Start());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (ReadSettingInt("audio_input", -1) != 1 && std::chrono::steady_clock::now() < end) {
    program.WaitForLines("pictures coded", program.Lines("pictures coded") + 1, 1000);
  }
  EXPECT_EQ(ReadSettingInt("audio_input", -1), 1) << program.Text();
  double stopMs = 0;
  EXPECT_EQ(program.Stop(SIGTERM, 60000, &stopMs), 0) << program.Text();
  const std::string log = settingsDir_.ReadFile("qmencoder_log.txt");
  EXPECT_NE(log.find("ERROR: SDI Embedded supported for SDI Input only, switching to XLR"), std::string::npos);
  EXPECT_EQ(log.find("no A/V control panel"), std::string::npos);
}

}  // namespace

namespace {

// A win.ini written with CR-LF line ends (as an editor on another system leaves it) keeps them through
// a session: the settings the program writes back at its start, a value changed from the command port
// over a line that was there, and the lines it adds all end in CR-LF.
TEST_F(QmencoderProgram, TheSettingsFileKeepsItsLineEnds) {
  if (!fs::exists(ProgramPath())) GTEST_SKIP() << "qmencoder is not built next to the tests";
  const int port = PhpFreePort();
  {
    std::FILE* f = std::fopen(settingsDir_.File("win.ini").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f,
                 "; written elsewhere\r\n[QM_HD_ENCODER]\r\nTargetBitrate=1500\r\nPHPENCODER=%d\r\nDecoderIP=127.0.0.1\r\n"
                 "udp_port=9\r\nUseMPUDP=0\r\nLOG=1\r\n\r\n[Other]\r\nkey=value\r\n",
                 port);
    std::fclose(f);
  }
  Program program;
  ASSERT_TRUE(program.Start());
  ASSERT_GE(program.WaitForLines("pictures coded", 1, 60000), 1) << program.Text();
  const auto reply = PhpRequest("127.0.0.1", port, "set::bitrate::2000", 60000, 60000);
  EXPECT_EQ(reply.value_or("<no reply>"), "result=DONE");
  double stopMs = 0;
  EXPECT_EQ(program.Stop(SIGTERM, kExitGuardMs, &stopMs), 0) << program.Text();
  const std::string text = settingsDir_.ReadFile("win.ini");
  EXPECT_NE(text.find("\r\nTargetBitrate=2000\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n[Other]\r\nkey=value\r\n"), std::string::npos) << text;
  int lines = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1), ++lines)
    ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "line " << lines + 1 << " ends in a bare LF:\n" << text;
  EXPECT_GT(lines, 12);  // the program wrote lines of its own
}

}  // namespace

}  // namespace e2e_qmencoder_test
