// The ceiling that the path puts on the bitrate, for the automatic bandwidth control of a transport
// that hears from the decoder (MPUDP's acknowledgements, the resend requests of IP with the monitor
// on). The encoding thread looks at the transport's counters (Net_Layer_PathCounters) about once a
// second and judges each second by what the path failed to carry within the latency, never by the
// share it lost: loss that resends repair in time is the path's noise and costs the stream nothing.
//
// A second counts against the path when
//   - packets were given up (too late for the latency, or a resend the rate leaves no room for): more
//     than one in a hundred of the second's packets while the transport holds the stream back (below),
//     or more than one in twenty: the odd packet lost again and again on a lossy path is its noise;
//   - the transport held the stream back two seconds running (what waits to leave, the ring, the
//     resends and MPUDP's packets that timed out, took more than an eighth of the latency at the rate
//     the stream left at, while the transport took less than 90 % of the pace) and what waits grew
//     two seconds running to more than a quarter of the latency. A stream that codes above its pace fills the ring by itself:
//     the transport takes the whole pace then, and the pictures the encoder drops keep the level;
//   - over MPUDP, the decoder acknowledged less than 85 % of what was sent over the last three seconds;
//   - over MPUDP, the round trip of the best path stood 60 ms above its least of the last minute two
//     seconds running: a queue in the network;
//   - over IP, the share asked for again over the last three seconds is more than one and a half times
//     the mean such share of the last 30 s and 3 points: a loss that grows with the rate is the path's
//     limit (a steady share is its noise, and resends repair it).
// Then the pictures are held at 90 % of what the path delivered over the last seconds (what MPUDP saw
// acknowledged; over IP what was not asked for again, and as much of the resends) less what the stream
// sends besides them. For the latency and a second (at least 2 s) after such a fall nothing lowers it
// again: what is given up and what waits meanwhile was mostly sent before it.
//
// A fall must help. Falls that follow within 5 s of the last one settling are one episode; when an
// episode has lowered the rate by a fifth (the ceiling, and what the stream sends), the path delivers what is sent (over MPUDP: 85 % of it over
// three seconds) and the trouble that began it is still there at half its measure (the share of the
// packets given up, or the backlog's delay; a queue and a loss that grows with the rate are the
// stream's own doing, never noise), the rate was not the cause (the path's own noise, a
// packet lost again and again, a machine too busy to send in time): the ceiling goes back to where the
// episode began, and up to twice as much of that trouble is taken as noise while it keeps showing (30 s
// after it was last seen).
//
// Once nothing counted against the path for 2 s, the transport takes what it is given and no queue
// shows in the round trip, the ceiling is probed back up: a quarter a second, but only up to 90 % of
// the pictures' rate at which the pace was what the path last carried (within the last 30 s); from 85 %
// of that by 2 % of it a second, and past it by 5 % by 8 % a second (the path has more room now, or
// the limit was taken while the sender was held up), up to 130 % of it, where it is forgotten; it ends
// at the configured rate.
//
// What is not judged: the first second after an opening of the transport (over MPUDP the first second
// after the decoder's first answer, however long that takes), while the flows probe and their windows
// ramp; and an outage. Over
// MPUDP an outage is a decoder that answers nothing for a second: the ceiling is held as it was
// (a fall in the 2.5 s before it is undone), and once the decoder answers again, what is given up
// until the latency has passed was sent before the path came back and does not count. Over IP the
// decoder's requests show the outage after it: a second in which it asked again for more than was sent
// in it, or for half a second's packets whose latency had passed.
#pragma once

#include <cstdint>

#include "transport/net_layer.h"

class PathCeiling {
 public:
  // One look at the path.
  struct Look {
    uint32_t nowMs = 0;
    NET_PATH_COUNTERS counters;
    int32_t configuredKbps = 0;
    int32_t latencyMs = 0;
    int64_t besidesPicturesBytes = 0;  // sent so far besides pictures (audio, captions, data), wire bytes
  };

  // The ceiling in kbit/s (1024 bits) after a look; 0 when there is none.
  int64_t Update(const Look& look);
  int64_t ceiling() const { return ceilingKbps_; }
  // The rate the sender is to pace the stream at (kbit/s): the pictures at the ceiling (or the
  // configured rate) with room for the rate control's swings, and what the stream sends besides them.
  int32_t PaceKbps(int32_t configuredKbps) const;
  // The most the wire may carry with the resends beside the stream (kbit/s) while there is a ceiling:
  // what the path carried when it last fell behind (over IP what it took: what arrived with its steady
  // share of loss), or the stream's pace and a twentieth when that is more; 0 without a ceiling (the
  // transport's own room).
  int32_t WirePaceKbps(int32_t configuredKbps) const;
  // What the last look changed, as a line for the log ("" when nothing); taken once.
  const char* TakeNote();

 private:
  // The mean rate offered to the path over the seconds judged, kbit/s.
  int64_t OfferedKbps(uint32_t ms) const;
  // A second counted against the path: the ceiling falls, unless it settles from a fall or an episode
  // of falls did not help.
  int64_t Fall(const Look& look, int trouble, double severity, uint32_t ms);
  void Note(const char* format, ...);
  // Over MPUDP: the share of what was sent over the last seconds that the decoder acknowledged, and
  // whether it fell short (below 85 % over kWindow seconds).
  double DeliveredShare() const;
  bool PathShort() const;

  static constexpr int kWindow = 3;  // seconds summed for the delivered share
  // What counts against the path.
  enum Trouble { kGivenUp, kBacklog, kDeficit, kQueue, kRisingLoss, kTroubles };
  static constexpr int kShareHistory = 30;  // IP: seconds of loss shares kept
  bool sampled_ = false;
  uint32_t atMs_ = 0;
  NET_PATH_COUNTERS last_;
  int64_t lastBesides_ = 0;
  uint32_t startupUntilMs_ = 0;
  bool answered_ = false;  // over MPUDP, the decoder answered since the opening
  int64_t ceilingKbps_ = 0;
  int64_t beforeFallKbps_ = 0;  // the ceiling before the last fall
  uint32_t fellAtMs_ = 0;       // when it last fell (0: not since it rose back)
  uint32_t settleUntilMs_ = 0;  // until then nothing lowers it again
  uint32_t wrongAtMs_ = 0;      // when a second last counted against the path
  int64_t limitKbps_ = 0;       // what the path carried for the pictures when it last fell
  int64_t carriedKbps_ = 0;     // what it carried in all when it last fell
  uint32_t limitAtMs_ = 0;
  int64_t episodeFromKbps_ = -1;        // the ceiling before the episode's first fall (-1: none)
  int64_t episodeOfferedKbps_ = 0;      // what the stream sent when it began (kbit/s)
  int episodeTrouble_ = 0;               // what began it (kGivenUp...), and how badly
  double episodeSeverity_ = 0;
  double noiseSeverity_[kTroubles] = {};  // trouble a lower rate did not ease: the path's noise, up to
  uint32_t noiseUntilMs_[kTroubles] = {};  // twice this much of it, until then
  uint32_t excuseUntilMs_ = 0;  // give-ups until then belong to an outage
  bool outage_ = false;
  int32_t besidesKbps_ = 0;     // what the stream sends besides pictures, kbit/s
  // The last seconds judged: offered and delivered bytes, and the waiting bytes and round trip above
  // its least at their end, newest first.
  struct Second {
    int64_t offered, delivered, lost, waiting;
    int32_t queueMs;
    bool holding;  // the transport held the stream back
  };
  Second seconds_[kWindow] = {};
  int count_ = 0;
  double shares_[kShareHistory] = {};  // IP: the three-second loss shares of the last seconds ...
  double lossFloor_ = 0;               // ... and their mean: the path's steady share
  int shareCount_ = 0;
  int shareNext_ = 0;
  char note_[200] = {};
  char taken_[200] = {};
};
