// Adaptive binary arithmetic coder of the coded frames: single binary decisions, each under one of
// 1024 adaptive contexts, coded into a byte stream without multiplication or division. The size of
// the less probable sub-interval comes from a logarithm table and an exponential table. Encoder and
// decoder must stay in step bit for bit: every rule here belongs to the bitstream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/common/codec_stream.h"

struct ARITH_CODER {
  uint16_t contexts[1024];  // high byte: count of 0 decisions, low byte: count of 1 decisions
  int32_t range;            // width of the interval, 128..255 between decisions
  uint32_t low;             // decoder: lower end of the interval
  int32_t bitCount;         // decoder: negative count of doublings left before the next byte comes in;
                            // encoder: the held count of ArithEncodeStepHeld (bytes held and doublings)
  uint32_t code;            // decoder: the code value read from the stream
  uint32_t nextByte;        // decoder: the byte whose bits are being shifted into `code`
  CODEC_STREAM* stream;     // sink (encoder) or source (decoder)
  uint64_t heldLow;         // encoder: lower end of the interval with the bytes not yet written above it
};

namespace arith_detail {

// Natural logarithm and exponential in double precision, usable at compile time. Each is good to a
// few units in the last place over the ranges the tables need, far inside the 0.0007 margin that
// every table entry keeps from its rounding step.
constexpr double kLn2 = 0.69314718055994530942;

constexpr double Ln(double x) {
  int k = 0;
  while (x >= 2.0) {
    x /= 2.0;
    ++k;
  }
  // ln m = 2 atanh((m - 1) / (m + 1)) with m in [1, 2): t <= 1/3, so the series converges fast.
  double t = (x - 1.0) / (x + 1.0);
  double t2 = t * t;
  double term = t;
  double sum = 0.0;
  for (int n = 1; n < 80; n += 2) {
    sum += term / n;
    term *= t2;
  }
  return 2.0 * sum + k * kLn2;
}

constexpr double Exp(double z) {
  // exp z = (exp(z / 64))^64: the Taylor series of the reduced argument needs few terms.
  double r = z / 64.0;
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n < 30; ++n) {
    term *= r / n;
    sum += term;
  }
  for (int i = 0; i < 6; ++i) sum *= sum;
  return sum;
}

constexpr int64_t Floor(double v) {
  int64_t i = static_cast<int64_t>(v);
  return (static_cast<double>(i) > v) ? i - 1 : i;
}

constexpr std::array<int16_t, 513> MakeLogTable() {
  std::array<int16_t, 513> t{};
  t[0] = 0;
  for (int x = 1; x <= 512; ++x) t[x] = static_cast<int16_t>(Floor(98.0 * Ln(x)));
  return t;
}

constexpr std::array<uint8_t, 545> MakeExpTable() {
  std::array<uint8_t, 545> t{};
  for (int y = -68; y <= 476; ++y) t[y + 68] = static_cast<uint8_t>(Floor(Exp(y / 98.0)) + 1);
  return t;
}

}  // namespace arith_detail

// ArithLogTable[x] = floor(98 ln x) for x = 1..512; entry 0 is 0 and never used.
inline constexpr std::array<int16_t, 513> ArithLogTable = arith_detail::MakeLogTable();
// ArithExpTable[y + kArithExpOffset] = floor(exp(y / 98)) + 1 for y = -68..476.
inline constexpr int32_t kArithExpOffset = 68;
inline constexpr std::array<uint8_t, 545> ArithExpTable = arith_detail::MakeExpTable();

namespace arith_detail {

constexpr std::array<int16_t, 256> MakeNormalisedLogTable() {
  std::array<int16_t, 256> t{};
  for (int x = 1; x < 256; ++x) {
    int v = x;
    while (v < 128) v <<= 1;
    t[x] = ArithLogTable[v];
  }
  return t;
}

}  // namespace arith_detail

// ArithNormalisedLogTable[x] = ArithLogTable[x doubled until it reaches 128..255] for x = 1..255.
inline constexpr std::array<int16_t, 256> ArithNormalisedLogTable = arith_detail::MakeNormalisedLogTable();

// The logarithm of every range the encoder holds between decisions (128..255) less this bias: 0..68.
inline constexpr int32_t kArithRangeLogBias = 475;
// What the encoder step reads, in one object so that a loop over decisions keeps one table address:
// for each range of 1..255 a decision can leave, the range doubled into 128..255 with the logarithm of
// that less kArithRangeLogBias, the doublings and 2 to their power (the factor of low); and the log and
// exponential tables.
struct ArithRangeStep {
  uint8_t rangeLog;
  uint8_t doubledRange;
  uint8_t doublings;
  uint8_t unused;
  uint32_t factor;
};
// The held encoder's count after a step is -24..30 (see ArithEncodeStepHeld).
inline constexpr int32_t kArithHeldCountBias = 24;
struct ArithEncoderTables {
  ArithRangeStep step[256];
  int16_t log[513];
  uint8_t exp[545];
  // For each count after a step, the largest change of the held low that adding the range may make
  // without carrying into the newest held byte: 2^(24 + (count AND 7)) - 1; 0 from 24 on, where a
  // fourth byte is held, so that that takes the same branch.
  uint64_t heldLimit[kArithHeldCountBias + 31];
};

namespace arith_detail {

constexpr ArithEncoderTables MakeEncoderTables() {
  ArithEncoderTables t{};
  for (int r = 1; r < 256; ++r) {
    int d = 0;
    while ((r << d) < 128) ++d;
    t.step[r] = {static_cast<uint8_t>(ArithNormalisedLogTable[r] - kArithRangeLogBias), static_cast<uint8_t>(r << d),
                 static_cast<uint8_t>(d), 0, 1u << d};
  }
  for (int i = 0; i < 513; ++i) t.log[i] = ArithLogTable[i];
  for (int i = 0; i < 545; ++i) t.exp[i] = ArithExpTable[i];
  for (int c = -kArithHeldCountBias; c <= 30; ++c)
    t.heldLimit[c + kArithHeldCountBias] = c >= 24 ? 0 : (uint64_t{1} << (24 + (c & 7))) - 1;
  return t;
}

}  // namespace arith_detail

alignas(64) inline constexpr ArithEncoderTables kArithEncoderTables = arith_detail::MakeEncoderTables();
static_assert(ArithLogTable[128] == kArithRangeLogBias && ArithLogTable[255] - kArithRangeLogBias == 68);

// One entry of a symbol array: context in bits 0..9, the decision in bit 15.
inline constexpr uint16_t ArithSymbol(int32_t context, int32_t bit) {
  return static_cast<uint16_t>((context & 1023) | (bit ? 0x8000 : 0));
}

// Size of the less probable sub-interval for a context value and a range of 128..255; `mps` gets
// the more probable value (0 on a tie).
[[gnu::always_inline]] inline int32_t ArithLpsRange(uint32_t ctx, int32_t range, int32_t* mps) {
  int32_t c0 = static_cast<int32_t>(ctx >> 8);
  int32_t c1 = static_cast<int32_t>(ctx & 255);
  int32_t cl;
  if (c0 >= c1) {
    *mps = 0;
    cl = c1;
  } else {
    *mps = 1;
    cl = c0;
  }
  return ArithExpTable[ArithLogTable[range] - ArithLogTable[c0 + c1 + 2] + ArithLogTable[cl + 1] +
                       kArithExpOffset];
}

// Counts the coded value: at 255 both counts are halved and nothing is added.
[[gnu::always_inline]] inline uint16_t ArithUpdateContext(uint32_t ctx, int32_t bit) {
  if (bit) {
    if ((ctx & 255) == 255) return static_cast<uint16_t>((ctx >> 1) & ~0x80u);
    return static_cast<uint16_t>(ctx + 1);
  }
  if ((ctx >> 8) == 255) return static_cast<uint16_t>((ctx >> 1) & ~0x80u);
  return static_cast<uint16_t>(ctx + 0x100);
}

// The logarithm the encoder step keeps beside a range of 128..255: ArithLogTable[range] less
// kArithRangeLogBias.
inline int32_t ArithRangeLog(int32_t range) {
  return kArithEncoderTables.log[static_cast<uint32_t>(range)] - kArithRangeLogBias;
}

// The encoder step on one context word; the coder's fields are passed by reference so that callers
// coding long runs can keep them in locals, and rangeLog, ArithRangeLog(range), with them: the step
// reads it instead of the table and leaves it right for the range it leaves. The arithmetic of
// ArithLpsRange and ArithUpdateContext, written out so that the counts are split once.
// What bounds a loop over decisions is the chain from one decision's range to the next: here the read
// of the exponential table at rangeLog, a subtraction and a select, and the read of the step table at
// the range that gives the next range and rangeLog. Everything else is off that chain: the counts'
// part of the exponent moves the table's address (formed from the context alone), so that rangeLog is
// the read's index as it comes from the step table; the doublings that bring the range back to
// 128..255 come from the table with the range they give and low's factor (no bit scan, no shift by a
// count); and the rare halving of the counts is a branch.
[[gnu::always_inline]] inline void ArithEncodeStepLog(int32_t& range, int32_t& rangeLog, uint32_t& low,
                                                      int32_t& bitCount, uint16_t& ctx, int32_t bit,
                                                      CODEC_STREAM* stream) {
  const ArithEncoderTables& t = kArithEncoderTables;
  const uint32_t b = static_cast<uint32_t>(bit);
  const uint32_t counts = ctx;
  const uint32_t c0 = counts >> 8, c1 = counts & 255;
  const bool onesMoreProbable = c0 < c1;
  const uint32_t cl = onesMoreProbable ? c0 : c1;
  // The exponent is log(range) + log(cl + 1) - log(c0 + c1 + 2), offset into the table. The counts' part
  // with the bias and the offset is 0..475 (log(cl + 1) - log(c0 + c1 + 2) is -543..-68), and with
  // rangeLog (0..68) the index stays inside the table's 545 entries. The logs are read as address-sized
  // values at address-sized indices, so that the constants go into the reads and the address without
  // extra additions and widenings.
  const uint8_t* expAt = (t.exp + (kArithExpOffset + kArithRangeLogBias)) +
                         (static_cast<ptrdiff_t>(t.log[static_cast<size_t>(cl) + 1]) -
                          static_cast<ptrdiff_t>(t.log[static_cast<size_t>(c0) + c1 + 2]));
  // The compiler would otherwise add rangeLog to the counts' part and read from the table's own
  // address: an add more on the chain. Hiding the pointer's value keeps it as the read's base.
  asm("" : "+r"(expAt));
  // The coded value's count goes up by one (0x100 for a 0, 1 for a 1); at 255 both counts are halved
  // instead.
  const uint32_t counted = b != 0 ? c1 : c0;
  if (counted == 255) [[unlikely]]
    ctx = static_cast<uint16_t>((counts >> 1) & 0x7F7Fu);
  else
    ctx = static_cast<uint16_t>(counts + 0x100u - 0xFFu * b);
  // The sub-interval is chosen without a branch: whether a decision is the less probable one is not
  // predictable enough. The compiler made a branch of a plain select of range; the mask (formed from a
  // bool) lets it choose range with a conditional move, the shortest step.
  const bool lessProbable = (b != 0) != onesMoreProbable;
  const uint32_t mask = 0u - static_cast<uint32_t>(lessProbable);
  const int32_t r = expAt[static_cast<uint32_t>(rangeLog)];
  const int32_t rest = range - r;
  // The upper sub-interval moves low up by the lower one's size: formed apart and chosen (a conditional
  // move, fewer instructions than masking the size).
  const uint32_t lowUpper = low + static_cast<uint32_t>(rest);
  low = lessProbable ? lowUpper : low;
  range = rest ^ ((rest ^ r) & static_cast<int32_t>(mask));
  // range is 1..255 here (at least 128 before the step, and both sub-intervals are non-empty). When
  // its doublings all fall before the next byte is due they are done at once; otherwise they go one
  // at a time, the byte out between them.
  const ArithRangeStep& step = t.step[static_cast<uint32_t>(range)];
  const int32_t doublings = step.doublings;
  if (bitCount + doublings < 0) [[likely]] {
    rangeLog = step.rangeLog;
    range = step.doubledRange;
    low *= step.factor;
    bitCount += doublings;
    return;
  }
  // A byte falls due among the doublings: the first -bitCount of them, the byte out, then the others.
  // When the interval must also be cut to what is left below the top of the byte's window (rare) the
  // doublings go one at a time, the cut able to add some.
  const int32_t beforeByte = -bitCount;
  const uint32_t shiftedLow = low << beforeByte;
  const uint32_t keptLow = shiftedLow & 0xFFFFFFu;
  const int32_t shiftedRange = range << beforeByte;
  if (static_cast<uint32_t>(shiftedRange) <= 0xFFFFFFu - keptLow) [[likely]] {
    CodecStreamPutByte(stream, shiftedLow >> 24);
    const int32_t afterByte = doublings - beforeByte;
    rangeLog = step.rangeLog;
    range = shiftedRange << afterByte;
    low = keptLow << afterByte;
    bitCount = afterByte - 8;
    return;
  }
  while (range < 128) {
    range <<= 1;
    low <<= 1;
    if (++bitCount == 0) {
      CodecStreamPutByte(stream, low >> 24);
      low &= 0xFFFFFFu;
      uint32_t room = 0xFFFFFFu - low;
      if (static_cast<uint32_t>(range) > room) range = static_cast<int32_t>(room);
      bitCount = -8;
    }
  }
  rangeLog = ArithRangeLog(range);
}

// The encoder's state with its finished bytes held back: `low` is 64 bits wide and keeps up to three
// finished bytes above the 32-bit window that ArithEncodeStepLog's low is, and `count` is 8 per held
// byte plus that step's bitCount (-24..-1 before the first byte, -8..-1 after it), so -24..23. Since
// the coder never carries into a finished byte (the interval is cut at each byte instead), the held
// bytes are final as they stand, and holding them changes no byte: it only lets the step leave them
// in place instead of writing each one when it falls due, so that the step's only branch is a rare
// one. The held bytes are written when a fourth one would be held, and by ArithHeldToWindow.

// Writes the held bytes to the stream and gives the state of ArithEncodeStepLog (low, bitCount) that
// the held state stands for.
inline void ArithHeldToWindow(uint64_t low, int32_t count, CODEC_STREAM* stream, uint32_t* windowLow,
                              int32_t* bitCount) {
  const int32_t b = count < -8 ? count : (count & 7) - 8;
  for (int32_t j = ((count - b) >> 3) - 1; j >= 0; --j)
    CodecStreamPutByte(stream, static_cast<uint32_t>(low >> (32 + b + 8 * j)) & 0xFFu);
  *windowLow = static_cast<uint32_t>(low & ((uint64_t{1} << (32 + b)) - 1));
  *bitCount = b;
}

// The held state after a step.
struct ArithHeldState {
  uint64_t low;
  int32_t range;
  int32_t rangeLog;
  int32_t count;
};

// The rare part of ArithEncodeStepHeld, out of line: `low` and `range` are the chosen sub-interval
// (range 1..255, not yet doubled) and `count` the count before its doublings. Values in and out, so
// that the step's callers keep their state in registers.
[[gnu::noinline, gnu::cold]] ArithHeldState ArithEncodeHeldRare(uint64_t low, int32_t range, int32_t count,
                                                                CODEC_STREAM* stream);

// The encoder step on the held state (see above): the same decision and the same bytes as
// ArithEncodeStepLog. Its doublings are done at once whether or not a byte falls due among them; a
// byte that does becomes a held one, found by the count alone. What the byte needs besides is the
// check that the interval, at the moment the byte falls due, stays below the top of the byte's window
// (else it is cut there). Done after all the doublings it is the same check, scaled: the new interval's
// top must not carry into the newest held byte, whose lowest bit is 24 + (count AND 7). Between bytes
// the interval only shrinks inside what was checked, so the check is made on every decision, without
// asking whether a byte fell due. A carry (rare) or a fourth held byte takes the out-of-line path.
[[gnu::always_inline]] inline void ArithEncodeStepHeld(int32_t& range, int32_t& rangeLog, uint64_t& low,
                                                       int32_t& count, uint16_t& ctx, int32_t bit,
                                                       CODEC_STREAM* stream) {
  const ArithEncoderTables& t = kArithEncoderTables;
  const uint32_t b = static_cast<uint32_t>(bit);
  const uint32_t counts = ctx;
  const uint32_t c0 = counts >> 8, c1 = counts & 255;
  const bool onesMoreProbable = c0 < c1;
  const uint32_t cl = onesMoreProbable ? c0 : c1;
  // As in ArithEncodeStepLog.
  const uint8_t* expAt = (t.exp + (kArithExpOffset + kArithRangeLogBias)) +
                         (static_cast<ptrdiff_t>(t.log[static_cast<size_t>(cl) + 1]) -
                          static_cast<ptrdiff_t>(t.log[static_cast<size_t>(c0) + c1 + 2]));
  asm("" : "+r"(expAt));
  const uint32_t counted = b != 0 ? c1 : c0;
  if (counted == 255) [[unlikely]]
    ctx = static_cast<uint16_t>((counts >> 1) & 0x7F7Fu);
  else
    ctx = static_cast<uint16_t>(counts + 0x100u - 0xFFu * b);
  const bool lessProbable = (b != 0) != onesMoreProbable;
  const uint32_t mask = 0u - static_cast<uint32_t>(lessProbable);
  const int32_t r = expAt[static_cast<uint32_t>(rangeLog)];
  const int32_t rest = range - r;
  const uint64_t lowUpper = low + static_cast<uint64_t>(static_cast<uint32_t>(rest));
  const uint64_t chosenLow = lessProbable ? lowUpper : low;
  const int32_t chosenRange = rest ^ ((rest ^ r) & static_cast<int32_t>(mask));
  const ArithRangeStep& step = t.step[static_cast<uint32_t>(chosenRange)];
  // The doublings as a multiplication by 2 to their power: a shift by a count takes more steps.
  const uint64_t nextLow = chosenLow * step.factor;
  const int32_t nextCount = count + step.doublings;
  // The bits that adding the range changes; past the limit it carries into the newest held byte, or a
  // fourth byte is held (the limit 0).
  const uint64_t changed = nextLow ^ (nextLow + step.doubledRange);
  if (changed <= t.heldLimit[static_cast<size_t>(nextCount + kArithHeldCountBias)]) [[likely]] {
    low = nextLow;
    count = nextCount;
    range = step.doubledRange;
    rangeLog = step.rangeLog;
    return;
  }
  const ArithHeldState rare = ArithEncodeHeldRare(chosenLow, chosenRange, count, stream);
  low = rare.low;
  range = rare.range;
  rangeLog = rare.rangeLog;
  count = rare.count;
}

// The same step for callers that keep no rangeLog of their own.
[[gnu::always_inline]] inline void ArithEncodeStep(int32_t& range, uint32_t& low, int32_t& bitCount, uint16_t& ctx,
                                                   int32_t bit, CODEC_STREAM* stream) {
  int32_t rangeLog = ArithRangeLog(range);
  ArithEncodeStepLog(range, rangeLog, low, bitCount, ctx, bit, stream);
}

// The decoder step, mirror of ArithEncodeStep.
[[gnu::always_inline]] inline int32_t ArithDecodeStep(int32_t& range, uint32_t& low, int32_t& bitCount, uint32_t& code,
                               uint32_t& nextByte, uint16_t& ctx, CODEC_STREAM* stream) {
  int32_t mps;
  int32_t r = ArithLpsRange(ctx, range, &mps);
  int32_t bit;
  uint32_t split = low + static_cast<uint32_t>(range - r);
  if (code >= split) {
    bit = 1 - mps;
    low = split;
    range = r;
  } else {
    bit = mps;
    range -= r;
  }
  ctx = ArithUpdateContext(ctx, bit);
  while (range < 128) {
    range <<= 1;
    low <<= 1;
    code = (code << 1) | ((nextByte >> (-bitCount - 1)) & 1u);
    if (++bitCount == 0) {
      low &= 0xFFFFFFu;
      code &= 0xFFFFFFu;
      nextByte = CodecStreamGetByte(stream);
      uint32_t room = 0xFFFFFFu - low;
      if (static_cast<uint32_t>(range) > room) range = static_cast<int32_t>(room);
      bitCount = -8;
    }
  }
  return bit;
}

// Ends a stream coded with ArithEncodeStep: low moved to the top of a 32-bit word, 4 bytes, highest
// first.
inline void ArithFlushState(uint32_t low, int32_t bitCount, CODEC_STREAM* stream) {
  uint32_t v = low << (-bitCount);
  CodecStreamPutByte(stream, v >> 24);
  CodecStreamPutByte(stream, v >> 16);
  CodecStreamPutByte(stream, v >> 8);
  CodecStreamPutByte(stream, v);
}

// range 255, low 0, 24 doublings before the first byte, fresh contexts; output starts at the
// stream's current bytePos.
void ArithEncoderInit(ARITH_CODER* coder, CODEC_STREAM* stream);
// Codes one decision under context (taken AND 1023). Inline: the block flags and the macroblock layer
// code their decisions one call at a time.
[[gnu::always_inline]] inline void EncodeBit(ARITH_CODER* coder, int32_t bit, int32_t context) {
  int32_t rangeLog = ArithRangeLog(coder->range);
  ArithEncodeStepHeld(coder->range, rangeLog, coder->heldLow, coder->bitCount, coder->contexts[context & 1023],
                      bit ? 1 : 0, coder->stream);
}
// A coder's interval state held in locals over a run of single decisions (with rangeLog beside
// range, as ArithEncodeStepHeld keeps it), written back to the coder at the end of the run's life.
// The coder must not be used otherwise while a run over it lives.
class ArithEncodeRun {
 public:
  explicit ArithEncodeRun(ARITH_CODER* coder)
      : coder_(coder),
        range_(coder->range),
        rangeLog_(ArithRangeLog(coder->range)),
        low_(coder->heldLow),
        count_(coder->bitCount) {}
  ~ArithEncodeRun() {
    coder_->range = range_;
    coder_->heldLow = low_;
    coder_->bitCount = count_;
  }
  ArithEncodeRun(const ArithEncodeRun&) = delete;
  ArithEncodeRun& operator=(const ArithEncodeRun&) = delete;

  // As EncodeBit.
  [[gnu::always_inline]] void Bit(int32_t bit, int32_t context) {
    ArithEncodeStepHeld(range_, rangeLog_, low_, count_, coder_->contexts[context & 1023], bit ? 1 : 0,
                        coder_->stream);
  }

 private:
  ARITH_CODER* coder_;
  int32_t range_;
  int32_t rangeLog_;
  uint64_t low_;
  int32_t count_;
};
// Codes `count` entries of a symbol array in order.
void ArithEncodeSymbols(ARITH_CODER* coder, const uint16_t* symbols, int32_t count);
// Ends the stream with 4 bytes; the coded length is the stream's bytePos afterwards.
void ArithEncoderFlush(ARITH_CODER* coder);
// Starts a decoder on the stream's next two bytes.
void ArithDecoderInit(ARITH_CODER* coder, CODEC_STREAM* stream);
// Reads one decision under context (taken AND 1023).
int32_t DecodeBit(ARITH_CODER* coder, int32_t context);
