// mpudp_receive: the receiving end of an MPUDP stream ("UseMPUDP" on in the encoder), so that the
// stream can be tried end to end without a decoder appliance.
//
//   mpudp_receive [--bind IP] [--port N] [--latency MS] [--seconds N] [--decode OUT.y4m] OUTPUT.zprm6
//   mpudp_receive --help
//
// It listens on IP:N (default 0.0.0.0:1770, the encoder's default decoder port; point the encoder's
// decoder address and "udp_port" at it), acknowledges every datagram on the path it came from, from
// the address the datagram was sent to, as a decoder does, and writes each stream packet once, in
// sequence order, to OUTPUT as a record file (the form the encoder's own recording has: "ZPRM" header,
// then 0xB6, u32 length and the packet per stream packet). A packet that is missing waits up to the
// latency for its resend (default kMpudpReceiveDefaultLatencyMs, the encoder's default latency; give
// the encoder's latency setting when it has another); after that the packets behind it are written
// without it.
//
// It runs until SIGINT or SIGTERM, or for --seconds N; then it writes what it holds, prints what it
// received on standard error and, with --decode, runs tools/zprdecode (beside this program) on the
// record file to make OUT.y4m. Exit status: 0 when it received a stream (and, with --decode, zprdecode
// succeeded: its status otherwise), 1 when nothing arrived or on bad usage or files it cannot write.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/streaming_control.h"
#include "transport/mpudp_receiver.h"

extern char** environ;

namespace {

std::atomic<bool> gStop{false};

void OnSignal(int) { gStop = true; }

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Puts the stream packets back in sequence order: a packet is written when every one before it was,
// or when the oldest packet held has waited the latency (the missing ones are then passed over).
class Reorder {
 public:
  Reorder(FILE* out, int latencyMs) : out_(out), latencyMs_(latencyMs) {}

  void Add(const uint8_t* packet, size_t size) {
    std::lock_guard<std::mutex> lk(lock_);
    if (size < 8) return;
    const uint16_t seq = static_cast<uint16_t>(packet[0] | (packet[1] << 8));
    if (!started_) {
      started_ = true;
      next_ = seq;
    }
    // The sequence number unwrapped next to the one due.
    const int64_t index = next_ + static_cast<int16_t>(static_cast<uint16_t>(seq - static_cast<uint16_t>(next_)));
    if (index < next_) {
      late_++;
      return;
    }
    held_.emplace(index, Held{std::vector<uint8_t>(packet, packet + size), SteadyMs()});
    Release(false);
  }
  void Tick() {
    std::lock_guard<std::mutex> lk(lock_);
    Release(false);
  }
  void Finish() {
    std::lock_guard<std::mutex> lk(lock_);
    Release(true);
    std::fflush(out_);
  }
  uint64_t written() const { return written_; }
  uint64_t skipped() const { return skipped_; }
  uint64_t late() const { return late_; }
  bool writeFailed() const { return writeFailed_; }

 private:
  struct Held {
    std::vector<uint8_t> bytes;
    int64_t arrivedMs;
  };
  // Under lock_: writes what is due; `all` writes everything held.
  void Release(bool all) {
    const int64_t now = SteadyMs();
    while (!held_.empty()) {
      auto first = held_.begin();
      if (first->first != next_) {
        // Something is missing: wait for it while the oldest packet held is within the latency.
        int64_t oldest = first->second.arrivedMs;
        for (const auto& [i, h] : held_) oldest = std::min(oldest, h.arrivedMs);
        if (!all && now - oldest < latencyMs_) break;
        skipped_ += static_cast<uint64_t>(first->first - next_);
        std::fprintf(stderr, "mpudp_receive: stream packets %u to %u missing\n", static_cast<unsigned>(next_ & 0xFFFF),
                     static_cast<unsigned>((first->first - 1) & 0xFFFF));
        next_ = first->first;
      }
      Write(first->second.bytes);
      held_.erase(first);
      next_++;
    }
  }
  void Write(const std::vector<uint8_t>& p) {
    const uint32_t n = static_cast<uint32_t>(p.size());
    const uint8_t mark[5] = {0xB6, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                             static_cast<uint8_t>(n >> 24)};
    if (std::fwrite(mark, 1, sizeof mark, out_) != sizeof mark || std::fwrite(p.data(), 1, p.size(), out_) != p.size())
      writeFailed_ = true;
    written_++;
  }

  FILE* out_;
  const int latencyMs_;
  std::mutex lock_;
  bool started_ = false;
  int64_t next_ = 0;
  std::map<int64_t, Held> held_;
  uint64_t written_ = 0, skipped_ = 0, late_ = 0;
  bool writeFailed_ = false;
};

constexpr const char* kUsage =
    "usage: mpudp_receive [--bind IP] [--port N] [--latency MS] [--seconds N] [--decode OUT.y4m] OUTPUT.zprm6\n";

int Usage() {
  std::fprintf(stderr, "%s(mpudp_receive --help says more)\n", kUsage);
  return 1;
}

// A whole decimal number within lo..hi; false, naming the option and the text, otherwise.
bool Number(const std::string& option, const char* text, int lo, int hi, int* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != 0 || v < lo || v > hi) {
    std::fprintf(stderr, "mpudp_receive: %s takes a number from %d to %d, not \"%s\"\n", option.c_str(), lo, hi, text);
    return false;
  }
  *out = static_cast<int>(v);
  return true;
}

int Help() {
  std::printf("%s\n"
              "Receives the encoder's MPUDP stream (\"UseMPUDP\" = 1), acknowledges every packet on the path it\n"
              "came from and writes the stream packets in sequence order to OUTPUT.zprm6, a record file that\n"
              "tools/zprdecode decodes.\n\n"
              "  --bind IP      the address to listen on (default 0.0.0.0, every address of the host); each\n"
              "                 packet is answered from the address it was sent to (the encoder's \"DecoderIP\")\n"
              "  --port N       the port to listen on (default 1770, the encoder's default \"udp_port\")\n"
              "  --latency MS   how long a missing packet is waited for before the packets behind it are\n"
              "                 written without it (default %d ms, the encoder's default latency \"BufferSuze\"\n"
              "                 of %d s; give the encoder's latency when it is set to another)\n"
              "  --seconds N    stop after N seconds (default: at Ctrl-C or SIGTERM)\n"
              "  --decode Y4M   then decode the record file into Y4M with zprdecode\n\n"
              "At the end it prints the datagrams, the stream packets written, the repeats, the packets missing\n"
              "and those that came too late. Exit status 0 when a stream arrived (and, with --decode, zprdecode's\n"
              "status), 1 when nothing arrived, on bad usage or when a file cannot be written.\n",
              kUsage, kMpudpReceiveDefaultLatencyMs, kMpudpReceiveDefaultLatencyMs / 1000);
  return 0;
}

// Runs zprdecode (beside this program, else on the PATH) on the record file; its exit status.
int Decode(const std::string& record, const std::string& y4m) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string tool = "zprdecode";
  if (!ec && std::filesystem::exists(self.parent_path() / "zprdecode")) tool = (self.parent_path() / "zprdecode").string();
  std::vector<char*> argv = {const_cast<char*>(tool.c_str()), const_cast<char*>(record.c_str()),
                             const_cast<char*>(y4m.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "mpudp_receive: cannot run %s\n", tool.c_str());
    return 1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bind = "0.0.0.0", output, decode;
  int port = 1770, latencyMs = kMpudpReceiveDefaultLatencyMs, seconds = 0;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      return Help();
    } else if (a == "--bind" && hasValue) {
      bind = argv[++i];
    } else if (a == "--port" && hasValue) {
      if (!Number(a, argv[++i], 0, 65535, &port)) return Usage();
    } else if (a == "--latency" && hasValue) {
      if (!Number(a, argv[++i], 0, 3600000, &latencyMs)) return Usage();
    } else if (a == "--seconds" && hasValue) {
      if (!Number(a, argv[++i], 0, 31536000, &seconds)) return Usage();
    } else if (a == "--decode" && hasValue) {
      decode = argv[++i];
    } else if (!a.empty() && a[0] != '-' && output.empty()) {
      output = a;
    } else if (!a.empty() && a[0] != '-') {
      std::fprintf(stderr, "mpudp_receive: one OUTPUT.zprm6 only (%s, then %s)\n", output.c_str(), a.c_str());
      return Usage();
    } else {
      std::fprintf(stderr, "mpudp_receive: %s is not an option here\n", a.c_str());
      return Usage();
    }
  }
  if (output.empty()) {
    std::fprintf(stderr, "mpudp_receive: no OUTPUT.zprm6 given\n");
    return Usage();
  }

  FILE* out = std::fopen(output.c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "mpudp_receive: cannot write %s\n", output.c_str());
    return 1;
  }
  uint8_t header[12];
  MakeRecordHeader(0, 0, header);
  std::fwrite(header, 1, sizeof header, out);

  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  Reorder reorder(out, latencyMs);
  MpudpReceiver rx;
  if (!rx.Start(bind.c_str(), static_cast<uint16_t>(port), 1,
                [&](const uint8_t* p, size_t n, const MpudpDatagram&) { reorder.Add(p, n); })) {
    std::fprintf(stderr, "mpudp_receive: cannot listen on %s:%d: %s\n", bind.c_str(), port, rx.Error().c_str());
    std::fclose(out);
    std::remove(output.c_str());  // nothing was received into it
    return 1;
  }
  std::fprintf(stderr, "mpudp_receive: listening on %s:%d, writing %s\n", bind.c_str(), rx.Port(), output.c_str());
  const int64_t end = seconds > 0 ? SteadyMs() + seconds * int64_t{1000} : INT64_MAX;
  while (!gStop && SteadyMs() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reorder.Tick();
  }
  rx.Stop();
  reorder.Finish();
  const MpudpReceiverCounts c = rx.Counts();
  const bool writeFailed = reorder.writeFailed() || std::fclose(out) != 0;
  std::fprintf(stderr,
               "mpudp_receive: %llu datagrams, %llu stream packets written, %llu repeats, %llu missing, %llu too late\n",
               static_cast<unsigned long long>(c.datagrams), static_cast<unsigned long long>(reorder.written()),
               static_cast<unsigned long long>(c.duplicates), static_cast<unsigned long long>(reorder.skipped()),
               static_cast<unsigned long long>(reorder.late()));
  if (writeFailed) {
    std::fprintf(stderr, "mpudp_receive: cannot write %s\n", output.c_str());
    return 1;
  }
  if (reorder.written() == 0) {
    std::fprintf(stderr, "mpudp_receive: no stream arrived\n");
    return 1;
  }
  return decode.empty() ? 0 : Decode(output, decode);
}
