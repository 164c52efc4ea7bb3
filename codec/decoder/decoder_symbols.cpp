// Block symbol readers of the decoder: the DC of a block and its AC levels, read from the arithmetic
// decoders of sections 5 and 7 to 9 with the binarisations and contexts their writers use.
#include "codec/decoder/decoder.h"


int32_t DecodeExpGolomb(ARITH_CODER* decoder, int32_t base, int32_t* failed) {
  if (DecodeBit(decoder, base)) return 0;
  int32_t n = 1;
  while (!DecodeBit(decoder, base + n)) {
    // A stream cut short reads as zeros for ever: no valid value has a longer prefix.
    if (++n > kExpGolombPrefixLimit) {
      *failed = 1;
      return 0;
    }
  }
  int32_t bits = 0;
  for (int32_t j = 0; j < n; ++j) bits |= DecodeBit(decoder, 512 + j) << j;
  return (1 << n) + bits - 1;
}

int32_t DecodeSignedExpGolomb(ARITH_CODER* decoder, int32_t base, int32_t signContext, int32_t* failed) {
  int32_t m = DecodeExpGolomb(decoder, base, failed);
  if (m == 0 || *failed) return 0;
  return DecodeBit(decoder, signContext) ? -m : m;
}

int32_t DecodeBlockDc(int32_t prediction, ARITH_CODER* decoder, int32_t intra, int32_t* failed) {
  const int32_t absolute = DecodeBit(decoder, 1023);
  const int32_t c = absolute ? 1 : (prediction < 0 ? 2 : 0);
  const int32_t b = 4 * (intra ? 1 : 0) + c;
  const int32_t v = DecodeSignedExpGolomb(decoder, 16 * b, 1022 - b, failed);
  return absolute ? v : prediction + v;
}

int32_t DecodeBlockCoefficients(int32_t a, int32_t N, int16_t* coefficients, ARITH_CODER* decoder,
                                const int16_t* classes, int32_t* failed) {
  if (N < 2) return 1;
  if (N > 64) N = 64;
  const int32_t r = N < 37 ? 3 : 2;
  int32_t pos = 1;
  int32_t last = 1;
  while (pos < N) {
    if (classes[pos] == 0) {
      ++pos;
      continue;
    }
    // End of block.
    if (DecodeBit(decoder, (a + 128 + last) & 1023)) return pos;
    // Run of zero levels over the positions that carry symbols; it ends at the last position unread.
    if (pos != N - 1) {
      for (int32_t k = 0;; ++k) {
        if (DecodeBit(decoder, (2 * last + 2 * k + (k < r ? 1 : 0)) & 1023)) break;
        do {
          ++pos;
        } while (pos < N - 1 && classes[pos] == 0);
        if (pos >= N - 1) {
          pos = N - 1;
          break;
        }
      }
    }
    // Magnitude: 1 for class 1, else a unary count K of zero bits interleaved with K mantissa bits.
    int32_t magnitude = 1;
    if (classes[pos] != 1) {
      int32_t k = 0;
      int32_t mantissa = 0;
      while (!DecodeBit(decoder, (8 * pos + 256 + k) & 1023)) {
        if (k >= kMagnitudePrefixLimit) {
          *failed = 1;
          return pos;
        }
        mantissa |= DecodeBit(decoder, 1000 + k) << k;
        ++k;
      }
      magnitude = (1 << k) + mantissa;
    }
    const int32_t negative = DecodeBit(decoder, 1023);
    coefficients[pos] = static_cast<int16_t>(negative ? -magnitude : magnitude);
    ++pos;
    last = pos;
  }
  return pos;
}
