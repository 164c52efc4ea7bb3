// How much of a paced stream a transport delivers through a lossy loopback relay, and how late.
//
//   mpudp_delivery mpudp ACK_TO LOSS PATHS [SECONDS] [KBPS] [SEED] [KEY=VALUE ...]
//   mpudp_delivery srt   ACK_TO LOSS [SECONDS] [KBPS] [SEED]
//
// KEY=VALUE arguments are settings written before the net layer opens (e.g. MPUDP_CWND_MIN=75), and
// PACE=N sets the net layer's sender pace to N % of the stream's rate (default 125), BLOCK=N puts the
// flows on 127.0.N.2 and 127.0.N.3 (default 99; runs side by side need blocks of their own).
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
// Prints one line: packets offered, share delivered, share delivered within ACK_TO + 50 ms of the
// hand-over (plus 10 ms for the relay, the loopback hops and the threads' turns; SRT counts its latency
// from its own receipt of a packet), the median, 99th-percentile and worst
// delay of the delivered packets, and the wire bytes (both directions through the relay) per payload byte.
#include <arpa/inet.h>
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
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "platform/net_addresses.h"
#include "tests/support/impairment_relay.h"
#include "tests/support/mpudp_test_decoder.h"
#include "tests/support/net_layer_fixture.h"
#include "tests/support/temp_settings.h"
#include "tests/transport/transport_test_util.h"
#include "transport/mpudp_transport.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"

extern char** environ;

namespace {

constexpr int kPayload = 1316;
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
};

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
  std::vector<int64_t> delayUs;
};

// Hands `count` packets to `send` at the stream's pace; `now` is the clock written into each. Before
// them, packets that count for nothing (index kWarmUp) go out at the same pace until `ready` says one
// arrived, at most 10 s: the connection's set-up (SRT's handshake, MPUDP's first echoes) is not part of
// the measured stream. `begin` is called as the measured stream starts.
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
  for (size_t i = 0; !ready() && SteadyUs() - warmUpStart < 10000000; i++) paced(warmUpStart, i, kWarmUp);
  begin();
  const int64_t start = SteadyUs();
  for (size_t i = 0; i < count; i++) paced(start, i, static_cast<uint32_t>(i));
}

void Report(const Options& o, const Tally& t, uint64_t wireBytes) {
  const int64_t budgetUs = (o.ackTo + 50) * int64_t{1000};
  size_t delivered = 0, inTime = 0;
  std::vector<int64_t> delays;
  for (int64_t d : t.delayUs) {
    if (d < 0) continue;
    delivered++;
    inTime += d <= budgetUs + kSlackUs;
    delays.push_back(d);
  }
  std::sort(delays.begin(), delays.end());
  const double n = static_cast<double>(t.delayUs.size());
  const double p50 = delays.empty() ? 0 : delays[delays.size() / 2] / 1000.0;
  const double p99 = delays.empty() ? 0 : delays[std::min(delays.size() - 1, delays.size() * 99 / 100)] / 1000.0;
  const double worst = delays.empty() ? 0 : delays.back() / 1000.0;
  std::printf("%-5s ack_to=%4d loss=%4.1f%% paths=%d packets=%zu delivered=%7.3f%% within_%dms=%7.3f%% "
              "p50=%.1fms p99=%.1fms worst=%.1fms wire_per_payload=%.3f\n",
              o.transport.c_str(), o.ackTo, o.loss * 100.0, o.paths, t.delayUs.size(), 100.0 * delivered / n,
              o.ackTo + 50, 100.0 * inTime / n, p50, p99, worst,
              static_cast<double>(wireBytes) / (n * kPayload));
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

int RunMpudp(const Options& o) {
  using namespace qmtest;
  TempSettingsDir settings;
  EnsureClockRunning();
  ResetTransportGlobals();
  const std::string prefix = "127.0." + std::to_string(o.block) + ".";
  std::vector<std::string> addresses = {prefix + "2"};
  if (o.paths > 1) addresses.push_back(prefix + "3");
  platform::SetLocalIPv4AddressesForTest(&addresses);
  gIPPackSize = 1392;
  gEncodingEnabled = 1;
  gTargetBitrate = o.kbps * o.pacePercent / 100;  // the sender's pace leaves room for headers and resends
  codecBitrate_Target = o.kbps;
  WriteSettingInt("UseMPUDP", 1);
  WriteSettingInt("ManualTVKR", 1);
  WriteSettingInt("MPUDP_ACK_TO", o.ackTo);
  WriteSettingInt("MPUDP_SND_TO", std::max(2 * o.ackTo, 1000));
  for (const auto& [key, value] : o.settings) WriteSettingInt(key.c_str(), value);

  MpudpTestDecoder decoder;
  if (!decoder.Start()) return std::fprintf(stderr, "mpudp_delivery: the decoder cannot start\n"), 1;
  PerSourceRelay relay;
  ImpairmentConfig lossy;
  lossy.seed = o.seed;
  lossy.dropRate = o.loss;
  lossy.returnDropRate = o.loss;
  relay.SetSource(addresses[0].c_str(), lossy);
  if (!relay.Start(decoder.Port())) return std::fprintf(stderr, "mpudp_delivery: the relay cannot start\n"), 1;
  NET_LAYER_CONFIG cfg;
  std::snprintf(cfg.decoderIP, sizeof cfg.decoderIP, "%s", "127.0.0.1");
  cfg.decoderPort = relay.Port();
  if (Net_Layer_Init(kNetModeIP, cfg) != 1) return std::fprintf(stderr, "mpudp_delivery: the net layer cannot open\n"), 1;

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
  Produce(o, count, [&](const uint8_t* p, size_t n, uint32_t i) {
    refused += Net_Layer_Send(p, static_cast<int>(n), 50, i) != 1 && i != kWarmUp;
  }, [&] { return decoder.NowUs(); }, [&] { return decoder.OutputCount() > 0; }, [&] { warmUpWire = WireBytes(); });
  Settle([&] { return decoder.OutputCount(); }, 3 * o.ackTo + 500, 20000);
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
  const uint64_t wire = WireBytes() - warmUpWire;
  if (refused) std::fprintf(stderr, "mpudp_delivery: the net layer refused %zu packets\n", refused);
  Report(o, tally, wire);
  return 0;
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
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void EndChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

int RunSrt(const Options& o) {
  using namespace qmtest;
  // The source's socket, the sink's socket and the listener's port (taken from a socket closed at once).
  const int sourceFd = UdpSocket("127.0.0.1", 0);
  const int sinkFd = UdpSocket("127.0.0.1", 0);
  const int probe = UdpSocket("127.0.0.1", 0);
  const int inProbe = UdpSocket("127.0.0.1", 0);
  if (sourceFd < 0 || sinkFd < 0 || probe < 0 || inProbe < 0)
    return std::fprintf(stderr, "mpudp_delivery: no sockets\n"), 1;
  const uint16_t listenPort = BoundPort(probe), inPort = BoundPort(inProbe);
  close(probe);
  close(inProbe);

  PerSourceRelay relay;
  ImpairmentConfig lossy;
  lossy.seed = o.seed;
  lossy.dropRate = o.loss;
  lossy.returnDropRate = o.loss;
  relay.SetSource("127.0.0.1", lossy);
  if (!relay.Start(listenPort)) return std::fprintf(stderr, "mpudp_delivery: the relay cannot start\n"), 1;

  const std::string latency = std::to_string(o.ackTo + 50);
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
    return std::fprintf(stderr, "mpudp_delivery: srt-live-transmit cannot start\n"), 1;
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
  Settle([&] { return arrived.load(); }, 3 * o.ackTo + 500, 20000);
  done = true;
  sink.join();
  EndChild(sender);
  EndChild(receiver);
  relay.Stop();
  close(sourceFd);
  close(sinkFd);
  const ImpairmentCounts c = relay.Counts("127.0.0.1");
  Report(o, tally, c.receivedBytes + c.returnBytes - warmUpWire);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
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
    } else {
      o.settings.emplace_back(key, std::atoi(eq + 1));
    }
  }
  argc = kept;
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s mpudp ACK_TO LOSS PATHS [SECONDS] [KBPS] [SEED]\n"
                         "       %s srt ACK_TO LOSS [SECONDS] [KBPS] [SEED]\n", argv[0], argv[0]);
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
  signal(SIGPIPE, SIG_IGN);
  if (o.transport == "mpudp") return RunMpudp(o);
  if (o.transport == "srt") return RunSrt(o);
  std::fprintf(stderr, "mpudp_delivery: unknown transport %s\n", o.transport.c_str());
  return 2;
}
