/*
 * Sizes, creates, sets up and tears down a codec instance whose record and buffers come from one
 * arena. CodecGetMemorySize adds up the blocks an encoder needs, CodecCreate takes a zeroed
 * record, and CodecInitInstance gives that record its buffers and starting contents.
 * CodecFreeInstance then returns the buffers and CodecDestroy the record, in that order, because
 * the record holds the pointers and the arena. A null field means that no block is held, which is
 * what lets release run after a partial set-up.
 */
#include "codec/common/codec_instance.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "codec/common/codec_kernels.h"
#include "codec/common/denoise_filter.h"
#include "codec/common/frame_format.h"
#include "codec/common/instance_blocks.h"
#include "codec/common/reference_planes.h"

namespace {

using codec_instance_blocks::Geometry;
using codec_instance_blocks::MakeGeometry;
using codec_instance_blocks::Take;

// Quantiser weights of the luma and chroma kinds, row by row.
constexpr int16_t kIntraWeights[64] = {
    16, 14, 11, 11, 12, 16, 24,  41,  14, 12, 11, 11, 12, 14,  20,  34,  11, 11, 11, 12, 13, 16,
    24, 40, 11, 11, 12, 13, 16,  21,  31, 53, 12, 12, 13, 16,  20,  29,  45, 78, 16, 14, 16, 21,
    29, 44, 71, 121, 24, 20, 24, 31, 45, 71, 116, 197, 41, 34, 40, 53, 78, 121, 197, 330,
};

// Calls add(bytes) for every block an encoder instance takes at set-up, in the order it takes them.
template <typename F>
void ForEachSetUpBlock(const Geometry& g, F add) {
  // CodecInitInstance
  add(g.blockCount * kCodecBlockRecordBytes);
  add(g.luma);  // macroblockInfo
  add(g.blockCount);  // blockMap
  for (int i = 0; i < 16; ++i) add(64);
  for (int i = 0; i < 43; ++i) add(100);
  for (int i = 0; i < 5; ++i) add(128);
  for (int i = 0; i < 2; ++i) add(200);
  add(g.luma / 64);
  // Each plane is one block with a guard area on both sides, hence twice the guard size; this has
  // to match what TakePlane requests.
  for (int set = 0; set < 3; ++set) {
    add(2 * g.lumaGuard + g.luma);
    add(2 * g.chromaGuard + g.chromaPlane);
    add(2 * g.chromaGuard + g.chromaPlane);
  }
  add(kCodecStreamBufferBytes);
  add(kCodecCoderStateBytes);
  add(kCodecCoderStateSaveBytes);
  // The three quantiser weight tables, 64 two-byte entries each.
  for (int i = 0; i < 3; ++i) add(128);
  add((g.w / 16) * (g.h / 16));
  // CodecInitCompressor
  add(g.luma);
  add(g.chromaPlane);
  add(g.chromaPlane);
  add(4 * g.luma);
  add(g.chromaPlane);
  add(g.chromaPlane);
  for (int i = 0; i < 2 * kCodecBlockBufferCount; ++i) add(kCodecBlockBufferBytes);
  add(128);  // deadZoneTable
  add(kCodecOutputBufferBytes);
  // Four equal arrays of two bytes per sample of Y, U and V together.
  for (int i = 0; i < 4; ++i) add(2 * (g.luma + g.chroma));
}

// One plane inside its guard areas, filled with value throughout.
bool TakePlane(CODEC_CONTEXT* ctx, uint8_t*& plane, uint8_t*& above, uint8_t*& below, int64_t guard,
               int64_t size, uint8_t value) {
  // A plane already held keeps its contents and guard pointers, so a repeated set-up does not
  // refill it.
  if (plane != nullptr) return true;
  uint8_t* block = nullptr;
  if (!Take(ctx, block, 2 * guard + size)) return false;
  std::memset(block, value, static_cast<size_t>(2 * guard + size));
  // The guard above starts where the block starts, so this pointer, not the plane's, is the one
  // that can be freed.
  above = block;
  plane = block + guard;
  below = block + guard + size;
  return true;
}

// Clearing the field after the free makes a second release harmless and lets a later set-up see
// that the block is gone.
template <typename T>
void Release(CODEC_CONTEXT* ctx, T*& field) {
  if (field != nullptr) CodecArenaFree(ctx->arena, const_cast<void*>(static_cast<const void*>(field)));
  field = nullptr;
}

}  // namespace

int32_t CodecGetLumaSize(const CODEC_CONTEXT* ctx) { return ctx->width * ctx->height; }

int32_t CodecGetChromaUSize(const CODEC_CONTEXT* ctx) {
  // Half of the two-plane total: 1920x1088 in 4:2:0 has 2,088,960 luma samples, 1,044,480 chroma
  // bytes together and so 522,240 here.
  return static_cast<int32_t>(ChromaTotalSize(ctx->width, ctx->height, ctx->ColorSpace) / 2);
}

int32_t CodecGetChromaVSize(const CODEC_CONTEXT* ctx) { return CodecGetChromaUSize(ctx); }

int64_t CodecGetMemorySize(int32_t width, int32_t height, int32_t colorSpace) {
  Geometry g;
  if (!MakeGeometry(width, height, colorSpace, &g)) return -1;
  const int32_t codedWidth = GetCodedDimension(width, 0);
  const int32_t codedHeight = GetCodedDimension(height, 1);
  // A negative dimension is refused here, before it can enter the work plane product below.
  if (codedWidth < 0 || codedHeight < 0) return -1;

  int64_t total = CodecArenaRoundSize(kCodecFixedReserveBytes) + CodecArenaRoundSize(kCodecArenaHeaderBytes) +
                  CodecArenaRoundSize(sizeof(CODEC_CONTEXT));
  // Every block is rounded up by itself, as rounding only the sum would miss the padding of the
  // single blocks. A block added to the set-up needs an entry in ForEachSetUpBlock too, or this
  // total falls short.
  ForEachSetUpBlock(g, [&](int64_t bytes) { total += CodecArenaRoundSize(bytes); });
  // The temporal filter's work plane and weight table.
  total += CodecArenaRoundSize(2 * static_cast<int64_t>(codedWidth) * codedHeight);
  total += CodecArenaRoundSize(2 * kTemporalFilterWeightEntries);
  // Scratch the coding stages hold during a frame.
  total += kFrameScratchStreams * CodecArenaRoundSize(3 * g.luma);
  total += kFrameScratchPlanes * CodecArenaRoundSize(g.luma);
  total += kFrameScratchSymbolBuffers * CodecArenaRoundSize(kFrameScratchSymbolBufferBytes);
  // The two snapshots are counted in full because a coding attempt can hold them along with the
  // other scratch.
  total += CodecArenaRoundSize(ReconTargetSnapshotBytes(width, height, colorSpace));
  total += CodecArenaRoundSize(PaddingRowsSnapshotBytes(width, height, colorSpace));
  return total;
}

CODEC_CONTEXT* CodecCreate(CODEC_ARENA* arena, int32_t colorSpace) {
  // Only 4:2:0 and 4:2:2 are coded: other codes would index past the block records and planes.
  if (arena == nullptr || (colorSpace != 0 && colorSpace != 1)) return nullptr;
  auto* ctx = static_cast<CODEC_CONTEXT*>(CodecArenaAlloc(arena, sizeof(CODEC_CONTEXT)));
  if (ctx == nullptr) return nullptr;
  // Zeroing makes every pointer null, the state that the null tests in CodecInitInstance,
  // TakePlane and Release read as not yet taken.
  std::memset(static_cast<void*>(ctx), 0, sizeof(CODEC_CONTEXT));
  ctx->arena = arena;
  ctx->analysisEnable = 1;
  ctx->ColorSpace = colorSpace;
  ctx->MultipleCPU = 0;
  ctx->coefficientDropOff = 0;
  ctx->latencySeconds = 5.0f;
  // No frame type has this code, so CodecLastFrameWasI answers 0 until a frame type has been
  // stored.
  ctx->lastFrameType = -1;
  ctx->fps = 24.0f;
  ctx->Q = 70;
  return ctx;
}

// Stops at the first block the arena refuses and returns 0 without undoing anything; the blocks
// taken so far stay in their fields, where CodecFreeInstance finds them.
int CodecInitInstance(CODEC_CONTEXT* ctx, int32_t width, int32_t height) {
  if (ctx == nullptr) return 0;
  Geometry g;
  if (!MakeGeometry(width, height, ctx->ColorSpace, &g)) return 0;
  ctx->nextSlice = nullptr;
  ctx->prevSlice = nullptr;
  ctx->width = width;
  ctx->height = height;

  if (ctx->blockRecords == nullptr) {
    // The frame core reads a record's quantiser code before the texture coder first writes it.
    if (!Take(ctx, ctx->blockRecords, g.blockCount * kCodecBlockRecordBytes)) return 0;
    std::memset(static_cast<void*>(ctx->blockRecords), 0, static_cast<size_t>(g.blockCount * kCodecBlockRecordBytes));
  }
  // Cleared only when newly taken, so a repeated set-up keeps the records' contents.
  if (ctx->macroblockInfo == nullptr) {
    if (!Take(ctx, ctx->macroblockInfo, g.luma)) return 0;
    std::memset(static_cast<void*>(ctx->macroblockInfo), 0, static_cast<size_t>(g.luma));
  }
  if (!Take(ctx, ctx->blockMap, g.blockCount)) return 0;
  // The clip, rounding, bit-length and reciprocal tables are constant; the quantiser tables are built
  // here once the quantiser exists. The kernel installation fills the phase tables as well.
  CodecInitKernels(ctx);

  // Y, U and V share one array of records, and the offsets are worked out in bytes. With 2,088,960
  // luma samples and 522,240 per chroma plane, U starts at record 32,640 and V at record 40,800,
  // which is byte 652,800.
  auto* records = reinterpret_cast<uint8_t*>(ctx->blockRecords);
  ctx->blockRecordsY = ctx->blockRecords;
  ctx->blockRecordsU = reinterpret_cast<BLOCK_RECORD*>(records + (g.luma / 64) * kCodecBlockRecordBytes);
  ctx->blockRecordsV = reinterpret_cast<BLOCK_RECORD*>(records + ((g.luma + g.chromaPlane) / 64) *
                                                                     kCodecBlockRecordBytes);

  for (uint8_t*& s : ctx->scratch64) {
    if (!Take(ctx, s, 64)) return 0;
  }
  for (uint8_t*& s : ctx->scratch100) {
    if (!Take(ctx, s, 100)) return 0;
  }
  for (uint8_t*& s : ctx->scratch128) {
    if (!Take(ctx, s, 128)) return 0;
  }
  for (uint8_t*& s : ctx->scratch200) {
    if (!Take(ctx, s, 200)) return 0;
  }
  if (!Take(ctx, ctx->scratchBlockMap, g.luma / 64)) return 0;
  // An alias into the first 128-byte scratch block, not a block of its own, so it must never be
  // released separately.
  ctx->positionClasses = reinterpret_cast<int16_t*>(ctx->scratch128[0]);

  // Plane sets: the reference starts mid-grey, the reconstruction and the older reference black with
  // neutral chroma.
  uint8_t** planes[3][3] = {{&ctx->refY, &ctx->refU, &ctx->refV},
                            {&ctx->reconY, &ctx->reconU, &ctx->reconV},
                            {&ctx->olderRefY, &ctx->olderRefU, &ctx->olderRefV}};
  for (int set = 0; set < 3; ++set) {
    // Only luma differs between the sets; all chroma planes start at 128.
    const uint8_t lumaValue = set == kPlaneSetRef ? 128 : 0;
    if (!TakePlane(ctx, *planes[set][0], ctx->guardAbove[set][0], ctx->guardBelow[set][0], g.lumaGuard, g.luma,
                   lumaValue)) {
      return 0;
    }
    for (int p = 1; p < 3; ++p) {
      if (!TakePlane(ctx, *planes[set][p], ctx->guardAbove[set][p], ctx->guardBelow[set][p], g.chromaGuard,
                     g.chromaPlane, 128)) {
        return 0;
      }
    }
  }
  // Three plane sets are allocated but four names rotate over them, so at the start the spare name
  // shares the older reference's planes.
  ctx->spareY = ctx->olderRefY;
  ctx->spareU = ctx->olderRefU;
  ctx->spareV = ctx->olderRefV;
  ctx->keptRolesValid = 0;  // names kept of earlier planes name nothing now

  if (!Take(ctx, ctx->streamBuffer, kCodecStreamBufferBytes)) return 0;
  ctx->statisticsFile = nullptr;
  ctx->keepCoderState = 0;
  // The models are zeroed only when the block is new; a repeated set-up leaves the coder state as
  // it was.
  if (ctx->coderState == nullptr) {
    if (!Take(ctx, ctx->coderState, kCodecCoderStateBytes)) return 0;
    std::memset(static_cast<void*>(ctx->coderState), 0, kCodecCoderStateBytes);
  }
  if (!Take(ctx, ctx->coderStateSave, kCodecCoderStateSaveBytes)) return 0;
  if (!Take(ctx, ctx->quantWeights0, 128) || !Take(ctx, ctx->quantWeights1, 128) ||
      !Take(ctx, ctx->quantWeights2, 128)) {
    return 0;
  }
  // Both tables start from the same weights, but they are separate blocks and can be changed
  // independently.
  std::memcpy(ctx->quantWeights0, kIntraWeights, sizeof(kIntraWeights));
  std::memcpy(ctx->quantWeights1, kIntraWeights, sizeof(kIntraWeights));
  // The third table is flat: 8 for the first coefficient and 16 for the other 63.
  for (int k = 0; k < 64; ++k) ctx->quantWeights2[k] = k == 0 ? 8 : 16;
  // The map and the saved band position are reset together, and only when the map is new, so that
  // they always start out agreeing. A 1920x1088 picture has 120 x 68 = 8,160 entries.
  if (ctx->mbRefreshMap == nullptr) {
    const int64_t macroblocks = (g.w / 16) * (g.h / 16);
    if (!Take(ctx, ctx->mbRefreshMap, macroblocks)) return 0;
    std::memset(ctx->mbRefreshMap, 3, static_cast<size_t>(macroblocks));
    ctx->refreshPosSaved = 0;
    ctx->refreshStartSaved = 0;
  }
  return 1;
}

int32_t CodecLastFrameType(const CODEC_CONTEXT* ctx) { return ctx->lastFrameType; }

int CodecLastFrameWasI(const CODEC_CONTEXT* ctx) { return ctx->lastFrameType == kFrameTypeI ? 1 : 0; }

int32_t CodecFrameRate(const CODEC_CONTEXT* ctx) {
  // Adding 0.5 before the floor rounds halves up: 29.97 gives 30, 24.5 gives 25 and 23.4 gives 23.
  return static_cast<int32_t>(std::floor(static_cast<double>(ctx->fps) + 0.5));
}

void CodecSetFrameRate(CODEC_CONTEXT* ctx, float fps) { ctx->fps = fps; }

// Works on a partly set-up instance as well, since Release skips null fields. The record itself
// survives with its arena pointer, so it can be set up again or passed to CodecDestroy.
void CodecFreeInstance(CODEC_CONTEXT* ctx) {
  if (ctx == nullptr) return;
  if (ctx->statisticsFile != nullptr) std::fclose(ctx->statisticsFile);
  // Nulled so that a second call does not close the stream twice.
  ctx->statisticsFile = nullptr;
  CloseTemporalFilter(ctx);
  Release(ctx, ctx->blockRecords);
  // These three point into the block just released and own nothing themselves.
  ctx->blockRecordsY = ctx->blockRecordsU = ctx->blockRecordsV = nullptr;
  Release(ctx, ctx->macroblockInfo);
  Release(ctx, ctx->blockMap);
  for (uint8_t*& s : ctx->scratch64) Release(ctx, s);
  for (uint8_t*& s : ctx->scratch100) Release(ctx, s);
  for (uint8_t*& s : ctx->scratch128) Release(ctx, s);
  for (uint8_t*& s : ctx->scratch200) Release(ctx, s);
  ctx->positionClasses = nullptr;
  Release(ctx, ctx->scratchBlockMap);
  for (int set = 0; set < 3; ++set) {
    for (int p = 0; p < 3; ++p) {
      // The blocks are freed through the guard pointers because refY, reconY and the other plane
      // names point past the guard and trade places as pictures rotate, while each guardAbove
      // entry stays at its block's start.
      Release(ctx, ctx->guardAbove[set][p]);  // the start of the plane's block
      ctx->guardBelow[set][p] = nullptr;
    }
  }
  // Only names are cleared from here to the spare planes, as their memory went back above;
  // releasing them too would free addresses inside blocks. The reference, reconstruction and older
  // reference names must be null for TakePlane to allocate again.
  ctx->refY = ctx->refU = ctx->refV = nullptr;
  ctx->reconY = ctx->reconU = ctx->reconV = nullptr;
  ctx->olderRefY = ctx->olderRefU = ctx->olderRefV = nullptr;
  ctx->spareY = ctx->spareU = ctx->spareV = nullptr;
  ctx->keptRolesValid = 0;
  Release(ctx, ctx->streamBuffer);
  Release(ctx, ctx->coderState);
  Release(ctx, ctx->coderStateSave);
  Release(ctx, ctx->quantWeights0);
  Release(ctx, ctx->quantWeights1);
  Release(ctx, ctx->quantWeights2);
  Release(ctx, ctx->mbRefreshMap);
  // From here on come mostly the buffers of the encoder's own set-up; where that never ran they
  // are null and nothing happens.
  Release(ctx, ctx->inputY);
  Release(ctx, ctx->inputU);
  Release(ctx, ctx->inputV);
  Release(ctx, ctx->workY);
  Release(ctx, ctx->workU);
  Release(ctx, ctx->workV);
  for (uint8_t*& b : ctx->blockBuffersA) Release(ctx, b);
  for (uint8_t*& b : ctx->blockBuffersB) Release(ctx, b);
  Release(ctx, ctx->deadZoneTable);
  Release(ctx, ctx->outputBuffer);
  Release(ctx, ctx->textureScratch);
  Release(ctx, ctx->transformedBlocks);
  Release(ctx, ctx->blockLevels);
  Release(ctx, ctx->coreScratch);
}

// Frees the record alone. CodecFreeInstance has to run first, because the pointers to the
// instance's blocks disappear with the record, and ctx must not be used afterwards.
void CodecDestroy(CODEC_CONTEXT* ctx) {
  if (ctx == nullptr) return;
  CodecArenaFree(ctx->arena, ctx);
}
