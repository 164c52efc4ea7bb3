// The program's rate on impaired paths: runs qmencoder (the built-in wiring, a Y4M source that fills
// any rate, 4000 kbit/s) for a while through the per-source relay of the tests in a network namespace of
// its own (tests/support/path_run.h), and prints one table row of what reached the decoder.
//
//   path_rate CASE [SECONDS] [PROGRAM=PATH] [ADDRESS=IP] [SEED=N] [LOG=1]
//   path_rate list
//
// CASE names a row of the table below (path_rate list prints them); SECONDS (default 90) counts from
// the first picture; PROGRAM is the qmencoder to run (default: the one of this build); ADDRESS the
// encoder's interface address in the namespace (default 10.67.1.1; runs side by side need their own);
// LOG=1 prints the picture rate and the missing packets of each second and the program log's lines on
// the bandwidth after the row. Needs root (the namespace). The program's settings and log go to
// QM_DATA_DIR when it is set, else to a temporary folder (bench/path_rate.sh runs the whole table in
// parallel).
//
// The row: the transport, the path, the latency; the stream's picture rate at the decoder in its last
// 30 s (kbit/s of 1024 bits, the unit of the target) and the lowest 3-s mean from its fifth second on;
// the share of the stream's packets delivered, and delivered within the latency; the 99th percentile
// and the worst of how much later than the quickest packet a packet arrived (from the fifth second);
// for an outage, how long after the path's return the rate was back at 90 % of the target (3-s mean);
// the number of "Bandwidth:" lines in the program log; and a last column when the program restarted
// during the run (its figures then say little).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/path_run.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_settings.h"

namespace {

using qmtest::PathConditions;

PathConditions Loss(const char* name, bool mpudp, double loss, uint32_t burst = 1, int latencyMs = 3000) {
  PathConditions s;
  s.name = name;
  s.mpudp = mpudp;
  s.loss = loss;
  s.burstMax = burst;
  s.latencyMs = latencyMs;
  return s;
}
PathConditions Cap(const char* name, bool mpudp, double loss) {
  PathConditions s = Loss(name, mpudp, loss);
  s.capKbps = 3000;
  return s;
}
PathConditions Outage(const char* name, bool mpudp, int forMs, int latencyMs) {
  PathConditions s = Loss(name, mpudp, 0.0, 1, latencyMs);
  s.outageAtS = 30;
  s.outageForMs = forMs;
  return s;
}

const std::vector<PathConditions>& Cases() {
  static const std::vector<PathConditions> cases = {
      Loss("mpudp-clean", true, 0.0),          Loss("udp-clean", false, 0.0),
      Loss("mpudp-loss2", true, 0.02),         Loss("udp-loss2", false, 0.02),
      Loss("mpudp-loss10", true, 0.10),        Loss("udp-loss10", false, 0.10),
      Loss("mpudp-loss20", true, 0.20),        Loss("udp-loss20", false, 0.20),
      Loss("mpudp-bursty10", true, 0.10, 5),   Loss("udp-bursty10", false, 0.10, 5),
      Loss("mpudp-loss30", true, 0.30),        Loss("mpudp-loss30-lat1", true, 0.30, 1, 1000),
      Cap("mpudp-cap3000", true, 0.0),         Cap("udp-cap3000", false, 0.0),
      Cap("mpudp-cap3000-loss5", true, 0.05),  Cap("udp-cap3000-loss5", false, 0.05),
      Outage("mpudp-out3-lat1", true, 3000, 1000),   Outage("udp-out3-lat1", false, 3000, 1000),
      Outage("mpudp-out10-lat1", true, 10000, 1000), Outage("udp-out10-lat1", false, 10000, 1000),
      Outage("mpudp-out3-lat3", true, 3000, 3000),   Outage("udp-out3-lat3", false, 3000, 3000),
      Outage("mpudp-out10-lat3", true, 10000, 3000), Outage("udp-out10-lat3", false, 10000, 3000),
  };
  return cases;
}

std::string PathText(const PathConditions& s) {
  char t[128];
  if (s.outageAtS >= 0)
    std::snprintf(t, sizeof t, "clean, cut for %d s at %d s", s.outageForMs / 1000, s.outageAtS);
  else if (s.capKbps > 0)
    std::snprintf(t, sizeof t, "%u kbit/s cap, %.0f %% loss", s.capKbps, s.loss * 100);
  else
    std::snprintf(t, sizeof t, "%.0f %% loss both ways%s", s.loss * 100, s.burstMax > 1 ? ", bursts of 1-5" : "");
  return t;
}

// Seconds from the path's return until the 3-s mean of the rate reaches 90 % of the target; -1: never.
double BackAfter(const PathConditions& s, const qmtest::PathRunFigures& f) {
  if (f.outageEndMs < 0) return -1;
  const size_t back = static_cast<size_t>(std::max<int64_t>(f.outageEndMs / 1000, 0));
  for (size_t from = back; from + 3 < f.videoKbps.size(); from++)
    if (qmtest::MeanKbps(f, from, from + 3) >= 0.9 * s.targetKbps)
      return std::max(0.0, static_cast<double>(from) - static_cast<double>(f.outageEndMs) / 1000.0);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = qmtest::ProgramPath().string(), address = "10.67.1.1";
  uint32_t seed = 1;
  bool log = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a.rfind("PROGRAM=", 0) == 0) program = a.substr(8);
    else if (a.rfind("ADDRESS=", 0) == 0) address = a.substr(8);
    else if (a.rfind("SEED=", 0) == 0) seed = static_cast<uint32_t>(std::strtoul(a.c_str() + 5, nullptr, 10));
    else if (a.rfind("LOG=", 0) == 0) log = a.substr(4) != "0";
    else args.push_back(a);
  }
  if (args.empty()) {
    std::fprintf(stderr, "usage: %s CASE [SECONDS] [PROGRAM=PATH] [ADDRESS=IP] [SEED=N] [LOG=1] | list\n", argv[0]);
    return 2;
  }
  if (args[0] == "list") {
    for (const PathConditions& s : Cases()) std::printf("%s\n", s.name.c_str());
    return 0;
  }
  const PathConditions* conditions = nullptr;
  for (const PathConditions& s : Cases())
    if (s.name == args[0]) conditions = &s;
  if (!conditions) {
    std::fprintf(stderr, "path_rate: no case %s (path_rate list)\n", args[0].c_str());
    return 2;
  }
  // The run's settings folder: QM_DATA_DIR's when set (its log stays there), else one of its own.
  std::unique_ptr<TempSettingsDir> own;
  if (!std::getenv("QM_DATA_DIR")) own = std::make_unique<TempSettingsDir>();
  PathConditions run = *conditions;
  run.seed = seed;
  const int seconds = args.size() > 1 ? std::atoi(args[1].c_str()) : 90;
  qmtest::PathRunFigures f;
  std::string why;
  if (!qmtest::RunProgramOnPath(run, seconds, program, address, &f, &why)) {
    std::fprintf(stderr, "path_rate: %s: %s\n", run.name.c_str(), why.c_str());
    return 1;
  }
  const size_t n = f.videoKbps.size();
  double least = 1e9;
  for (size_t s = 5; s + 3 < n; s++) least = std::min(least, qmtest::MeanKbps(f, s, s + 3));
  const double expected = static_cast<double>(std::max<int64_t>(f.expected, 1));
  int lines = 0;
  for (size_t at = f.log.find("Bandwidth:"); at != std::string::npos; at = f.log.find("Bandwidth:", at + 1)) lines++;
  const double back = BackAfter(run, f);
  char backText[32] = "";
  if (run.outageAtS >= 0) {
    if (back < 0) std::snprintf(backText, sizeof backText, "never");
    else std::snprintf(backText, sizeof backText, "%.0f s", back);
  }
  // A restart of the program during the run (a picture source that fell behind its sound on a busy
  // machine) breaks the run's figures: the row says so.
  int restarts = 0;
  for (size_t at = f.log.find("Restart for this cause"); at != std::string::npos; at = f.log.find("Restart for this cause", at + 1))
    restarts++;
  std::printf("| %-5s | %-34s | %4.1f s | %5.0f | %5.0f | %.4f | %.4f | %5lld / %5lld ms | %-5s | %3d |%s\n",
              run.mpudp ? "MPUDP" : "UDP", PathText(run).c_str(), run.latencyMs / 1000.0,
              qmtest::MeanKbps(f, n > 31 ? n - 31 : 0, n), least < 1e9 ? least : 0.0, f.delivered / expected,
              f.inTime / expected, static_cast<long long>(f.p99ExtraMs), static_cast<long long>(f.worstExtraMs), backText,
              lines, restarts > 0 ? " restarted during the run |" : "");
  if (log) {
    std::printf("picture kbit/s per second:");
    for (double k : f.videoKbps) std::printf(" %.0f", k);
    std::printf("\nmissing per second:");
    std::vector<int> missing;
    std::vector<int64_t> seen;
    for (const qmtest::PathArrival& a : f.arrivals) seen.push_back(a.index);
    std::sort(seen.begin(), seen.end());
    for (size_t k = 1; k < seen.size(); k++)
      for (int64_t i = seen[k - 1] + 1; i < seen[k]; i++) {
        // Placed at the second its successor arrived in.
        int64_t at = 0;
        for (const qmtest::PathArrival& a : f.arrivals)
          if (a.index == seen[k]) at = a.atMs;
        const size_t s = static_cast<size_t>(std::max<int64_t>(at - (f.arrivals.empty() ? 0 : f.arrivals.front().atMs), 0) / 1000);
        if (missing.size() <= s) missing.resize(s + 1, 0);
        missing[s]++;
      }
    for (int m : missing) std::printf(" %d", m);
    std::printf("\n%s", f.rateLog.c_str());
  }
  return 0;
}
