/*
 * Converts the packet header to and from its 8 wire bytes by shifts, so the host's byte order does
 * not matter; both functions must keep the same offsets.
 */
#include "transport/net_packet.h"

int Net_Layer_WriteHeader(const NET_LAYER_HEADER& header, uint8_t* dst) {
  dst[0] = static_cast<uint8_t>(header.sequence & 0xFF);
  dst[1] = static_cast<uint8_t>(header.sequence >> 8);
  dst[2] = header.streamId;
  dst[3] = header.packetType;
  dst[4] = static_cast<uint8_t>(header.timestamp & 0xFF);
  dst[5] = static_cast<uint8_t>((header.timestamp >> 8) & 0xFF);
  dst[6] = static_cast<uint8_t>((header.timestamp >> 16) & 0xFF);
  dst[7] = static_cast<uint8_t>(header.timestamp >> 24);
  return kNetHeaderSize;
}

int Net_Layer_ReadHeader(NET_LAYER_HEADER* header, const uint8_t* src) {
  header->sequence = static_cast<uint16_t>(src[0] | (src[1] << 8));
  header->streamId = src[2];
  header->packetType = src[3];
  // Each byte is widened before its shift: merely promoted to int, a src[7] of 128 or more would
  // be shifted into the sign bit.
  header->timestamp = static_cast<uint32_t>(src[4]) | (static_cast<uint32_t>(src[5]) << 8) |
                      (static_cast<uint32_t>(src[6]) << 16) | (static_cast<uint32_t>(src[7]) << 24);
  return kNetHeaderSize;
}
