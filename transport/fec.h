// Packet FEC: each data packet the net layer stores (header included) joins the current group; when
// the group holds the layout's D packets, its P parity packets are built from it. XOR parity (mode 1,
// type 254) or a GF(2^8) code over x^8 + x^4 + x^3 + x^2 + 1 (mode 2, type 249). The layout is the
// opening's (NET_LAYER_CONFIG::fec): each opening's session (transport/net_session.h) makes its own
// FecEncoder with it, so a group never runs on from one opening into the next. The session's encoder is
// touched only under gNetLayerLock.
#pragma once

#include <cstdint>
#include <memory>

#include "transport/net_layer_state.h"

inline constexpr int kFecBlockSize = 4096;
inline constexpr int kFecMaxGroup = 256;   // D + P at most

struct FEC_GF_TABLES {
  uint8_t exp[255];
  uint8_t log[256];
  uint8_t mul[256][256];
};

// The layout an opening runs with, settled: unless its mode is 2, P = 1; with FEC on, a group size
// outside 1 <= D, 1 <= P, D + P <= 256 turns FEC off (mode 0, logged). Writes nothing else.
NET_FEC_LAYOUT FecSettle(const NET_FEC_LAYOUT& layout);

// The coder of one opening: its tables, the group being filled and the FEC packet being handed out.
// Not thread-safe: its owner serialises the calls (the net layer holds gNetLayerLock).
class FecEncoder {
 public:
  // With the settled layout (FecSettle): builds the tables, starts with an empty group and builds
  // groups with the layout's mode and D for as long as it lives.
  explicit FecEncoder(const NET_FEC_LAYOUT& settled);
  ~FecEncoder();
  FecEncoder(const FecEncoder&) = delete;
  FecEncoder& operator=(const FecEncoder&) = delete;

  // Feeds one packet; 1 when the group is now complete. 0 and nothing done while FEC is off.
  int Feed(const uint8_t* packet, int length, uint16_t sequence);
  // FEC packet `index` of the complete group (valid until the next call) and its length.
  const uint8_t* GetPacket(int index);
  int GetLength() const;
  // Empties the group: the next packet fed starts a new one.
  void EndGroup();
  const FEC_GF_TABLES& Tables() const;

 private:
  struct Group;
  bool On() const;
  // ~1.1 MB, so never on a stack: allocated once per opening, never per packet.
  const std::unique_ptr<Group> group_;
};
