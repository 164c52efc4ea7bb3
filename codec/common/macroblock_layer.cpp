/*
 * Turns the motion records of a picture into five arithmetic-coded sections and back. The writer
 * merges equal blocks, then walks the picture and sends the flags, size and vectors of each group,
 * predicted from the records to the left and above; the coders are flushed and stored at the end.
 * The reader opens the sections and repeats the walk, filling each group as soon as it is decoded,
 * since later blocks predict from those records. Both sides must derive the same contexts,
 * predictions and order of bits, so a change to one needs the same change in the other.
 */
#include "codec/common/macroblock_layer.h"

#include <cstdlib>

#include "codec/common/codec_arena.h"
#include "codec/common/codec_context.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/macroblock_info.h"
#include "codec/common/sections.h"

namespace {

constexpr int32_t kFirstKind = kSectionMotionSign;  // kinds 16..20 in order
constexpr int32_t kLayerSections = 5;
// These indexes are also the offsets from kFirstKind, so their order is the order of the sections
// in the stream.
enum { kSign = 0, kMode = 1, kX = 2, kY = 3, kStructure = 4 };

// The stand-in for a missing neighbour: no motion, level 1, one vector into the previous picture.
MACROBLOCK_INFO NeutralRecord() {
  MACROBLOCK_INFO r{};
  r.vecX = r.vecY = r.vec2X = r.vec2Y = kZeroMotion;
  r.blockLevel = 1;
  return r;
}

// Compares the six motion fields that CopyGroupMotion hands on when the reader rebuilds a group.
// One-vector records need vec2 equal to vec beforehand, or blocks with the same vector would fail
// to merge.
bool SameMotion(const MACROBLOCK_INFO& a, const MACROBLOCK_INFO& b) {
  return a.vecX == b.vecX && a.vecY == b.vecY && a.twoVectors == b.twoVectors && a.refSelect == b.refSelect &&
         a.vec2X == b.vec2X && a.vec2Y == b.vec2Y;
}

// Number of records of the n x n group at (bx, by) inside the picture when all equal the top-left
// one, else 0.
int32_t EqualGroupCount(const MACROBLOCK_INFO* info, int32_t W, int32_t H, int32_t bx, int32_t by, int32_t n) {
  const MACROBLOCK_INFO& top = info[by * W + bx];
  int32_t count = 0;
  for (int32_t y = by; y < by + n && y < H; ++y) {
    for (int32_t x = bx; x < bx + n && x < W; ++x) {
      if (!SameMotion(top, info[y * W + x])) return 0;
      ++count;
    }
  }
  return count;
}

// Side of a group in 8x8 records.
int32_t GroupSize(int32_t level) { return level == 1 ? 2 : level == 2 ? 4 : level == 3 ? 8 : 1; }

inline int32_t Flag(int32_t v) { return v != 0 ? 1 : 0; }

// A component read from the stream outside 0..8191 becomes no motion.
inline int32_t MapComponent(int32_t v) { return v < 0 || v > 8191 ? kZeroMotion : v; }

// The magnitude comes first because a zero has no sign bit. The writer emits the sign first, which
// does no harm as the two go to different coders.
int32_t DecodeSigned(ARITH_CODER* magnitudeCoder, int32_t base, ARITH_CODER* signCoder, int32_t signContext) {
  const int32_t m = DecodeGolombMagnitude(magnitudeCoder, base);
  if (m != 0 && DecodeBit(signCoder, signContext)) return -m;
  return m;
}

void EncodeComponent(int32_t d, int32_t e, ARITH_CODER* signCoder, ARITH_CODER* magnitudeCoder) {
  if (d < 0) EncodeBit(signCoder, 1, e);
  if (d > 0) EncodeBit(signCoder, 0, e);
  // Each vector context e owns 16 prefix contexts. Components within 0..8191 differ by at most
  // 8191, which needs a prefix of 13 zeros and so contexts base to base + 13.
  EncodeGolombMagnitude(magnitudeCoder, std::abs(d), 16 * e);
}

}  // namespace

int32_t PredictVectorComponent(int32_t a, int32_t b) {
  // s is the sum of the two unbiased components. 4097 and 4098 give s = 3 and 4096 + 2 = 4098;
  // 4095 and 4094 give s = -3 and 4096 - 2 = 4094. Two equal inputs return the same value.
  const int32_t s = a + b - 8192;
  return s >= 0 ? 4096 + (s + 1) / 2 : 4096 - (1 - s) / 2;
}

void EncodeGolombMagnitude(ARITH_CODER* coder, int32_t m, int32_t base) {
  // Adding 1 gives zero a leading bit too. For m = 4 the value is 5 (binary 101) and n = 2: the
  // prefix is 0, 0, 1, and the mantissa follows lowest bit first as 1, 0.
  const uint32_t value = static_cast<uint32_t>(m) + 1;
  int32_t n = 0;
  while ((value >> (n + 1)) != 0) ++n;  // floor(log2(m + 1))
  for (int32_t k = 0; k < n; ++k) EncodeBit(coder, 0, base + k);
  EncodeBit(coder, 1, base + n);
  for (int32_t k = 0; k < n; ++k) EncodeBit(coder, static_cast<int32_t>((value >> k) & 1u), 512 + k);
}

int32_t DecodeGolombMagnitude(ARITH_CODER* coder, int32_t base) {
  if (DecodeBit(coder, base)) return 0;
  int32_t n = 0;
  do {
    ++n;
  } while (n < kMaxGolombPrefix && !DecodeBit(coder, base + n));
  int32_t bits = 0;
  for (int32_t j = 0; j < n; ++j) bits |= DecodeBit(coder, 512 + j) << j;
  // Restores the leading bit and removes the added 1: n = 2 with bits = 1 gives 4 + 1 - 1 = 4. At
  // the prefix limit of 20 the result is at most 2097150, so it cannot overflow.
  return (1 << n) + bits - 1;
}

void MergeMotionBlocks(CODEC_CONTEXT* ctx) {
  const int32_t W = ctx->width / 8;
  const int32_t H = ctx->height / 8;
  MACROBLOCK_INFO* info = ctx->macroblockInfo;
  for (int32_t by = 0; by < H; by += 2) {
    for (int32_t bx = 0; bx < W; bx += 2) {
      MACROBLOCK_INFO& r = info[by * W + bx];
      // Blocks outside the picture are not counted, so a 2x2 group cut by the border holds at most
      // 2 and stays split.
      if (r.blockLevel == 0 && EqualGroupCount(info, W, H, bx, by, 2) > 2) {
        r.blockLevel = 1;
        r.vec16X = r.vecX;
        r.vec16Y = r.vecY;
      }
    }
  }
  for (int32_t by = 0; by < H; by += 4) {
    for (int32_t bx = 0; bx < W; bx += 4) {
      MACROBLOCK_INFO& r = info[by * W + bx];
      // A 4x4 group cut to 4 x 2 has 8 blocks and is not merged, while one cut to 3 x 3 has 9 and
      // is. Levels already chosen as 2 or 3 are kept.
      if (r.blockLevel < 2 && EqualGroupCount(info, W, H, bx, by, 4) > 8) {
        r.blockLevel = 2;
        r.vec32X = r.vecX;
        r.vec32Y = r.vecY;
      }
    }
  }
  for (int32_t by = 0; by < H; by += 8) {
    for (int32_t bx = 0; bx < W; bx += 8) {
      MACROBLOCK_INFO& r = info[by * W + bx];
      // No level test is needed here, as 3 is the highest level.
      if (EqualGroupCount(info, W, H, bx, by, 8) > 32) {
        r.blockLevel = 3;
        r.vec64X = r.vecX;
        r.vec64Y = r.vecY;
      }
    }
  }
}

void EncodeMotionVector(int32_t vx, int32_t vy, int32_t px, int32_t py, ARITH_CODER* signCoder,
                        ARITH_CODER* modeCoder, ARITH_CODER* xCoder, ARITH_CODER* yCoder) {
  int32_t dx, dy, e;
  // Compares the distances from zero motion and from the prediction, with 2 in favour of the
  // absolute form. With no vertical motion and px = 4097, vx = 4098 gives 2 < 1 + 2 and goes
  // absolute; with px = 4098, vx = 4099 gives 3 < 1 + 2, which fails, so the difference 1 is sent.
  if (std::abs(vx - 4096) + std::abs(vy - 4096) < std::abs(vx - px) + std::abs(vy - py) + 2) {
    EncodeBit(modeCoder, 1, 0);
    dx = vx - 4096;
    dy = vy - 4096;
    e = 1;
  } else {
    EncodeBit(modeCoder, 0, 0);
    dx = vx - px;
    dy = vy - py;
    // Predicted vectors use the even contexts 0, 2, 4 and 6, by the direction of the prediction;
    // context 1 belongs to absolute ones.
    e = 2 * (py < 4096 ? 1 : 0) + 4 * (px < 4096 ? 1 : 0);
  }
  // Both components share the sign coder, so x must go before y, as in DecodeMotionVector.
  EncodeComponent(dx, e, signCoder, xCoder);
  EncodeComponent(dy, e, signCoder, yCoder);
}

int32_t WriteMacroblockLayer(CODEC_CONTEXT* ctx, CODEC_STREAM* out) {
  const int32_t W = ctx->width / 8;
  const int32_t H = ctx->height / 8;
  const int32_t blocks = W * H;
  const int32_t sizes[kLayerSections] = {blocks / 4 + 5, blocks / 4 + 5, blocks + 5, blocks + 5, blocks + 5};
  uint8_t* buffers[kLayerSections] = {};
  bool taken = true;
  for (int32_t k = 0; k < kLayerSections; ++k) {
    buffers[k] = static_cast<uint8_t*>(CodecArenaAlloc(ctx->arena, static_cast<size_t>(sizes[k])));
    taken = taken && buffers[k] != nullptr;
  }
  if (!taken) {
    for (uint8_t* b : buffers) CodecArenaFree(ctx->arena, b);
    return kFrameOverflowBytes;
  }
  CODEC_STREAM streams[kLayerSections];
  ARITH_CODER coders[kLayerSections];
  for (int32_t k = 0; k < kLayerSections; ++k) {
    CodecStreamInit(&streams[k], buffers[k], sizes[k]);
    ArithEncoderInit(&coders[k], &streams[k]);
  }
  // Merging has to come before the walk, which reads the final levels and sends only the top-left
  // record of each group.
  MergeMotionBlocks(ctx);
  uint8_t* covered = ctx->blockMap;
  // The map is the same blockMap that PropagateBlockRows uses for its marks, so neither use can
  // rely on what the other left there.
  gCodecKernels.FillBytes(covered, 0, blocks);

  const MACROBLOCK_INFO* info = ctx->macroblockInfo;
  const MACROBLOCK_INFO neutral = NeutralRecord();
  ARITH_CODER* structure = &coders[kStructure];
  for (int32_t x = 0; x < W; ++x) {
    for (int32_t y = 0; y < H; ++y) {
      if (covered[y * W + x]) continue;
      const MACROBLOCK_INFO& r = info[y * W + x];
      // a prefers the record above and b the one to the left, each falling back on the other.
      // Along the top row or left column both are the same record, whose vector is then the
      // prediction; the neutral record serves only block (0, 0).
      const MACROBLOCK_INFO& a = y > 0 ? info[(y - 1) * W + x] : x > 0 ? info[y * W + x - 1] : neutral;
      const MACROBLOCK_INFO& b = x > 0 ? info[y * W + x - 1] : y > 0 ? info[(y - 1) * W + x] : neutral;

      // The number of neighbours with the flag set picks the context: 0 to 2 here, and 8, 12 or 16
      // for the reference.
      EncodeBit(structure, Flag(r.twoVectors), Flag(a.twoVectors) + Flag(b.twoVectors));
      EncodeBit(structure, Flag(r.refSelect), 4 * (Flag(a.refSelect) + Flag(b.refSelect)) + 8);
      const int32_t level = r.blockLevel & 3;
      // Steps of 4 leave room for the three size decisions c, c + 1 and c + 2. The highest is 128
      // + 192 + 12 + 2 = 334, below the mantissa contexts from 512 on.
      const int32_t c = 64 * (b.blockLevel & 3) + 4 * (a.blockLevel & 3) + 128;
      // The size codes are 0 for 16x16, 10 for 8x8, 110 for 32x32 and 111 for 64x64.
      if (level == 1) {
        EncodeBit(structure, 0, c);
      } else {
        EncodeBit(structure, 1, c);
        if (level == 0) {
          EncodeBit(structure, 0, c + 1);
        } else {
          EncodeBit(structure, 1, c + 1);
          EncodeBit(structure, level == 3 ? 1 : 0, c + 2);
        }
      }
      const int32_t n = GroupSize(level);
      for (int32_t gy = y; gy < y + n && gy < H; ++gy)
        for (int32_t gx = x; gx < x + n && gx < W; ++gx) covered[gy * W + gx] = 1;

      if (r.twoVectors == 0 || ctx->analysisEnable == 1) {
        EncodeMotionVector(r.vecX, r.vecY, PredictVectorComponent(a.vecX, b.vecX), PredictVectorComponent(a.vecY, b.vecY),
                           &coders[kSign], &coders[kMode], &coders[kX], &coders[kY]);
      }
      if (r.twoVectors != 0 && ctx->analysisEnable == 1) {
        // The neighbours' vec2 is read even where they have one vector, so it must equal their
        // vec, as the reader stores it.
        EncodeMotionVector(r.vec2X, r.vec2Y, PredictVectorComponent(a.vec2X, b.vec2X),
                           PredictVectorComponent(a.vec2Y, b.vec2Y), &coders[kSign], &coders[kMode], &coders[kX],
                           &coders[kY]);
      }
    }
  }

  int32_t total = 0;
  for (int32_t k = 0; k < kLayerSections; ++k) {
    // The flush has to precede StoreSection so that the coder's pending bits are in the stream
    // that is stored.
    ArithEncoderFlush(&coders[k]);
    total += StoreSection(ctx, &streams[k], kFirstKind + k, 0, out);
  }
  for (int32_t k = kLayerSections - 1; k >= 0; --k) CodecArenaFree(ctx->arena, buffers[k]);
  return total;
}

void DecodeMotionVector(int32_t predX, int32_t predY, ARITH_CODER* d16, ARITH_CODER* d17, ARITH_CODER* d18,
                        ARITH_CODER* d19, int32_t* x, int32_t* y) {
  // The context is taken from the prediction before an absolute vector replaces it with zero
  // motion.
  int32_t s = 2 * (predY < 4096 ? 1 : 0) + 4 * (predX < 4096 ? 1 : 0);
  if (DecodeBit(d17, 0)) {
    predX = kZeroMotion;
    predY = kZeroMotion;
    s = 1;
  }
  *x = MapComponent(predX + DecodeSigned(d18, 16 * s, d16, s));
  *y = MapComponent(predY + DecodeSigned(d19, 16 * s, d16, s));
}

int32_t DecodeMacroblockLayer(CODEC_CONTEXT* ctx, const uint8_t* sections, int32_t available) {
  const int32_t W = ctx->width / 8;
  const int32_t H = ctx->height / 8;
  MACROBLOCK_INFO* info = ctx->macroblockInfo;
  for (int32_t i = 0; i < W * H; ++i) {
    info[i].covered = 0;
    info[i].refSelect = 0;
    info[i].codeFlagA = 0;
    info[i].codeFlagB = 0;
  }

  // Open the five sections in stream order.
  CODEC_STREAM readers[kLayerSections];
  ARITH_CODER decoders[kLayerSections];
  uint8_t* scratch[kLayerSections] = {};
  int32_t position = 0;
  bool emptyStructure = false;
  bool opened = true;
  for (int32_t k = 0; k < kLayerSections && opened; ++k) {
    const uint8_t* section = sections + position;
    // Never negative, even when the sections opened so far reach past the available bytes.
    const int32_t remaining = available > position ? available - position : 0;
    // A structure section starting with these two bytes stands for a picture without motion: the
    // walk then decodes nothing and fills in 16x16 groups with zero motion.
    if (k == kStructure) emptyStructure = remaining >= 2 && section[0] == 0x00 && section[1] == 0x80;
    const int32_t need = SectionScratchBytes(section, remaining);
    if (need > 0) {
      scratch[k] = static_cast<uint8_t*>(CodecArenaAlloc(ctx->arena, static_cast<size_t>(need)));
      if (scratch[k] == nullptr) {
        opened = false;
        break;
      }
    }
    const int32_t used = OpenSection(section, remaining, kFirstKind + k, ctx->coderState, ctx->keepCoderState,
                                     scratch[k], need, &readers[k]);
    // A section that cannot be opened ends the call with -1, just as a failed allocation does; the
    // flags cleared above stay cleared.
    if (used < 0) {
      opened = false;
      break;
    }
    position += used;
  }
  if (!opened) {
    for (int32_t k = kLayerSections - 1; k >= 0; --k) CodecArenaFree(ctx->arena, scratch[k]);
    return -1;
  }
  for (int32_t k = 0; k < kLayerSections; ++k) ArithDecoderInit(&decoders[k], &readers[k]);
  ARITH_CODER* d16 = &decoders[kSign];
  ARITH_CODER* d17 = &decoders[kMode];
  ARITH_CODER* d18 = &decoders[kX];
  ARITH_CODER* d19 = &decoders[kY];
  ARITH_CODER* d20 = &decoders[kStructure];

  const bool extended = ctx->refreshExtended == 1;
  const MACROBLOCK_INFO neutral = NeutralRecord();
  // refSelect marks an intra DC block only in the extended form; otherwise it names the reference
  // picture.
  auto intraDc = [&](const MACROBLOCK_INFO& r) { return extended && r.refSelect != 0; };
  int32_t lastY = 128, lastU = 128, lastV = 128;  // the last means decoded in this frame

  for (int32_t x = 0; x < W; ++x) {
    for (int32_t y = 0; y < H; ++y) {
      MACROBLOCK_INFO& r = info[y * W + x];
      if (r.covered == 1) continue;
      if (emptyStructure) {
        r.blockLevel = 1;
        r.twoVectors = 0;
        r.refSelect = 0;
        r.vecX = r.vecY = r.vec2X = r.vec2Y = kZeroMotion;
      } else {
        // n1 is the writer's b and n2 its a; the size context below weights them 64 and 4 in the
        // same way.
        const MACROBLOCK_INFO& n1 = x > 0 ? info[y * W + x - 1] : y > 0 ? info[(y - 1) * W + x] : neutral;
        const MACROBLOCK_INFO& n2 = y > 0 ? info[(y - 1) * W + x] : x > 0 ? info[y * W + x - 1] : neutral;
        const int32_t twoContext = Flag(n1.twoVectors) + Flag(n2.twoVectors);
        const int32_t refContext = 8 + 4 * (Flag(n1.refSelect) + Flag(n2.refSelect));
        if (!extended) {
          r.twoVectors = static_cast<uint8_t>(DecodeBit(d20, twoContext));
          r.refSelect = static_cast<uint8_t>(DecodeBit(d20, refContext));
        } else {
          // In this form the reference bit comes first, because an intra DC block has no
          // two-vector bit to read.
          r.refSelect = static_cast<uint8_t>(DecodeBit(d20, refContext));
          r.twoVectors = r.refSelect ? 0 : static_cast<uint8_t>(DecodeBit(d20, twoContext));
        }
        const int32_t c = 128 + 64 * (n1.blockLevel & 3) + 4 * (n2.blockLevel & 3);
        int32_t level;
        if (!DecodeBit(d20, c))
          level = 1;
        else if (!DecodeBit(d20, c + 1))
          level = 0;
        else
          level = DecodeBit(d20, c + 2) ? 3 : 2;
        r.blockLevel = static_cast<uint8_t>(level);

        if (extended && r.refSelect == 1) {
          // Intra DC block: the luma mean, and on a macroblock's first block the U and V means.
          auto predictMean = [&](int16_t MACROBLOCK_INFO::*field, int32_t last) {
            const bool a = intraDc(n1), b = intraDc(n2);
            // With two intra DC neighbours the mean is rounded up: 100 and 103 predict 102. With
            // one, its value is taken, and with none the last decoded mean.
            if (a && b) return (n1.*field + n2.*field + 1) >> 1;
            if (a) return static_cast<int32_t>(n1.*field);
            if (b) return static_cast<int32_t>(n2.*field);
            return last;
          };
          const int32_t py = predictMean(&MACROBLOCK_INFO::vecY, lastY);
          const int32_t pu = predictMean(&MACROBLOCK_INFO::vec2X, lastU);
          const int32_t pv = predictMean(&MACROBLOCK_INFO::vec2Y, lastV);
          // 112 is 16 * 7: means use context set 7, just above the sets 0 to 6 of the vectors, so
          // the two do not disturb each other's statistics.
          r.vecY = static_cast<int16_t>(MapComponent(py + DecodeSigned(d18, 112, d16, 7)));
          lastY = r.vecY;
          // Only the first block of a macroblock carries U and V, U first. They are written to all
          // its records inside the picture, and its later intra DC blocks leave these fields as
          // they are.
          if ((x & 1) == 0 && (y & 1) == 0) {
            const int32_t u = MapComponent(pu + DecodeSigned(d19, 112, d16, 7));
            const int32_t v = MapComponent(pv + DecodeSigned(d19, 112, d16, 7));
            for (int32_t gy = y; gy < y + 2 && gy < H; ++gy) {
              for (int32_t gx = x; gx < x + 2 && gx < W; ++gx) {
                info[gy * W + gx].vec2X = static_cast<int16_t>(u);
                info[gy * W + gx].vec2Y = static_cast<int16_t>(v);
              }
            }
            lastU = u;
            lastV = v;
          }
        } else {
          // An intra DC neighbour holds means in its vector fields, so zero motion takes its place
          // in the prediction.
          const MACROBLOCK_INFO& p1 = intraDc(n1) ? neutral : n1;
          const MACROBLOCK_INFO& p2 = intraDc(n2) ? neutral : n2;
          if (r.twoVectors == 0 || ctx->analysisEnable == 1) {
            int32_t vx, vy;
            DecodeMotionVector(PredictVectorComponent(p1.vecX, p2.vecX), PredictVectorComponent(p1.vecY, p2.vecY),
                               d16, d17, d18, d19, &vx, &vy);
            // Filling vec2 as well gives one-vector records the equal pair that later predictions
            // read; a second vector overwrites it below.
            r.vecX = r.vec2X = static_cast<int16_t>(vx);
            r.vecY = r.vec2Y = static_cast<int16_t>(vy);
          }
          if (r.twoVectors == 1 && ctx->analysisEnable == 1) {
            int32_t vx, vy;
            DecodeMotionVector(PredictVectorComponent(p1.vec2X, p2.vec2X),
                               PredictVectorComponent(p1.vec2Y, p2.vec2Y), d16, d17, d18, d19, &vx, &vy);
            r.vec2X = static_cast<int16_t>(vx);
            r.vec2Y = static_cast<int16_t>(vy);
          }
        }
      }

      // Spread the result over the group.
      if (r.blockLevel == 0) {
        r.covered = 1;
        continue;
      }
      const int32_t n = GroupSize(r.blockLevel);
      // CopyGroupMotion also sets the level of the other records to 0, which is what the size
      // contexts of later blocks then see.
      for (int32_t gy = y; gy < y + n && gy < H; ++gy) {
        for (int32_t gx = x; gx < x + n && gx < W; ++gx) {
          if (gx == x && gy == y) continue;
          MACROBLOCK_INFO& g = info[gy * W + gx];
          CopyGroupMotion(r, g);
          g.covered = 1;
        }
      }
    }
  }
  for (int32_t k = kLayerSections - 1; k >= 0; --k) CodecArenaFree(ctx->arena, scratch[k]);
  // The sections lie back to back, so this is also the offset of the first byte after them.
  return position;
}
