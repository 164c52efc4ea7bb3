// The AC quantiser kernel, the block quantiser and the two dequantisers.
#include "codec/common/quant.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/common/block_record.h"

namespace {

inline int16_t Low16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }
inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v & 0xFFFFFFFFu)); }

// The DC reciprocal of a step. The table covers every step the encoder sets (2..46); a step outside it
// gets the same formula instead of a read past the table.
inline int64_t DcReciprocal(int32_t step) {
  if (step >= 0 && step < 64) return gDcReciprocals[step];
  return 65536 / (step > 1 ? step : 1);
}

// sign(c) * ((|c| * reciprocal(step) + 32767) >> 16), as a signed 16-bit level.
inline int16_t QuantizeDc(int32_t c, int32_t step) {
  const int64_t m = std::llabs(c);
  const int64_t v = Wrap32(m * DcReciprocal(step) + 32767) >> 16;
  return Low16(c < 0 ? -v : v);
}

// The step rows and the scaled DC of one block for dequantisation.
const int16_t* DequantSetup(CODEC_CONTEXT* context, int16_t level, int quantCode, int plane, int intra,
                            int16_t* dc) {
  const int q = quantCode & 15;
  if (intra == 0) {
    *dc = Low16(static_cast<int32_t>(level) * context->quantWeights2[0]);
    return gQuantSteps[QUANT_KIND_INTER][q];
  }
  if (plane == 0) {
    *dc = Low16(static_cast<int32_t>(level) * context->quantWeights0[0]);
    return gQuantSteps[QUANT_KIND_LUMA_INTRA][q];
  }
  *dc = Low16(static_cast<int32_t>(level) * context->quantWeights1[0] +
              gDcProbe.load(std::memory_order_relaxed));
  return gQuantSteps[QUANT_KIND_CHROMA_INTRA][q];
}

}  // namespace

int QuantizeBlockPlain(const int16_t* coefficients, int16_t* levels, const int16_t* steps,
                       const int16_t* reciprocals) {
  int any = 0;
  for (int k = 1; k < 64; ++k) {
    levels[k] = 0;
    const int32_t c = coefficients[k];
    if (c == 0) continue;
    const int32_t m = c < 0 ? -c : c;
    const int32_t sign = c < 0 ? 0x8000 : 0;
    const int32_t v = Wrap32(static_cast<int64_t>(reciprocals[k]) * (8 * m) + 32767) >> 16;
    if (v == 0) continue;
    const int32_t r = Wrap32(static_cast<int64_t>(steps[k]) * v + 3) >> 3;
    const int32_t error = m - r;
    if (m / 2 >= (error < 0 ? -error : error)) {
      levels[k] = Low16(sign | v);
      any = 1;
    }
  }
  return any;
}

void OrCoefficientMask64Plain(const int16_t* source, int16_t* destination) {
  for (int k = 0; k < 64; ++k) destination[k] = static_cast<int16_t>(destination[k] | source[k]);
}

namespace {

// The DC steps of a frame at quality Q: the luma intra step (0.5 g) and the inter step (1.1 g).
void DcSteps(int32_t Q, int32_t* lumaIntra, int32_t* inter) {
  const double quality = Q;
  int32_t g = static_cast<int32_t>(std::floor(quality / 1.5 + 0.5));
  if (g < 2) g = 2;
  int32_t a = static_cast<int32_t>(std::floor(0.5 * g + 0.5));
  int32_t c = static_cast<int32_t>(std::floor(1.1 * g + 0.5));
  if (Q > 4) {
    if (a < 8) a = 8;
    if (c < 8) c = 8;
  }
  if (a > 46) a = 46;
  if (c > 46) c = 46;
  *lumaIntra = a;
  *inter = c;
}

}  // namespace

int32_t InterDcStep(int32_t Q) {
  int32_t a = 0, c = 0;
  DcSteps(Q, &a, &c);
  return c;
}

void SetupDcQuantisers(CODEC_CONTEXT* context) {
  context->quantWeights1[0] = static_cast<int16_t>(context->frameType == 1 ? 8 : 16);
  int32_t a = 0, c = 0;
  DcSteps(context->Q, &a, &c);
  context->quantWeights0[0] = static_cast<int16_t>(a);
  context->quantWeights2[0] = static_cast<int16_t>(c);
}

int QuantizeCodedBlock(CODEC_CONTEXT* context, const BLOCK_RECORD* record, const int16_t* coefficients,
                       int16_t* levels) {
  if (record->QuantCode == 16) {
    std::memset(levels, 0, 64 * sizeof(int16_t));
    return 0;
  }
  const int q = record->QuantCode & 15;
  const int32_t c = coefficients[0];
  int kind;
  int16_t dc = 0;
  if (record->Intra == 0) {
    kind = QUANT_KIND_INTER;
    const int32_t t = context->quantWeights2[0];
    if (c != 0 && (c < 0 ? -c : c) >= t) dc = QuantizeDc(c, t);
  } else if (record->Plane == 0) {
    kind = QUANT_KIND_LUMA_INTRA;
    if (c != 0) dc = QuantizeDc(c, context->quantWeights0[0]);
  } else {
    kind = QUANT_KIND_CHROMA_INTRA;
    const int32_t centred = c - gDcProbe.load(std::memory_order_relaxed);
    if (centred != 0) dc = QuantizeDc(centred, context->quantWeights1[0]);
  }
  levels[0] = 0;
  const int any =
      gCodecKernels.QuantizeBlock(coefficients, levels, gQuantSteps[kind][q], gQuantReciprocals[kind][q]);
  levels[0] = dc;
  return any | dc;
}

void DequantIntraBlock(CODEC_CONTEXT* context, int count, const int16_t* levels, int16_t* coefficients,
                       int quantCode, int plane, int intra) {
  if (count > 64) {
    gCodecKernels.ClearBlock64(coefficients);
    return;
  }
  int16_t dc;
  const int16_t* steps = DequantSetup(context, levels[0], quantCode, plane, intra, &dc);
#if defined(__SSE2__)
  // All 64 positions eight at a time, in raster order; a position at scan index `count` or later
  // takes 0, as does a zero level ((0 + 3) >> 3). A step (a 16-bit value, the one that does not fit
  // included) times a magnitude below 32768 lies within 31 bits: the 32-bit product from its high and
  // low halves is exact, and bits 3..18 of product + 3 are the low 16 bits of the shifted value.
  const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(count < 0 ? 0 : count));
  const __m128i magnitudeBits = _mm_set1_epi16(0x7FFF), three = _mm_set1_epi32(3);
  for (int k = 0; k < 64; k += 8) {
    const __m128i level = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + k));
    const __m128i step = _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps + k));
    const __m128i m = _mm_and_si128(level, magnitudeBits);
    const __m128i lo = _mm_mullo_epi16(step, m), hi = _mm_mulhi_epi16(step, m);
    const __m128i v0 = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), three), 13), 16);
    const __m128i v1 = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), three), 13), 16);
    const __m128i sign = _mm_srai_epi16(level, 15);
    const __m128i value = _mm_sub_epi16(_mm_xor_si128(_mm_packs_epi32(v0, v1), sign), sign);
    const __m128i scanIndex = _mm_load_si128(reinterpret_cast<const __m128i*>(kScanIndexOfPosition + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients + k),
                     _mm_and_si128(value, _mm_cmpgt_epi16(limit, scanIndex)));
  }
  coefficients[0] = dc;
#else
  gCodecKernels.ClearBlock64(coefficients);
  coefficients[0] = dc;
  for (int i = 1; i < count; ++i) {
    const int p = gZigZagScan[i];
    const int32_t m = levels[p] & 32767;
    const int32_t v = Wrap32(static_cast<int64_t>(steps[p]) * m + 3) >> 3;
    coefficients[p] = Low16((levels[p] & 0x8000) ? -static_cast<int64_t>(v) : v);
  }
#endif
}

void DequantDecodedBlock(CODEC_CONTEXT* context, int count, const int16_t* levels, int16_t* coefficients,
                         int quantCode, int plane, int intra) {
  gCodecKernels.ClearBlock64(coefficients);
  if (count > 64) return;
  int16_t dc;
  const int16_t* steps = DequantSetup(context, levels[0], quantCode, plane, intra, &dc);
  coefficients[0] = dc;
  for (int i = 1; i < count; ++i) {
    const int32_t l = levels[i];
    if (l == 0) continue;
    const int p = gZigZagScan[i];
    const int32_t v = Wrap32(static_cast<int64_t>(l < 0 ? -l : l) * steps[p] + 3) >> 3;
    coefficients[p] = Low16(l < 0 ? -static_cast<int64_t>(v) : v);
  }
}

int LastNonZeroIndex(CODEC_CONTEXT* context) {
  const int16_t* classes = context->positionClasses;
  for (int i = 63; i >= 0; --i)
    if (classes[i] != 0) return i + 1;
  return 0;
}

int32_t LevelToQuantCode(const CODEC_CONTEXT* ctx, int32_t v) {
  int32_t c = 0;
  if (v > 0) {
    int64_t best = -1;
    for (int32_t k = 0; k < 16; ++k) {
      int64_t d = static_cast<int64_t>(gQuantScales[k]) * 8192 - v;
      if (d < 0) d = -d;
      if (best < 0 || d < best) {
        best = d;
        c = k;
      }
    }
  }
  if (c == 0 && ctx->Q > 15 && ctx->frameType == kFrameTypeI) c = 1;
  return c;
}
