/*
 * Streams from the encoder program to a loopback receiver and decodes the result in memory, and
 * can write a video file that is hard to compress as the program's source. StreamAndDecode settles
 * the port before the program starts, because the program gets it from the settings. Progress is
 * measured by parsing the program's printed text, which grows only while its output is being read.
 */
#include "tests/support/program_stream.h"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "tests/support/decoded_stream.h"

namespace qmtest {

using Clock = std::chrono::steady_clock;

int CodedPictures(const Program& program) {
  const std::string& text = program.Text();
  int sum = 0;
  const std::string key = "pictures coded ";
  // The figures are per line and are added up: lines with 30 and 29 give 59.
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
    sum += std::atoi(text.c_str() + at + key.size());
  return sum;
}

int WaitForPictures(Program* program, int pictures, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int lines = program->Lines("pictures coded");
  // WaitForLines is what reads new output; CodedPictures alone would see the same text for ever.
  // Asking for lines + 1 makes each round wait for a fresh status line.
  while (CodedPictures(*program) < pictures && Clock::now() < end)
    lines = program->WaitForLines("pictures coded", lines + 1, 1000);
  return CodedPictures(*program);
}

// Walks back over the digits that touch each tail: with tail " packets", the text "12 packets, 30
// packets" gives 42. A tail without a digit right before it adds nothing, and a minus sign is not
// taken in.
int64_t SumBefore(const std::string& text, const std::string& tail) {
  int64_t sum = 0;
  for (size_t at = text.find(tail); at != std::string::npos; at = text.find(tail, at + 1)) {
    size_t begin = at;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1]))) --begin;
    if (begin < at) sum += std::stoll(text.substr(begin, at - begin));
  }
  return sum;
}

void StreamAndDecode(const TempSettingsDir& /*dir*/, int statusLines, Y4m* decoded, double* stopMs,
                     std::vector<RxPacket>* received, std::string* output, int minPictures, int stopWithinMs,
                     std::optional<StreamInfoRecord>* streamInfo, const DecodedPictureVisitor& visit) {
  // Declared before program, so it is destroyed after it: on an early return from a failed
  // assertion the child is killed while the receiver still exists.
  ReferenceReceiver rx;
  // The port the settings name; else the default decoder port when it is free here, else a free one
  // written to the settings.
  const int named = ReadSettingInt("udp_port", 0);
  if (named > 0) {
    ASSERT_TRUE(rx.Open("127.0.0.1", static_cast<uint16_t>(named)));
  } else if (!rx.Open("127.0.0.1", 1770)) {
    ASSERT_TRUE(rx.Open());
    WriteSettingInt("udp_port", rx.Port());
  }
  ASSERT_TRUE(rx.StartThread());
  Program program;
  ASSERT_TRUE(program.Start());
  // A loaded machine may hand over two status lines in one read: at least this many came.
  const int lines = program.WaitForLines("pictures coded", statusLines, 60000);
  if (output != nullptr) *output = program.Text();
  ASSERT_GE(lines, statusLines) << program.Text();
  if (minPictures > 0) {
    ASSERT_GE(WaitForPictures(&program, minPictures, 180000), minPictures) << program.Text();
  }
  EXPECT_EQ(program.Stop(SIGTERM, stopWithinMs, stopMs), 0) << program.Text();
  EXPECT_LT(*stopMs, stopWithinMs);
  // Stop returns when the process has ended, perhaps with output not yet taken; this reads the
  // rest before "stopping" is counted.
  program.WaitForLines("stopping", 1, 1000);
  if (output != nullptr) *output = program.Text();
  EXPECT_EQ(program.Lines("stopping"), 1) << program.Text();
  rx.StopThreadWhenQuiet();
  EXPECT_TRUE(rx.Missing().empty());
  EXPECT_EQ(rx.Stats().malformed, 0);
  auto packets = rx.Packets();
  ASSERT_FALSE(packets.empty()) << program.Text();
  if (received != nullptr) *received = packets;
  if (streamInfo != nullptr) *streamInfo = rx.LastStreamInfo();
  // The stop may cut the last picture short: its packets (the last video timestamp) are left out.
  auto isVideo = [](const RxPacket& p) { return p.type == 50 || p.type == 51 || (p.type >= 64 && p.type <= 95); };
  const auto lastVideo = std::find_if(packets.rbegin(), packets.rend(), isVideo);
  if (lastVideo != packets.rend()) {
    const uint32_t cut = lastVideo->timestamp;
    // A picture spans several packets with one timestamp, so all of them must go; dropping only
    // the last packet would leave a partial picture for the decoder.
    packets.erase(std::remove_if(packets.begin(), packets.end(),
                                 [&](const RxPacket& p) { return isVideo(p) && p.timestamp == cut; }),
                  packets.end());
  }

  if (visit) {
    ASSERT_TRUE(DecodePacketsEach(packets, visit, decoded));
    return;
  }
  ASSERT_TRUE(DecodePacketsEach(
      packets, [&](const uint8_t* luma, int32_t width, int32_t height) {
        // The picture is copied, width * height bytes with no row padding, and the cast makes the
        // product a size_t before it can overflow 32 bits.
        decoded->lumas.emplace_back(luma, luma + static_cast<size_t>(width) * height);
      },
      decoded));
}

void UseDemandingVideoSource(const std::string& y4mPath) {
  constexpr int kW = 720, kH = 480;
  {
    // The inner block closes the stream, and so flushes the file, before the settings name it.
    std::ofstream f(y4mPath, std::ios::binary);
    f << "YUV4MPEG2 W720 H480 F30000:1001 Ip A1:1 C420jpeg\n";
    // A fixed seed gives the same noise, and so the same file, on each run.
    std::mt19937 rng(7);
    std::vector<char> y(kW * kH), c(kW * kH / 2, static_cast<char>(128));
    for (int frame = 0; frame < 8; frame++) {
      // The ramp runs from 0 at column 0 to 254 at column 719, plus 7 per frame and noise of 0 to
      // 31. Sums above 255 wrap: 254 + 49 + 31 = 334 is stored as 78.
      for (int i = 0; i < kW * kH; i++)
        y[static_cast<size_t>(i)] = static_cast<char>((i % kW) * 255 / kW + frame * 7 + static_cast<int>(rng() % 32));
      f << "FRAME\n";
      f.write(y.data(), static_cast<std::streamsize>(y.size()));
      f.write(c.data(), static_cast<std::streamsize>(c.size()));
    }
  }
  WriteSettingString("MediaVideoFile", y4mPath.c_str());
  WriteSettingString("VideoDevice2", ("file:\\" + y4mPath).c_str());
}

}  // namespace qmtest
