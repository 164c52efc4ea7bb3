#include "pipeline/path_ceiling.h"

#include <algorithm>

namespace {

constexpr uint32_t kSampleMs = 1000;         // the counters are compared over at least this
constexpr uint32_t kStaleMs = 5000;          // a sample older than this is taken afresh
constexpr uint32_t kHoldMs = 10000;          // the ceiling holds this long after a fall behind
constexpr uint32_t kSettleMs = 2000;         // the ceiling is lowered again this soon only by give-ups
constexpr double kRoomForResends = 0.9;      // of the delivered rate
constexpr double kRisePerSecond = 0.02;      // the ceiling's rise once the hold is over
constexpr double kLeastShare = 0.05;         // a loss share below this is never the path's limit
constexpr double kShareRise = 0.03;          // above the least share of the last seconds
constexpr int64_t kLeastKbps = 64;

}  // namespace

int64_t PathCeiling::Update(uint32_t nowMs, const NET_PATH_COUNTERS& c, int32_t configuredKbps) {
  if (!c.feedback) {
    *this = PathCeiling{};
    return 0;
  }
  if (!sampled_ || static_cast<uint32_t>(nowMs - atMs_) > kStaleMs) {
    sampled_ = true;
    atMs_ = nowMs;
    last_ = c;
    return ceilingKbps_;
  }
  const uint32_t ms = nowMs - atMs_;
  if (ms < kSampleMs) return ceilingKbps_;
  const int64_t offered = c.offeredBytes - last_.offeredBytes;
  const int64_t lost = std::clamp<int64_t>(c.lostBytes - last_.lostBytes, 0, std::max<int64_t>(offered, 0));
  const int64_t givenUp = c.givenUp - last_.givenUp;
  // What reached the decoder: what it acknowledged, or what it did not ask for again.
  const int64_t delivered = c.acknowledges ? std::max<int64_t>(c.deliveredBytes - last_.deliveredBytes, 0) : offered - lost;
  const int64_t backlogRise = c.backlogBytes - last_.backlogBytes;
  atMs_ = nowMs;
  last_ = c;
  if (offered <= 0) return ceilingKbps_;  // nothing was sent: nothing to judge by

  // A path is taken as clean until its loss has been seen for a while: a stream that starts on a path
  // too slow for it falls behind from its first second.
  const double share = static_cast<double>(lost) / static_cast<double>(offered);
  double least = shareCount_ > 0 ? share : 0.0;
  for (int i = 0; i < shareCount_; i++) least = std::min(least, shares_[i]);
  shares_[shareNext_] = share;
  shareNext_ = (shareNext_ + 1) % kHistory;
  shareCount_ = std::min(shareCount_ + 1, kHistory);

  const int64_t deliveredPerSecond = delivered * 1000 / ms;
  const char* behind = nullptr;
  if (givenUp > 0)
    behind = "packets given up";
  else if (backlogRise > 0 && c.backlogBytes > deliveredPerSecond / 2)
    behind = "a growing backlog";
  else if (share >= kLeastShare && share >= least + kShareRise)
    behind = "a rising loss";
  // A lowered rate needs a moment to show (the backlog to drain, the path's queue to empty): within
  // kSettleMs of a fall behind only packets given up lower the ceiling again.
  if (behind && ceilingKbps_ > 0 && static_cast<uint32_t>(nowMs - behindAtMs_) < kSettleMs && givenUp == 0)
    behind = nullptr;
  if (behind) {
    reason_ = behind;
    behindAtMs_ = nowMs;
    const int64_t kbps = deliveredPerSecond * 8 / 1024;
    const int64_t held = std::max<int64_t>(kLeastKbps, static_cast<int64_t>(kRoomForResends * static_cast<double>(kbps)));
    // Only ever lowered by a fall behind: a second of a half-empty link says little.
    ceilingKbps_ = ceilingKbps_ > 0 ? std::min(ceilingKbps_, held) : held;
    if (configuredKbps > 0 && ceilingKbps_ >= configuredKbps) ceilingKbps_ = 0;
    return ceilingKbps_;
  }
  if (ceilingKbps_ > 0 && static_cast<uint32_t>(nowMs - behindAtMs_) > kHoldMs) {
    const double rise = 1.0 + kRisePerSecond * static_cast<double>(ms) / 1000.0;
    ceilingKbps_ = std::max<int64_t>(ceilingKbps_ + 1, static_cast<int64_t>(static_cast<double>(ceilingKbps_) * rise));
    if (configuredKbps > 0 && ceilingKbps_ >= configuredKbps) ceilingKbps_ = 0;
  }
  return ceilingKbps_;
}
