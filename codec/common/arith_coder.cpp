#include "codec/common/arith_coder.h"

#include <cstring>

void ArithEncoderInit(ARITH_CODER* coder, CODEC_STREAM* stream) {
  std::memset(coder->contexts, 0, sizeof(coder->contexts));
  coder->range = 255;
  coder->low = 0;
  coder->bitCount = -24;
  coder->code = 0;
  coder->nextByte = 0;
  coder->stream = stream;
}

void ArithEncodeSymbols(ARITH_CODER* coder, const uint16_t* symbols, int32_t count) {
  // The coder state stays in locals over the whole run.
  int32_t range = coder->range;
  int32_t rangeLog = ArithRangeLog(range);
  uint32_t low = coder->low;
  int32_t bitCount = coder->bitCount;
  CODEC_STREAM* stream = coder->stream;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(symbols);
  for (int32_t i = 0; i < count; ++i) {
    // Symbol arrays may be read from the buffer that the coded bytes are written into (in-place
    // coding), so every symbol is fetched bytewise.
    uint16_t s;
    std::memcpy(&s, p + 2 * static_cast<int64_t>(i), sizeof(s));
    ArithEncodeStepLog(range, rangeLog, low, bitCount, coder->contexts[s & 1023], (s >> 15) & 1, stream);
  }
  coder->range = range;
  coder->low = low;
  coder->bitCount = bitCount;
}

void ArithEncoderFlush(ARITH_CODER* coder) {
  ArithFlushState(coder->low, coder->bitCount, coder->stream);
}

void ArithDecoderInit(ARITH_CODER* coder, CODEC_STREAM* stream) {
  std::memset(coder->contexts, 0, sizeof(coder->contexts));
  coder->range = 255;
  coder->low = 0;
  coder->bitCount = -8;
  coder->stream = stream;
  coder->code = CodecStreamGetByte(stream);
  coder->nextByte = CodecStreamGetByte(stream);
}

int32_t DecodeBit(ARITH_CODER* coder, int32_t context) {
  return ArithDecodeStep(coder->range, coder->low, coder->bitCount, coder->code, coder->nextByte,
                         coder->contexts[context & 1023], coder->stream);
}
