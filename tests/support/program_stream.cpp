#include "tests/support/program_stream.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/settings_store.h"
#include "tests/support/decoded_stream.h"

namespace qmtest {

using Clock = std::chrono::steady_clock;

int CodedPictures(const Program& program) {
  const std::string& text = program.Text();
  int sum = 0;
  const std::string key = "pictures coded ";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
    sum += std::atoi(text.c_str() + at + key.size());
  return sum;
}

int WaitForPictures(Program* program, int pictures, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int lines = program->Lines("pictures coded");
  while (CodedPictures(*program) < pictures && Clock::now() < end)
    lines = program->WaitForLines("pictures coded", lines + 1, 1000);
  return CodedPictures(*program);
}

void StreamAndDecode(const TempSettingsDir& dir, int statusLines, Y4m* decoded, double* stopMs,
                     std::vector<RxPacket>* received, std::string* output, int minPictures, int stopWithinMs,
                     std::optional<StreamInfoRecord>* streamInfo) {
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
  const int lines = program.WaitForLines("pictures coded", statusLines, 60000);
  if (output != nullptr) *output = program.Text();
  ASSERT_EQ(lines, statusLines) << program.Text();
  if (minPictures > 0) {
    ASSERT_GE(WaitForPictures(&program, minPictures, 180000), minPictures) << program.Text();
  }
  EXPECT_EQ(program.Stop(SIGTERM, stopWithinMs, stopMs), 0) << program.Text();
  EXPECT_LT(*stopMs, stopWithinMs);
  program.WaitForLines("stopping", 1, 1000);
  if (output != nullptr) *output = program.Text();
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
  auto packets = rx.Packets();
  ASSERT_FALSE(packets.empty()) << program.Text();
  if (received != nullptr) *received = packets;
  if (streamInfo != nullptr) *streamInfo = rx.LastStreamInfo();
  // The stop may cut the last picture short: its packets (the last video timestamp) are left out.
  auto isVideo = [](const RxPacket& p) { return p.type == 50 || p.type == 51 || (p.type >= 64 && p.type <= 95); };
  const auto lastVideo = std::find_if(packets.rbegin(), packets.rend(), isVideo);
  if (lastVideo != packets.rend()) {
    const uint32_t cut = lastVideo->timestamp;
    packets.erase(std::remove_if(packets.begin(), packets.end(),
                                 [&](const RxPacket& p) { return isVideo(p) && p.timestamp == cut; }),
                  packets.end());
  }

  const std::filesystem::path y4m = dir.File("program.y4m");
  ASSERT_TRUE(DecodePackets(packets, dir.File("program.zprm6"), y4m));
  ASSERT_TRUE(ReadY4m(y4m, decoded));
}

}  // namespace qmtest
