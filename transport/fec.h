// Packet FEC: each data packet the net layer stores (header included) joins the current group; when
// the group holds FEC_Distance packets, FEC_Packets parity packets are built from it. XOR parity
// (FEC_P_Enable 1, type 254) or a GF(2^8) code over x^8 + x^4 + x^3 + x^2 + 1 (FEC_P_Enable 2, type
// 249). All group state is touched only under gNetLayerLock.
#pragma once

#include <atomic>
#include <cstdint>

// Settings (set by the restart from the FEC code table).
extern std::atomic<int32_t> FEC_P_Enable;  // 0 off, 1 XOR, 2 GF(2^8)
extern std::atomic<int32_t> FEC_Distance;  // D: data packets per group
extern std::atomic<int32_t> FEC_Packets;   // P: FEC packets per group

inline constexpr int kFecBlockSize = 4096;
inline constexpr int kFecMaxGroup = 256;   // D + P at most

struct FEC_GF_TABLES {
  uint8_t exp[255];
  uint8_t log[256];
  uint8_t mul[256][256];
};

// At each opening: unless FEC_P_Enable is 2, FEC_Packets = 1; with FEC on, a group size outside
// 1 <= D, 1 <= P, D + P <= 256 turns FEC off (logged); builds the tables, empties the group and takes
// the mode and D that groups are built with until the next FecStart (a setting changed meanwhile never
// reaches a group being built).
void FecStart();
// Feeds one packet; 1 when the group is now complete. 0 and nothing done while FEC is off.
int FecFeed(const uint8_t* packet, int length, uint16_t sequence);
// FEC packet `index` of the complete group (valid until the next call) and its length.
const uint8_t* FecGetPacket(int index);
int FecGetLength();
void FecEndGroup();
const FEC_GF_TABLES& FecTables();
