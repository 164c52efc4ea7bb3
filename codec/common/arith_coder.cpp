#include "codec/common/arith_coder.h"

#include <cstring>

void ArithEncoderInit(ARITH_CODER* coder, CODEC_STREAM* stream) {
  std::memset(coder->contexts, 0, sizeof(coder->contexts));
  coder->range = 255;
  coder->low = 0;
  coder->bitCount = -24;
  coder->heldLow = 0;
  coder->code = 0;
  coder->nextByte = 0;
  coder->stream = stream;
}

ArithHeldState ArithEncodeHeldRare(uint64_t low, int32_t range, int32_t count, CODEC_STREAM* stream) {
  const ArithRangeStep& step = kArithEncoderTables.step[static_cast<uint32_t>(range)];
  const uint64_t nextLow = low << step.doublings;
  const int32_t nextCount = count + step.doublings;
  if (((nextLow ^ (nextLow + step.doubledRange)) >> (24 + (nextCount & 7))) == 0) {
    // No cut: a fourth byte is held (count 24..30). The four go out, highest first.
    const uint32_t held = static_cast<uint32_t>(nextLow >> nextCount);
    CodecStreamPutByte(stream, held >> 24);
    CodecStreamPutByte(stream, (held >> 16) & 0xFFu);
    CodecStreamPutByte(stream, (held >> 8) & 0xFFu);
    CodecStreamPutByte(stream, held & 0xFFu);
    return {nextLow & ((uint64_t{1} << nextCount) - 1), step.doubledRange, step.rangeLog, nextCount - 32};
  }
  // The interval is cut at the byte: the held bytes go out, and the doublings go one at a time on the
  // window as ArithEncodeStepLog does them.
  uint32_t windowLow = 0;
  int32_t bitCount = 0;
  ArithHeldToWindow(low, count, stream, &windowLow, &bitCount);
  while (range < 128) {
    range <<= 1;
    windowLow <<= 1;
    if (++bitCount == 0) {
      CodecStreamPutByte(stream, windowLow >> 24);
      windowLow &= 0xFFFFFFu;
      uint32_t room = 0xFFFFFFu - windowLow;
      if (static_cast<uint32_t>(range) > room) range = static_cast<int32_t>(room);
      bitCount = -8;
    }
  }
  return {windowLow, range, ArithRangeLog(range), bitCount};
}

void ArithEncodeSymbols(ARITH_CODER* coder, const uint16_t* symbols, int32_t count) {
  // The coder state stays in locals over the whole run, in ArithEncodeStepLog's form with every byte
  // written as it falls due: the symbols may be read from the buffer the bytes go to.
  int32_t range = coder->range;
  int32_t rangeLog = ArithRangeLog(range);
  CODEC_STREAM* stream = coder->stream;
  uint32_t low = 0;
  int32_t bitCount = 0;
  ArithHeldToWindow(coder->heldLow, coder->bitCount, stream, &low, &bitCount);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(symbols);
  for (int32_t i = 0; i < count; ++i) {
    // Symbol arrays may be read from the buffer that the coded bytes are written into (in-place
    // coding), so every symbol is fetched bytewise.
    uint16_t s;
    std::memcpy(&s, p + 2 * static_cast<int64_t>(i), sizeof(s));
    ArithEncodeStepLog(range, rangeLog, low, bitCount, coder->contexts[s & 1023], (s >> 15) & 1, stream);
  }
  coder->range = range;
  coder->heldLow = low;
  coder->bitCount = bitCount;
}

void ArithEncoderFlush(ARITH_CODER* coder) {
  uint32_t low = 0;
  int32_t bitCount = 0;
  ArithHeldToWindow(coder->heldLow, coder->bitCount, coder->stream, &low, &bitCount);
  ArithFlushState(low, bitCount, coder->stream);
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
