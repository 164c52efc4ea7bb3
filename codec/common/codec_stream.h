// CODEC_STREAM: the byte and bit stream record that every coded-data writer and reader of the codec
// works on. A stream knows its capacity: a writer that would pass it sets `overflow` and drops the
// byte instead of writing it, and a reader that would pass it gets zero bytes and sets `overflow`.
// The section layer turns a stream overflow into a frame overflow.
#pragma once

#include <cstdint>

struct CODEC_STREAM {
  int32_t bitPos;    // bit position 0..7 inside the current byte (bit writers and readers only)
  int32_t bytePos;   // whole bytes written (writer) or index of the next byte to read (reader)
  uint8_t* data;     // the buffer
  int32_t owned;     // 1 when `data` came from the codec arena and must be given back to it
  int32_t capacity;  // bytes available at `data`
  int32_t overflow;  // 1 once a write or read tried to pass `capacity`
};

// A writer over `capacity` bytes at `data`, positioned at the start, with its first byte cleared.
inline void CodecStreamInit(CODEC_STREAM* s, uint8_t* data, int32_t capacity) {
  s->bitPos = 0;
  s->bytePos = 0;
  s->data = data;
  s->owned = 0;
  s->capacity = capacity > 0 ? capacity : 0;
  s->overflow = 0;
  if (s->capacity > 0) data[0] = 0;
}

// A reader over `size` bytes at `data`. The reader never writes to the buffer.
inline void CodecStreamInitReader(CODEC_STREAM* s, const uint8_t* data, int32_t size) {
  s->bitPos = 0;
  s->bytePos = 0;
  s->data = const_cast<uint8_t*>(data);
  s->owned = 0;
  s->capacity = size > 0 ? size : 0;
  s->overflow = 0;
}

// Bytes that the stream's content takes: a partly filled last byte counts.
inline int32_t CodecStreamLength(const CODEC_STREAM* s) { return s->bytePos + (s->bitPos != 0 ? 1 : 0); }

inline void CodecStreamPutByte(CODEC_STREAM* s, uint32_t value) {
  if (s->bytePos < s->capacity)
    s->data[s->bytePos] = static_cast<uint8_t>(value);
  else
    s->overflow = 1;
  ++s->bytePos;
}

// Appends the low `width` bits of `value` (0..32), low bit first, from bit 0 of each byte upwards.
inline void CodecStreamPutBits(CODEC_STREAM* s, uint32_t value, int32_t width) {
  for (int32_t i = 0; i < width; ++i) {
    uint32_t bit = (value >> i) & 1u;
    if (s->bytePos < s->capacity) {
      uint8_t& b = s->data[s->bytePos];
      if (s->bitPos == 0)
        b = static_cast<uint8_t>(bit);
      else
        b = static_cast<uint8_t>(b | (bit << s->bitPos));
    } else {
      s->overflow = 1;
    }
    if (++s->bitPos == 8) {
      s->bitPos = 0;
      ++s->bytePos;
    }
  }
}

// The next byte of a reader; 0 past the end.
inline uint32_t CodecStreamGetByte(CODEC_STREAM* s) {
  uint32_t value = 0;
  if (s->bytePos < s->capacity)
    value = s->data[s->bytePos];
  else
    s->overflow = 1;
  ++s->bytePos;
  return value;
}

// Reads `width` bits (0..32) packed as CodecStreamPutBits writes them; bits past the end read as 0.
inline uint32_t CodecStreamGetBits(CODEC_STREAM* s, int32_t width) {
  uint32_t value = 0;
  for (int32_t i = 0; i < width; ++i) {
    uint32_t bit = 0;
    if (s->bytePos < s->capacity)
      bit = (s->data[s->bytePos] >> s->bitPos) & 1u;
    else
      s->overflow = 1;
    value |= bit << i;
    if (++s->bitPos == 8) {
      s->bitPos = 0;
      ++s->bytePos;
    }
  }
  return value;
}
