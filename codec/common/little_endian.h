// Little-endian byte helpers shared by the coded-frame format, the network code and the record-file
// writer. Byte pointers, no alignment required, no range checks.
#pragma once

#include <cstdint>

inline void WriteU16LE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline uint16_t ReadU16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline void StoreU32LE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Returns the number of bytes written (4).
inline int WriteU32LE(uint8_t* p, uint32_t v) {
  StoreU32LE(p, v);
  return 4;
}

inline uint32_t ReadU32LE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Stores the value read at p in *out; returns the number of bytes read (4).
inline int ReadU32LEInto(const uint8_t* p, uint32_t* out) {
  *out = ReadU32LE(p);
  return 4;
}

inline void CopyU16(uint8_t* dst, const uint8_t* src) {
  dst[0] = src[0];
  dst[1] = src[1];
}

inline void CopyU32(uint8_t* dst, const uint8_t* src) {
  dst[0] = src[0];
  dst[1] = src[1];
  dst[2] = src[2];
  dst[3] = src[3];
}
