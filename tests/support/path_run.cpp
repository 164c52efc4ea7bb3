/*
 * Runs a program inside a network namespace of its own and sends its stream through a relay to one
 * of two decoders in this process. RunProgramOnPath writes the settings, then brings up namespace,
 * decoder, relay and program in that order, because the relay needs the decoder's port and the
 * program needs the relay's. The run is timed from the first coded picture. Either decoder ends in
 * one list of arrivals, which Summarise turns into shares, delays and per-second rates for
 * MeanKbps to average.
 */
#include "tests/support/path_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "core/settings_store.h"
#include "tests/support/impairment_relay.h"
#include "tests/support/mpudp_test_decoder.h"
#include "tests/support/net_namespace.h"
#include "tests/support/program_run.h"
#include "tests/support/program_stream.h"
#include "tests/support/reference_receiver.h"

namespace qmtest {

namespace {

using Clock = std::chrono::steady_clock;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Other types still count as arrivals, but add nothing to videoKbps and cannot mark the start of
// the run.
bool PictureType(uint8_t type) { return type == 50 || type == 51 || (type >= 64 && type <= 75) || (type >= 80 && type <= 95); }

// The index of a 16-bit sequence number next to the highest index seen (-1: none yet).
int64_t Unwrap(uint16_t sequence, int64_t highest) {
  if (highest < 0) return sequence;
  // The signed 16-bit difference picks the nearest index: with highest 65535, sequence 2 differs
  // by 3 and becomes 65538, while 65533 differs by -2 and stays 65533.
  return highest + static_cast<int16_t>(static_cast<uint16_t>(sequence - static_cast<uint16_t>(highest)));
}

// A UDP decoder that asks for what is missing: each gap is asked for every kAskEveryMs until it arrives
// or the latency has passed since the gap was found.
class AskingDecoder {
 public:
  static constexpr int64_t kAskEveryMs = 110;  // the encoder serves one packet's resends 100 ms apart

  explicit AskingDecoder(int latencyMs) : latencyMs_(latencyMs) {}
  ~AskingDecoder() { Stop(); }
  bool Start() {
    // Port 0 lets the system choose; Port() tells the relay which one it was.
    if (!rx_.Open("127.0.0.1", 0)) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  // Run sees the flag within about one 10-ms poll. The joinable test lets the destructor call this
  // again after an explicit Stop, or when Start was never called.
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  uint16_t Port() const { return rx_.Port(); }
  std::vector<PathArrival> Arrivals() {
    std::lock_guard<std::mutex> lk(lock_);
    return arrivals_;
  }

 private:
  // foundMs sets when the gap is given up, askedMs spaces its requests; askedMs 0 means not asked
  // for yet, so the first request is due at the next look.
  struct Gap {
    int64_t foundMs;
    int64_t askedMs;
  };
  void Run() {
    std::vector<uint8_t> buf(65536);
    int64_t highest = -1;
    uint16_t requestId = 1;
    std::optional<sockaddr_in> from;
    std::map<int64_t, Gap> gaps;
    std::map<int64_t, bool> seen;
    int64_t lastLook = 0;
    while (running_) {
      pollfd p{rx_.Socket(), POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const ssize_t n = recvfrom(rx_.Socket(), buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &len);
        RxPacket h;
        // The length test also turns away recvfrom's -1 before it is cast to an unsigned size.
        if (n >= 8 && ReferenceReceiver::ParseHeader(buf.data(), static_cast<size_t>(n), &h)) {
          // Requests go back to the sender of the latest packet, and none can go out before a
          // packet has come.
          from = a;
          const int64_t now = SteadyMs();
          const int64_t index = Unwrap(h.sequence, highest);
          // A resend can arrive beside the original; only the first copy of an index is recorded.
          if (!seen[index]) {
            seen[index] = true;
            std::lock_guard<std::mutex> lk(lock_);
            arrivals_.push_back({index, h.timestamp, h.type, static_cast<size_t>(n), now});
          }
          gaps.erase(index);
          // With highest 10, index 14 opens gaps 11, 12 and 13. What was sent before the first
          // arrival is unknown and opens none.
          if (highest >= 0)
            for (int64_t i = highest + 1; i < index; i++) gaps[i] = {now, 0};
          highest = std::max(highest, index);
        }
      }
      const int64_t now = SteadyMs();
      if (!from || now - lastLook < 20) continue;
      lastLook = now;
      // Runs of consecutive gaps due for a request, one request each.
      int64_t runStart = -1, runEnd = -1;
      // Sends the current run in pieces of at most 1000: 1 to 2500 becomes requests for 1000, 1000
      // and 500. The 16-bit cast turns an index back into its sequence number.
      auto flush = [&] {
        if (runStart < 0) return;
        for (int64_t first = runStart; first <= runEnd; first += 1000) {
          const int64_t count = std::min<int64_t>(1000, runEnd - first + 1);
          rx_.SendResendRequest(static_cast<uint16_t>(first), static_cast<uint16_t>(count), requestId++, &*from);
        }
        runStart = runEnd = -1;
      };
      for (auto it = gaps.begin(); it != gaps.end();) {
        if (now - it->second.foundMs > latencyMs_) {
          it = gaps.erase(it);  // too late to be played: no longer asked for
          continue;
        }
        if (now - it->second.askedMs >= kAskEveryMs) {
          it->second.askedMs = now;
          // An index that arrived, expired or is not yet due breaks the run: due gaps 5, 6 and 9
          // give one request for 5 and 6 and another for 9.
          if (runStart >= 0 && it->first != runEnd + 1) flush();
          if (runStart < 0) runStart = it->first;
          runEnd = it->first;
        }
        ++it;
      }
      // The last run has no later gap to send it off.
      flush();
    }
  }

  const int latencyMs_;
  ReferenceReceiver rx_;
  std::atomic<bool> running_{true};
  std::thread thread_;
  // Guards arrivals_, which the receiving thread appends to while Arrivals copies it.
  std::mutex lock_;
  std::vector<PathArrival> arrivals_;
};

// The program log's lines on the rate, the openings and the transport's losses.
std::string RateLines(const std::string& log) {
  std::string out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    for (const char* key : {"Bandwidth:", "Net_Layer_Init", "RESTART", "Restart for", "given up", "too late"})
      if (line.find(key) != std::string::npos) {
        out += line + "\n";
        // A line holding several of the keys is kept once.
        break;
      }
  return out;
}

// A file that cannot be opened gives an empty string.
std::string ReadWhole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Fills the figures from the arrivals (first arrival per index, any order).
void Summarise(const PathConditions& conditions, int64_t startMs, PathRunFigures* f) {
  std::vector<PathArrival>& a = f->arrivals;
  // Ordering by time makes a.back() the last arrival, on which the cut-off below rests.
  std::sort(a.begin(), a.end(), [](const PathArrival& x, const PathArrival& y) { return x.atMs < y.atMs; });
  if (a.empty()) return;
  // What was sent within the latency of the stop had no time for its resends: the shares count the
  // packets up to the last one that arrived a latency and a second before the last arrival.
  const int64_t endMs = a.back().atMs - conditions.latencyMs - 1000;
  int64_t lo = INT64_MAX, hi = INT64_MIN, least = INT64_MAX;
  for (const PathArrival& p : a) {
    lo = std::min(lo, p.index);
    if (p.atMs <= endMs) hi = std::max(hi, p.index);
    // The encoder's and decoder's clocks have no common zero, so delay is measured against the
    // quickest packet. If one arrives at 1000 stamped 400 (difference 600) and another at 1250
    // stamped 450 (800), the second is 200 ms late.
    least = std::min(least, p.atMs - static_cast<int64_t>(p.timestamp));
  }
  // In a run shorter than the cut-off nothing sets hi; the range then shrinks to the lowest index
  // alone.
  if (hi < lo) hi = lo;
  f->expected = hi - lo + 1;
  std::vector<int64_t> late;
  for (const PathArrival& p : a) {
    const int64_t extra = p.atMs - static_cast<int64_t>(p.timestamp) - least;
    if (p.index <= hi) {
      f->delivered++;
      f->inTime += extra <= conditions.latencyMs;
    }
    // Earlier packets count towards the shares only; a negative time would become a huge index
    // below.
    if (p.atMs < startMs) continue;
    const size_t second = static_cast<size_t>((p.atMs - startMs) / 1000);
    // Seconds in which nothing arrived, as in an outage, stay at 0.
    if (f->videoKbps.size() <= second) f->videoKbps.resize(second + 1, 0.0);
    // Without the 8 header bytes, a packet of 1032 bytes adds 1024 * 8 / 1024 = 8 kbit.
    if (PictureType(p.type)) f->videoKbps[second] += static_cast<double>(p.bytes - 8) * 8.0 / 1024.0;
    // The first five seconds are kept out of the delay figures.
    if (second >= 5) late.push_back(extra);
  }
  std::sort(late.begin(), late.end());
  if (!late.empty()) {
    f->worstExtraMs = late.back();
    // Of 200 sorted delays this takes index 198, the second largest.
    f->p99ExtraMs = late[std::min(late.size() - 1, late.size() * 99 / 100)];
  }
}

}  // namespace

double MeanKbps(const PathRunFigures& f, size_t from, size_t to) {
  // With 30 seconds recorded, `to` is at most 29. The empty case is apart because size() - 1 would
  // wrap round.
  to = std::min(to, f.videoKbps.empty() ? 0 : f.videoKbps.size() - 1);
  if (from >= to) return 0;
  double sum = 0;
  for (size_t s = from; s < to; s++) sum += f.videoKbps[s];
  return sum / static_cast<double>(to - from);
}

bool RunProgramOnPath(const PathConditions& conditions, int seconds, const std::string& programPath,
                      const std::string& encoderAddress, PathRunFigures* out, std::string* why) {
  *out = PathRunFigures{};
  const char* dataDir = std::getenv("QM_DATA_DIR");
  if (!dataDir) {
    *why = "QM_DATA_DIR names no settings folder";
    return false;
  }
  // The settings have to be in place before the program starts further down; udp_port follows once
  // the relay has its port.
  WriteSettingInt("LOG", 1);
  WriteSettingInt("TargetBitrate", conditions.targetKbps);
  WriteSettingString("DecoderIP", "127.0.0.1");
  // The setting is in seconds: 3000 ms is written as "3.000000".
  WriteSettingString("BufferSuze", std::to_string(conditions.latencyMs / 1000.0).c_str());
  WriteSettingInt("UseMPUDP", conditions.mpudp ? 1 : 0);
  WriteSettingInt("Enable IP Monitor", conditions.mpudp ? 0 : 1);
  UseDemandingVideoSource(std::string(dataDir) + "/demanding.y4m");

  ImpairmentConfig path;
  path.seed = conditions.seed;
  // A loss of burstMax/2 datagrams on average starts this often, so that the share is `loss`.
  const double meanBurst = (1.0 + conditions.burstMax) / 2.0;
  const double loss = conditions.loss;
  // Bursts start only between bursts, hence the correction in the divisor. For loss 0.1 and
  // burstMax 5 the mean burst is 3 and the rate 0.1 / (3 - 0.2) = 0.0357; 3 * 0.0357 lost per 1 -
  // 0.0357 + 3 * 0.0357 sent is 0.1 again.
  path.dropRate = conditions.burstMax > 1 ? loss / (meanBurst - loss * (meanBurst - 1.0)) : loss;
  path.burstMax = conditions.burstMax;
  path.returnDropRate = conditions.loss;
  if (conditions.capKbps > 0) {
    path.rateKbps = conditions.capKbps;
    path.queueMs = 100;
  }

  bool entered = false, ran = false;
  // On Linux a network namespace belongs to a thread, so one made for the run enters it and the
  // caller's thread keeps its own network. Threads and processes started from here inherit it. The
  // immediate join is what allows capturing by reference.
  std::thread([&] {
    ScopedNetNamespace ns;
    if (!ns.Enter(why)) return;
    // Loopback is down in a new namespace, and both relay and decoder need it.
    if (!ns.Ip({"link", "set", "lo", "up"}) || !ns.AddVethPair("qmpr0", "qmpr1") ||
        !ns.Ip({"addr", "add", encoderAddress + "/32", "dev", "qmpr0"})) {
      *why = "no interface can be made in the network namespace";
      return;
    }
    entered = true;
    out->namespaceMade = true;
    // Only the chosen decoder is started. Both are declared before the relay and the program, so
    // an early return destroys them after those two.
    MpudpTestDecoder mpudp;
    AskingDecoder udp(conditions.latencyMs);
    if (conditions.mpudp ? !mpudp.Start() : !udp.Start()) {
      *why = "the decoder cannot start";
      return;
    }
    PerSourceRelay relay;
    // Over UDP the program sends from its socket on any address, which reaches the relay on loopback.
    relay.SetSource(encoderAddress.c_str(), path);
    relay.SetSource("127.0.0.1", path);
    if (!relay.Start(conditions.mpudp ? mpudp.Port() : udp.Port())) {
      *why = "the relay cannot start";
      return;
    }
    WriteSettingInt("udp_port", relay.Port());
    Program program;
    if (!program.Start(programPath)) {
      *why = "the program cannot start: " + programPath;
      return;
    }
    // Capture starts a few seconds after the program; the run counts from the first picture.
    if (WaitForPictures(&program, 1, 120000) < 1) {
      *why = "the program coded no picture: " + program.Text();
      program.Stop(SIGKILL, 5000);
      return;
    }
    const int64_t startMs = SteadyMs();
    // INT64_MAX means no cut is due; it is set again after the cut, so the path is cut once.
    int64_t outageAt = conditions.outageAtS >= 0 ? startMs + conditions.outageAtS * 1000LL : INT64_MAX;
    const int64_t endMs = startMs + seconds * 1000LL;
    // A program that exits early ends the loop too, and the shorter run is still summed up.
    while (SteadyMs() < endMs && program.Running()) {
      program.ReadOutput(100);
      if (SteadyMs() >= outageAt) {
        relay.Cut(conditions.outageForMs);
        out->outageEndMs = SteadyMs() + conditions.outageForMs;
        outageAt = INT64_MAX;
      }
    }
    // Sender first, then relay, then decoder, so that the last datagrams still find their way
    // through.
    program.Stop(SIGTERM, 30000);
    relay.Stop();
    if (conditions.mpudp) {
      mpudp.Stop();
      const auto packets = mpudp.Output();
      const auto at = mpudp.OutputArrivalsUs();
      // The decoder's clock counts from its start; the run's from now back.
      const int64_t offset = SteadyMs() - mpudp.NowMs();
      int64_t highest = -1;
      for (size_t k = 0; k < packets.size() && k < at.size(); k++) {
        RxPacket h;
        if (!ReferenceReceiver::ParseHeader(packets[k].data(), packets[k].size(), &h)) continue;
        const int64_t index = Unwrap(h.sequence, highest);
        highest = std::max(highest, index);
        // Arrival times go from microseconds to milliseconds and onto the run's clock: with offset
        // 48000, 1500000 becomes 49500.
        out->arrivals.push_back({index, h.timestamp, h.type, packets[k].size(), at[k] / 1000 + offset});
      }
    } else {
      udp.Stop();
      out->arrivals = udp.Arrivals();
    }
    ran = true;
    // The run's figures count from the first picture's arrival.
    int64_t first = INT64_MAX;
    for (const PathArrival& p : out->arrivals)
      if (PictureType(p.type)) first = std::min(first, p.atMs);
    // If no picture arrived, the first coded picture stands in as the start.
    if (first == INT64_MAX) first = startMs;
    // Until here this was a steady-clock time; now it is relative to the start of the run, like
    // the indexes of videoKbps.
    if (out->outageEndMs >= 0) out->outageEndMs -= first;
    Summarise(conditions, first, out);
  }).join();
  if (!entered) return false;
  // Once the namespace was entered the log is read even if a later step failed; the return value
  // still says whether the run was completed.
  out->log = ReadWhole(std::string(dataDir) + "/qmencoder_log.txt");
  out->rateLog = RateLines(out->log);
  return ran;
}

}  // namespace qmtest
