// The program's transports as a decoder and an operator meet them: a TCP decoder that starts listening
// after the encoder gets the stream once it does; FEC with interleaving carries the stream through
// burst losses that the same FEC without interleaving cannot mend; a T1 line's alarms, raised and
// cleared while the line runs, show on the web command port.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "tests/support/decoded_stream.h"
#include "tests/support/impairment_relay.h"
#include "tests/support/php_client.h"
#include "tests/support/program_run.h"
#include "tests/support/program_stream.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/run_length.h"
#include "tests/support/temp_settings.h"
#include "tests/transport/transport_test_util.h"

namespace e2e_transport_program_test {

using namespace qmtest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint8_t kTypeFecGf = 249;

class TransportProgram : public TempSettingsTest {
 protected:
  void SetUp() override {
    if (ProgramPath().empty() || !std::filesystem::exists(ProgramPath()))
      GTEST_SKIP() << "qmencoder is not built next to the tests";
    WriteSettingInt("LOG", 1);
    WriteSettingInt("PHPENCODER", 0);
  }
  std::string Log() const { return settingsDir_.ReadFile("qmencoder_log.txt"); }
  // Polls the program's log until it holds `text`; false after timeoutMs.
  bool WaitForLog(const std::string& text, int timeoutMs) const {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Log().find(text) == std::string::npos) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
};

// ---- a TCP decoder that listens late --------------------------------------------------------------

// The encoder starts while nothing listens at the decoder's address ("ERROR: connect failed
// err=111"); the decoder starts listening after that and receives the stream: whole packets in order,
// which decode into pictures, without a restart.
TEST_F(TransportProgram, ATcpDecoderThatListensAfterTheEncoderStartsGetsTheStream) {
  const int port = PhpFreePort();
  WriteSettingInt("TCP", 1);
  WriteSettingString("DecoderIP", "127.0.0.1");
  WriteSettingInt("udp_port", port);
  WriteSettingInt("codecMAXIFrameDistance", 10);  // a late decoder's first whole picture comes soon
  Program program;
  ASSERT_TRUE(program.Start());
  ASSERT_TRUE(WaitForLog("ERROR: connect failed err=111", 60000)) << Log();
  ASSERT_TRUE(WaitForLog("not reached: trying again every", 5000)) << Log();

  TcpListener decoder(static_cast<uint16_t>(port));
  const int conn = decoder.Accept(0, 60000);
  ASSERT_GE(conn, 0) << Log();
  // The decoder reads the stream until the encoder closes the connection; a connection made again
  // later (a restart on a busy machine) is read and passed over, so that the encoder is never held up.
  ReferenceReceiver rx;
  std::atomic<bool> reading{true}, firstEnded{false};
  std::thread reader([&] {
    std::vector<uint8_t> buf(65536);
    bool first = true;
    for (int fd = conn; fd >= 0;) {
      while (reading) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        if (first) rx.FeedFramed(buf.data(), static_cast<size_t>(n));
      }
      decoder.CloseConn();
      first = false;
      firstEnded = true;
      fd = -1;
      while (reading && fd < 0) fd = decoder.Accept(0, 100);
    }
  });
  // Packets of some thirty coded pictures, several key pictures among them, however fast the machine
  // codes; fewer when a restart (on a loaded machine) ends the first connection sooner.
  const auto end = Clock::now() + std::chrono::seconds(180);
  while (rx.Stats().datagrams < 200 && !firstEnded && Clock::now() < end) program.ReadOutput(50);
  double stopMs = 0;
  EXPECT_EQ(program.Stop(SIGTERM, 30000, &stopMs), 0) << rx.Stats().datagrams << " datagrams\n" << Log();
  reading = false;
  reader.join();
  // The decoder was reached by the tries of the opening, not by a restart.
  const std::string log = Log();
  EXPECT_NE(log.find("TCP connection established! (decoder #1, 127.0.0.1, after"), std::string::npos) << log;

  const RxStats stats = rx.Stats();
  EXPECT_EQ(stats.malformed, 0);
  EXPECT_EQ(stats.outOfOrder, 0);
  EXPECT_TRUE(rx.Missing().empty());
  const std::vector<RxPacket> packets = rx.Packets();
  std::printf("%zu packets on the first connection\n", packets.size());
  ASSERT_GT(packets.size(), 10u) << log;
  if (!std::filesystem::exists(ZprdecodeToolPath())) return;
  Y4m decoded;
  ASSERT_TRUE(DecodePackets(packets, settingsDir_.File("late.zprm6"), settingsDir_.File("late.y4m")))
      << packets.size() << " packets\n"
      << log;
  ASSERT_TRUE(ReadY4m(settingsDir_.File("late.y4m"), &decoded));
  EXPECT_GT(decoded.lumas.size(), 0u);
}

// ---- FEC interleaving against burst loss -----------------------------------------------------------

struct BurstRun {
  double outOfOrderShare = 0;  // of the packets that arrived
  double deliveredShare = 0;   // of the data packets sent: received, or lost and rebuilt from parity
  int64_t dataPackets = 0;
  int64_t lostData = 0;        // data packets the relay dropped
};

// Runs the program for `seconds` on the demanding source with GF FEC of 8 data and 2 parity packets a
// group and `shuffle` groups a window, through a relay that loses 8 datagrams in a row out of every
// 157 (5 %; a period that is no multiple of a window, so the bursts meet every place of the windows).
// The relay notes each data packet it passes or drops; the receiver rebuilds what it can.
BurstRun RunThroughBursts(const TempSettingsDir& dir, int shuffle, int seconds) {
  BurstRun out;
  ReferenceReceiver rx;
  EXPECT_TRUE(rx.Open());
  EXPECT_TRUE(rx.StartThread());
  std::mutex seenLock;
  int64_t dataPackets = 0;
  std::vector<uint16_t> lost;  // sequence numbers of the data packets dropped
  ImpairmentConfig loss;
  loss.dropFilter = [&](const uint8_t* data, size_t size, uint64_t index) {
    const bool drop = index % 157 >= 149;
    RxPacket p;
    if (!ReferenceReceiver::ParseHeader(data, size, &p) || p.type == kTypeFecGf) return drop;
    std::lock_guard<std::mutex> lk(seenLock);
    dataPackets++;
    if (drop) lost.push_back(p.sequence);
    return drop;
  };
  ImpairmentRelay relay;
  EXPECT_TRUE(relay.Start(loss, rx.Port()));
  WriteSettingString("DecoderIP", "127.0.0.1");
  WriteSettingInt("udp_port", relay.Port());
  WriteSettingInt("FEC", 16);  // GF, 2 parity packets for 8 data packets
  WriteSettingInt("ShuffleMaxIndex", shuffle);
  // The longest latency budget: a window may wait a quarter of it (5 s), so the windows fill in time
  // even on a machine that codes at a small part of real time.
  WriteSettingString("BufferSuze", "20");
  UseDemandingVideoSource(dir.File("demanding.y4m"));

  Program program;
  EXPECT_TRUE(program.Start());
  EXPECT_GE(program.WaitForLines("pictures coded", seconds, (seconds + 60) * 1000), seconds) << program.Text();
  double stopMs = 0;
  EXPECT_EQ(program.Stop(SIGTERM, 30000, &stopMs), 0);
  // What is still on its way through the relay arrives before the count.
  rx.StopThreadWhenQuiet();
  relay.Stop();

  const RxStats stats = rx.Stats();
  if (stats.datagrams == 0) {
    ADD_FAILURE() << "nothing arrived\n" << dir.ReadFile("qmencoder_log.txt");
    return out;
  }
  out.outOfOrderShare = static_cast<double>(stats.outOfOrder) / static_cast<double>(stats.datagrams);
  std::set<uint16_t> have;
  for (const RxPacket& p : rx.Packets()) have.insert(p.sequence);
  int64_t unrecovered = 0;
  for (uint16_t sequence : lost) unrecovered += have.count(sequence) ? 0 : 1;
  out.dataPackets = dataPackets;
  out.lostData = static_cast<int64_t>(lost.size());
  out.deliveredShare = dataPackets > 0 ? 1.0 - static_cast<double>(unrecovered) / static_cast<double>(dataPackets) : 0;
  std::printf("%d groups a window: %lld data packets, %lld of them lost, %.4f delivered, %.3f arrived out of order\n",
              shuffle, static_cast<long long>(dataPackets), static_cast<long long>(out.lostData), out.deliveredShare,
              out.outOfOrderShare);
  return out;
}

// The program's own rates: the default target with a source that fills it. With five groups a window
// (a shuffle the Network menu offers; the settings check refuses others at start-up) the windows leave
// column by column, so 8 datagrams lost in a row cost each group at most 2 packets, which its parity
// rebuilds; without interleaving the same bursts take most of a group each.
TEST_F(TransportProgram, InterleavedFecRecoversBurstLossesThatPlainFecCannot) {
  const int seconds = RunLength(20, 8);
  const BurstRun plain = RunThroughBursts(settingsDir_, 0, seconds);
  const BurstRun interleaved = RunThroughBursts(settingsDir_, 5, seconds);
  EXPECT_EQ(plain.outOfOrderShare, 0.0);
  // A sanitizer build codes too slowly for the windows to fill even within that time, and may send
  // too few packets for a burst: there the packets leave in ring order and only the stream is checked.
  if (kShortRuns) return;
  EXPECT_GT(plain.lostData, 0);
  EXPECT_GT(interleaved.lostData, 0);
  // In windows of 5 groups of 10, 36 of 50 packets leave after one with a higher number.
  EXPECT_GT(interleaved.outOfOrderShare, 0.8 * 36.0 / 50.0);
  EXPECT_GT(interleaved.deliveredShare, 0.995);
  EXPECT_LT(plain.deliveredShare, 0.98);
}

// At a latency too short for a window to fill in the time it may hold its packets (0.5 s: a quarter of
// it, 125 ms, against two windows of 5 groups of 8+2 packets at the default 1500 kbit/s, about 710 ms),
// the program interleaves nothing and holds nothing: its log says that interleaving is off at this
// latency and rate, the packets arrive in sequence, and the stream description says no groups are
// interleaved.
TEST_F(TransportProgram, AtALatencyTooShortForAWindowInterleavingIsOffAndTheLogSaysSo) {
  ReferenceReceiver rx;
  ASSERT_TRUE(rx.Open());
  ASSERT_TRUE(rx.StartThread());
  WriteSettingString("DecoderIP", "127.0.0.1");
  WriteSettingInt("udp_port", rx.Port());
  WriteSettingInt("FEC", 16);  // GF, 2 parity packets for 8 data packets
  WriteSettingInt("ShuffleMaxIndex", 5);
  WriteSettingString("BufferSuze", "0.5");
  Program program;
  ASSERT_TRUE(program.Start());
  ASSERT_TRUE(WaitForLog("FEC interleaving (5 groups of 8+2 packets) is off at this latency and rate", 60000))
      << Log() << program.Text();
  // Two seconds of pictures, however long the program takes to start capturing.
  EXPECT_GE(WaitForPictures(&program, 60, 120000), 60) << program.Text();
  EXPECT_EQ(program.Stop(SIGTERM, 30000), 0);
  rx.StopThreadWhenQuiet();
  const RxStats stats = rx.Stats();
  ASSERT_GT(stats.datagrams, 0) << Log();
  EXPECT_EQ(stats.outOfOrder, 0);
  const std::optional<StreamInfoRecord> info = rx.LastStreamInfo();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->shuffle, 0);
  EXPECT_EQ(info->fecDistance, 8);
}

// ---- T1 line status on the command port -------------------------------------------------------------

// The reply to "get::encoder_status", polled until it is `wanted`; the last reply otherwise.
std::string WaitForStatus(int port, const std::string& wanted, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string reply;
  while (Clock::now() < end) {
    reply = PhpRequest("127.0.0.1", port, "get::encoder_status").value_or("<no reply>");
    if (reply == wanted) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return reply;
}

// A simulated WANPIPE T1 line reads its alarm word from a file the test writes while the program
// streams over the line: each change reaches the web command port's status text.
TEST_F(TransportProgram, AT1LineAlarmRaisedAndClearedWhileItRunsShowsOnTheCommandPort) {
  const std::string alarms = settingsDir_.File("t1_alarms");
  auto setAlarms = [&](const char* word) { std::ofstream(alarms) << word << "\n"; };
  setAlarms("0");
  WriteSettingString("SimulatedDevices", ("wanpipe1:" + alarms).c_str());
  WriteSettingInt("Network", 1);
  const int port = PhpFreePort();
  WriteSettingInt("PHPENCODER", port);
  Program program;
  ASSERT_TRUE(program.Start());

  struct Step {
    const char* word;
    const char* status;
  } steps[] = {{"0", "result=T1/E1 A: no alarm"},
               {"0x12", "result=T1/E1 A: LOS RED"},
               {"0x420", "result=T1/E1 A: AIS YEL"},
               {"0", "result=T1/E1 A: no alarm"}};
  for (const Step& s : steps) {
    setAlarms(s.word);
    EXPECT_EQ(WaitForStatus(port, s.status, 60000), s.status) << "alarm word " << s.word;
  }
  // The encoder went on through the alarms.
  EXPECT_GE(program.WaitForLines("pictures coded", 3, 60000), 3);
  double stopMs = 0;
  EXPECT_EQ(program.Stop(SIGTERM, 30000, &stopMs), 0) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("T1/E1 A: LOS RED"), std::string::npos) << log;
  EXPECT_NE(log.find("T1/E1 A: AIS YEL"), std::string::npos);
}

}  // namespace

}  // namespace e2e_transport_program_test
