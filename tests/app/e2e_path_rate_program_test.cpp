// The program's rate on impaired paths: qmencoder at 4000 kbit/s with a source that fills any rate, in a
// network namespace of its own with one interface address besides loopback, everything it sends to its
// decoder through a relay (tests/support/path_run.h). A table of paths, each a run of its own:
//   - steady loss both ways that resends repair (MPUDP, and UDP with the decoder's resend requests):
//     the stream keeps its rate from its fifth second on and nothing is missing;
//   - an outage of 3 s on a clean path at latency 1 s: the stream is back at its rate within 10 s of
//     the path's return;
//   - a path capped at 3 Mbit/s behind a 100-ms queue (MPUDP, and UDP with resends): the rate comes
//     down to what the path carries within a few seconds, stays near it, and the pictures then arrive
//     whole within the latency.
// Rates are judged over several seconds with margins that hold on a busy machine of two processors
// (the encoder may drop a picture there now and then): the point is that the rate is kept, or comes
// back, or settles, not its last percent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "tests/support/path_run.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_settings.h"

namespace e2e_path_rate_program_test {

using namespace qmtest;

namespace {

constexpr const char* kEncoderAddress = "10.67.4.1";
// A packet's timestamp is its picture's capture time; the transport's latency budget runs from the
// hand-over after coding, which takes up to this much longer for one picture than for another.
constexpr int64_t kHandOverMs = 500;

enum class Expect { kKeepsTheRate, kComesBack, kSettlesAtTheCap };

struct Case {
  const char* name;
  Expect expect;
  PathConditions path;
  int seconds;  // the run, from the first picture
};

PathConditions Path(bool mpudp, double loss, uint32_t capKbps, int outageAtS, int latencyMs) {
  PathConditions p;
  p.mpudp = mpudp;
  p.loss = loss;
  p.capKbps = capKbps;
  p.outageAtS = outageAtS;
  p.outageForMs = outageAtS >= 0 ? 3000 : 0;
  p.latencyMs = latencyMs;
  p.seed = 7;
  return p;
}

const Case kCases[] = {
    {"MPUDP, 20 % loss both ways", Expect::kKeepsTheRate, Path(true, 0.20, 0, -1, 3000), 16},
    {"UDP with resends, 10 % loss both ways", Expect::kKeepsTheRate, Path(false, 0.10, 0, -1, 3000), 16},
    {"MPUDP, cut for 3 s at latency 1 s", Expect::kComesBack, Path(true, 0.0, 0, 6, 1000), 20},
    {"MPUDP, 3 Mbit/s cap", Expect::kSettlesAtTheCap, Path(true, 0.0, 3000, -1, 3000), 26},
    {"UDP with resends, 3 Mbit/s cap", Expect::kSettlesAtTheCap, Path(false, 0.0, 3000, -1, 3000), 26},
};

// The least of the 3-s means of the picture rate from `from` to the run's last whole second.
double LeastMean(const PathRunFigures& f, size_t from) {
  double least = 1e9;
  for (size_t s = from; s + 3 < f.videoKbps.size(); s++) least = std::min(least, MeanKbps(f, s, s + 3));
  return least;
}

// Stream packets missing among those sent after `fromMs` of the run and up to the latency before its
// end (a packet counts as sent when the one after it arrived), and the most any of them arrived later
// than the quickest packet.
void AfterSettling(const PathRunFigures& f, int64_t fromMs, int latencyMs, int64_t* missing, int64_t* worstExtraMs) {
  std::map<int64_t, const PathArrival*> byIndex;
  int64_t least = INT64_MAX;
  for (const PathArrival& a : f.arrivals) {
    byIndex[a.index] = &a;
    least = std::min(least, a.atMs - static_cast<int64_t>(a.timestamp));
  }
  *missing = 0;
  *worstExtraMs = 0;
  if (byIndex.empty()) return;
  const int64_t start = f.arrivals.front().atMs;
  // What was lost within the latency of the stop had no time for its resends.
  const int64_t end = f.arrivals.back().atMs - latencyMs - 1000;
  for (auto it = byIndex.begin(); std::next(it) != byIndex.end(); ++it) {
    const auto next = std::next(it);
    if (next->second->atMs - start < fromMs || next->second->atMs > end) continue;
    *missing += next->first - it->first - 1;
    *worstExtraMs = std::max(*worstExtraMs, it->second->atMs - static_cast<int64_t>(it->second->timestamp) - least);
  }
}

class PathRateProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ProgramPath().empty() || !std::filesystem::exists(ProgramPath()))
      GTEST_SKIP() << "qmencoder is not built next to the tests";
  }
};

TEST_F(PathRateProgram, SteadyLossKeepsTheRateAnOutageRecoversACappedPathSettles) {
  constexpr double kTarget = 4000;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempSettingsDir settings;
    PathRunFigures f;
    std::string why;
    if (!RunProgramOnPath(c.path, c.seconds, ProgramPath().string(), kEncoderAddress, &f, &why)) {
      if (!f.namespaceMade)
        GTEST_SKIP() << "needs a network namespace of its own (run as root, with the ip program): " << why;
      FAIL() << why;
    }
    std::string perSecond;
    for (double k : f.videoKbps) perSecond += " " + std::to_string(static_cast<int>(k));
    const std::string shown = "picture kbit/s per second:" + perSecond + "\n" + f.rateLog;
    ASSERT_GE(f.videoKbps.size(), static_cast<size_t>(c.seconds - 2)) << shown;
    int64_t missing = 0, worstExtraMs = 0;
    switch (c.expect) {
      case Expect::kKeepsTheRate: {
        // From the fifth second on the stream keeps its rate, and never was it held far below it.
        EXPECT_GE(MeanKbps(f, 5, f.videoKbps.size()), 0.8 * kTarget) << shown;
        EXPECT_GE(LeastMean(f, 5), 0.5 * kTarget) << shown;
        AfterSettling(f, 5000, c.path.latencyMs, &missing, &worstExtraMs);
        EXPECT_EQ(missing, 0) << shown;
        EXPECT_LE(worstExtraMs, c.path.latencyMs + kHandOverMs) << shown;
        break;
      }
      case Expect::kComesBack: {
        ASSERT_GE(f.outageEndMs, 0);
        // Within 10 s of the path's return a 3-s mean is back at the rate.
        const size_t back = static_cast<size_t>(f.outageEndMs / 1000);
        double best = 0;
        for (size_t s = back; s + 3 <= back + 10 && s + 3 < f.videoKbps.size(); s++) best = std::max(best, MeanKbps(f, s, s + 3));
        EXPECT_GE(best, 0.8 * kTarget) << shown;
        EXPECT_NE(f.log.find("Bandwidth: the path answers nothing for"), std::string::npos) << shown;
        break;
      }
      case Expect::kSettlesAtTheCap: {
        // Down to what the path carries within 8 s: below the cap (kbit/s of 1000 bits) and not far
        // below it; from then on nothing is missing and everything arrives within the latency.
        const double mean = MeanKbps(f, 8, f.videoKbps.size()) * 1024.0 / 1000.0;
        EXPECT_LE(mean, c.path.capKbps) << shown;
        EXPECT_GE(mean, 0.5 * c.path.capKbps) << shown;
        AfterSettling(f, 8000, c.path.latencyMs, &missing, &worstExtraMs);
        EXPECT_EQ(missing, 0) << shown;
        EXPECT_LE(worstExtraMs, c.path.latencyMs + kHandOverMs) << shown;
        EXPECT_NE(f.log.find("Bandwidth: the path falls behind the stream"), std::string::npos) << shown;
        break;
      }
    }
    std::printf("%s: %s", c.name, shown.c_str());
  }
}

}  // namespace

}  // namespace e2e_path_rate_program_test
