// Stream packets: the 8-byte header every packet carries on the wire and the packet-type codes.
#pragma once

#include <cstdint>

// Wire form (little-endian): u16 sequence, u8 stream id, u8 packet type, u32 timestamp, then the
// payload. In memory the same four fields; converted field by field, never copied as a block.
struct NET_LAYER_HEADER {
  uint16_t sequence = 0;
  uint8_t streamId = 0;
  uint8_t packetType = 0;
  uint32_t timestamp = 0;
};

inline constexpr int kNetHeaderSize = 8;
inline constexpr int kNetMaxPayload = 1999;
inline constexpr int kNetMaxPacket = kNetHeaderSize + kNetMaxPayload;

// Every packet-type code used anywhere in the system. 76 to 79 are not used.
enum NetPacketType : uint8_t {
  kPacketCaptions = 33,      // closed-caption byte pairs of one frame
  kPacketAncillary = 34,     // VANC words, three 10-bit values per little-endian u32
  kPacketVideo420 = 50,      // one codec packet of a whole picture, 4:2:0
  kPacketVideo422 = 51,      // the same, 4:2:2
  kPacketSlice4Of420 = 64,   // 64..67: slice 0..3 of a 4-slice picture, 4:2:0
  kPacketSlice4Of422 = 68,   // 68..71: the same, 4:2:2
  kPacketSlice2Of420 = 72,   // 72, 73: slice 0, 1 of a 2-slice picture, 4:2:0
  kPacketSlice2Of422 = 74,   // 74, 75: the same, 4:2:2
  kPacketSlice8Of420 = 80,   // 80..87: slice 0..7 of an 8-slice picture, 4:2:0
  kPacketSlice8Of422 = 88,   // 88..95: the same, 4:2:2
  kPacketAudioGsm = 160,     // a run of whole 33-byte GSM 06.10 frames
  kPacketAudioAac = 161,
  kPacketAudioGsmQuarter = 162,  // GSM coded from samples averaged four to one
  kPacketAudioSpeex = 163,   // one byte frame count, then the frames
  kPacketAudio48kOffset = 16,    // 176..179: the audio codes plus 16 at 48000 Hz
  kPacketFecGf = 249,        // GF(2^8) parity packet of an FEC group
  kPacketMarker = 250,       // one-byte payload
  kPacketResendRequest = 251,  // first byte of a back-channel resend request (not a stream packet)
  kPacketStuffing = 253,     // stream-description record, then filler to the packet capacity
  kPacketFecXor = 254,       // XOR parity packet of an FEC group
};

// Write the 8 header bytes at dst; returns 8.
int Net_Layer_WriteHeader(const NET_LAYER_HEADER& header, uint8_t* dst);
// Read the 8 header bytes at src into header; returns 8.
int Net_Layer_ReadHeader(NET_LAYER_HEADER* header, const uint8_t* src);
