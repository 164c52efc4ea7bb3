// The pacer's drain on a clock of the test's own: a sender that always has a packet waiting (a full
// ring), looking at its bucket at every tick, is held up once by its transport for 100 ms. What the
// wire then carries is decided by the drain's arithmetic alone, whatever the machine's speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "transport/test_access.h"

namespace {

struct Sent {
  double at;  // seconds
  double bytes;
};

// Sends `packets` packets of `cost` bytes at `pace` bytes a second through a bucket of `size` bytes.
// The sender looks again every tick when a packet does not fit; every `lateEvery`-th look comes
// `late` seconds after its tick (a thread the machine runs late). After packet `stallAt` has gone, the
// transport holds the sender for `stall` seconds with the next packet in hand.
std::vector<Sent> RunPacer(double pace, double size, double cost, int packets, int stallAt, double stall,
                           int lateEvery, double late) {
  constexpr double kTick = 0.001;
  std::vector<Sent> sent;
  double now = 0, lastDrain = 0, level = 0, owed = 0;
  bool idle = true;
  int looks = 0;
  for (int n = 0; n < packets; ++n) {
    while (level + cost > size) {
      now += kTick + (lateEvery > 0 && ++looks % lateEvery == 0 ? late : 0.0);
      level = PacerDrainForTest(level, pace, now - lastDrain, idle, size, &owed);
      lastDrain = now;
      idle = false;
    }
    level += cost;
    sent.push_back({now, cost});
    if (n == stallAt) now += stall;
  }
  return sent;
}

// The most bytes any `window` seconds carry among the packets sent in [from, to).
double MostInWindow(const std::vector<Sent>& sent, double from, double to, double window) {
  double most = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].at < from || sent[i].at >= to) continue;
    double bytes = 0;
    for (size_t j = i; j < sent.size() && sent[j].at - sent[i].at < window; ++j) bytes += sent[j].bytes;
    most = std::max(most, bytes);
  }
  return most;
}

double BytesIn(const std::vector<Sent>& sent, double from, double to) {
  double bytes = 0;
  for (const Sent& s : sent)
    if (s.at >= from && s.at < to) bytes += s.bytes;
  return bytes;
}

// After the sender was held up, the time it owes the wire is paid at no more than twice the pace: a
// router's shallow queue drops what comes faster. Over every 20 ms after the stall the wire carries at
// most twice the pace's bytes over those 20 ms and one more look (and a packet, and the room of a look
// that came late), with the small bucket of a standard picture and with the large one of HD (a
// fifteenth of a second), with a thread that runs on time and with one that wakes 9 ms late at every
// seventh look, which keeps the pace before the stall. The HD bucket pays the 100 ms owed within 300 ms;
// the small one lets two packets go at a look, so it pays faster than the pace but slowly.
TEST(PacerDrain, AfterAStallThePacerPaysWhatItOwesAtNoMoreThanTwiceThePace) {
  const double pace = 20000 * 1024.0 / 8.0;  // 20 Mbit/s in bytes a second
  const double cost = 1392 + 28;
  const int stallAt = 3000;
  const double tick = 0.001, late = 0.009, window = 0.02;
  const struct {
    const char* what;
    double size;
    int lateEvery;
    double debtPaid;  // the share of the 100 ms owed that the 300 ms after the stall carry, at least
  } cases[] = {{"a 4000-byte bucket, on time", 4000, 0, 0.1},
               {"the HD bucket, on time", 20000 * 128 / 15, 0, 0.9},
               {"the HD bucket, late now and then", 20000 * 128 / 15, 7, 0.9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Sent> sent = RunPacer(pace, c.size, cost, 6000, stallAt, 0.1, c.lateEvery, late);
    const double stallEnd = sent[stallAt + 1].at;
    // Before the stall: the pace, late looks or not (over the last second before it).
    EXPECT_NEAR(BytesIn(sent, stallEnd - 1.1, stallEnd - 0.1), pace, 0.02 * pace);
    // After it: never more than twice the pace.
    const double allowed = 2.0 * pace * (window + tick + (c.lateEvery > 0 ? late : 0.0)) + cost;
    EXPECT_LE(MostInWindow(sent, stallEnd, stallEnd + 0.3, window), allowed)
        << "twice the pace over 20 ms is " << 2.0 * pace * window;
    // And what is owed is paid back on top of the pace.
    EXPECT_GE(BytesIn(sent, stallEnd, stallEnd + 0.3), pace * 0.3 + c.debtPaid * pace * 0.1);
  }
}

// A bucket that went idle owes nothing: after a pause with nothing waiting the sender starts at the
// pace, with the bucket's own burst only.
TEST(PacerDrain, IdleTimeIsNotOwed) {
  const double pace = 2000 * 1024.0 / 8.0;
  double owed = 0;
  double level = PacerDrainForTest(4000, pace, 5.0, true, 4000, &owed);
  EXPECT_EQ(level, 0.0);
  EXPECT_EQ(owed, 0.0);
  // A late look while a packet waits is owed, and paid over the looks after it, never more than the pace's
  // own room again at one look.
  level = PacerDrainForTest(4000, pace, 0.050, false, 4000, &owed);
  EXPECT_NEAR(owed, pace * (0.050 - 0.002), 1e-6);
  const double before = owed;
  level = PacerDrainForTest(4000, pace, 0.001, false, 4000, &owed);
  EXPECT_NEAR(before - owed, pace * 0.001, 1e-6);
  EXPECT_GE(level, 0.0);
}

}  // namespace
