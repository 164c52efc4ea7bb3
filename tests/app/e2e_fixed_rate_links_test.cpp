// The program on the links of fixed rate, the simulated DVB-ASI card and T1/E1 stream-device lines
// named by "SimulatedDevices": for half a minute (shortened in the sanitizer builds) pictures keep flowing,
// the net layer's byte count stays with the packets that really wait (its periodic "Buffer status" log
// line), the target of a T1/E1 line is lowered to what the line carries, and the queue stays within the
// latency budget.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "tests/support/program_run.h"
#include "tests/support/program_stream.h"
#include "tests/support/run_length.h"
#include "tests/support/temp_settings.h"

namespace e2e_fixed_rate_links_test {

using namespace qmtest;

namespace {

struct StatusLine {
  int coded = 0, dropped = 0, waiting = 0;
};

std::vector<StatusLine> StatusLines(const std::string& text) {
  std::vector<StatusLine> lines;
  for (size_t at = text.find("pictures coded"); at != std::string::npos; at = text.find("pictures coded", at + 1)) {
    StatusLine l;
    int sent = 0;
    // The send figure may be followed by why nothing leaves, " (no transport open)" during a restart.
    const size_t waiting = text.find(", waiting packets ", at);
    if (std::sscanf(text.c_str() + at, "pictures coded %d, dropped %d, sent %d kbit/s", &l.coded, &l.dropped,
                    &sent) == 3 &&
        waiting != std::string::npos && text.find('\n', at) > waiting &&
        std::sscanf(text.c_str() + waiting, ", waiting packets %d", &l.waiting) == 1)
      lines.push_back(l);
  }
  return lines;
}

struct BufferStatus {
  int resendq = 0, mainq = 0, bytes = 0, delayMs = 0;
};

std::vector<BufferStatus> BufferStatusLines(const std::string& log) {
  std::vector<BufferStatus> lines;
  for (size_t at = log.find("Buffer status:"); at != std::string::npos; at = log.find("Buffer status:", at + 1)) {
    BufferStatus b;
    if (std::sscanf(log.c_str() + at, "Buffer status: resendq=%d mainq=%d packets BytesInBuffer=%d NetBufferDelay=%d",
                    &b.resendq, &b.mainq, &b.bytes, &b.delayMs) == 4)
      lines.push_back(b);
  }
  return lines;
}

// The last "Target bitrate.... N Kbps" of the log; -1 when there is none.
int LastTargetKbps(const std::string& log) {
  int kbps = -1;
  for (size_t at = log.find("Target bitrate...."); at != std::string::npos; at = log.find("Target bitrate....", at + 1))
    std::sscanf(log.c_str() + at, "Target bitrate.... %d Kbps", &kbps);
  return kbps;
}

struct LinkCase {
  const char* name;
  const char* devices;
  int network;        // "Network": 1 T1/E1, 2 DVB-ASI
  int e1;             // "E1"
  int targetKbps;     // "TargetBitrate"
  int packetBytes;    // header and payload of a full packet on this link
  int64_t lineBits;   // the payload rate of a T1/E1 line (0: the card follows the target)
  bool demanding;     // the source fills the link
};

class FixedRateLinks : public TempSettingsTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(FixedRateLinks, PicturesKeepFlowingAndTheByteCountFollowsWhatWaits) {
  if (ProgramPath().empty() || !std::filesystem::exists(ProgramPath()))
    GTEST_SKIP() << "qmencoder is not built next to the tests";
  const LinkCase& c = GetParam();
  WriteSettingString("SimulatedDevices", c.devices);
  WriteSettingInt("Network", c.network);
  WriteSettingInt("E1", c.e1);
  WriteSettingInt("TargetBitrate", c.targetKbps);
  WriteSettingInt("LOG", 1);
  WriteSettingInt("PHPENCODER", 0);
  if (c.demanding) UseDemandingVideoSource(settingsDir_.File("demanding.y4m"));

  // Half a minute: a byte count that never shrinks claimed a backlog that stopped every picture 15 to
  // 20 s after the opening, and shows at the first status line 10 s after it.
  const int seconds = RunLength(30, 15);
  Program program;
  ASSERT_TRUE(program.Start());
  ASSERT_GE(program.WaitForLines("pictures coded", seconds, (seconds + 60) * 1000), seconds) << program.Text();
  double stopMs = 0;
  EXPECT_EQ(program.Stop(SIGTERM, 30000, &stopMs), 0);
  const std::string log = settingsDir_.ReadFile("qmencoder_log.txt");

  // The target the restart chose: a T1/E1 line's fits its payload rate.
  const int target = LastTargetKbps(log);
  ASSERT_GT(target, 0) << log;
  if (c.lineBits > 0) {
    EXPECT_LT(static_cast<int64_t>(target) * 1024, c.lineBits);
    EXPECT_NE(log.find("Kbps (what the T1/E1 line carries at"), std::string::npos);
  }

  // The byte count is what waits: the packets of the ring and the resend queue, and the one in the
  // sender's hand.
  const std::vector<BufferStatus> buffers = BufferStatusLines(log);
  // One line every 10 s while the sender runs; a restart (a loaded machine loses A/V sync) starts the
  // interval again, which in a sanitizer build's short run may leave none.
  if (!kShortRuns) {
    ASSERT_GE(buffers.size(), 1u) << log;
  }
  std::string shown;
  for (const BufferStatus& b : buffers)
    shown += std::to_string(b.mainq) + "/" + std::to_string(b.bytes) + "/" + std::to_string(b.delayMs) + " ";
  SCOPED_TRACE("mainq/bytes/delay: " + shown);
  for (size_t i = 0; i < buffers.size(); i++) {
    const BufferStatus& b = buffers[i];
    EXPECT_GE(b.bytes, 0);
    EXPECT_LE(b.bytes, static_cast<int64_t>(b.mainq + b.resendq + 1) * c.packetBytes)
        << "mainq=" << b.mainq << " resendq=" << b.resendq;
    // Within the latency budget (3 s by default) whatever the source asks for, once capture runs.
    if (!kShortRuns && i > 0) {
      EXPECT_LT(b.delayMs, 3000);
    }
  }

  // Pictures flow to the end: pictures are coded in every ten seconds after the start-up, counted back
  // from the last before the stop (the lines of the shutdown that follow count nothing). (How many
  // depends on how fast the machine codes; a count that claims a backlog that is not there drops them
  // all.)
  // A sanitizer build codes at a small part of real time and a restart there may fill ten seconds:
  // its short run is judged as a whole.
  const std::vector<StatusLine> status = StatusLines(program.Text());
  ASSERT_GE(status.size(), static_cast<size_t>(seconds));
  const size_t span = kShortRuns ? static_cast<size_t>(seconds) : 10;
  for (size_t to = static_cast<size_t>(seconds); to >= span + (kShortRuns ? 0 : 5); to -= span) {
    int coded = 0;
    for (size_t i = to - span; i < to; i++) coded += status[i].coded;
    EXPECT_GT(coded, 0) << "seconds " << to - span << ".." << to;
    if (to < 2 * span) break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, FixedRateLinks,
    ::testing::Values(LinkCase{"Asi1000", "asi0", 2, 0, 1000, 1267, 0, false},
                      LinkCase{"T1Target4000", "sangstrm0", 1, 0, 4000, 496, 1536000, true},
                      LinkCase{"E1Target4000", "sangstrm0", 1, 1, 4000, 496, 2048000, true}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace e2e_fixed_rate_links_test
