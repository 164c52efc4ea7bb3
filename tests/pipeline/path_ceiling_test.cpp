// The ceiling the path puts on the bitrate, on per-second samples of a small model of the path that
// the ceiling drives in turn (each second the sender offers what the ceiling's pace allows): random loss
// at several shares (with the odd packet given up after a run of losses) keeps the rate; a capped path
// brings it down near the cap and no further; an outage, and what is given up after it, leaves it
// where it was; the seconds after an opening are not judged; trouble that a lower rate does not ease is
// the path's noise.
#include "pipeline/path_ceiling.h"
#include "pipeline/encoder_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int32_t kConfigured = 4000;
constexpr int64_t kBytesPerKbps = 1024 / 8;  // bytes per second of one kbit/s
constexpr int64_t kPacket = 1400;
constexpr int32_t kBesidesKbps = 130;        // audio and the stream descriptions

// A path as the counters see it, one second at a time.
struct PathModel {
  bool mpudp = true;          // acknowledges; else IP with resend requests
  double loss = 0;            // each way
  double giveUpShare = 0;     // of the packets: given up after runs of losses whatever the rate
  int capKbps = 0;            // 0: none
  int outageFrom = -1, outageFor = 0;  // seconds
  int latencyMs = 1000;
  int openAgainAt = -1;       // a restart: the transport opens again at this second
  bool encoderFillsRing = true;  // the encoder codes above its pace: the ring holds half the latency
};

struct Trace {
  std::vector<int64_t> ceiling;  // after each second
  std::vector<int32_t> pace;
  std::vector<std::string> notes;
};

// Drives a PathCeiling with the model for `seconds`; `last` receives it as it ended.
Trace Drive(const PathModel& m, int seconds, PathCeiling* last = nullptr) {
  PathCeiling pc;
  PathCeiling::Look look;
  look.configuredKbps = kConfigured;
  look.latencyMs = m.latencyMs;
  look.counters.feedback = true;
  look.counters.acknowledges = m.mpudp;
  look.counters.openings = 1;
  look.nowMs = 5000;
  pc.Update(look);  // the first look only takes the counters
  NET_PATH_COUNTERS& c = look.counters;
  int64_t backlog = 0;      // bytes the transport could not take yet
  int64_t undelivered = 0;  // bytes sent in an outage, acknowledged after it
  int64_t resendDemand = 0; // IP: what was asked for again last second
  Trace run;
  const double timeOut = m.mpudp ? 1.0 - (1.0 - m.loss) * (1.0 - m.loss) : m.loss;
  for (int s = 0; s < seconds; s++) {
    const bool out = m.outageFrom >= 0 && s >= m.outageFrom && s < m.outageFrom + m.outageFor;
    if (s == m.openAgainAt) c.openings++;
    const int32_t pace = pc.PaceKbps(kConfigured);
    const int64_t offeredToTransport = static_cast<int64_t>(pace) * kBytesPerKbps + backlog;
    int64_t taken = offeredToTransport;
    // MPUDP's window holds the stream to what a capped path carries; UDP sends it all.
    if (m.mpudp && m.capKbps > 0) taken = std::min<int64_t>(taken, static_cast<int64_t>(m.capKbps) * kBytesPerKbps);
    if (m.mpudp && out) taken = std::min<int64_t>(taken, 20 * kPacket);  // the window fills and stays full
    backlog = offeredToTransport - taken;
    // Over IP the resends of last second's losses go beside the stream, within a quarter of the pace,
    // and a capped path drops what is above its rate, first sendings and resends alike.
    const int64_t room = static_cast<int64_t>(pace) * kBytesPerKbps / 4;
    const int64_t resent = m.mpudp ? 0 : std::min(resendDemand, room);
    const int64_t sent = taken + resent;
    const double overflowShare = !m.mpudp && m.capKbps > 0 && sent > m.capKbps * kBytesPerKbps
                                     ? 1.0 - static_cast<double>(m.capKbps * kBytesPerKbps) / static_cast<double>(sent)
                                     : 0.0;
    const int64_t lost = out ? (m.mpudp ? taken : 0)
                             : static_cast<int64_t>((timeOut + overflowShare) * static_cast<double>(taken));
    const int64_t overflow = std::max<int64_t>(lost - room, 0);  // resends the rate leaves no room for
    resendDemand = lost;
    c.offeredBytes += taken;
    c.lostBytes += lost;
    c.resentBytes += resent;
    if (m.mpudp) {
      if (out) {
        undelivered += taken;
      } else {
        c.deliveredBytes += taken + undelivered;
        undelivered = 0;
      }
    }
    // Given up: the odd packet after runs of losses, what waits longer than the latency, over IP
    // resends the rate leaves no room for, and in an outage what it held.
    int64_t givenUp = static_cast<int64_t>(m.giveUpShare * static_cast<double>(taken) / kPacket + 0.5);
    const int64_t latencyBytes = static_cast<int64_t>(pace) * kBytesPerKbps * m.latencyMs / 1000;
    if (backlog > latencyBytes) {
      givenUp += (backlog - latencyBytes) / kPacket;
      backlog = latencyBytes;
    }
    if (!m.mpudp) givenUp += overflow / kPacket;
    if (m.mpudp && out && s > m.outageFrom) givenUp += taken / kPacket + static_cast<int64_t>(pace) * kBytesPerKbps / kPacket;
    // After an outage the decoder asks for the whole gap over IP, and MPUDP gives up what was held.
    const bool justBack = m.outageFrom >= 0 && s == m.outageFrom + m.outageFor;
    if (justBack) {
      if (m.mpudp) givenUp += static_cast<int64_t>(m.outageFor) * pace * kBytesPerKbps / kPacket / 2;
      else c.lostBytes += static_cast<int64_t>(m.outageFor) * pace * kBytesPerKbps;
      if (!m.mpudp) givenUp += static_cast<int64_t>(pace) * kBytesPerKbps / kPacket;
    }
    c.givenUp += givenUp;
    const int64_t ring = m.encoderFillsRing ? static_cast<int64_t>(pace) * kBytesPerKbps * m.latencyMs / 2000 : 0;
    c.waitingBytes = ring + backlog;
    c.backlogBytes = 0;
    c.queueDelayMs = !m.mpudp ? -1 : (m.capKbps > 0 && pace > m.capKbps ? 100 : 2);
    c.silentMs = m.mpudp ? (out ? (s - m.outageFrom + 1) * 1000 : 10) : -1;
    look.besidesPicturesBytes += static_cast<int64_t>(kBesidesKbps) * kBytesPerKbps;
    look.nowMs += 1000;
    run.ceiling.push_back(pc.Update(look));
    run.pace.push_back(pc.PaceKbps(kConfigured));
    if (const char* note = pc.TakeNote(); *note) run.notes.push_back(std::to_string(s) + ": " + note);
  }
  if (last != nullptr) *last = pc;
  return run;
}

std::string Notes(const Trace& r) {
  std::string out;
  for (const std::string& n : r.notes) out += n;
  return out;
}

// The pictures' rate the ceiling allows (the configured rate while there is none).
int64_t Allowed(int64_t ceiling) { return ceiling > 0 ? ceiling : kConfigured; }

// The first look at a transport just opened (MPUDP with the decoder answering, or IP with resends),
// which only takes the counters; the look to go on from.
PathCeiling::Look FirstLook(PathCeiling* pc, bool mpudp = true) {
  PathCeiling::Look look;
  look.configuredKbps = kConfigured;
  look.latencyMs = 1000;
  look.counters.feedback = true;
  look.counters.acknowledges = mpudp;
  look.counters.openings = 1;
  if (mpudp) look.counters.silentMs = 5;
  look.nowMs = 1000;
  pc->Update(look);
  return look;
}

TEST(PathCeiling, LossThatResendsRepairKeepsTheRate) {
  struct Case {
    const char* what;
    bool mpudp;
    double loss, giveUpShare;
    int latencyMs;
  } cases[] = {
      {"MPUDP, 2 %", true, 0.02, 0, 1000},
      {"MPUDP, 10 %", true, 0.10, 0, 1000},
      {"MPUDP, 20 %, a packet in a thousand given up", true, 0.20, 0.001, 1000},
      {"MPUDP, 30 %, three in a thousand given up", true, 0.30, 0.003, 3000},
      {"MPUDP, 30 % at latency 1 s, seven in a thousand given up", true, 0.30, 0.007, 1000},
      {"IP with resends, 2 %", false, 0.02, 0, 1000},
      {"IP with resends, 10 %", false, 0.10, 0, 1000},
      {"IP with resends, 20 %, a packet in a thousand given up", false, 0.20, 0.001, 3000},
  };
  for (const Case& c : cases) {
    PathModel m;
    m.mpudp = c.mpudp;
    m.loss = c.loss;
    m.giveUpShare = c.giveUpShare;
    m.latencyMs = c.latencyMs;
    const Trace r = Drive(m, 90);
    for (size_t s = 0; s < r.ceiling.size(); s++) ASSERT_EQ(r.ceiling[s], 0) << c.what << " at " << s << "\n" << Notes(r);
    // The sender paces the pictures with room for their swings and what goes besides them.
    EXPECT_EQ(r.pace.back(), kConfigured * 105 / 100 + kBesidesKbps) << c.what;
  }
}

TEST(PathCeiling, ACappedPathSettlesBelowItsRateAndNotFarBelow) {
  struct Case {
    const char* what;
    bool mpudp;
    double loss;
    int latencyMs;
  } cases[] = {
      {"MPUDP", true, 0.0, 1000},
      {"MPUDP, 5 % loss", true, 0.05, 3000},
      {"IP with resends", false, 0.0, 1000},
      {"IP with resends, 5 % loss", false, 0.05, 3000},
  };
  for (const Case& c : cases) {
    PathModel m;
    m.mpudp = c.mpudp;
    m.loss = c.loss;
    m.capKbps = 3000;
    m.latencyMs = c.latencyMs;
    const Trace r = Drive(m, 90);
    // Down within the first seconds, and never to the floor.
    EXPECT_LT(Allowed(r.ceiling[8]), kConfigured) << c.what << "\n" << Notes(r);
    int64_t sum = 0, least = INT64_MAX;
    for (size_t s = 30; s < 90; s++) {
      sum += r.pace[s];
      least = std::min(least, Allowed(r.ceiling[s]));
    }
    // The pace about at the cap over the last minute: the stream uses the path, the path carries it.
    EXPECT_LE(sum / 60, 3000 * 105 / 100) << c.what << "\n" << Notes(r);
    EXPECT_GE(sum / 60, 3000 * 80 / 100) << c.what << "\n" << Notes(r);
    EXPECT_GE(least, 1500) << c.what << "\n" << Notes(r);
    EXPECT_NE(Notes(r).find("Bandwidth: the path falls behind the stream ("), std::string::npos) << c.what;
  }
}

TEST(PathCeiling, AnOutageLeavesTheRateAsItWasAndWhatItGaveUpDoesNotCount) {
  struct Case {
    const char* what;
    bool mpudp;
    int outageFor, latencyMs;
  } cases[] = {
      {"MPUDP, 3 s at latency 1 s", true, 3, 1000},  {"MPUDP, 10 s at latency 1 s", true, 10, 1000},
      {"MPUDP, 3 s at latency 3 s", true, 3, 3000},  {"MPUDP, 10 s at latency 3 s", true, 10, 3000},
      {"IP, 3 s at latency 1 s", false, 3, 1000},    {"IP, 10 s at latency 3 s", false, 10, 3000},
  };
  for (const Case& c : cases) {
    PathModel m;
    m.mpudp = c.mpudp;
    m.outageFrom = 30;
    m.outageFor = c.outageFor;
    m.latencyMs = c.latencyMs;
    const Trace r = Drive(m, 60);
    for (size_t s = 0; s < r.ceiling.size(); s++) ASSERT_EQ(r.ceiling[s], 0) << c.what << " at " << s << "\n" << Notes(r);
    const std::string notes = Notes(r);
    if (c.mpudp) {
      EXPECT_NE(notes.find("Bandwidth: the path answers nothing for"), std::string::npos) << c.what;
      EXPECT_NE(notes.find("Bandwidth: the path answers again"), std::string::npos) << c.what;
    } else {
      EXPECT_NE(notes.find("Bandwidth: the decoder asks for what it missed while the path was cut"), std::string::npos)
          << c.what << "\n" << notes;
    }
  }
}

// An outage that begins on a second the ceiling falls for (the backlog it starts shows first) leaves
// the rate where it was once the silence shows.
TEST(PathCeiling, AFallJustBeforeAnOutageIsUndone) {
  PathCeiling pc;
  PathCeiling::Look look = FirstLook(&pc);
  auto second = [&](int64_t offered, int64_t delivered, int64_t givenUp, int32_t silentMs) {
    look.nowMs += 1000;
    look.counters.offeredBytes += offered;
    look.counters.deliveredBytes += delivered;
    look.counters.givenUp += givenUp;
    look.counters.silentMs = silentMs;
    look.counters.waitingBytes = 4000 * kBytesPerKbps;  // the stream held back
    return pc.Update(look);
  };
  for (int s = 0; s < 6; s++) ASSERT_EQ(second(4000 * kBytesPerKbps, 4000 * kBytesPerKbps, 0, 5), 0);
  EXPECT_GT(second(2000 * kBytesPerKbps, 1000 * kBytesPerKbps, 200, 400), 0);  // half the second silent already
  EXPECT_EQ(second(100 * kBytesPerKbps, 0, 300, 1400), 0);
  EXPECT_NE(std::string(pc.TakeNote()).find("the rate is held at 4000 kbit/s"), std::string::npos);
}

TEST(PathCeiling, TheSecondsAfterAnOpeningAreNotJudged) {
  struct Case {
    const char* what;
    bool mpudp;
    int openAgainAt;
  } cases[] = {{"MPUDP, first opening", true, -1}, {"IP, first opening", false, -1}, {"MPUDP, a restart at 20 s", true, 20}};
  for (const Case& c : cases) {
    PathCeiling pc;
    PathCeiling::Look look = FirstLook(&pc, c.mpudp);
    // The flow probes and ramps its window through the first second: little delivered, much waiting
    // and given up.
    auto rough = [&](int seconds) {
      for (int s = 0; s < seconds; s++) {
        look.nowMs += 1000;
        look.counters.offeredBytes += 1000 * kBytesPerKbps;
        look.counters.deliveredBytes += 300 * kBytesPerKbps;
        look.counters.lostBytes += 500 * kBytesPerKbps;
        look.counters.givenUp += 100;
        look.counters.waitingBytes = static_cast<int64_t>(s + 1) * 2000 * kBytesPerKbps;
        ASSERT_EQ(pc.Update(look), 0) << c.what << " at " << s;
      }
    };
    auto clean = [&](int seconds) {
      for (int s = 0; s < seconds; s++) {
        look.nowMs += 1000;
        look.counters.offeredBytes += 4000 * kBytesPerKbps;
        look.counters.deliveredBytes += 4000 * kBytesPerKbps;
        look.counters.waitingBytes = 0;
        look.counters.silentMs = 5;
        ASSERT_EQ(pc.Update(look), 0) << c.what << " at " << s;
      }
    };
    // Over MPUDP the start lasts while the decoder has not answered yet, however long.
    if (c.mpudp) {
      look.counters.silentMs = -1;
      rough(6);
      look.counters.silentMs = 5;
    }
    rough(1);
    clean(20);
    if (c.openAgainAt >= 0) {
      look.counters.openings++;
      look.nowMs += 1000;
      pc.Update(look);
      rough(1);
      clean(5);
    }
  }
}

// Give-ups that go on as much at a lower rate (a machine too busy to send in time) lower the rate no
// further than a fifth, then the rate goes back up and that much of them is the path's noise.
TEST(PathCeiling, TroubleALowerRateDoesNotEaseIsNoise) {
  PathCeiling pc;
  PathCeiling::Look look = FirstLook(&pc);
  std::vector<int64_t> ceilings;
  std::string notes;
  for (int s = 0; s < 60; s++) {
    const int32_t pace = pc.PaceKbps(kConfigured);
    const int64_t offered = static_cast<int64_t>(pace) * kBytesPerKbps * 8 / 10;  // held back
    look.nowMs += 1000;
    look.counters.offeredBytes += offered;
    look.counters.deliveredBytes += offered;
    look.counters.givenUp += offered / kPacket / 40;  // 2.5 % of the packets, at any rate
    look.counters.waitingBytes = static_cast<int64_t>(pace) * kBytesPerKbps / 2;
    ceilings.push_back(pc.Update(look));
    notes += pc.TakeNote();
  }
  int64_t least = INT64_MAX;
  for (int64_t c : ceilings) least = std::min(least, Allowed(c));
  EXPECT_GE(least, kConfigured * 6 / 10) << notes;
  EXPECT_NE(notes.find("Bandwidth: the path still shows packets given up at the lower rate: the rate was not the cause"),
            std::string::npos)
      << notes;
  EXPECT_EQ(Allowed(ceilings.back()), kConfigured) << notes;
}

// A coder already held below the target by the send rate: a ceiling under the target but above what
// it sends lowers nothing, so give-ups that go on are no sign that the rate was not the cause, and the
// rate comes down to what the path takes (given up above 2500 kbit/s).
TEST(PathCeiling, AFallThatLowersNothingTheStreamSendsIsNotUndone) {
  PathCeiling pc;
  PathCeiling::Look look = FirstLook(&pc, false);
  std::string notes;
  int64_t last = 0;
  for (int s = 0; s < 40; s++) {
    const int64_t kbps = std::min<int64_t>(pc.PaceKbps(kConfigured), 2700);
    const int64_t offered = kbps * kBytesPerKbps;
    look.nowMs += 1000;
    look.counters.offeredBytes += offered;
    if (kbps > 2500) look.counters.givenUp += offered / kPacket / 20;
    last = pc.Update(look);
    notes += pc.TakeNote();
  }
  EXPECT_EQ(notes.find("the rate was not the cause"), std::string::npos) << notes;
  EXPECT_GT(last, 0) << notes;
  EXPECT_LE(pc.PaceKbps(kConfigured), 2700) << notes;
}

// Falls and rises are logged with the reason; a rise from a deep fall is fast, near what the path last
// carried it is slow.
TEST(PathCeiling, RisesFastFromADeepFallAndSlowlyNearWhatThePathCarried) {
  PathModel m;
  m.capKbps = 2000;
  Trace r = Drive(m, 40);
  const std::string notes = Notes(r);
  EXPECT_NE(notes.find("Bandwidth: the path falls behind the stream (a rising round trip): coding at most"),
            std::string::npos)
      << notes;
  EXPECT_NE(notes.find("Bandwidth: the path keeps up: coding at most"), std::string::npos) << notes;
  // Near the cap the ceiling rises by at most 2 % of what the path carried a second.
  for (size_t s = 20; s + 1 < r.ceiling.size(); s++) {
    if (r.ceiling[s + 1] > r.ceiling[s] && r.ceiling[s] > 0) {
      EXPECT_LE(r.ceiling[s + 1] - r.ceiling[s], 2000 * 3 / 100) << s << "\n" << notes;
    }
  }
}

TEST(PathCeiling, ATransportWithoutAnswersHasNoCeiling) {
  PathCeiling pc;
  PathCeiling::Look look = FirstLook(&pc);
  for (int s = 0; s < 10; s++) {  // a path that delivers half of it
    look.nowMs += 1000;
    look.counters.offeredBytes += 2000 * kBytesPerKbps;
    look.counters.deliveredBytes += 1000 * kBytesPerKbps;
    pc.Update(look);
  }
  ASSERT_GT(pc.ceiling(), 0);
  EXPECT_NE(std::string(pc.TakeNote()).find("(a delivered rate below the offered)"), std::string::npos);
  NET_PATH_COUNTERS none;  // plain UDP, or another transport
  look.counters = none;
  look.nowMs += 1000;
  EXPECT_EQ(pc.Update(look), 0);
  EXPECT_EQ(pc.PaceKbps(kConfigured), kConfigured * 105 / 100);
}

// The sender is never paced below what the stream sends besides its pictures, however low the ceiling.
TEST(PathCeiling, ThePaceCarriesWhatGoesBesidesThePictures) {
  PathCeiling pc;
  PathCeiling::Look look = FirstLook(&pc);
  for (int s = 0; s < 20; s++) {
    look.nowMs += 1000;
    look.counters.offeredBytes += 200 * kBytesPerKbps;
    look.counters.deliveredBytes += 100 * kBytesPerKbps;  // a path that carries half of it
    look.counters.givenUp += 50;
    look.counters.waitingBytes = 100000;
    look.besidesPicturesBytes += 300 * kBytesPerKbps;     // audio at 300 kbit/s
    pc.Update(look);
  }
  EXPECT_GT(pc.ceiling(), 0);
  EXPECT_GE(pc.PaceKbps(kConfigured), 300 + 64);
}

// The ceiling holds across restarts: the encoder's next session reopens the same path and starts
// from the ceiling the one before it ended with (also after the session was ended outright, as a
// slice-count change or the latency search does), not from the configured rate.
TEST(PathCeiling, TheNextEncoderSessionStartsFromTheCeilingTheLastOneEndedWith) {
  PathModel m;
  m.capKbps = 3000;
  PathCeiling capped;
  Drive(m, 30, &capped);
  ASSERT_GT(capped.ceiling(), 0);
  ASSERT_LT(capped.ceiling(), kConfigured);
  RunningEncoderSession().pathCeiling = capped;
  EXPECT_EQ(BeginEncoderSession().pathCeiling.ceiling(), capped.ceiling());
  EndEncoderSession();
  EXPECT_EQ(BeginEncoderSession().pathCeiling.ceiling(), capped.ceiling());
  EXPECT_EQ(RunningEncoderSession().pathCeiling.PaceKbps(kConfigured), capped.PaceKbps(kConfigured));
  RunningEncoderSession().pathCeiling = PathCeiling{};
  EndEncoderSession();
}

}  // namespace
