#include "codec/common/byte_block.h"

#include <climits>
#include <cstring>

#include "codec/common/arith_coder.h"

namespace {

// The model a call works on: the caller's own in mode 1, otherwise a local fresh model or copy.
BYTE_MODEL* SelectModel(BYTE_MODEL* model, int32_t mode, BYTE_MODEL* local) {
  if (mode == 0 || model == nullptr) {
    std::memset(local, 0, sizeof(*local));
    return local;
  }
  if (mode == 1) return model;
  std::memcpy(local, model, sizeof(*local));
  return local;
}

}  // namespace

int32_t CompressByteBlock(const uint8_t* source, int32_t length, CODEC_STREAM* destination, BYTE_MODEL* model,
                          int32_t mode) {
  if (length < 0) length = 0;
  int32_t padded = length + (length & 1);
  int32_t words = padded / 2;
  if (words > 32767) return -1;  // the header holds 15 bits of length
  int32_t start = destination->bytePos;
  CodecStreamPutByte(destination, static_cast<uint32_t>(words) & 0xFF);
  CodecStreamPutByte(destination, (static_cast<uint32_t>(words) >> 8) & 0x7F);

  if (padded < 10) {
    // Too short to be coded: the block carries the bytes as they are.
    for (int32_t i = 0; i < padded; ++i) CodecStreamPutByte(destination, i < length ? source[i] : 0);
    return 2 + padded;
  }

  BYTE_MODEL local;
  BYTE_MODEL* m = SelectModel(model, mode, &local);
  int32_t range = 255;
  int32_t rangeLog = ArithRangeLog(255);
  uint32_t low = 0;
  int32_t bitCount = -24;
  CODEC_STREAM* out = destination;
  for (int32_t i = 0; i < padded; ++i) {
    uint32_t byte = i < length ? source[i] : 0;  // the pad byte is a zero
    uint32_t node = 1;
    for (int32_t b = 7; b >= 0; --b) {
      int32_t bit = static_cast<int32_t>((byte >> b) & 1u);
      ArithEncodeStepLog(range, rangeLog, low, bitCount, m->contexts[node], bit, out);
      node = 2 * node + static_cast<uint32_t>(bit);
    }
  }
  ArithFlushState(low, bitCount, out);
  return out->bytePos - start;
}

int32_t DecompressByteBlockBounded(const uint8_t* block, int32_t available, uint8_t* destination,
                                   BYTE_MODEL* model, int32_t mode) {
  CODEC_STREAM in;
  CodecStreamInitReader(&in, block, available);
  uint32_t header = CodecStreamGetByte(&in);
  header |= CodecStreamGetByte(&in) << 8;
  int32_t length = 2 * static_cast<int32_t>(header & 0x7FFF);
  if (length < 10) {
    for (int32_t i = 0; i < length; ++i) destination[i] = static_cast<uint8_t>(CodecStreamGetByte(&in));
    return length + 2;
  }

  BYTE_MODEL local;
  BYTE_MODEL* m = SelectModel(model, mode, &local);
  // The decoder starts as ArithDecoderInit starts it; the contexts are the model's.
  int32_t range = 255;
  uint32_t low = 0;
  int32_t bitCount = -8;
  uint32_t code = CodecStreamGetByte(&in);
  uint32_t nextByte = CodecStreamGetByte(&in);
  for (int32_t i = 0; i < length; ++i) {
    uint32_t node = 1;
    for (int32_t b = 0; b < 8; ++b)
      node = 2 * node + static_cast<uint32_t>(ArithDecodeStep(range, low, bitCount, code, nextByte, m->contexts[node], &in));
    destination[i] = static_cast<uint8_t>(node & 0xFF);
  }
  // A coded block is never shorter than its header and the 4 flush bytes.
  return in.bytePos < 6 ? 6 : in.bytePos;
}

int32_t DecompressByteBlock(const uint8_t* block, uint8_t* destination, BYTE_MODEL* model, int32_t mode) {
  return DecompressByteBlockBounded(block, INT32_MAX, destination, model, mode);
}
