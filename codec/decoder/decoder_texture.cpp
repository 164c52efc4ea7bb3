// Texture decoding: the texture sections of a coded frame back into picture samples. The blocks are
// visited in the encoder's order, their DC and AC levels read, dequantised, inverse-transformed and
// stored (intra) or added to the prediction (inter), and the same post-filters run as in the
// encoder's reconstruction, so the decoded picture equals the encoder's reference sample for sample.
#include <cstdlib>
#include <cstring>

#include "codec/common/block_flags.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/coeff_coding.h"
#include "codec/common/half_res_mb.h"
#include "codec/common/intra_dc_deblock.h"
#include "codec/common/macroblock_info.h"
#include "codec/common/quant.h"
#include "codec/common/reconstruct.h"
#include "codec/common/sections.h"
#include "codec/common/side_info.h"
#include "codec/common/transform.h"
#include "codec/decoder/decoder.h"

namespace {

struct PLANE_GEOMETRY {
  int32_t width;
  int32_t height;
};

PLANE_GEOMETRY ChromaGeometry(const CODEC_CONTEXT* ctx) {
  switch (ctx->ColorSpace) {
    case 0:
      return {ctx->width / 2, ctx->height / 2};
    case 1:
      return {ctx->width / 2, ctx->height};
    case 2:
      return {ctx->width / 4, ctx->height};
    case 3:
      return {ctx->width, ctx->height};
    default:
      return {0, 0};
  }
}

// The section readers of one frame and the arena blocks behind the decoded ones.
class SectionSet {
 public:
  explicit SectionSet(CODEC_CONTEXT* ctx) : ctx_(ctx) {}
  SectionSet(const SectionSet&) = delete;
  SectionSet& operator=(const SectionSet&) = delete;
  ~SectionSet() {
    for (int32_t i = 0; i < count_; ++i) CodecArenaFree(ctx_->arena, buffers_[i]);
  }

  // Opens the section of `kind` at data[*pos] (the frame has `available` bytes from data on) and moves
  // *pos past it. 0 when a decoded section gets no arena room.
  int Open(const uint8_t* data, int32_t available, int32_t* pos, int32_t kind, CODEC_STREAM* reader) {
    const int32_t left = available > *pos ? available - *pos : 0;
    const uint8_t* at = data + (*pos < available ? *pos : available);
    const int32_t scratchBytes = SectionScratchBytes(at, left);
    uint8_t* scratch = nullptr;
    if (scratchBytes > 0) {
      scratch = static_cast<uint8_t*>(CodecArenaAlloc(ctx_->arena, static_cast<size_t>(scratchBytes)));
      if (scratch == nullptr || count_ >= kMaxBuffers) {
        CodecArenaFree(ctx_->arena, scratch);
        return 0;
      }
      buffers_[count_++] = scratch;
    }
    const int32_t used = OpenSection(at, left, kind, ctx_->coderState, ctx_->keepCoderState, scratch, scratchBytes,
                                     reader);
    if (used < 0) return 0;
    // A section that claims more bytes than the frame holds ends the frame.
    *pos = used > left ? available : *pos + used;
    return 1;
  }

 private:
  static constexpr int32_t kMaxBuffers = 16;
  CODEC_CONTEXT* ctx_;
  uint8_t* buffers_[kMaxBuffers] = {};
  int32_t count_ = 0;
};

struct BLOCK_WORK {
  alignas(16) int16_t coefficients[64];
  alignas(16) int16_t dequantised[64];
};

void InverseTransform(int32_t quantCode, int32_t n, const int16_t* src, int16_t* dst) {
  if (quantCode == 0)
    gCodecKernels.Idct8x8Unweighted(src, dst);
  else if (n < 10)
    gCodecKernels.Idct8x8Sparse(src, dst);
  else
    gCodecKernels.Idct8x8(src, dst);
}

struct PLANE_PASS {
  CODEC_CONTEXT* ctx;
  int32_t plane;             // 0 Y, 1 U, 2 V
  BLOCK_RECORD* records;     // the plane's first record
  uint8_t* samples;          // the plane's first sample
  int32_t width;             // samples across (the row pitch)
  int32_t bw;                // blocks across
  int32_t nr;                // block rows
  int32_t chromaWidth;       // chroma geometry, for the luma position of a chroma block
  int32_t chromaHeight;
  int32_t N;
  const int16_t* classes;
  ARITH_CODER* dcDecoder;
  ARITH_CODER* acDecoder;
  int32_t intraFrame;        // 1 for I frames
  int32_t failed;
};

// Writes or adds a half-resolution macroblock; 0 when its record is not the top-left block of a
// macroblock inside the plane (no valid stream marks such a block).
int HalfResFits(const PLANE_PASS& pass, int32_t x, int32_t y) {
  return (x & 1) == 0 && (y & 1) == 0 && x + 1 < pass.bw && y + 1 < pass.nr;
}

void IntraStore(PLANE_PASS& pass, BLOCK_RECORD* rec, BLOCK_WORK& work, int32_t n, int32_t x, int32_t y,
                uint8_t* topLeft, uint8_t* dest, int32_t pitch) {
  if (rec->Merged16 != 0 && !rec->HasTexture) return;  // the macroblock's other three blocks write nothing
  if (rec->Merged16 == 0 || !HalfResFits(pass, x, y)) {
    IdctClipStore8x8(rec->QuantCode, work.dequantised, dest, pitch);
    return;
  }
  rec[1].Dc = rec->Dc;
  rec[pass.bw].Dc = rec->Dc;
  rec[pass.bw + 1].Dc = rec->Dc;
  InverseTransform(rec->QuantCode, n, work.dequantised, work.coefficients);
  UpsampleHalfResIntra(topLeft, work.coefficients, pass.width, rec->FrameTransform);
}

void PostFilter(PLANE_PASS& pass, BLOCK_RECORD* rec, uint8_t* topLeft, int32_t x, int32_t y) {
  if (!pass.intraFrame && pass.ctx->intraRefresh == 1)
    PostFilterNeighbourBlocksRefresh(pass.ctx, rec, topLeft, pass.bw, pass.nr, x, y);
  else
    PostFilterNeighbourBlocks(rec, topLeft, pass.bw, pass.nr, x, y);
}

// The luma macroblock-information index of a block at (x, y) of the pass's plane.
int32_t LumaInfoIndex(const PLANE_PASS& pass, int32_t x, int32_t y) {
  if (pass.plane == 0) return y * pass.bw + x;
  const CODEC_CONTEXT* ctx = pass.ctx;
  if (pass.chromaHeight <= 0 || pass.chromaWidth <= 0) return 0;
  const int64_t row = static_cast<int64_t>(y) * ctx->height / pass.chromaHeight;
  return static_cast<int32_t>((row * pass.bw + x) * ctx->width / pass.chromaWidth);
}

void DecodeBlock(PLANE_PASS& pass, BLOCK_WORK& work, int32_t x, int32_t y) {
  CODEC_CONTEXT* ctx = pass.ctx;
  BLOCK_RECORD* rec = pass.records + static_cast<int64_t>(y) * pass.bw + x;
  uint8_t* topLeft = pass.samples + static_cast<int64_t>(8 * y) * pass.width + 8 * x;

  if (!pass.intraFrame && rec->HasTexture == 0) {
    rec->FrameTransform = 1;
    rec->QuantCode = 0;
    rec->Intra = 0;
    if (ctx->intraRefresh == 1)
      MarkAndPostFilterRefresh(ctx, rec, topLeft, pass.bw, pass.nr, x, y);
    else
      MarkAndPostFilter(rec, topLeft, pass.bw, pass.nr, x, y);
    return;
  }

  if (pass.intraFrame) rec->Intra = 1;
  int32_t n = 1;
  if (rec->HasTexture) {
    const int32_t prediction = PredictBlockDc(rec, x, y, pass.bw, pass.intraFrame ? 1 : 2);
    gCodecKernels.ClearBlock64(work.coefficients);
    int32_t dc = 0;
    int32_t intraDc = 0;
    if (!pass.intraFrame && ctx->refreshExtended == 1) {
      // An intra-DC block takes its flat value from the macroblock layer: no DC is coded.
      intraDc = ctx->macroblockInfo[LumaInfoIndex(pass, x, y)].refSelect != 0;
    }
    if (!intraDc) dc = DecodeBlockDc(prediction, pass.dcDecoder, pass.intraFrame ? 1 : rec->Intra, &pass.failed);
    work.coefficients[0] = static_cast<int16_t>(dc);
    rec->Dc = static_cast<int16_t>(dc);
    const int32_t a = pass.intraFrame ? rec->QuantCode / 2 : std::abs(static_cast<int32_t>(rec->Dc));
    n = DecodeBlockCoefficients(a, pass.N, work.coefficients, pass.acDecoder, pass.classes, &pass.failed);
    if (pass.failed) return;
    DequantDecodedBlock(ctx, n, work.coefficients, work.dequantised, rec->QuantCode, pass.plane,
                        pass.intraFrame ? 1 : rec->Intra);
  }

  // Field blocks hold every second picture row of their macroblock pair.
  uint8_t* dest = topLeft;
  int32_t pitch = pass.width;
  if (ctx->analysisEnable != 0 && rec->FrameTransform == 0) {
    pitch = 2 * pass.width;
    if (y & 1) dest -= static_cast<int64_t>(7) * pass.width;
  }

  if (pass.intraFrame || rec->Intra == 1) {
    IntraStore(pass, rec, work, n, x, y, topLeft, dest, pitch);
  } else {
    InverseTransform(rec->QuantCode, n, work.dequantised, work.coefficients);
    if (rec->Merged16 == 1 && HalfResFits(pass, x, y)) {
      UpsampleHalfResInter(topLeft, work.coefficients, pass.width, rec->FrameTransform);
    } else {
      gCodecKernels.AddResidualClip8x8(work.coefficients, dest, pitch);
    }
  }
  if (pass.failed) return;
  PostFilter(pass, rec, topLeft, x, y);
}

void DecodePlane(PLANE_PASS& pass) {
  BLOCK_WORK work{};
  if (pass.plane == 0) {
    for (int32_t y = 0; y < pass.nr && !pass.failed; y += 2) {
      for (int32_t x = 0; x < pass.bw && !pass.failed; ++x) {
        DecodeBlock(pass, work, x, y);
        if (!pass.failed && y + 1 < pass.nr) DecodeBlock(pass, work, x, y + 1);
      }
    }
    return;
  }
  for (int32_t y = 0; y < pass.nr && !pass.failed; ++y)
    for (int32_t x = 0; x < pass.bw && !pass.failed; ++x) DecodeBlock(pass, work, x, y);
}

// The texture of one frame; returns the bytes used from `sections`, or -1.
int32_t DecodeTexture(CODEC_CONTEXT* ctx, BLOCK_RECORD* records, int32_t count, const uint8_t* sections,
                      int32_t available, uint8_t* y, uint8_t* u, uint8_t* v) {
  const int32_t intraFrame = ctx->frameType == kFrameTypeI ? 1 : 0;
  int32_t N = 0;
  const int32_t sideBytes = ReadSideInfoSection(ctx, &N, sections, available);
  if (sideBytes < 0 || N > kPositionCount) return -1;
  int32_t pos = sideBytes > available ? available : sideBytes;

  const PLANE_GEOMETRY chroma = ChromaGeometry(ctx);
  PrepareReconstructionPlanes(ctx, y, u, v);

  if (N == 0) {
    for (int32_t i = 0; i < count; ++i) records[i].HasTexture = 0;
    return pos;
  }

  SectionSet set(ctx);
  CODEC_STREAM pattern{}, intraBits{}, quant{}, dc{}, flags{}, coeffV{}, coeffU{}, coeffY{};
  if (!intraFrame) {
    if (!set.Open(sections, available, &pos, kSectionPattern, &pattern)) return -1;
    if (!set.Open(sections, available, &pos, kSectionIntraBits, &intraBits)) return -1;
    gCodecKernels.FrameHook();
  }
  if (!set.Open(sections, available, &pos, kSectionQuantCodes, &quant) ||
      !set.Open(sections, available, &pos, kSectionDc, &dc) ||
      !set.Open(sections, available, &pos, kSectionTransformFlags, &flags) ||
      !set.Open(sections, available, &pos, kSectionCoeffV, &coeffV) ||
      !set.Open(sections, available, &pos, kSectionCoeffU, &coeffU) ||
      !set.Open(sections, available, &pos, kSectionCoeffY, &coeffY)) {
    return -1;
  }

  ARITH_CODER dcDecoder;
  ArithDecoderInit(&dcDecoder, &dc);
  gCodecKernels.FrameHook();

  int mapsRead = intraFrame ? DecodeIntraMacroblockMaps(ctx->width, ctx->height, ctx->ColorSpace, records, &quant,
                                                        &flags)
                            : DecodeInterMacroblockMaps(ctx->width, ctx->height, ctx->ColorSpace, records, &pattern,
                                                        &quant, &flags, &intraBits);
  if (!mapsRead) return -1;

  CODEC_STREAM* coefficientSections[3] = {&coeffY, &coeffU, &coeffV};
  uint8_t* planes[3] = {y, u, v};
  BLOCK_RECORD* planeRecords[3] = {ctx->blockRecordsY, ctx->blockRecordsU, ctx->blockRecordsV};
  for (int32_t p = 0; p < 3; ++p) {
    gCodecKernels.FrameHook();
    ARITH_CODER acDecoder;
    ArithDecoderInit(&acDecoder, coefficientSections[p]);
    PLANE_PASS pass{};
    pass.ctx = ctx;
    pass.plane = p;
    pass.records = planeRecords[p];
    pass.samples = planes[p];
    pass.width = p == 0 ? ctx->width : chroma.width;
    const int32_t height = p == 0 ? ctx->height : chroma.height;
    pass.bw = pass.width / 8;
    pass.nr = height / 8;
    pass.chromaWidth = chroma.width;
    pass.chromaHeight = chroma.height;
    pass.N = N;
    pass.classes = ctx->positionClasses;
    pass.dcDecoder = &dcDecoder;
    pass.acDecoder = &acDecoder;
    pass.intraFrame = intraFrame;
    DecodePlane(pass);
    if (pass.failed) return -1;
  }

  if (ctx->refreshExtended == 1) {
    DeblockLumaPlane(ctx, y, 1);
    DeblockChromaPlane(ctx, u, 1, 1);
    DeblockChromaPlane(ctx, v, 1, 0);
  }
  return pos;
}

}  // namespace

int32_t DecodeFrameTexture(CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* sections,
                           int32_t available) {
  const int32_t count = BlockRecordCount(ctx->width, ctx->height, ctx->ColorSpace);
  if (count <= 0) return -1;
  const int32_t used = DecodeTexture(ctx, ctx->blockRecords, count, sections, available, y, u, v);
  if (used < 0) return -1;
  for (int32_t i = 0; i < count; ++i) ctx->blockMap[i] = ctx->blockRecords[i].QuantCode;
  return used;
}

int32_t DecodeIntraFrame(CODEC_CONTEXT* ctx, const uint8_t* sections, int32_t available, uint8_t* y, uint8_t* u,
                         uint8_t* v) {
  return DecodeFrameTexture(ctx, y, u, v, sections, available);
}
