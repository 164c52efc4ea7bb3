// The bitrate the coder codes at right now, kbit/s: the configured one (the record's targetKbps) when
// the net layer opens, then what the video thread's bandwidth control sets for each picture (lower
// while the path carries less). One per opening of the net layer: the net session holds it
// (transport/net_session.h) and hands it to the MPUDP machine it opens, whose flows size their windows
// by it; the video thread writes it through Net_Layer_SetCodingKbps, and so does the restart (the
// configured rate, then the lowered one of a fixed-rate link).
//
// Shared, not copied: the machine keeps its pointer until it is deleted, which may be after the
// session that made it was ended (an opening over the same transport ends the session first).
#pragma once

#include <atomic>
#include <cstdint>

namespace transport {

struct CodingRate {
  explicit CodingRate(int32_t startKbps) : kbps(startKbps) {}
  std::atomic<int32_t> kbps;
};

}  // namespace transport
