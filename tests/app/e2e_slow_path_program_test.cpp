// The program on a path slower than its stream: in a network namespace of its own, everything the
// program sends to its decoder passes a relay that carries 3 Mbit/s from a queue of 100 ms (what does
// not fit is dropped, as a router does), while the program is set to 4000 kbit/s with a source that
// fills any rate. Over UDP with resends (the decoder asks for every gap) and over MPUDP, the encoder's
// bandwidth control must bring what it sends down to what the path carries within a few seconds, and
// the pictures must then arrive within the latency: what the decoder gets per second stays below the
// path's rate and near it, nothing is missing after the first seconds, and no packet of them arrives
// later than the latency after the quickest one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "tests/support/impairment_relay.h"
#include "tests/support/mpudp_test_decoder.h"
#include "tests/support/net_namespace.h"
#include "tests/support/program_run.h"
#include "tests/support/program_stream.h"
#include "tests/support/reference_receiver.h"
#include "tests/support/run_length.h"
#include "tests/support/temp_settings.h"

namespace e2e_slow_path_program_test {

namespace fs = std::filesystem;
using namespace qmtest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kEncoderAddress = "10.78.4.1";
constexpr int kPathKbps = 3000;     // kbit/s of 1000 bits: the token bucket's rate
constexpr int kTargetKbps = 4000;   // kbit/s of 1024 bits: the program's setting
constexpr int kLatencyMs = 3000;    // the program's default latency
constexpr int kSettleSeconds = 8;   // the bandwidth control has this long to find the path's rate
constexpr uint8_t kStuffing = 253;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// One stream packet as the decoder got it: its sequence index, its timestamp (ms, the encoder's
// clock), its size, and when it arrived (ms, steady clock).
struct Arrival {
  int64_t index;
  uint32_t timestamp;
  uint8_t type;
  size_t bytes;
  int64_t atMs;
};

// What a run saw, per second of the decoder's clock from the first arrival.
struct PathRun {
  std::vector<double> kbpsPerSecond;   // stream bytes arriving per second, kbit/s of 1000 bits
  std::vector<Arrival> arrivals;       // first arrival of each sequence index
  std::set<int64_t> missing;           // indexes between the first and last never received
  std::string programLog;
};

// A packet's delay beyond the quickest one: its arrival less its timestamp, less the least of that.
std::vector<int64_t> ExtraDelays(const std::vector<Arrival>& arrivals) {
  int64_t least = INT64_MAX;
  for (const Arrival& a : arrivals) least = std::min(least, a.atMs - static_cast<int64_t>(a.timestamp));
  std::vector<int64_t> out;
  for (const Arrival& a : arrivals) out.push_back(a.atMs - static_cast<int64_t>(a.timestamp) - least);
  return out;
}

class SlowPathProgram : public TempSettingsTest {
 protected:
  void SetUp() override {
    if (ProgramPath().empty() || !fs::exists(ProgramPath())) GTEST_SKIP() << "qmencoder is not built next to the tests";
    WriteSettingInt("LOG", 1);
    WriteSettingInt("TargetBitrate", kTargetKbps);
    WriteSettingString("DecoderIP", "127.0.0.1");
    UseDemandingVideoSource(settingsDir_.File("demanding.y4m"));
  }

  // Runs fn on a thread inside a new network namespace with the encoder's one interface address;
  // false (with the reason) when that cannot be made.
  static bool InOwnNetwork(const std::function<void()>& fn, std::string* why) {
    bool entered = false;
    std::thread([&] {
      ScopedNetNamespace ns;
      if (!ns.Enter(why)) return;
      if (!ns.Ip({"link", "set", "lo", "up"}) || !ns.AddVethPair("qmsp0", "qmsp1") ||
          !ns.Ip({"addr", "add", std::string(kEncoderAddress) + "/32", "dev", "qmsp0"})) {
        *why = "no interface can be made in the network namespace";
        return;
      }
      entered = true;
      fn();
    }).join();
    return entered;
  }
  static ImpairmentConfig SlowPath() {
    ImpairmentConfig c;
    c.rateKbps = kPathKbps;
    c.queueMs = 100;
    return c;
  }

  // Streams for kSettleSeconds and then `seconds` more pictures' worth, stops the program, returns
  // what the decoder got.
  void Stream(int seconds, const std::function<void()>& finish, PathRun* run) {
    Program program;
    ASSERT_TRUE(program.Start());
    // Capture starts a few seconds after the program; the run counts from the first picture.
    ASSERT_GE(WaitForPictures(&program, 1, 120000), 1) << program.Text();
    const int lines = program.Lines("pictures coded");
    program.WaitForLines("pictures coded", lines + kSettleSeconds + seconds, (kSettleSeconds + seconds + 60) * 1000);
    EXPECT_EQ(program.Stop(SIGTERM, 30000), 0);
    finish();
    run->programLog = settingsDir_.ReadFile("qmencoder_log.txt");
  }
};

// Per-second rates and the missing indexes from the arrivals (first arrival per index).
void Tally(PathRun* run) {
  if (run->arrivals.empty()) return;
  std::sort(run->arrivals.begin(), run->arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.atMs < b.atMs; });
  const int64_t start = run->arrivals.front().atMs;
  for (const Arrival& a : run->arrivals) {
    const size_t second = static_cast<size_t>((a.atMs - start) / 1000);
    if (run->kbpsPerSecond.size() <= second) run->kbpsPerSecond.resize(second + 1, 0.0);
    // The stream itself: stuffing fills whatever the path leaves.
    if (a.type != kStuffing) run->kbpsPerSecond[second] += static_cast<double>(a.bytes) * 8.0 / 1000.0;
  }
  std::set<int64_t> have;
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (const Arrival& a : run->arrivals) {
    have.insert(a.index);
    lo = std::min(lo, a.index);
    hi = std::max(hi, a.index);
  }
  for (int64_t i = lo; i <= hi; i++)
    if (!have.count(i)) run->missing.insert(i);
}

// The program log's lines about the bandwidth, restarts and the transport's openings.
std::string LogSummary(const std::string& log) {
  std::string out;
  size_t begin = 0;
  while (begin < log.size()) {
    size_t end = log.find('\n', begin);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(begin, end - begin);
    for (const char* key : {"Bandwidth:", "Restart for", "RESTART", "Net_Layer_Init", "Drop frame", "LATE"})
      if (line.find(key) != std::string::npos) {
        out += line + "\n";
        break;
      }
    begin = end + 1;
  }
  return out;
}

// What must hold once the bandwidth control had kSettleSeconds: the stream keeps more than half the
// path on average (the control found the rate, it did not give up), nothing it sent is missing, and
// every packet arrives within the latency of the quickest one. The last second is cut short by the
// stop.
void Check(const PathRun& run) {
  ASSERT_GT(run.kbpsPerSecond.size(), static_cast<size_t>(kSettleSeconds + 1)) << run.programLog;
  double sum = 0;
  for (size_t s = kSettleSeconds; s + 1 < run.kbpsPerSecond.size(); s++) sum += run.kbpsPerSecond[s];
  EXPECT_GT(sum / static_cast<double>(run.kbpsPerSecond.size() - 1 - kSettleSeconds), kPathKbps / 2)
      << LogSummary(run.programLog);
  const int64_t start = run.arrivals.front().atMs;
  const int64_t settled = start + kSettleSeconds * 1000;
  std::map<int64_t, int64_t> arrivedAt;  // index -> arrival
  for (const Arrival& a : run.arrivals) arrivedAt[a.index] = a.atMs;
  int missingLater = 0;
  for (int64_t i : run.missing) {
    const auto next = arrivedAt.upper_bound(i);  // the packet after it came when it was due
    if (next != arrivedAt.end() && next->second > settled) missingLater++;
  }
  EXPECT_EQ(missingLater, 0) << LogSummary(run.programLog);
  const std::vector<int64_t> extra = ExtraDelays(run.arrivals);
  int64_t worst = 0;
  for (size_t k = 0; k < extra.size(); k++)
    if (run.arrivals[k].atMs > settled) worst = std::max(worst, extra[k]);
  EXPECT_LE(worst, kLatencyMs) << LogSummary(run.programLog);
  EXPECT_NE(run.programLog.find("Bandwidth: the path falls behind the stream"), std::string::npos);
}

void Print(const char* what, const PathRun& run) {
  std::printf("%s: kbit/s per second at the decoder:", what);
  for (double k : run.kbpsPerSecond) std::printf(" %.0f", k);
  std::printf("\n%zu missing; extra delay per second (max ms):", run.missing.size());
  const std::vector<int64_t> d = ExtraDelays(run.arrivals);
  std::vector<int64_t> worst;
  const int64_t start = run.arrivals.empty() ? 0 : run.arrivals.front().atMs;
  for (size_t k = 0; k < d.size(); k++) {
    const size_t s = static_cast<size_t>((run.arrivals[k].atMs - start) / 1000);
    if (worst.size() <= s) worst.resize(s + 1, 0);
    worst[s] = std::max(worst[s], d[k]);
  }
  for (int64_t w : worst) std::printf(" %lld", static_cast<long long>(w));
  std::printf("\n");
}

TEST_F(SlowPathProgram, OverUdpWithResendsTheRateComesDownToThePathAndThePicturesArriveInTime) {
  WriteSettingInt("Enable IP Monitor", 1);
  std::string why;
  PathRun run;
  const bool ran = InOwnNetwork([&] {
    ReferenceReceiver rx;
    ASSERT_TRUE(rx.Open("127.0.0.1", 0));
    ImpairmentRelay relay;
    ASSERT_TRUE(relay.Start(SlowPath(), rx.Port()));
    WriteSettingInt("udp_port", relay.Port());
    std::atomic<bool> receiving{true};
    std::mutex lock;
    std::map<int64_t, Arrival> first;
    // The decoder: takes every datagram, notes the first arrival of each index and asks for gaps.
    std::thread decoder([&] {
      std::vector<uint8_t> buf(65536);
      int64_t highest = -1;
      uint16_t requestId = 1;
      std::optional<sockaddr_in> from;
      while (receiving) {
        pollfd p{rx.Socket(), POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const ssize_t n = recvfrom(rx.Socket(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (n < 8) continue;
        from = a;
        rx.Feed(buf.data(), static_cast<size_t>(n));
        RxPacket h;
        if (!ReferenceReceiver::ParseHeader(buf.data(), static_cast<size_t>(n), &h)) continue;
        const int64_t now = SteadyMs();
        std::lock_guard<std::mutex> lk(lock);
        const int64_t index = highest < 0 ? h.sequence : highest + static_cast<int16_t>(static_cast<uint16_t>(h.sequence - static_cast<uint16_t>(highest)));
        if (!first.count(index)) first[index] = {index, h.timestamp, h.type, static_cast<size_t>(n), now};
        if (index > highest + 1 && highest >= 0)
          rx.SendResendRequest(static_cast<uint16_t>(highest + 1), static_cast<uint16_t>(index - highest - 1), requestId++, &a);
        highest = std::max(highest, index);
      }
    });
    Stream(RunLength(8, 4), [&] {
      receiving = false;
      decoder.join();
      relay.Stop();
    }, &run);
    for (const auto& [i, a] : first) run.arrivals.push_back(a);
  }, &why);
  if (!ran) GTEST_SKIP() << why;
  Tally(&run);
  Print("UDP with resends", run);
  Check(run);
}

TEST_F(SlowPathProgram, OverMpudpTheRateComesDownToThePathAndThePicturesArriveInTime) {
  WriteSettingInt("UseMPUDP", 1);
  std::string why;
  PathRun run;
  const bool ran = InOwnNetwork([&] {
    MpudpTestDecoder decoder;
    ASSERT_TRUE(decoder.Start());
    PerSourceRelay relay;
    relay.SetSource(kEncoderAddress, SlowPath());
    ASSERT_TRUE(relay.Start(decoder.Port()));
    WriteSettingInt("udp_port", relay.Port());
    Stream(RunLength(8, 4), [&] {
      relay.Stop();
      decoder.Stop();
    }, &run);
    const auto out = decoder.Output();
    const auto at = decoder.OutputArrivalsUs();
    int64_t highest = -1;
    for (size_t k = 0; k < out.size() && k < at.size(); k++) {
      RxPacket h;
      if (!ReferenceReceiver::ParseHeader(out[k].data(), out[k].size(), &h)) continue;
      const int64_t index = highest < 0 ? h.sequence : highest + static_cast<int16_t>(static_cast<uint16_t>(h.sequence - static_cast<uint16_t>(highest)));
      highest = std::max(highest, index);
      run.arrivals.push_back({index, h.timestamp, h.type, out[k].size(), at[k] / 1000});
    }
  }, &why);
  if (!ran) GTEST_SKIP() << why;
  Tally(&run);
  Print("MPUDP", run);
  Check(run);
}

}  // namespace

}  // namespace e2e_slow_path_program_test
