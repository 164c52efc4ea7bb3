// The ceiling that what the path delivered puts on the bitrate: when it is set (packets given up, a
// growing backlog, a rising loss), at what, how long it holds, how it rises again, and when there is
// none (no answers from the decoder, a steady loss the resends make good, the configured rate reached).
#include "pipeline/path_ceiling.h"

#include <gtest/gtest.h>


namespace {

constexpr int32_t kConfigured = 4000;

// Feeds one second at a time: each second offers `offered` bytes, of which `lost` are lost at their
// first sending and `givenUp` packets are given up; `delivered` bytes are acknowledged (MPUDP) and the
// backlog stands at `backlog`.
class Path {
 public:
  explicit Path(bool acknowledges = true) {
    c_.feedback = true;
    c_.acknowledges = acknowledges;
    ceiling_.Update(now_, c_, kConfigured);  // the first look only takes the counters
  }
  int64_t Second(int64_t offered, int64_t lost, int64_t delivered, int64_t givenUp = 0, int64_t backlog = 0) {
    now_ += 1000;
    c_.offeredBytes += offered;
    c_.lostBytes += lost;
    c_.deliveredBytes += delivered;
    c_.givenUp += givenUp;
    c_.backlogBytes = backlog;
    return ceiling_.Update(now_, c_, kConfigured);
  }
  PathCeiling& ceiling() { return ceiling_; }
  NET_PATH_COUNTERS& counters() { return c_; }
  uint32_t& now() { return now_; }

 private:
  PathCeiling ceiling_;
  NET_PATH_COUNTERS c_;
  uint32_t now_ = 1000;
};

constexpr int64_t kBytesPerKbps = 1024 / 8;  // bytes per second of one kbit/s

TEST(PathCeiling, EachWayOfFallingBehindHoldsTheRateAtNinetyPercentOfWhatWasDelivered) {
  struct Case {
    const char* reason;
    int64_t offered, lost, delivered, givenUp, backlog;
  } cases[] = {
      // 4000 kbit/s offered, 3000 delivered, 30 packets too late.
      {"packets given up", 4000 * kBytesPerKbps, 0, 3000 * kBytesPerKbps, 30, 0},
      // A backlog that grew past half a second of what was delivered.
      {"a growing backlog", 4000 * kBytesPerKbps, 0, 3000 * kBytesPerKbps, 0, 2000 * kBytesPerKbps},
      // A quarter lost at the first sending on a path that was clean before.
      {"a rising loss", 4000 * kBytesPerKbps, 1000 * kBytesPerKbps, 3000 * kBytesPerKbps, 0, 0},
  };
  for (const Case& c : cases) {
    Path p;
    ASSERT_EQ(p.Second(2000 * kBytesPerKbps, 0, 2000 * kBytesPerKbps), 0) << c.reason;  // a clean second
    EXPECT_EQ(p.Second(c.offered, c.lost, c.delivered, c.givenUp, c.backlog), 2700) << c.reason;
    EXPECT_STREQ(p.ceiling().reason(), c.reason);
  }
}

TEST(PathCeiling, OverIpWhatWasNotAskedForAgainCountsAsDelivered) {
  Path p(/*acknowledges=*/false);
  // 4000 offered, 1000 of it asked for again and given up: 3000 reached the decoder.
  EXPECT_EQ(p.Second(4000 * kBytesPerKbps, 1000 * kBytesPerKbps, 0, 5), 2700);
}

TEST(PathCeiling, NoCeilingWithoutFallingBehind) {
  Path p;
  // A path's own steady loss, made good by resends, is no reason to slow down once it is known.
  for (int s = 0; s < 30; s++)
    EXPECT_EQ(p.Second(4000 * kBytesPerKbps, 120 * kBytesPerKbps, 3880 * kBytesPerKbps), 0) << s;
  // A backlog that shrinks, or stays below half a second of what was delivered.
  EXPECT_EQ(p.Second(4000 * kBytesPerKbps, 0, 4000 * kBytesPerKbps, 0, 1000 * kBytesPerKbps), 0);
  EXPECT_EQ(p.Second(4000 * kBytesPerKbps, 0, 4000 * kBytesPerKbps, 0, 500 * kBytesPerKbps), 0);
  // A second with nothing sent says nothing.
  EXPECT_EQ(p.Second(0, 0, 0, 0, 0), 0);
  // Nor does a look sooner than a second after the last.
  p.counters().givenUp += 100;
  p.now() += 500;
  EXPECT_EQ(p.ceiling().Update(p.now(), p.counters(), kConfigured), 0);
}

TEST(PathCeiling, HoldsThenRisesTwoPercentASecondUntilTheConfiguredRate) {
  Path p;
  ASSERT_EQ(p.Second(4000 * kBytesPerKbps, 0, 3000 * kBytesPerKbps, 20), 2700);
  // Within two seconds of the fall only packets given up lower it again (the lower rate needs a moment
  // to drain what the path queued): a rising loss there does not, a give-up does.
  EXPECT_EQ(p.Second(3000 * kBytesPerKbps, 1000 * kBytesPerKbps, 2000 * kBytesPerKbps), 2700);
  EXPECT_EQ(p.Second(3000 * kBytesPerKbps, 0, 2000 * kBytesPerKbps, 3), 1800);
  // A later fall behind never raises it.
  EXPECT_EQ(p.Second(1800 * kBytesPerKbps, 0, 2500 * kBytesPerKbps, 3), 1800);
  // It holds for ten seconds after the last fall behind ...
  for (int s = 1; s <= 10; s++) EXPECT_EQ(p.Second(1800 * kBytesPerKbps, 0, 1800 * kBytesPerKbps), 1800) << s;
  // ... then rises by 2 % a second ...
  int64_t last = 1800;
  int seconds = 0;
  for (int64_t now = p.Second(1800 * kBytesPerKbps, 0, 1800 * kBytesPerKbps); now != 0;
       now = p.Second(1800 * kBytesPerKbps, 0, 1800 * kBytesPerKbps)) {
    EXPECT_NEAR(static_cast<double>(now), static_cast<double>(last) * 1.02, 1.0);
    last = now;
    ASSERT_LT(++seconds, 100);
  }
  // ... and ends once it would reach the configured rate.
  EXPECT_GE(static_cast<double>(last) * 1.02 + 1.0, kConfigured);
  EXPECT_GT(seconds, 10);
}

TEST(PathCeiling, ACeilingAtOrAboveTheConfiguredRateIsNone) {
  Path p;
  // 5000 delivered: 90 % of it is above the configured 4000.
  EXPECT_EQ(p.Second(6000 * kBytesPerKbps, 0, 5000 * kBytesPerKbps, 10), 0);
  // The floor of a ceiling: 64 kbit/s, however little was delivered.
  EXPECT_EQ(p.Second(4000 * kBytesPerKbps, 0, 0, 10), 64);
}

TEST(PathCeiling, ATransportWithoutAnswersEndsTheCeiling) {
  Path p;
  ASSERT_EQ(p.Second(4000 * kBytesPerKbps, 0, 3000 * kBytesPerKbps, 20), 2700);
  NET_PATH_COUNTERS none;  // plain UDP, or another transport
  EXPECT_EQ(p.ceiling().Update(p.now() + 1000, none, kConfigured), 0);
  EXPECT_EQ(p.ceiling().ceiling(), 0);
  EXPECT_STREQ(p.ceiling().reason(), "");
}

TEST(PathCeiling, AStaleLookIsTakenAfresh) {
  Path p;
  // Six seconds without a look (the encoder was restarting): the counters are taken, not judged.
  p.counters().givenUp += 100;
  p.counters().offeredBytes += 4000 * kBytesPerKbps;
  p.now() += 6000;
  EXPECT_EQ(p.ceiling().Update(p.now(), p.counters(), kConfigured), 0);
  EXPECT_EQ(p.Second(4000 * kBytesPerKbps, 0, 4000 * kBytesPerKbps), 0);
}

}  // namespace
