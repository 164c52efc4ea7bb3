#include "pipeline/path_ceiling.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr uint32_t kSampleMs = 1000;        // the counters are compared over at least this
constexpr uint32_t kStaleMs = 5000;         // a look older than this is taken afresh
constexpr uint32_t kStartupMs = 1500;       // after an opening nothing is judged this long ...
constexpr uint32_t kAfterAnswerMs = 1500;   // ... nor, over MPUDP, this long after the first answer
constexpr int32_t kSilentMs = 1000;         // a decoder silent this long is cut off
constexpr uint32_t kUndoMs = 2500;          // a fall this soon before an outage is undone
constexpr uint32_t kLeastSettleMs = 2000;   // a fall settles at least this long
constexpr uint32_t kHelpMs = 5000;          // trouble this soon after a fall settled belongs to its episode
constexpr double kEpisodeFall = 0.8;        // an episode that lowered the rate this far ...
constexpr double kHelped = 0.5;             // ... helped when the trouble fell below this share of its start
constexpr uint32_t kNoiseLifeMs = 30000;    // trouble a lower rate did not ease is noise this long ...
constexpr double kNoiseMargin = 2.0;        // ... up to this much more of it
constexpr uint32_t kQuietMs = 2000;         // nothing wrong this long before the ceiling rises
constexpr uint32_t kLimitLifeMs = 30000;    // what the path last carried counts this long
constexpr double kRoomForResends = 0.9;     // of the delivered rate
constexpr double kDeliveredShare = 0.85;    // of the offered, over kWindow seconds
constexpr double kTakenShare = 0.9;         // a transport that takes less of the pace holds the stream back
constexpr int32_t kQueueMs = 60;            // a round trip this far above its least is a queue
constexpr double kNearLimit = 0.9;          // of what the path last carried: rise slowly from here
constexpr double kSlowFrom = 0.85;          // ... once above this share of it ...
constexpr double kPassedLimit = 1.05;       // ... until the ceiling passed it by this much ...
constexpr double kPastRise = 0.08;          // ... and then by this much a second ...
constexpr double kForgetLimit = 1.3;        // ... until this far past it, where it is forgotten
constexpr double kFastRise = 0.25;          // a second, below that
constexpr double kSlowRise = 0.02;          // of what the path last carried, a second, near it
constexpr double kPaceRoom = 1.05;          // the pictures' rate swings this much above its mean
constexpr int64_t kLeastKbps = 64;
constexpr int64_t kPacketBytes = 1400;      // a stream packet, roughly, for counting packets
constexpr double kLossFactor = 1.5;          // IP: a loss share this many times the mean of the last
constexpr double kLossRisePoints = 0.03;    // 30 s and 3 points more is the path's limit

// What counts against the path, as the log names it.
const char* const kTroubleText[] = {"packets given up", "a growing backlog", "a delivered rate below the offered",
                                    "a rising round trip", "a rising loss"};

int64_t Kbps(int64_t bytes, uint32_t ms) { return ms > 0 ? bytes * 8 * 1000 / 1024 / ms : 0; }

bool After(uint32_t now, uint32_t then) { return static_cast<int32_t>(now - then) >= 0; }

}  // namespace

void PathCeiling::Note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(note_, sizeof note_, format, args);
  va_end(args);
}

const char* PathCeiling::TakeNote() {
  std::snprintf(taken_, sizeof taken_, "%s", note_);
  note_[0] = 0;
  return taken_;
}

double PathCeiling::DeliveredShare() const {
  int64_t sent = 0, got = 0;
  for (int i = 0; i < count_; i++) {
    sent += seconds_[i].offered;
    got += seconds_[i].delivered;
  }
  return sent > 0 ? static_cast<double>(got) / static_cast<double>(sent) : 1.0;
}

int64_t PathCeiling::OfferedKbps(uint32_t ms) const {
  int64_t sent = 0;
  for (int i = 0; i < count_; i++) sent += seconds_[i].offered;
  return Kbps(sent, ms * static_cast<uint32_t>(std::max(count_, 1)));
}

bool PathCeiling::PathShort() const {
  return last_.acknowledges && count_ == kWindow && DeliveredShare() < kDeliveredShare;
}

int32_t PathCeiling::PaceKbps(int32_t configuredKbps) const {
  const int64_t pictures = ceilingKbps_ > 0 ? ceilingKbps_ : configuredKbps;
  return static_cast<int32_t>(static_cast<double>(pictures) * kPaceRoom) + besidesKbps_;
}

int32_t PathCeiling::WirePaceKbps(int32_t configuredKbps) const {
  if (ceilingKbps_ <= 0) return 0;
  const double pace = static_cast<double>(PaceKbps(configuredKbps)) * kPaceRoom;
  return static_cast<int32_t>(std::max(static_cast<double>(carriedKbps_), pace));
}

int64_t PathCeiling::Update(const Look& look) {
  const NET_PATH_COUNTERS& c = look.counters;
  const uint32_t now = look.nowMs;
  if (!c.feedback) {
    *this = PathCeiling{};
    return 0;
  }
  const uint32_t latency = static_cast<uint32_t>(std::max(look.latencyMs, 0));
  const bool opened = !sampled_ || c.openings != last_.openings;
  if (opened || static_cast<uint32_t>(now - atMs_) > kStaleMs) {
    // A new opening starts with flows that probe and windows that ramp: its first seconds say nothing
    // of the path. The ceiling found before stays: the path is the same.
    if (opened) {
      startupUntilMs_ = now + kStartupMs;
      answered_ = false;
    }
    sampled_ = true;
    atMs_ = now;
    last_ = c;
    lastBesides_ = look.besidesPicturesBytes;
    outage_ = false;
    count_ = 0;
    return ceilingKbps_;
  }
  const uint32_t ms = now - atMs_;
  if (ms < kSampleMs) return ceilingKbps_;
  const int64_t offered = c.offeredBytes - last_.offeredBytes;
  const int64_t askedAgain = std::max<int64_t>(c.lostBytes - last_.lostBytes, 0);
  const int64_t lost = std::min(askedAgain, std::max<int64_t>(offered, 0));
  const int64_t givenUp = c.givenUp - last_.givenUp;
  const int64_t lateAsked = c.lateAsked - last_.lateAsked;
  // What reached the decoder: what it acknowledged, or what it did not ask for again and the resends
  // that arrived, as many of them as of the first sendings.
  int64_t delivered;
  if (c.acknowledges) {
    delivered = std::max<int64_t>(c.deliveredBytes - last_.deliveredBytes, 0);
  } else {
    const int64_t resent = std::max<int64_t>(c.resentBytes - last_.resentBytes, 0);
    delivered = offered - lost + (offered > 0 ? resent * (offered - lost) / offered : 0);
  }
  const int32_t paceKbps = PaceKbps(look.configuredKbps);  // what the sender was given this second
  besidesKbps_ = static_cast<int32_t>(Kbps(std::max<int64_t>(look.besidesPicturesBytes - lastBesides_, 0), ms));
  lastBesides_ = look.besidesPicturesBytes;
  atMs_ = now;
  last_ = c;

  // Over MPUDP the start lasts until the decoder has answered for a while.
  if (c.acknowledges && c.silentMs < 0) {
    answered_ = false;
    if (After(now + kAfterAnswerMs, startupUntilMs_)) startupUntilMs_ = now + kAfterAnswerMs;
  } else if (c.acknowledges && !answered_) {
    answered_ = true;
    const uint32_t until = now - static_cast<uint32_t>(c.silentMs) + kAfterAnswerMs;
    if (After(until, startupUntilMs_)) startupUntilMs_ = until;
  }
  if (!After(now, startupUntilMs_)) {
    count_ = 0;
    return ceilingKbps_;
  }

  // An outage over MPUDP: the decoder answers nothing. Nothing is judged meanwhile, and what is given
  // up until the latency has passed after it answers again was sent before it came back.
  if (c.acknowledges && c.silentMs >= kSilentMs) {
    if (!outage_) {
      outage_ = true;
      // A fall just before it was the outage's start, not the path's rate.
      if (fellAtMs_ != 0 && static_cast<uint32_t>(now - fellAtMs_) < kUndoMs) {
        ceilingKbps_ = beforeFallKbps_;
        fellAtMs_ = 0;
        limitKbps_ = 0;
        episodeFromKbps_ = -1;
      }
      Note("Bandwidth: the path answers nothing for %d ms: the rate is held at %lld kbit/s until it answers again\n",
           c.silentMs, static_cast<long long>(ceilingKbps_ > 0 ? ceilingKbps_ : look.configuredKbps));
    }
    excuseUntilMs_ = now + latency + kSampleMs;
    count_ = 0;
    return ceilingKbps_;
  }
  if (outage_) {
    outage_ = false;
    excuseUntilMs_ = now + latency + kSampleMs;
    Note("Bandwidth: the path answers again: what is given up in the next %u ms was sent before it came back\n",
         latency + kSampleMs);
    count_ = 0;
    return ceilingKbps_;
  }
  if (offered <= 0) return ceilingKbps_;  // nothing was sent: nothing to judge by

  // Over IP the decoder tells of an outage only after it, by asking again for more than was sent in the
  // second, or for half a second's packets whose latency had passed.
  if (!c.acknowledges && (askedAgain > offered || 2 * lateAsked * kPacketBytes > offered)) {
    if (After(now, excuseUntilMs_))
      Note("Bandwidth: the decoder asks for what it missed while the path was cut: what is given up in the next %u ms "
           "does not count\n",
           latency + kSampleMs);
    excuseUntilMs_ = now + latency + kSampleMs;
    count_ = 0;
    return ceilingKbps_;
  }

  // How long what waits takes at the rate the stream leaves at. The transport holds the stream back
  // when much waits while it takes less than the pace (an encoder that fills the ring faster than the
  // pace holds itself back: the pictures it then drops keep the ring's level).
  const double sendRate = std::max(static_cast<double>(offered) / ms, kLeastKbps * 1024.0 / 8.0 / 1000.0);
  const double waitingMs = static_cast<double>(c.waitingBytes) / sendRate;
  const bool holdingBack = waitingMs > latency / 8.0 && static_cast<double>(Kbps(offered, ms)) < kTakenShare * paceKbps;
  for (int i = kWindow - 1; i > 0; i--) seconds_[i] = seconds_[i - 1];
  seconds_[0] = {offered, delivered, lost, c.waitingBytes, c.queueDelayMs, holdingBack};
  count_ = std::min(count_ + 1, kWindow);
  const bool excused = !After(now, excuseUntilMs_);

  // What counts against the path this second, and how badly (in the measure of its kind).
  int behind = -1;
  double severity = 0;
  const int64_t giveUpLimit = std::max<int64_t>(2, offered / (100 * kPacketBytes));
  if (!excused && givenUp > giveUpLimit && (holdingBack || givenUp > 5 * giveUpLimit)) {
    behind = kGivenUp;
    severity = static_cast<double>(givenUp * kPacketBytes) / static_cast<double>(offered);  // a share of the packets
  } else if (count_ >= 3 && holdingBack && seconds_[1].holding && waitingMs > latency / 4.0 &&
             seconds_[0].waiting > seconds_[1].waiting && seconds_[1].waiting > seconds_[2].waiting) {
    behind = kBacklog;
    severity = waitingMs;
  } else if (c.acknowledges && !excused && PathShort()) {
    behind = kDeficit;
    severity = 1.0 - DeliveredShare();
  }
  if (behind < 0 && count_ >= 2 && seconds_[0].queueMs > kQueueMs && seconds_[1].queueMs > kQueueMs) {
    behind = kQueue;
    severity = seconds_[0].queueMs;
  }
  // Over IP a share asked for again that grows with the rate is the path's limit (a steady share is its
  // noise): the last three seconds' share against the mean of the last 30 s (the mean, not the least:
  // bursts of loss make the three-second shares swing).
  if (!c.acknowledges && count_ == kWindow && !excused) {
    int64_t sent = 0, missed = 0;
    for (const Second& s : seconds_) {
      sent += s.offered;
      missed += s.lost;
    }
    const double share = sent > 0 ? static_cast<double>(missed) / static_cast<double>(sent) : 0.0;
    double sum = 0;
    for (int i = 0; i < shareCount_; i++) sum += shares_[i];
    if (shareCount_ > 0) lossFloor_ = sum / shareCount_;
    shares_[shareNext_] = share;
    shareNext_ = (shareNext_ + 1) % kShareHistory;
    shareCount_ = std::min(shareCount_ + 1, kShareHistory);
    if (behind < 0 && shareCount_ > kWindow && share > kLossFactor * lossFloor_ + kLossRisePoints) {
      behind = kRisingLoss;
      severity = share - lossFloor_;
    }
  }
  // As much trouble as a lower rate did not ease is the path's own (or the machine's), not the stream's.
  if (behind >= 0 && !After(now, noiseUntilMs_[behind]) && severity <= kNoiseMargin * noiseSeverity_[behind]) {
    noiseUntilMs_[behind] = now + kNoiseLifeMs;
    behind = -1;
  }

  if (behind >= 0) return Fall(look, behind, severity, ms);

  // Nothing wrong for a while and the transport takes what it is given: the ceiling is probed back up,
  // fast while it is well below what the path last carried, slowly near it and above.
  if (ceilingKbps_ > 0 && static_cast<uint32_t>(now - wrongAtMs_) >= kQuietMs && After(now, settleUntilMs_) &&
      !holdingBack && (c.queueDelayMs < 0 || c.queueDelayMs < kQueueMs / 2)) {
    const double seconds = static_cast<double>(ms) / 1000.0;
    const double ceiling = static_cast<double>(ceilingKbps_);
    double next = ceiling * (1.0 + kFastRise * seconds);
    // Past what the path last carried without trouble, the path has more room now, or the limit was not
    // the path's (the sender was held up when it was taken): the rise quickens, and far past it the
    // limit is forgotten.
    if (static_cast<double>(ceilingKbps_) > kForgetLimit * static_cast<double>(limitKbps_)) limitKbps_ = 0;
    if (limitKbps_ > 0 && static_cast<uint32_t>(now - limitAtMs_) < kLimitLifeMs) {
      const double limit = static_cast<double>(limitKbps_);
      if (ceiling < kSlowFrom * limit)
        next = std::min(next, kNearLimit * limit);
      else if (ceiling < kPassedLimit * limit)
        next = ceiling + kSlowRise * seconds * limit;
      else
        next = ceiling * (1.0 + kPastRise * seconds);
    }
    ceilingKbps_ = std::max<int64_t>(ceilingKbps_ + 1, static_cast<int64_t>(next));
    if (look.configuredKbps > 0 && ceilingKbps_ >= look.configuredKbps) {
      ceilingKbps_ = 0;
      Note("Bandwidth: the path keeps up again: the bitrate may reach %d kbit/s\n", look.configuredKbps);
    } else {
      Note("Bandwidth: the path keeps up: coding at most %lld kbit/s\n", static_cast<long long>(ceilingKbps_));
    }
  }
  return ceilingKbps_;
}

int64_t PathCeiling::Fall(const Look& look, int behind, double severity, uint32_t ms) {
  const uint32_t now = look.nowMs;
  const uint32_t latency = static_cast<uint32_t>(std::max(look.latencyMs, 0));
  wrongAtMs_ = now;
  // A lowered rate needs the latency to show: what is given up and what waits meanwhile was mostly sent
  // before the fall.
  if (fellAtMs_ != 0 && !After(now, settleUntilMs_)) return ceilingKbps_;
  const int64_t current = ceilingKbps_ > 0 ? ceilingKbps_ : look.configuredKbps;
  // Falls that follow each other are one episode. When it lowered the rate by a fifth, the path still
  // delivers what is sent and trouble is still there (the trouble that began it at half its measure, or another), the rate
  // was not the cause: back to where it began, and as much of that trouble is the path's noise for a
  // while.
  const bool episode = fellAtMs_ != 0 && episodeFromKbps_ >= 0 && !After(now, settleUntilMs_ + kHelpMs);
  if (episode && !PathShort() && behind != kQueue && behind != kRisingLoss && behind == episodeTrouble_ &&
      severity >= kHelped * episodeSeverity_) {
    const int64_t from = episodeFromKbps_ > 0 ? episodeFromKbps_ : look.configuredKbps;
    // A ceiling below what the stream sent anyway (its coder held below the target by the send rate)
    // lowered nothing: only a stream that now sends a fifth less than it did shows the rate was not the
    // cause.
    if (static_cast<double>(current) <= kEpisodeFall * static_cast<double>(from) &&
        static_cast<double>(OfferedKbps(ms)) <= kEpisodeFall * static_cast<double>(episodeOfferedKbps_)) {
      noiseSeverity_[behind] =
          std::max({!After(now, noiseUntilMs_[behind]) ? noiseSeverity_[behind] : 0.0, severity, episodeSeverity_});
      noiseUntilMs_[behind] = now + kNoiseLifeMs;
      ceilingKbps_ = episodeFromKbps_;
      fellAtMs_ = 0;
      limitKbps_ = 0;
      episodeFromKbps_ = -1;
      Note("Bandwidth: the path still shows %s at the lower rate: the rate was not the cause, coding at most %lld "
           "kbit/s again\n",
           kTroubleText[behind], static_cast<long long>(ceilingKbps_ > 0 ? ceilingKbps_ : look.configuredKbps));
      return ceilingKbps_;
    }
  }
  int64_t got = 0;
  for (int i = 0; i < count_; i++) got += seconds_[i].delivered;
  const int64_t carried = Kbps(got, ms * static_cast<uint32_t>(std::max(count_, 1)));
  const int64_t held = std::max<int64_t>(
      kLeastKbps, static_cast<int64_t>(kRoomForResends * static_cast<double>(carried)) - besidesKbps_);
  if (held >= current) return ceilingKbps_;
  if (!episode) {
    episodeFromKbps_ = ceilingKbps_;
    episodeOfferedKbps_ = OfferedKbps(ms);
    episodeTrouble_ = behind;
    episodeSeverity_ = severity;
  }
  beforeFallKbps_ = ceilingKbps_;
  ceilingKbps_ = held;
  fellAtMs_ = now;
  settleUntilMs_ = now + std::max(kLeastSettleMs, latency + kSampleMs);
  // The pictures' rate at which the sender's pace is what the path carried.
  limitKbps_ = std::max<int64_t>(static_cast<int64_t>(static_cast<double>(carried - besidesKbps_) / kPaceRoom), kLeastKbps);
  limitAtMs_ = now;
  // Over IP what arrived is what was sent less the loss: the path took what was sent but for its steady
  // share of loss, and the wire may carry that much with the resends beside the stream.
  carriedKbps_ = last_.acknowledges || lossFloor_ >= 0.5 ? carried : static_cast<int64_t>(static_cast<double>(carried) / (1.0 - lossFloor_));
  Note("Bandwidth: the path falls behind the stream (%s): coding at most %lld kbit/s, 90 %% of what it delivered\n",
       kTroubleText[behind], static_cast<long long>(ceilingKbps_));
  return ceilingKbps_;
}
