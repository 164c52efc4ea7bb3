/*
 * Checks that encoder and decoder keep the same reference pictures. Step lets a coder write one
 * frame from the encoder's state, decodes it with a second instance and compares both sets of
 * reference planes, reporting the first difference. CodeWithInstance runs the whole encoder; the
 * other coders put a frame together themselves, as a 4-byte length, a 3-byte header and any
 * payload, and must then rotate the encoder's references, or the comparison would look at the
 * wrong picture. Decoders that join later start from planes filled with a chosen value and are
 * compared separately.
 */
#include "tests/support/closed_loop.h"
#include "tests/support/pixel_helpers.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "codec/common/block_flags.h"
#include "codec/common/block_record.h"
#include "codec/common/codec_instance.h"
#include "codec/common/codec_kernels.h"
#include "codec/common/frame_format.h"
#include "codec/common/little_endian.h"
#include "codec/common/macroblock_info.h"
#include "codec/common/macroblock_layer.h"
#include "codec/common/obmc.h"
#include "codec/common/reconstruct.h"
#include "codec/common/reference_planes.h"
#include "codec/decoder/decoder.h"
#include "codec/encoder/encoder_instance.h"
#include "codec/encoder/texture_coding.h"

// Chroma is half as wide in every case and keeps its full height only for colorSpace 1: a 352x240
// picture has chroma planes of 176x240 there and of 176x120 otherwise.
void ClosedLoopChromaSize(int32_t width, int32_t height, int32_t colorSpace, int32_t* cw, int32_t* ch) {
  *cw = width / 2;
  *ch = colorSpace == 1 ? height : height / 2;
}

namespace {

using qmtest::Clip;
using qmtest::Hash;

uint8_t Sample(SyntheticContent content, int32_t index, int32_t x, int32_t y, int32_t plane) {
  switch (content) {
    case SyntheticContent::Pan: {
      // A textured scene moving two samples right and one down per frame.
      const int32_t sx = x + 2 * index;
      const int32_t sy = y + index;
      const double base = 128 + 60 * std::sin(sx * 0.07 + plane) * std::cos(sy * 0.05);
      // Adds a checkerboard of 24-sample squares that moves with the scene: at sx 30, sy 10 the
      // sum 1 + 0 is odd, so 30 is added. The waves span 68 to 188, so the result stays within 38
      // to 218 and is not clipped.
      return Clip(base + ((sx / 24 + sy / 24) % 2 ? 30 : -30));
    }
    case SyntheticContent::Noise:
      return static_cast<uint8_t>(Hash(static_cast<uint32_t>(index * 7919 + plane * 104729) ^
                                       static_cast<uint32_t>(y * 65537 + x)) &
                                  255);
    case SyntheticContent::ZonePlate: {
      const double cx = x - 180.0, cy = y - 120.0;
      // Rings around (180, 120) that get finer with distance. The factor grows with the frame,
      // from 0.002 at frame 0 to 0.003 at frame 5, so the rings tighten over time instead of
      // shifting.
      return Clip(128 + 120 * std::cos((cx * cx + cy * cy) * (0.002 + 0.0002 * index) + plane));
    }
    case SyntheticContent::SceneCut: {
      // Two unrelated scenes alternating every four frames.
      if ((index / 4) % 2 == 0) return Clip(40 + ((x / 16) * 13 + (y / 16) * 29 + plane * 50) % 180);
      // Reached for frames 4 to 7, 12 to 15 and so on. These waves span 28 to 228 and the tiles
      // above 40 to 219, so neither scene is clipped.
      return Clip(128 + 100 * std::sin(x * 0.2 + y * 0.13 + plane));
    }
  }
  return 0;
}

}  // namespace

// The planes are packed, with a row pitch equal to the plane's own width: y needs width * height
// bytes, u and v the chroma width times the chroma height each.
void FillSyntheticPicture(SyntheticContent content, int32_t index, int32_t width, int32_t height, int32_t colorSpace,
                          uint8_t* y, uint8_t* u, uint8_t* v) {
  int32_t cw = 0, ch = 0;
  ClosedLoopChromaSize(width, height, colorSpace, &cw, &ch);
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) y[r * width + c] = Sample(content, index, c, r, 0);
  for (int32_t r = 0; r < ch; ++r) {
    for (int32_t c = 0; c < cw; ++c) {
      u[r * cw + c] = Sample(content, index, 2 * c, r, 1);
      v[r * cw + c] = Sample(content, index, 2 * c, r, 2);
    }
  }
}

int32_t CodeWithInstance(CODEC_CONTEXT* encoder, uint8_t* out) {
  if (!CodecEncodeFrame(encoder, 1) || encoder->lastFrameBytes <= 0) return 0;
  // A single instance rotates its references itself after a coded frame.
  std::memcpy(out, encoder->outputBuffer, static_cast<size_t>(encoder->lastFrameBytes));
  return encoder->lastFrameBytes;
}

int32_t CodeSkipFrame(CODEC_CONTEXT* encoder, uint8_t* out) {
  encoder->frameType = kFrameTypeS;
  // The length leaves out its own four bytes: 3 for the header alone, 7 bytes in all.
  WriteU32LE(out, 3);
  if (WriteFrameHeader(out + 4, kFrameTypeS, encoder->width, encoder->height, 1) != 3) return 0;
  CodecSwapReference(encoder, 0);
  return 7;
}

namespace {

// The frame core's part: per block the source samples (intra) or the residual against the prediction
// planes (inter), activity and the forward transform. Without prediction every block is intra.
void PrepareBlocks(CODEC_CONTEXT* ctx, const ClosedLoopMacroblockRule& fieldMacroblock,
                   const ClosedLoopMacroblockRule& intraMacroblock, bool predicted) {
  const int32_t w = ctx->width, h = ctx->height;
  int32_t cw = 0, ch = 0;
  ClosedLoopChromaSize(w, h, ctx->ColorSpace, &cw, &ch);
  const int32_t planeWidth[3] = {w, cw, cw};
  const int32_t planeHeight[3] = {h, ch, ch};
  const uint8_t* source[3] = {ctx->inputY, ctx->inputU, ctx->inputV};
  // The reconstruction planes hold the prediction at this point of an inter frame.
  // ReconstructPlanesForType later writes the finished picture to the same planes, so the blocks
  // must be prepared before it runs. Intra blocks do not read them.
  const uint8_t* prediction[3] = {ctx->reconY, ctx->reconU, ctx->reconV};
  BLOCK_RECORD* planeRecords[3] = {ctx->blockRecordsY, ctx->blockRecordsU, ctx->blockRecordsV};
  int64_t activitySum = 0;
  for (int32_t p = 0; p < 3; ++p) {
    const int32_t bw = planeWidth[p] / 8, nr = planeHeight[p] / 8;
    for (int32_t by = 0; by < nr; ++by) {
      for (int32_t bx = 0; bx < bw; ++bx) {
        BLOCK_RECORD* rec = planeRecords[p] + by * bw + bx;
        // Counted from the start of the records of all three planes, so one index finds a block's
        // 64 values in both textureScratch and transformedBlocks. This needs the three record
        // ranges to lie in one array.
        const int64_t index = rec - ctx->blockRecords;
        const int32_t mx = p == 0 ? bx / 2 : bx;
        // A macroblock has two rows of luma blocks, and of chroma blocks two rows for colorSpace 1
        // but one otherwise: chroma block (3, 5) belongs to macroblock (3, 2) in the first case
        // and (3, 5) in the second.
        const int32_t my = p == 0 ? by / 2 : (ctx->ColorSpace == 1 ? by / 2 : by);
        const bool field = p == 0 && fieldMacroblock && fieldMacroblock(mx, my);
        const bool intra = !predicted || (intraMacroblock && intraMacroblock(mx, my));
        int64_t offset = static_cast<int64_t>(8 * by) * planeWidth[p] + 8 * bx;
        int32_t pitch = planeWidth[p];
        // A field block takes every second row of its macroblock. The upper block (even by) reads
        // rows 0, 2, ... 14; the lower one would start at row 8, and going back 7 rows makes it
        // start at row 1 and read 1, 3, ... 15.
        if (field) {
          pitch *= 2;
          if (by & 1) offset -= static_cast<int64_t>(7) * planeWidth[p];
        }
        int16_t* samples = ctx->textureScratch + 64 * index;
        int16_t sourceBlock[64];
        gCodecKernels.LoadPixelsToShorts8x8(source[p] + offset, sourceBlock, pitch);
        *rec = BLOCK_RECORD{};
        // Cleared below only for an inter block that equals its prediction exactly; an intra block
        // keeps it even when flat.
        rec->HasTexture = 1;
        rec->Plane = static_cast<uint8_t>(p);
        rec->Intra = intra ? 1 : 0;
        rec->FrameTransform = field ? 0 : 1;
        rec->Activity = static_cast<uint16_t>(gCodecKernels.BlockActivity64(sourceBlock));
        if (p == 0) activitySum += rec->Activity;
        if (intra) {
          std::memcpy(samples, sourceBlock, sizeof(sourceBlock));
        } else {
          int16_t predictionBlock[64];
          gCodecKernels.LoadPixelsToShorts8x8(prediction[p] + offset, predictionBlock, pitch);
          int32_t energy = 0;
          // The sum cannot overflow: 64 differences of at most 255 give 64 * 65025 = 4161600.
          for (int k = 0; k < 64; ++k) {
            samples[k] = static_cast<int16_t>(sourceBlock[k] - predictionBlock[k]);
            energy += samples[k] * samples[k];
          }
          rec->ResidualEnergy = energy;
          if (energy == 0) rec->HasTexture = 0;
        }
        gCodecKernels.Fdct8x8(samples, ctx->transformedBlocks + 64 * index);
      }
    }
  }
  // The average covers luma only, as the sum does: 44 * 30 = 1320 blocks for 352x240. The picture
  // must be at least 8 by 8, or the divisor is 0.
  ctx->activityAverage = static_cast<int32_t>(activitySum / ((w / 8) * (h / 8)));
}

// Gives both texture coders the same settings whatever the instance did before. Q is not among
// them: it comes from the context, and a raise made by a retry stays in force for later frames
// until something sets it again.
void SetTextureInputs(CODEC_CONTEXT* ctx) {
  ctx->coefficientDropOff = 1;
  ctx->MultipleCPU = 0;
  ctx->qualityFloorLevel = 0;
  ctx->textureLevel = 15;
  ctx->qualityLimitP = 300;
  ctx->frameBudgetBytes = 600000;
  CodecArenaMergeFree(ctx->arena);
}

}  // namespace

int32_t CodeIntraTexture(CODEC_CONTEXT* ctx, uint8_t* out, const ClosedLoopMacroblockRule& fieldMacroblock) {
  const int32_t w = ctx->width, h = ctx->height;
  int32_t cw = 0, ch = 0;
  ClosedLoopChromaSize(w, h, ctx->ColorSpace, &cw, &ch);
  ctx->frameType = kFrameTypeI;
  ctx->intraRefresh = 0;
  ctx->refreshExtended = 0;
  SetTextureInputs(ctx);

  // A frame too large for the texture coder's limits is coded again at a higher Q, as the frame core
  // does.
  int32_t written = 0;
  // Starting from a Q of 100, the eight attempts run at 100, 140 and so on up to 380.
  // PrepareBlocks resets every record each time, so none carries over what a failed attempt left
  // in it.
  for (int32_t attempt = 0; attempt < 8; ++attempt) {
    PrepareBlocks(ctx, fieldMacroblock, nullptr, false);
    written = CodeFrameTexture(ctx, BlockRecordCount(w, h, ctx->ColorSpace), 0, out + 7, 0);
    if (written > 0 && written < 700000) break;
    ctx->Q += 40;
    CodecArenaMergeFree(ctx->arena);
  }
  // Gives up before the references rotate, so a failed frame does not become the encoder's
  // reference.
  if (written <= 0 || written >= 700000) return 0;
  // With 1000 texture bytes the length field says 1003 and the function returns 1007, the field's
  // own four bytes included. The texture already lies at offset 7, so header and length can be
  // filled in last.
  WriteU32LE(out, static_cast<uint32_t>(3 + written));
  if (WriteFrameHeader(out + 4, kFrameTypeI, w, h, 1) != 3) return 0;
  // The picture is finished in the reconstruction planes first and only then rotated; CompareWith
  // reads the encoder's reference planes, so both steps must be done when the coder returns.
  ReconstructPlanesForType(ctx, ctx->reconY, ctx->reconU, ctx->reconV, 1);
  CodecSwapReference(ctx, 0);
  ctx->frameCount += 1.0;
  return 7 + written;
}

int32_t CodeInterTexture(CODEC_CONTEXT* ctx, uint8_t* out, const ClosedLoopVectorRule& vectors,
                         const ClosedLoopMacroblockRule& fieldMacroblock,
                         const ClosedLoopMacroblockRule& intraMacroblock, const ClosedLoopRefresh* refresh) {
  const int32_t w = ctx->width, h = ctx->height;
  const int32_t type = refresh != nullptr ? kFrameTypeR : kFrameTypeP;
  ctx->frameType = type;
  ctx->intraRefresh = refresh != nullptr ? 1 : 0;
  ctx->refreshExtended = 0;
  SetTextureInputs(ctx);
  uint8_t* frame = ctx->outputBuffer;
  int32_t headerBytes = 0;
  ClosedLoopMacroblockRule intraRule = intraMacroblock;
  if (refresh != nullptr) {
    // The refresh header as a stored section, and the band marked in the map as the decoder marks it.
    const uint8_t header[6] = {0x02,
                               0x80,
                               static_cast<uint8_t>(refresh->position),
                               static_cast<uint8_t>(refresh->position >> 8),
                               static_cast<uint8_t>(refresh->count),
                               static_cast<uint8_t>(refresh->count >> 8)};
    // Parsed by the encoder's own context to set the refresh map that the rule below reads.
    // Position and count are stored low byte first: position 300 becomes 0x2C, 0x01.
    if (ParseRefreshHeader(ctx, header, 6) != 6) return 0;
    std::memcpy(frame + 7, header, 6);
    headerBytes = 6;
    const int32_t rows = h / 16;
    // The map runs down the columns: with 15 macroblock rows, macroblock (2, 3) is entry 33. The
    // caller's rule is copied and still applies outside the band, so a macroblock is intra if
    // either asks for it.
    intraRule = [ctx, rows, intraMacroblock](int32_t mx, int32_t my) {
      return ctx->mbRefreshMap[mx * rows + my] == 1 || (intraMacroblock && intraMacroblock(mx, my));
    };
  }

  // Motion: the rule's vector for every 8x8 luma block.
  const int32_t bw = w / 8, nr = h / 8;
  ResetMacroblockInfo(ctx);
  for (int32_t by = 0; by < nr; ++by) {
    for (int32_t bx = 0; bx < bw; ++bx) {
      // Despite its name the array is filled with one entry per 8x8 luma block, in raster order,
      // so the rule may give the four blocks of a macroblock different vectors.
      MACROBLOCK_INFO& info = ctx->macroblockInfo[by * bw + bx];
      // Without a rule, or where the rule leaves them alone, a block keeps zero motion and a
      // reference selector of 0.
      int32_t vx = kZeroMotion, vy = kZeroMotion, older = 0;
      if (vectors) vectors(bx, by, &vx, &vy, &older);
      info.vecX = info.vec2X = static_cast<int16_t>(vx);
      info.vecY = info.vec2Y = static_cast<int16_t>(vy);
      info.refSelect = static_cast<uint8_t>(older);
      info.twoVectors = 0;
      info.blockLevel = 0;
    }
  }
  // Has to come before the prediction, so that vectors reaching past the picture's edge find
  // padded samples.
  gCodecKernels.PadReferencePlanes(ctx, ctx->refY, ctx->refU, ctx->refV, ctx->inputY, ctx->inputU, ctx->inputV);

  // Sections of the macroblock layer, then the prediction into the reconstruction planes.
  CODEC_STREAM stream;
  CodecStreamInit(&stream, frame + 7 + headerBytes, kCodecOutputBufferBytes - 7 - headerBytes);
  int32_t layerBytes = WriteMacroblockLayer(ctx, &stream);
  if (layerBytes <= 0 || layerBytes >= 700000) return 0;
  // From here on the refresh header is included, so that the texture's offset and the total both
  // count it: 6 header and 200 layer bytes put the texture at 213, and 1000 texture bytes make a
  // total of 1213 with a length field of 1209.
  layerBytes += headerBytes;
  if (gCodecKernels.PredictFrame(ctx, ctx->reconY, ctx->reconU, ctx->reconV) != 0)
    DecodeMotionCompensate(ctx, ctx->reconY, ctx->reconU, ctx->reconV);

  int32_t written = 0;
  // Only the texture is coded again. Motion layer and prediction do not depend on the raised Q
  // here, and PrepareBlocks only reads the prediction, so each attempt starts from the same one.
  for (int32_t attempt = 0; attempt < 8; ++attempt) {
    PrepareBlocks(ctx, fieldMacroblock, intraRule, true);
    written = CodeFrameTexture(ctx, BlockRecordCount(w, h, ctx->ColorSpace), 0, frame + 7 + layerBytes, 0);
    if (written > 0 && written < 700000) break;
    ctx->Q += 40;
    CodecArenaMergeFree(ctx->arena);
  }
  if (written <= 0 || written >= 700000) return 0;
  const int32_t total = 7 + layerBytes + written;
  WriteU32LE(frame, static_cast<uint32_t>(total - 4));
  if (WriteFrameHeader(frame + 4, type, w, h, 1) != 3) return 0;
  ReconstructPlanesForType(ctx, ctx->reconY, ctx->reconU, ctx->reconV, 1);
  EndRefreshBand(ctx);
  CodecSwapReference(ctx, 0);
  ctx->frameCount += 1.0;
  std::memcpy(out, frame, static_cast<size_t>(total));
  return total;
}

// The instance is built in the caller's vector, so that vector must outlive the returned context
// and must not be resized or reassigned while the context is in use. Returns null if any step of
// the setup fails.
CODEC_CONTEXT* MakeDecoderInstance(std::vector<uint8_t>& arena, int32_t width, int32_t height, int32_t colorSpace) {
  const int64_t bytes = CodecGetMemorySize(width, height, colorSpace);
  if (bytes <= 0) return nullptr;
  arena.assign(static_cast<size_t>(bytes), 0);
  if (!CodecArenaInit(arena.data(), arena.size())) return nullptr;
  CODEC_CONTEXT* ctx = CodecCreate(reinterpret_cast<CODEC_ARENA*>(arena.data()), colorSpace);
  if (ctx == nullptr || !CodecInitDecompressor(ctx, width, height)) return nullptr;
  return ctx;
}

// A failed setup is not reported here; Step asks Ready() before it uses the instances.
ClosedLoop::ClosedLoop(int32_t width, int32_t height, int32_t colorSpace)
    : width_(width), height_(height), colorSpace_(colorSpace) {
  frame_.resize(kCodecOutputBufferBytes);

  const int64_t bytes = CodecGetMemorySize(width, height, colorSpace);
  if (bytes <= 0) return;
  encoderArena_.assign(static_cast<size_t>(bytes), 0);
  if (!CodecArenaInit(encoderArena_.data(), encoderArena_.size())) return;
  CODEC_CONTEXT* enc = CodecCreate(reinterpret_cast<CODEC_ARENA*>(encoderArena_.data()), colorSpace);
  if (enc == nullptr || !CodecInitCompressor(enc, width, height)) return;
  enc->analysisEnable = 1;
  decoder_ = MakeDecoderInstance(decoderArena_, width, height, colorSpace);
  encoder_ = enc;
}

namespace {

// Sets every plane set of an instance, guard areas included, to `value`.
void FillPlaneSets(CODEC_CONTEXT* ctx, uint8_t value) {
  int32_t cw = 0, ch = 0;
  ChromaPlaneSize(ctx->width, ctx->height, ctx->ColorSpace, &cw, &ch);
  const int64_t guards[3] = {LumaGuardBytes(ctx->width), ChromaGuardBytes(ctx->width, ctx->height, ctx->ColorSpace),
                             ChromaGuardBytes(ctx->width, ctx->height, ctx->ColorSpace)};
  const int64_t planes[3] = {static_cast<int64_t>(ctx->width) * ctx->height, static_cast<int64_t>(cw) * ch,
                             static_cast<int64_t>(cw) * ch};
  uint8_t* const sets[4][3] = {{ctx->refY, ctx->refU, ctx->refV},
                               {ctx->reconY, ctx->reconU, ctx->reconV},
                               {ctx->spareY, ctx->spareU, ctx->spareV},
                               {ctx->olderRefY, ctx->olderRefU, ctx->olderRefV}};
  for (const auto& set : sets) {
    for (int p = 0; p < 3; ++p) {
      if (set[p] == nullptr) continue;
      // Starts one guard before the plane and covers the guard on both sides: a guard of 1000
      // bytes and a plane of 5000 make 7000 bytes from 1000 before the pointer.
      std::memset(set[p] - guards[p], value, static_cast<size_t>(2 * guards[p] + planes[p]));
    }
  }
}

}  // namespace

// Takes effect in a later Step, once the rule first accepts a frame. Each fill value makes one
// more decoder; with different fills, a sample the stream never renews cannot match the encoder in
// all of them.
void ClosedLoop::JoinWhen(JoinRule when, std::vector<uint8_t> fills) {
  joinRule_ = std::move(when);
  joinFills_ = std::move(fills);
}

std::string ClosedLoop::Step(const ClosedLoopCoder& coder) {
  if (!Ready()) return "closed loop: instances not set up";
  const int32_t bytes = coder(encoder_, frame_.data());
  if (bytes <= 0) return "closed loop: the encoder coded no frame";
  // The rule sees the encoder after it coded this frame, and the new decoders get this same frame
  // as their first. Once there are joiners the rule is not asked again.
  if (joiners_.empty() && joinRule_ && joinRule_(encoder_)) {
    for (uint8_t fill : joinFills_) {
      Joiner j{fill, {}, nullptr, {}};
      j.ctx = MakeDecoderInstance(j.arena, width_, height_, colorSpace_);
      if (j.ctx != nullptr) FillPlaneSets(j.ctx, fill);
      // Moving the arena vector keeps its storage in place, so the context pointer into it stays
      // valid.
      joiners_.push_back(std::move(j));
    }
  }
  for (Joiner& j : joiners_) {
    // A joiner that failed is left at its first failure and does not make Step fail; CompareJoined
    // reports it.
    if (j.ctx == nullptr || !j.failure.empty()) continue;
    const int32_t used = CodecDecodeFrame(j.ctx, frame_.data(), bytes, nullptr, nullptr, nullptr, 0, 0);
    if (used != bytes) {
      char text[160];
      std::snprintf(text, sizeof(text), "joined decoder (fill %d): frame %d of %d bytes decoded as %d bytes", j.fill,
                    framesChecked_, bytes, used);
      j.failure = text;
    }
  }
  const int32_t used = CodecDecodeFrame(decoder_, frame_.data(), bytes, nullptr, nullptr, nullptr, 0, 0);
  // The decoder must use up the frame exactly; a different count fails the step before any samples
  // are compared.
  if (used != bytes) {
    char text[160];
    std::snprintf(text, sizeof(text), "closed loop: frame %d of %d bytes decoded as %d bytes", framesChecked_, bytes,
                  used);
    return text;
  }
  // Counted before the comparison, which is why CompareWith prints framesChecked_ - 1: the first
  // frame is reported as frame 0.
  ++framesChecked_;
  return Compare();
}

std::string ClosedLoop::Compare() const { return CompareWith(decoder_); }

// Empty means no difference found, which is also the answer while no decoder has joined. Otherwise
// the first failing joiner, in the order of the fills, is reported.
std::string ClosedLoop::CompareJoined() const {
  for (const Joiner& j : joiners_) {
    if (j.ctx == nullptr) return "joined decoder not set up";
    if (!j.failure.empty()) return j.failure;
    const std::string report = CompareWith(j.ctx);
    if (!report.empty()) return "joined decoder (fill " + std::to_string(j.fill) + "): " + report;
  }
  return {};
}

// Compares the visible planes only, not their guard areas, in the order Y, U, V and row by row,
// and stops at the first difference.
std::string ClosedLoop::CompareWith(const CODEC_CONTEXT* decoder) const {
  int32_t cw = 0, ch = 0;
  ClosedLoopChromaSize(width_, height_, colorSpace_, &cw, &ch);
  const uint8_t* expected[3] = {encoder_->refY, encoder_->refU, encoder_->refV};
  const uint8_t* actual[3] = {decoder->refY, decoder->refU, decoder->refV};
  const BLOCK_RECORD* encRecords[3] = {encoder_->blockRecordsY, encoder_->blockRecordsU, encoder_->blockRecordsV};
  const BLOCK_RECORD* decRecords[3] = {decoder->blockRecordsY, decoder->blockRecordsU, decoder->blockRecordsV};
  const int32_t pw[3] = {width_, cw, cw};
  const int32_t ph[3] = {height_, ch, ch};
  static const char* const kPlaneNames[3] = {"Y", "U", "V"};
  for (int32_t p = 0; p < 3; ++p) {
    for (int32_t r = 0; r < ph[p]; ++r) {
      for (int32_t c = 0; c < pw[p]; ++c) {
        const int64_t i = static_cast<int64_t>(r) * pw[p] + c;
        if (expected[p][i] == actual[p][i]) continue;
        const int32_t bx = c / 8, by = r / 8;
        // Records lie row by row, pw / 8 to a row: in a luma plane 352 wide, sample (100, 50) is
        // in block (12, 6), record 6 * 44 + 12 = 276.
        const BLOCK_RECORD& e = encRecords[p][by * (pw[p] / 8) + bx];
        const BLOCK_RECORD& d = decRecords[p][by * (pw[p] / 8) + bx];
        // The stage: block flags that differ point at the maps; a block without texture at the
        // prediction; a differing DC at the DC stream; else the levels, transform or post-filter.
        const char* stage = "texture or post-filter";
        if (e.QuantCode != d.QuantCode || e.Intra != d.Intra || e.FrameTransform != d.FrameTransform ||
            e.Merged16 != d.Merged16 || e.HasTexture != d.HasTexture)
          stage = "block flags";
        else if (!e.HasTexture && !e.Merged16)
          stage = "prediction or post-filter";
        else if (e.Dc != d.Dc)
          stage = "DC";
        char text[400];
        std::snprintf(text, sizeof(text),
                      "frame %d: plane %s block (%d, %d) sample (%d, %d): encoder %d, decoder %d; stage %s; "
                      "encoder record tex %d q %d intra %d frame %d merged %d dc %d; decoder record tex %d q %d "
                      "intra %d frame %d merged %d dc %d",
                      framesChecked_ - 1, kPlaneNames[p], bx, by, c, r, expected[p][i], actual[p][i], stage,
                      e.HasTexture, e.QuantCode, e.Intra, e.FrameTransform, e.Merged16, e.Dc, d.HasTexture,
                      d.QuantCode, d.Intra, d.FrameTransform, d.Merged16, d.Dc);
        return text;
      }
    }
  }
  return {};
}
