// How much of a paced stream a transport delivers through a lossy loopback relay, and how late.
//
//   mpudp_delivery table [SECONDS] [KBPS] [SEED] [LATENCY=MS] [ONLY=N,N,...]
//   mpudp_delivery mpudp ACK_TO LOSS PATHS [SECONDS] [KBPS] [SEED] [KEY=VALUE ...]
//   mpudp_delivery srt   ACK_TO LOSS [SECONDS] [KBPS] [SEED]
//
// table: the cases below, each for MPUDP with the default (automatic) timing and the latency setting
//        LATENCY (default 1000 ms) and, where srt-live-transmit is installed, for SRT with the same
//        latency through the same relay (single-path cases only), in one run, one row per case:
//        delivered, delivered within the latency (of the whole stream and of its first second) and
//        within 500 ms of the hand-over, median and 99th percentile delay, goodput. Each transport's
//        stream is measured from its connection: packets that count for nothing go first, at the
//        stream's pace, until one has passed (MPUDP's first echoes answered and its flow carrying,
//        SRT's handshake done), so that both start at the same point (WARMUP=0: from the stream's first
//        packet, the connection's set-up included). ONLY picks cases by their number. Defaults: 30 s at
//        4000 kbit/s.
//          1 one path, 0 %          4 one path, 10 %          7 one path, 10 %, manual timing (ack 150 ms)
//          2 one path, 2 %          5 one path, 20 %          8 two paths, 20 % and 0 %
//          3 one path, 5 %          6 one path, 5 %, 200 ms round trip
//          9 two paths, the one that carries the stream dead for 3 s, 10 s after the relay started
//         10 one path, 30 %        11 one path, 20 %, 100 ms round trip
//
// KEY=VALUE arguments are settings written before the net layer opens (e.g. MPUDP_CWND_MIN=75), and
// PACE=N sets the net layer's sender pace to N % of the stream's rate (default 125), BLOCK=N puts the
// flows on 127.0.N.2 and 127.0.N.3 (default 99; runs side by side need blocks of their own), SRT=0
// leaves the SRT rows out, TRACE=N prints the MPUDP machine's state every N ms on standard error
// (its tables, drops and backlog, the pacing clock, and per flow its state, window, round trip and
// time-outs).
//
// A source makes packets of 1316 bytes at KBPS kbit/s for SECONDS seconds, each carrying its index
// and the time it was handed to the transport. The per-source relay loses LOSS (0..1) of the datagrams
// of the first path in both directions, seeded by SEED; a second path (MPUDP only) passes clean.
//
// mpudp: the net layer opened with "UseMPUDP" on one flow per local address (127.0.99.2 and, with two
//        paths, 127.0.99.3; see BLOCK), "MPUDP_ACK_TO" = ACK_TO, through the relay to the MPUDP test decoder.
// srt:   srt-live-transmit from UDP into SRT (caller) through the relay to a second srt-live-transmit
//        (listener) that hands the packets back over UDP; both with latency ACK_TO + 50 ms.
//
// The mpudp and srt modes print one line: packets offered, share delivered, share delivered within
// ACK_TO + 50 ms of the hand-over (plus 10 ms for the relay, the loopback hops and the threads' turns;
// SRT counts its latency from its own receipt of a packet), the median, 99th-percentile and worst
// delay of the delivered packets, and the wire bytes (both directions through the relay) per payload byte.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "platform/net_addresses.h"
#include "platform/test_access.h"
#include "tests/support/impairment_relay.h"
#include "tests/support/mpudp_test_decoder.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/temp_settings.h"
#include "transport/net_session.h"
#include "transport/test_access.h"
#include "tests/transport/transport_test_util.h"
#include "transport/mpudp_transport.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"

extern char** environ;

namespace {

constexpr int kPayload = 1316;
constexpr int kEarlySeconds = 1;  // the stream's start, reported on its own
constexpr uint32_t kMarker = 0x4D505544;
constexpr int64_t kSlackUs = 10000;

struct Options {
  std::string transport;
  int ackTo = 150;
  double loss = 0.0;
  int paths = 1;
  int seconds = 20;
  int kbps = 4000;
  uint32_t seed = 1;
  std::vector<std::pair<std::string, int>> settings;  // KEY=VALUE arguments, written before opening
  int pacePercent = 125;  // the net layer's sender pace, in percent of the stream's rate
  int block = 99;         // the flows' local addresses are 127.0.<block>.2 and .3
  int traceMs = 0;        // TRACE=N: the machine's state on standard error every N ms (0: none)
  bool srt = true;        // SRT=0: the table without SRT rows
  int warmUp = -1;        // WARMUP=1: the measured stream starts only once the connection carries
                          // (-1: the mode's default, on for the table, off for one run)
  // The table's cases.
  int latencyMs = 0;       // automatic timing with this latency setting (0: manual, ack_to = ackTo)
  int rttMs = 0;           // round trip the relay adds on the first path (half each way)
  int64_t deadFromMs = -1;  // the first path passes nothing from here (ms from the relay's start) ...
  int64_t deadForMs = -1;   // ... for this long
};

// What one run measured.
struct Result {
  bool ran = false;
  size_t offered = 0, delivered = 0;
  size_t within[2] = {0, 0};  // within the two budgets the caller asked for
  size_t early = 0, earlyWithin = 0;  // of the first kEarlySeconds of the stream: offered, within budget 0
  double p50 = 0, p99 = 0, worst = 0;  // ms
  double wirePerPayload = 0;
};

// How many packets the stream's first kEarlySeconds hold.
size_t EarlyPackets(const Options& o) { return static_cast<size_t>(kEarlySeconds) * o.kbps * 1000 / 8 / kPayload; }

int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void Put64(uint8_t* p, int64_t v) { std::memcpy(p, &v, 8); }
uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
int64_t Get64(const uint8_t* p) {
  int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Arrivals of the source's packets: delay per index, -1 while missing.
struct Tally {
  explicit Tally(size_t count) : delayUs(count, -1) {}
  // A packet as the receiver saw it at `arrivalUs` (the clock its send time was written in).
  void Note(const uint8_t* p, size_t n, int64_t arrivalUs) {
    if (n < 16 || Get32(p) != kMarker) return;
    const uint32_t index = Get32(p + 4);
    if (index < delayUs.size() && delayUs[index] < 0) delayUs[index] = arrivalUs - Get64(p + 8);
  }
  // The figures, with the shares within budgetUs[0] and budgetUs[1].
  // `early` is the number of packets of the stream's first kEarlySeconds.
  Result Figures(const int64_t budgetUs[2], uint64_t wireBytes, size_t early) const {
    Result r;
    r.ran = true;
    r.offered = delayUs.size();
    r.early = std::min(early, delayUs.size());
    std::vector<int64_t> delays;
    for (size_t i = 0; i < delayUs.size(); i++) {
      const int64_t d = delayUs[i];
      if (d < 0) continue;
      if (i < r.early && d <= budgetUs[0]) r.earlyWithin++;
      r.delivered++;
      for (int k = 0; k < 2; k++) r.within[k] += d <= budgetUs[k];
      delays.push_back(d);
    }
    std::sort(delays.begin(), delays.end());
    if (!delays.empty()) {
      r.p50 = delays[delays.size() / 2] / 1000.0;
      r.p99 = delays[std::min(delays.size() - 1, delays.size() * 99 / 100)] / 1000.0;
      r.worst = delays.back() / 1000.0;
    }
    r.wirePerPayload = static_cast<double>(wireBytes) / (static_cast<double>(std::max<size_t>(r.offered, 1)) * kPayload);
    return r;
  }
  std::vector<int64_t> delayUs;
};

// Hands `count` packets to `send` at the stream's pace; `now` is the clock written into each. The
// stream starts with the transport, as an encoder's does: the connection's set-up (SRT's handshake,
// MPUDP's first echoes) is part of what is measured. With WARMUP=1, packets that count for nothing
// (index kWarmUp) go out at the same pace before them until `ready` says one arrived, at most 10 s.
// `begin` is called as the measured stream starts.
constexpr uint32_t kWarmUp = 0xFFFFFFFF;
template <typename Send, typename Now, typename Ready, typename Begin>
void Produce(const Options& o, size_t count, Send send, Now now, Ready ready, Begin begin) {
  std::vector<uint8_t> payload(kPayload, 0x47);
  const double intervalUs = kPayload * 8.0 * 1000.0 / o.kbps;
  auto paced = [&](int64_t start, size_t i, uint32_t index) {
    const int64_t due = start + static_cast<int64_t>(static_cast<double>(i) * intervalUs);
    for (int64_t t = SteadyUs(); t < due; t = SteadyUs()) std::this_thread::sleep_for(std::chrono::microseconds(due - t));
    Put32(payload.data(), kMarker);
    Put32(payload.data() + 4, index);
    Put64(payload.data() + 8, now());
    send(payload.data(), payload.size(), index);
  };
  const int64_t warmUpStart = SteadyUs();
  for (size_t i = 0; o.warmUp > 0 && !ready() && SteadyUs() - warmUpStart < 10000000; i++) paced(warmUpStart, i, kWarmUp);
  begin();
  const int64_t start = SteadyUs();
  for (size_t i = 0; i < count; i++) paced(start, i, static_cast<uint32_t>(i));
}

// The two budgets a run is measured against: ack_to + 50 ms plus the slack, and the worst delay
// (everything); the table passes its own.
void Report(const Options& o, const Result& r) {
  const double n = static_cast<double>(std::max<size_t>(r.offered, 1));
  std::printf("%-5s ack_to=%4d loss=%4.1f%% paths=%d packets=%zu delivered=%7.3f%% within_%dms=%7.3f%% "
              "p50=%.1fms p99=%.1fms worst=%.1fms wire_per_payload=%.3f\n",
              o.transport.c_str(), o.ackTo, o.loss * 100.0, o.paths, r.offered, 100.0 * r.delivered / n,
              o.ackTo + 50, 100.0 * r.within[0] / n, r.p50, r.p99, r.worst, r.wirePerPayload);
}

// Waits until no packet arrived for `quietMs` or `limitMs` passed.
template <typename Count>
void Settle(Count count, int quietMs, int limitMs) {
  const int64_t end = SteadyUs() + limitMs * int64_t{1000};
  size_t last = count();
  int64_t lastChange = SteadyUs();
  while (SteadyUs() < end && SteadyUs() - lastChange < quietMs * int64_t{1000}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const size_t now = count();
    if (now != last) {
      last = now;
      lastChange = SteadyUs();
    }
  }
}

// The relay's settings for the first path (the lossy one, or the one that dies).
qmtest::ImpairmentConfig FirstPath(const Options& o) {
  qmtest::ImpairmentConfig c;
  c.seed = o.seed;
  c.dropRate = o.loss;
  c.returnDropRate = o.loss;
  c.delayMs = static_cast<uint32_t>(o.rttMs / 2);
  c.returnDelayMs = static_cast<uint32_t>(o.rttMs - o.rttMs / 2);
  c.blackholeFromMs = o.deadFromMs;
  c.blackholeForMs = o.deadForMs;
  return c;
}

// One line of the open machine's state: its tables and drops, and per flow the state, window,
// outstanding entries, round trip (smoothed, variation, time-out, back-off) and time-outs.
void TraceMachine(int64_t ms, size_t delivered) {
  const std::shared_ptr<MPUDP_MACHINE1> m = OpenMpudpMachine();
  if (!m) return;
  // Read before the machine's lock: the net layer's lock is never taken inside it.
  const std::shared_ptr<transport::NetSession> session = Net_Layer_OpenSessionForTest();
  const double bucket = session ? session->bucketLevel.load() : 0.0;
  std::string line;
  char part[256];
  {
    std::lock_guard<platform::CriticalSection> lk(m->mutex);
    std::snprintf(part, sizeof part, "%6lld ms out=%zu send=%d resend=%d flight=%d late=%u backlog=%lld ring=%d",
                  static_cast<long long>(ms), delivered, m->send_queue_len, m->resend_queue_len, m->in_flight_len,
                  m->late_drops.load(), static_cast<long long>(m->backlog_bytes.load()), Net_Layer_WaitingBytes());
    line = part;
    std::snprintf(part, sizeof part, " clock=%.3f tick=%.3f bucket=%.0f", GetClockSeconds(), GetTimeMs() / 1000.0, bucket);
    line += part;
    for (MPUDP_flow* f : m->flows) {
      if (!f) continue;
      std::lock_guard<platform::CriticalSection> fl(f->mutex);
      std::snprintf(part, sizeof part, " | #%d %s cwnd=%d tab=%d rtt=%d srtt=%d var=%d rto=%d bo=%d to=%d pk=%d",
                    f->id, MpudpStateText(f->state), f->cwnd.load(), f->EchoTabSz, f->rtt, f->srtt, f->rttvar,
                    f->Rto(), f->backoff, f->timeoutcnt, f->packets);
      line += part;
    }
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

// A data packet of the source arrived: the flow carries the stream (an echo probe's stream
// description, which arrives first, is not that).
bool DataArrived(const qmtest::MpudpTestDecoder& decoder) {
  for (const auto& p : decoder.Output())
    if (p.size() > 8 && p[3] == 50) return true;
  return false;
}

Result RunMpudp(const Options& o, const int64_t budgetUs[2]) {
  using namespace qmtest;
  TempSettingsDir settings;
  EnsureClockRunning();
  ResetTransportGlobals();
  const std::string prefix = "127.0." + std::to_string(o.block) + ".";
  std::vector<std::string> addresses = {prefix + "2"};
  if (o.paths > 1) addresses.push_back(prefix + "3");
  platform::SetLocalIPv4AddressesForTest(&addresses);
  AmendEncoderConfig([&](EncoderConfig& s) { s.IP_PackSize = 1392; });
  gEncodingEnabled = 1;
  gTargetBitrate = o.kbps * o.pacePercent / 100;  // the sender's pace leaves room for headers and resends
  WriteSettingInt("UseMPUDP", 1);
  if (o.latencyMs > 0) {
    // The default timing: derived from the latency setting.
    codecBufferSizeSeconds = static_cast<float>(o.latencyMs) / 1000.0f;
    WriteSettingInt("ManualTVKR", 0);
  } else {
    WriteSettingInt("ManualTVKR", 1);
    WriteSettingInt("MPUDP_ACK_TO", o.ackTo);
    WriteSettingInt("MPUDP_SND_TO", std::max(2 * o.ackTo, 1000));
  }
  for (const auto& [key, value] : o.settings) WriteSettingInt(key.c_str(), value);

  MpudpTestDecoder decoder;
  if (!decoder.Start()) return std::fprintf(stderr, "mpudp_delivery: the decoder cannot start\n"), Result{};
  PerSourceRelay relay;
  relay.SetSource(addresses[0].c_str(), FirstPath(o));
  if (!relay.Start(decoder.Port())) return std::fprintf(stderr, "mpudp_delivery: the relay cannot start\n"), Result{};
  NET_LAYER_CONFIG cfg;
  std::snprintf(cfg.decoderIP, sizeof cfg.decoderIP, "%s", "127.0.0.1");
  cfg.decoderPort = relay.Port();
  cfg.codingKbps = o.kbps;  // the coder's rate, which the flows size their windows by
  if (Net_Layer_Init(kNetModeIP, cfg) != 1)
    return std::fprintf(stderr, "mpudp_delivery: the net layer cannot open\n"), Result{};

  const size_t count = static_cast<size_t>(o.seconds) * o.kbps * 1000 / 8 / kPayload;
  size_t refused = 0;
  // What the paths carried both ways, and what of it the warm-up took.
  auto WireBytes = [&] {
    uint64_t bytes = 0;
    for (const std::string& a : addresses) {
      const ImpairmentCounts c = relay.Counts(a.c_str());
      bytes += c.receivedBytes + c.returnBytes;
    }
    return bytes;
  };
  uint64_t warmUpWire = 0;
  std::atomic<bool> tracing{o.traceMs > 0};
  std::thread tracer([&] {
    while (tracing) {
      TraceMachine(decoder.NowUs() / 1000, decoder.OutputCount());
      std::this_thread::sleep_for(std::chrono::milliseconds(o.traceMs));
    }
  });
  Produce(o, count, [&](const uint8_t* p, size_t n, uint32_t i) {
    refused += Net_Layer_Send(p, static_cast<int>(n), 50, i) != 1 && i != kWarmUp;
  }, [&] { return decoder.NowUs(); }, [&] { return DataArrived(decoder); }, [&] { warmUpWire = WireBytes(); });
  const int settleMs = o.latencyMs > 0 ? o.latencyMs + 500 : 3 * o.ackTo + 500;
  Settle([&] { return decoder.OutputCount(); }, settleMs, 20000);
  tracing = false;
  tracer.join();
  Net_Layer_Close();
  relay.Stop();
  decoder.Stop();
  platform::SetLocalIPv4AddressesForTest(nullptr);

  Tally tally(count);
  const auto out = decoder.Output();
  const auto at = decoder.OutputArrivalsUs();
  // Each output packet is the net layer's 8-byte header and the payload.
  for (size_t k = 0; k < out.size() && k < at.size(); k++)
    if (out[k].size() > 8 && out[k][3] == 50) tally.Note(out[k].data() + 8, out[k].size() - 8, at[k]);
  if (refused) std::fprintf(stderr, "mpudp_delivery: the net layer refused %zu packets\n", refused);
  return tally.Figures(budgetUs, WireBytes() - warmUpWire, EarlyPackets(o));
}

uint16_t BoundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

int UdpSocket(const char* ip, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  int big = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // SRT's warnings about the lossy link are not the benchmark's output.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

void EndChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

bool SrtInstalled() {
  const pid_t pid = Spawn({"srt-live-transmit", "-version"});
  if (pid <= 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

Result RunSrt(const Options& o, const int64_t budgetUs[2]) {
  using namespace qmtest;
  // The source's socket, the sink's socket and the listener's port (taken from a socket closed at once).
  const int sourceFd = UdpSocket("127.0.0.1", 0);
  const int sinkFd = UdpSocket("127.0.0.1", 0);
  const int probe = UdpSocket("127.0.0.1", 0);
  const int inProbe = UdpSocket("127.0.0.1", 0);
  if (sourceFd < 0 || sinkFd < 0 || probe < 0 || inProbe < 0)
    return std::fprintf(stderr, "mpudp_delivery: no sockets\n"), Result{};
  const uint16_t listenPort = BoundPort(probe), inPort = BoundPort(inProbe);
  close(probe);
  close(inProbe);

  PerSourceRelay relay;
  relay.SetSource("127.0.0.1", FirstPath(o));
  if (!relay.Start(listenPort)) return std::fprintf(stderr, "mpudp_delivery: the relay cannot start\n"), Result{};

  const std::string latency = std::to_string(o.latencyMs > 0 ? o.latencyMs : o.ackTo + 50);
  const pid_t receiver =
      Spawn({"srt-live-transmit", "-q", "srt://127.0.0.1:" + std::to_string(listenPort) + "?mode=listener&latency=" + latency,
             "udp://127.0.0.1:" + std::to_string(BoundPort(sinkFd))});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const pid_t sender =
      Spawn({"srt-live-transmit", "-q", "udp://127.0.0.1:" + std::to_string(inPort),
             "srt://127.0.0.1:" + std::to_string(relay.Port()) + "?mode=caller&latency=" + latency});
  if (receiver < 0 || sender < 0) {
    EndChild(receiver);
    EndChild(sender);
    return std::fprintf(stderr, "mpudp_delivery: srt-live-transmit cannot start\n"), Result{};
  }

  const size_t count = static_cast<size_t>(o.seconds) * o.kbps * 1000 / 8 / kPayload;
  Tally tally(count);
  std::atomic<bool> done{false};
  std::atomic<size_t> arrived{0};
  uint64_t warmUpWire = 0;
  const int64_t base = SteadyUs();
  std::thread sink([&] {
    std::vector<uint8_t> buf(2048);
    while (!done) {
      pollfd p{sinkFd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = recv(sinkFd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n <= 0) continue;
      tally.Note(buf.data(), static_cast<size_t>(n), SteadyUs() - base);
      arrived++;
    }
  });
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(inPort);
  inet_pton(AF_INET, "127.0.0.1", &in.sin_addr);
  Produce(o, count, [&](const uint8_t* p, size_t n, uint32_t) {
    sendto(sourceFd, p, n, 0, reinterpret_cast<const sockaddr*>(&in), sizeof in);
  }, [&] { return SteadyUs() - base; }, [&] { return arrived.load() > 0; }, [&] {
    const ImpairmentCounts c = relay.Counts("127.0.0.1");
    warmUpWire = c.receivedBytes + c.returnBytes;
  });
  const int settleMs = o.latencyMs > 0 ? o.latencyMs + 500 : 3 * o.ackTo + 500;
  Settle([&] { return arrived.load(); }, settleMs, 20000);
  done = true;
  sink.join();
  EndChild(sender);
  EndChild(receiver);
  relay.Stop();
  close(sourceFd);
  close(sinkFd);
  const ImpairmentCounts c = relay.Counts("127.0.0.1");
  return tally.Figures(budgetUs, c.receivedBytes + c.returnBytes - warmUpWire, EarlyPackets(o));
}

// ---- the table ----------------------------------------------------------------------------------

struct Case {
  const char* name;
  double loss;
  int paths;
  int rttMs;
  int64_t deadFromMs, deadForMs;
  int manualAckTo;  // 0: the default (automatic) timing
};

constexpr Case kCases[] = {
    {"one path, 0 %", 0.0, 1, 0, -1, -1, 0},
    {"one path, 2 %", 0.02, 1, 0, -1, -1, 0},
    {"one path, 5 %", 0.05, 1, 0, -1, -1, 0},
    {"one path, 10 %", 0.10, 1, 0, -1, -1, 0},
    {"one path, 20 %", 0.20, 1, 0, -1, -1, 0},
    {"one path, 5 %, 200 ms round trip", 0.05, 1, 200, -1, -1, 0},
    {"one path, 10 %, manual timing (ack 150 ms)", 0.10, 1, 0, -1, -1, 150},
    {"two paths, 20 % and 0 %", 0.20, 2, 0, -1, -1, 0},
    {"two paths, one dead for 3 s", 0.0, 2, 0, 10000, 3000, 0},
    {"one path, 30 %", 0.30, 1, 0, -1, -1, 0},
    {"one path, 20 %, 100 ms round trip", 0.20, 1, 100, -1, -1, 0},
};

// SRT delivers a packet its latency after it entered SRT, plus the one-way time and a little drift.
constexpr int kSrtAllowanceMs = 100;

void Row(const char* who, const Case& c, uint32_t seed, const Result& r, int seconds) {
  if (!r.ran) {
    std::printf("| %-5s | %4u | %-42s | failed to run |\n", who, seed, c.name);
    return;
  }
  const double n = static_cast<double>(std::max<size_t>(r.offered, 1));
  const double goodput = static_cast<double>(r.delivered) * kPayload * 8.0 / 1000.0 / seconds;
  const double early = static_cast<double>(std::max<size_t>(r.early, 1));
  std::printf("| %-5s | %4u | %-42s | %8.4f | %8.4f | %8.4f | %8.4f | %6.0f / %6.0f ms | %5.0f |\n", who, seed, c.name,
              r.delivered / n, r.within[0] / n, r.earlyWithin / early, r.within[1] / n, r.p50, r.p99, goodput);
  std::fflush(stdout);
}

int RunTable(Options o, const std::vector<int>& only) {
  if (o.latencyMs <= 0) o.latencyMs = 1000;
  if (o.warmUp < 0) o.warmUp = 1;
  const bool srt = o.srt && SrtInstalled();
  const int64_t budgets[2] = {o.latencyMs * int64_t{1000}, 500000};
  std::printf("%d kbit/s of %d-byte packets for %d s through the loss relay (loss both ways), latency %d ms, relay "
              "seed %u, %s%s\n\n",
              o.kbps, kPayload, o.seconds, o.latencyMs, o.seed,
              o.warmUp > 0 ? "each measured from its connection (once it carried a packet)"
                           : "measured from the stream's first packet",
              srt ? "" : (o.srt ? "; srt-live-transmit is not installed: no SRT rows" : "; no SRT rows (SRT=0)"));
  std::printf("| who   | seed | case                                       | delivered | within %d ms | of the first %d s | within 500 ms | "
              "delay p50 / p99 | kbit/s |\n",
              o.latencyMs, kEarlySeconds);
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; i++) {
    if (!only.empty() && std::find(only.begin(), only.end(), static_cast<int>(i + 1)) == only.end()) continue;
    const Case& c = kCases[i];
    Options run = o;
    run.loss = c.loss;
    run.paths = c.paths;
    run.rttMs = c.rttMs;
    run.deadFromMs = c.deadFromMs;
    run.deadForMs = c.deadForMs;
    if (c.manualAckTo > 0) {
      run.latencyMs = 0;
      run.ackTo = c.manualAckTo;
    }
    Row("MPUDP", c, o.seed, RunMpudp(run, budgets), o.seconds);
    // SRT hands each packet on when its latency has passed since it first left, one way later.
    const int64_t srtBudgets[2] = {budgets[0] + (c.rttMs / 2 + kSrtAllowanceMs) * int64_t{1000},
                                   budgets[1] + (c.rttMs / 2 + kSrtAllowanceMs) * int64_t{1000}};
    if (srt && c.paths == 1 && c.manualAckTo == 0) Row("SRT", c, o.seed, RunSrt(run, srtBudgets), o.seconds);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<int> only;
  // KEY=VALUE arguments are taken out; the rest are positional.
  int kept = 1;
  for (int i = 1; i < argc; i++) {
    const char* eq = std::strchr(argv[i], '=');
    if (!eq) {
      argv[kept++] = argv[i];
      continue;
    }
    const std::string key(argv[i], static_cast<size_t>(eq - argv[i]));
    if (key == "PACE") {
      o.pacePercent = std::atoi(eq + 1);
    } else if (key == "BLOCK") {
      o.block = std::clamp(std::atoi(eq + 1), 1, 254);
    } else if (key == "WARMUP") {
      o.warmUp = std::atoi(eq + 1) != 0 ? 1 : 0;
    } else if (key == "SRT") {
      o.srt = std::atoi(eq + 1) != 0;
    } else if (key == "TRACE") {
      o.traceMs = std::max(0, std::atoi(eq + 1));
    } else if (key == "LATENCY") {
      o.latencyMs = std::max(0, std::atoi(eq + 1));
    } else if (key == "ONLY") {
      for (const char* p = eq + 1; *p;) {
        only.push_back(std::atoi(p));
        while (*p && *p != ',') p++;
        if (*p == ',') p++;
      }
    } else {
      o.settings.emplace_back(key, std::atoi(eq + 1));
    }
  }
  argc = kept;
  signal(SIGPIPE, SIG_IGN);
  if (argc >= 2 && std::strcmp(argv[1], "table") == 0) {
    o.seconds = argc > 2 ? std::atoi(argv[2]) : 30;
    if (argc > 3) o.kbps = std::atoi(argv[3]);
    if (argc > 4) o.seed = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    return RunTable(o, only);
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s table [SECONDS] [KBPS] [SEED] [LATENCY=MS] [ONLY=N,...]\n"
                         "       %s mpudp ACK_TO LOSS PATHS [SECONDS] [KBPS] [SEED]\n"
                         "       %s srt ACK_TO LOSS [SECONDS] [KBPS] [SEED]\n", argv[0], argv[0], argv[0]);
    return 2;
  }
  o.transport = argv[1];
  o.ackTo = std::atoi(argv[2]);
  o.loss = std::atof(argv[3]);
  int next = 4;
  if (o.transport == "mpudp") {
    if (argc < 5) return 2;
    o.paths = std::atoi(argv[4]);
    next = 5;
  }
  if (argc > next) o.seconds = std::atoi(argv[next]);
  if (argc > next + 1) o.kbps = std::atoi(argv[next + 1]);
  if (argc > next + 2) o.seed = static_cast<uint32_t>(std::strtoul(argv[next + 2], nullptr, 10));
  // One line: the budget ack_to + 50 ms (plus the slack) and everything.
  const int64_t budgets[2] = {(o.ackTo + 50) * int64_t{1000} + kSlackUs, INT64_MAX};
  Result r;
  if (o.transport == "mpudp") {
    r = RunMpudp(o, budgets);
  } else if (o.transport == "srt") {
    r = RunSrt(o, budgets);
  } else {
    std::fprintf(stderr, "mpudp_delivery: unknown transport %s\n", o.transport.c_str());
    return 2;
  }
  if (!r.ran) return 1;
  Report(o, r);
  return 0;
}
