#include "codec/common/coeff_coding.h"

#include <bit>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/common/codec_instance.h"
#include "codec/common/quant.h"
#include "codec/common/reference_planes.h"
#include "codec/common/sections.h"

// The instance's memory size counts the symbol buffers at this size.
static_assert(kFrameScratchSymbolBufferBytes == kPlaneSymbolBufferBytes);

PLANE_BLOCKS PlaneBlockGrid(const CODEC_CONTEXT* ctx, int32_t plane) {
  PLANE_BLOCKS g{0, 0, 0};
  const int32_t lumaBlocks = (ctx->width / 8) * (ctx->height / 8);
  if (plane == 0) {
    g.blocksPerRow = ctx->width / 8;
    g.blockRows = ctx->height / 8;
    return g;
  }
  int32_t cw = 0, ch = 0;
  ChromaPlaneSize(ctx->width, ctx->height, ctx->ColorSpace, &cw, &ch);
  g.blocksPerRow = cw / 8;
  g.blockRows = ch / 8;
  g.first = lumaBlocks + (plane == 2 ? g.blocksPerRow * g.blockRows : 0);
  return g;
}

void PlaneBlockAt(const PLANE_BLOCKS& grid, int32_t plane, int32_t k, int32_t* index, int32_t* x, int32_t* y) {
  if (plane != 0) {
    *x = k % grid.blocksPerRow;
    *y = k / grid.blocksPerRow;
  } else {
    // Four blocks per macroblock: top-left, bottom-left, top-right, bottom-right.
    const int32_t mbCols = grid.blocksPerRow / 2;
    const int32_t mb = k >> 2;
    const int32_t q = k & 3;
    *x = 2 * (mb % mbCols) + (q >> 1);
    *y = 2 * (mb / mbCols) + (q & 1);
  }
  *index = *y * grid.blocksPerRow + *x;
}

namespace {

// Where a block's decisions go: appended to a symbol array (SymbolSink), or coded at once, counted as
// the symbols they would have been (CoderSink). A block puts its decisions through the sink's Block,
// which holds what changes with every decision (the array's end; the coder's interval state and the
// count) in locals of the block and hands it back to the sink when the block ends. Held in the sink
// itself, that state would stay in memory over the block: a byte the coder writes to its stream may,
// as far as the compiler knows, change it, so each decision would store it and load it again, in the
// chain of dependent steps that bounds the coder's speed.
struct SymbolSink {
  uint16_t** symbols;

  class Block {
   public:
    explicit Block(SymbolSink& sink) : sink_(sink), end_(*sink.symbols) {}
    ~Block() { *sink_.symbols = end_; }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    [[gnu::always_inline]] void Put(int32_t context, int32_t bit) {
      const uint16_t s = ArithSymbol(context, bit);
      std::memcpy(end_, &s, sizeof(s));
      ++end_;
    }

   private:
    SymbolSink& sink_;
    uint16_t* end_;
  };
};

struct CoderSink {
  ARITH_CODER* coder;
  int64_t count;

  class Block {
   public:
    explicit Block(CoderSink& sink) : sink_(sink), run_(sink.coder) {}
    ~Block() { sink_.count += count_; }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    [[gnu::always_inline]] void Put(int32_t context, int32_t bit) {
      run_.Bit(bit, context);
      ++count_;
    }

   private:
    CoderSink& sink_;
    ArithEncodeRun run_;  // back to the coder when the block ends, before the count
    int64_t count_ = 0;
  };
};

// floor(log2 v), and 0 for 0.
inline int32_t FloorLog2(uint32_t v) { return v != 0 ? std::bit_width(v) - 1 : 0; }

}  // namespace

namespace {

// What the symbolising of one plane's blocks shares: which scan positions the classes code, and the
// scan position of each raster position.
struct CoefficientScan {
  uint64_t coded;  // bit i: classes[i] != 0
  uint8_t scanOf[64];
};

CoefficientScan MakeCoefficientScan(const int16_t* classes) {
  CoefficientScan scan{};
  for (int32_t i = 0; i < 64; ++i) {
    if (classes[i] != 0) scan.coded |= uint64_t{1} << i;
    scan.scanOf[gZigZagScan[i] & 63] = static_cast<uint8_t>(i);
  }
  return scan;
}

// Bits in [from, to) of a 64-bit mask (0 <= from <= to <= 64).
inline uint64_t BitRange(int32_t from, int32_t to) {
  const uint64_t below = to >= 64 ? ~uint64_t{0} : (uint64_t{1} << to) - 1;
  return below & ~((uint64_t{1} << from) - 1);
}

// Bit p: the level at raster position p has a non-zero magnitude.
inline uint64_t RasterNonZero(const int16_t* levels) {
#if defined(__SSE2__)
  // Sixteen positions a step: the lanes whose magnitude is zero, packed to bytes, give a 16-bit mask.
  const __m128i magnitudeBits = _mm_set1_epi16(0x7FFF), zero = _mm_setzero_si128();
  uint64_t mask = 0;
  for (int32_t r = 0; r < 64; r += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + r));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + r + 8));
    const __m128i zeroA = _mm_cmpeq_epi16(_mm_and_si128(a, magnitudeBits), zero);
    const __m128i zeroB = _mm_cmpeq_epi16(_mm_and_si128(b, magnitudeBits), zero);
    const auto zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(zeroA, zeroB)));
    mask |= static_cast<uint64_t>(~zeros & 0xFFFFu) << r;
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int32_t p = 0; p < 64; ++p)
    if ((levels[p] & 0x7FFF) != 0) mask |= uint64_t{1} << p;
  return mask;
#endif
}

// The decisions depend only on the positions with a coded class and a non-zero magnitude: every
// position between two of them adds one run decision when its class is coded, and position N-1, when
// coded and zero, ends the block. So the block's non-zero magnitudes are found for all raster positions
// at once (most of a block is zero) and only those positions are visited, in scan order.
template <typename Sink>
int32_t SymboliseBlock(const CoefficientScan& scan, int32_t base, int32_t N, const int16_t* levels, Sink& blockSink,
                       const int16_t* classes) {
  if (N <= 1) return 1;
  if (N > 64) N = 64;
  typename Sink::Block sink(blockSink);
  const int32_t n = N < 37 ? 3 : 2;
  uint64_t nonZero = 0;  // in scan order
  for (uint64_t raster = RasterNonZero(levels); raster != 0; raster &= raster - 1)
    nonZero |= uint64_t{1} << scan.scanOf[std::countr_zero(raster)];
  const uint64_t coded = scan.coded & BitRange(1, N);
  nonZero &= coded;
  int32_t last = 1;
  while (nonZero != 0) {
    const int32_t i = std::countr_zero(nonZero);
    nonZero &= nonZero - 1;
    const int32_t cls = classes[i];
    const uint32_t level = static_cast<uint16_t>(levels[gZigZagScan[i]]);
    // The coded positions between the previous non-zero one and this one (all of them, as a rule).
    const uint64_t between = BitRange(last, i);
    const int32_t run = (coded & between) == between ? i - last : std::popcount(coded & between);
    sink.Put(base + 128 + last, 0);
    for (int32_t k = 0; k < run; ++k) sink.Put(2 * (last + k) + (k < n ? 1 : 0), 0);
    if (i != N - 1) sink.Put(2 * (last + run) + (run < n ? 1 : 0), 1);
    if (cls != 1) {
      const uint32_t v = level & 0x7FFF;
      const int32_t K = FloorLog2(v);
      for (int32_t k = 0; k < K; ++k) {
        sink.Put(8 * i + 256 + k, 0);
        sink.Put(1000 + k, static_cast<int32_t>((v >> k) & 1u));
      }
      sink.Put(8 * i + 256 + K, 1);
    }
    sink.Put(1023, (level & 0x8000u) != 0 ? 1 : 0);
    last = i + 1;
  }
  // Position N-1 coded and zero: the end of the block.
  if (last != N && (coded >> (N - 1)) != 0) sink.Put(base + 128 + last, 1);
  return last;
}

}  // namespace

int32_t SymboliseBlockCoefficients(int32_t base, int32_t N, const int16_t* levels, uint16_t** symbols,
                                   const int16_t* classes) {
  SymbolSink sink{symbols};
  return SymboliseBlock(MakeCoefficientScan(classes), base, N, levels, sink, classes);
}

namespace {

// Walks the plane's coded blocks in block order into the sink, storing each block's LastPos; before each
// block it checks that a worst-case block still fits `capacity` symbols after the `used()` so far, and
// when not prints "stream overflow, size=%d\n" with the symbol bytes so far and returns 1. 0 on success.
template <typename Sink, typename Used>
int32_t WalkPlaneCoefficients(CODEC_CONTEXT* ctx, int32_t plane, int32_t N, int64_t capacity, Sink& sink,
                              Used used) {
  const PLANE_BLOCKS grid = PlaneBlockGrid(ctx, plane);
  const bool intraFrame = ctx->frameType == kFrameTypeI;
  const int16_t* classes = ctx->positionClasses;
  const CoefficientScan scan = MakeCoefficientScan(classes);
  bool overflow = false;
  ForEachPlaneBlock(grid, plane, [&](int32_t index, int32_t x, int32_t y) {
    BLOCK_RECORD& r = ctx->blockRecords[grid.first + index];
    if (r.Coded == 0) return true;
    if (r.Merged16 != 0 && ((x & 1) != 0 || (y & 1) != 0)) return true;
    // A block can add about 2,000 symbols: stop before one that might not fit.
    const int64_t u = used();
    if (u + kBlockSymbolsWorstCase > capacity) {
      std::printf("stream overflow, size=%d\n", static_cast<int>(2 * u));
      std::fflush(stdout);
      overflow = true;
      return false;
    }
    const int16_t* levels = ctx->blockLevels + 64 * static_cast<int64_t>(grid.first + index);
    const int32_t dc = levels[0];
    const int32_t base = intraFrame ? r.QuantCode / 2 : (dc < 0 ? -dc : dc);
    r.LastPos = static_cast<uint8_t>(SymboliseBlock(scan, base, N, levels, sink, classes));
    return true;
  });
  return overflow ? 1 : 0;
}

// The symbols a buffer of `bytes` holds after its head, at most kPlaneSymbolCapacity.
int64_t SymbolCapacity(int32_t bytes) {
  const int64_t capacity = (static_cast<int64_t>(bytes) - kSymbolHeadBytes) / 2;
  return capacity > kPlaneSymbolCapacity ? kPlaneSymbolCapacity : capacity;
}

}  // namespace

int32_t SymbolisePlaneCoefficients(CODEC_CONTEXT* ctx, int32_t plane, int32_t N, CODEC_STREAM* symbolBuffer) {
  auto* start = reinterpret_cast<uint16_t*>(symbolBuffer->data + kSymbolHeadBytes);
  uint16_t* out = start;
  SymbolSink sink{&out};
  const int32_t overflow = WalkPlaneCoefficients(ctx, plane, N, SymbolCapacity(symbolBuffer->capacity), sink,
                                                 [&] { return static_cast<int64_t>(out - start); });
  SymbolBufferSetCount(symbolBuffer, static_cast<uint32_t>(out - start));
  return overflow;
}

int32_t CodePlaneCoefficients(CODEC_CONTEXT* ctx, int32_t plane, int32_t N, CODEC_STREAM* stream) {
  stream->bytePos = 0;
  stream->bitPos = 0;
  ARITH_CODER coder;
  ArithEncoderInit(&coder, stream);
  CoderSink sink{&coder, 0};
  const int32_t overflow = WalkPlaneCoefficients(ctx, plane, N, SymbolCapacity(stream->capacity), sink,
                                                 [&] { return sink.count; });
  if (overflow == 0) ArithEncoderFlush(&coder);
  return overflow;
}

int32_t PredictBlockDc(const BLOCK_RECORD* record, int32_t x, int32_t y, int32_t blocksPerRow, int32_t frameType) {
  int32_t s;
  if (frameType == kFrameTypeI) {
    int32_t left = 0, above = 0;
    if (x > 0) left = record[-1].Dc;
    if (y > 0) above = record[-static_cast<int64_t>(blocksPerRow)].Dc;
    if (x == 0 && y == 0) {
      left = above = 0;
    } else if (x == 0) {
      left = above;
    } else if (y == 0) {
      above = left;
    }
    s = 2 * (above + left);
  } else {
    const uint8_t intra = record->Intra;
    int32_t left = 0, above = 0, dLeft = 0, dAbove = 0;
    bool foundLeft = false, foundAbove = false;
    for (int32_t d = 1; d <= x; ++d) {
      const BLOCK_RECORD& n = record[-d];
      if (n.HasTexture != 0 && n.Intra == intra) {
        left = n.Dc;
        dLeft = d;
        foundLeft = true;
        break;
      }
    }
    for (int32_t d = 1; d <= y; ++d) {
      const BLOCK_RECORD& n = record[-static_cast<int64_t>(d) * blocksPerRow];
      if (n.HasTexture != 0 && n.Intra == intra) {
        above = n.Dc;
        dAbove = d;
        foundAbove = true;
        break;
      }
    }
    // A side that finds nothing takes the other side's value; then the weighting cannot matter.
    if (!foundLeft) left = above;
    if (!foundAbove) above = left;
    if (dAbove > dLeft + 2)
      s = above + 3 * left;
    else if (dLeft > dAbove + 2)
      s = 3 * above + left;
    else
      s = 2 * (above + left);
  }
  const int32_t magnitude = 4 * ((s < 0 ? -s : s) / 16);
  return s < 0 ? -magnitude : magnitude;
}

namespace {

// Inline in its callers, so that the run over a frame's values keeps its interval state in registers
// (a run passed to a function of its own lives in memory, stored and loaded again at each decision).
[[gnu::always_inline]] inline void EncodeDcValueInRun(int32_t dc, int32_t prediction, ArithEncodeRun& coder,
                                                      int32_t intra) {
  const int32_t absDc = dc < 0 ? -dc : dc;
  const int32_t diff = dc - prediction;
  int32_t v, mode;
  if ((diff < 0 ? -diff : diff) > 2 * absDc + 1) {
    coder.Bit(1, 1023);
    v = dc;
    mode = 1;
  } else {
    coder.Bit(0, 1023);
    v = diff;
    mode = prediction < 0 ? 2 : 0;
  }
  const int32_t sel = 4 * (intra != 0 ? 1 : 0) + mode;
  const uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
  const int32_t n = FloorLog2(m + 1);
  for (int32_t k = 0; k < n; ++k) coder.Bit(0, 16 * sel + k);
  coder.Bit(1, 16 * sel + n);
  for (int32_t k = 0; k < n; ++k) coder.Bit(static_cast<int32_t>(((m + 1) >> k) & 1u), 512 + k);
  if (v < 0) coder.Bit(1, 1022 - sel);
  if (v > 0) coder.Bit(0, 1022 - sel);
}

}  // namespace

void EncodeDcValue(int32_t dc, int32_t prediction, ARITH_CODER* coder, int32_t intra) {
  ArithEncodeRun run(coder);
  EncodeDcValueInRun(dc, prediction, run, intra);
}

namespace {

// Every coded block's DC value, planes in order, in one run of the coder. The visit is inline in the
// walk (which calls it from two loops), so that the run stays in registers.
void WriteDcValues(CODEC_CONTEXT* ctx, BLOCK_RECORD* blockRecords, ArithEncodeRun& run) {
  for (int32_t plane = 0; plane < 3; ++plane) {
    const PLANE_BLOCKS grid = PlaneBlockGrid(ctx, plane);
    BLOCK_RECORD* records = blockRecords + grid.first;
    ForEachPlaneBlock(grid, plane, [&](int32_t index, int32_t x, int32_t y) __attribute__((always_inline)) {
      BLOCK_RECORD* r = records + index;
      if (r->Coded == 0) return true;
      const int32_t dc = ctx->blockLevels[64 * static_cast<int64_t>(grid.first + index)];
      const int32_t prediction = PredictBlockDc(r, x, y, grid.blocksPerRow, ctx->frameType);
      r->Dc = static_cast<int16_t>(dc);
      EncodeDcValueInRun(dc, prediction, run, r->Intra);
      if (r->Merged16 != 0 && (x & 1) == 0 && (y & 1) == 0) {
        r[1].Dc = r->Dc;
        r[grid.blocksPerRow].Dc = r->Dc;
        r[grid.blocksPerRow + 1].Dc = r->Dc;
      }
      return true;
    });
  }
}

}  // namespace

void WriteDcStream(CODEC_CONTEXT* ctx, BLOCK_RECORD* blockRecords, CODEC_STREAM* dcStream) {
  ARITH_CODER coder;
  ArithEncoderInit(&coder, dcStream);
  {
    // The interval state stays in locals over all the values, and goes back to the coder to be flushed.
    ArithEncodeRun run(&coder);
    WriteDcValues(ctx, blockRecords, run);
  }
  ArithEncoderFlush(&coder);
}
