// Test helpers for the net layer: a fixture that resets the transport's process-wide state, opens the
// net layer with no transport and no sender thread (packets wait in the ring) and drains the ring as
// a sender without interleaving would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp_settings.h"
#include "transport/net_layer_state.h"

namespace qmtest {

// Takes up to `max` waiting packets out of the send ring in ring order: each is marked sent and the
// read position moves past it, as the sender does; the session's waiting bytes fall by its size.
std::vector<std::vector<uint8_t>> DrainRing(int max = 1 << 30);

// An FEC layout for an opening (NET_LAYER_CONFIG::fec): mode 0 off, 1 XOR, 2 GF; D, P and S.
inline NET_FEC_LAYOUT FecLayout(int32_t mode, int32_t distance, int32_t packets = 1, int32_t shuffle = 0) {
  return NET_FEC_LAYOUT{.mode = mode, .distance = distance, .packets = packets, .shuffle = shuffle};
}

// Puts the net layer's and the state headers' globals back to a quiet default: sending on, no record
// file, no negotiation, metadata off.
void ResetTransportGlobals();

// Closes the net layer and puts the transport's process-wide state back for the next test: the record
// file closed, the sender released, the machine's own interface list, and the globals as
// ResetTransportGlobals leaves them.
void ResetTransportState();

// Reads a record file: each record 0xB6, u32 length, packet. False when the layout is broken.
bool ReadRecordFile(const std::string& path, std::vector<std::vector<uint8_t>>* packets);

class NetLayerTest : public TempSettingsTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Opens with no transport and no sender thread (the test takes the packets out of the ring itself:
  // DrainRing), the FEC layout `fec` (default: off) and the payload capacity `capacity`; returns
  // what the opening returned.
  int Open(const NET_FEC_LAYOUT& fec = {}, int32_t capacity = kClosedPacketCapacity);
  // Sends a payload of `size` bytes filled from `fill` upwards.
  int SendBytes(int size, int type = 50, uint32_t timestamp = 0, uint8_t fill = 0);
  // The program log's text (the log is switched on for every test of this fixture).
  std::string LogText() const;
};

}  // namespace qmtest
