/*
 * Looks after the plane sets that prediction reads from and reconstruction writes to. It derives
 * plane and guard sizes, pads the references with rows from neighbouring slices or by mirroring,
 * and rotates the reference, reconstruction, older and spare roles after a frame. It also takes
 * snapshots of pointers and samples so that an abandoned attempt can be undone. The roles are
 * plain pointers in the context, and sample snapshots carry no layout of their own, so the size,
 * format and roles must be the same at save and restore. Slices that depend on each other's
 * padding take turns through SlicePaddingOrder.
 */
#include "codec/common/reference_planes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "codec/common/codec_kernels.h"

// For a 720x576 picture the formats 0 to 3 give chroma planes of 360x288, 360x576, 180x576 and
// 720x576. Any other value gives 0x0, which the padding code treats as having no chroma.
void ChromaPlaneSize(int32_t width, int32_t height, int32_t colorSpace, int32_t* chromaWidth, int32_t* chromaHeight) {
  switch (colorSpace) {
    case 0:
      *chromaWidth = width / 2;
      *chromaHeight = height / 2;
      return;
    case 1:
      *chromaWidth = width / 2;
      *chromaHeight = height;
      return;
    case 2:
      *chromaWidth = width / 4;
      *chromaHeight = height;
      return;
    case 3:
      *chromaWidth = width;
      *chromaHeight = height;
      return;
    default:
      *chromaWidth = 0;
      *chromaHeight = 0;
      return;
  }
}

int64_t LumaGuardBytes(int32_t width) { return static_cast<int64_t>(width) * kCodecGuardRowsLuma; }

// The guard is sized from both chroma planes together and applies to each one. For 720x576 it is
// 64 x 2 x 360 x 288 / 576 = 23040 bytes in format 0, or 64 chroma rows; format 1 gives 46080
// bytes, or 128 rows.
int64_t ChromaGuardBytes(int32_t width, int32_t height, int32_t colorSpace) {
  if (height <= 0) return 0;
  int32_t cw = 0, ch = 0;
  ChromaPlaneSize(width, height, colorSpace, &cw, &ch);
  return 64 * (2 * static_cast<int64_t>(cw) * ch) / height;
}

namespace {

inline uint8_t* Row(uint8_t* plane, int64_t pitch, int64_t row) { return plane + row * pitch; }

// Pads one plane of this instance. neighbourAbove / neighbourBelow are the corresponding planes of the
// slices above and below (null: mirror). oddRowsBelow takes the rows below from every second row of
// the next slice's chroma (the rows that start k x lumaWidth - pitch bytes into it).
void PadPlane(uint8_t* plane, int32_t pitch, int32_t rows, const uint8_t* neighbourAbove,
              const uint8_t* neighbourBelow, bool oddRowsBelow, int32_t lumaWidth) {
  auto copy = gCodecKernels.CopyDwords.Get();
  if (neighbourAbove != nullptr) {
    // The row number counts with this instance's own height, also when the slice above differs.
    for (int32_t i = 0; i < kPaddingRows; ++i) {
      copy(neighbourAbove + static_cast<int64_t>(rows - 1 - i) * pitch, Row(plane, pitch, -1 - i), pitch);
    }
  } else {
    // Row 0 is the mirror axis and is not repeated: row -1 takes row 1. The top is padded before
    // the bottom, which matters in a plane so short that the lower mirror reads past row 0 into
    // the padding above.
    for (int32_t i = 1; i <= kPaddingRows; ++i) copy(Row(plane, pitch, i), Row(plane, pitch, -i), pitch);
  }
  if (neighbourBelow != nullptr) {
    if (oddRowsBelow) {
      for (int32_t k = 1; k <= kPaddingRows; ++k) {
        // With a chroma pitch of half the luma width this picks rows 1, 3, 5 and so on: for 720
        // and 360 the offsets are 360, 1080 and 1800.
        copy(neighbourBelow + static_cast<int64_t>(k) * lumaWidth - pitch, Row(plane, pitch, rows - 1 + k),
             pitch);
      }
    } else {
      for (int32_t i = 0; i < kPaddingRows; ++i) {
        copy(neighbourBelow + static_cast<int64_t>(i) * pitch, Row(plane, pitch, rows + i), pitch);
      }
    }
  } else {
    for (int32_t i = 1; i <= kPaddingRows; ++i) {
      copy(Row(plane, pitch, rows - 1 - i), Row(plane, pitch, rows - 1 + i), pitch);
    }
  }
}

// Pads one plane set. olderSet picks the neighbours' older-reference planes instead of their
// reference planes.
void PadPlaneSet(CODEC_CONTEXT* ctx, uint8_t* const planes[3], bool olderSet) {
  // Neighbour samples are found through the other contexts' current role pointers, so those roles
  // must not rotate while this slice is padding.
  const int32_t w = ctx->width;
  const int32_t h = ctx->height;
  int32_t cw = 0, ch = 0;
  ChromaPlaneSize(w, h, ctx->ColorSpace, &cw, &ch);
  const CODEC_CONTEXT* above = ctx->prevSlice;
  const CODEC_CONTEXT* below = ctx->nextSlice;
  // A neighbour below the minimum height is treated as absent, and that side is mirrored instead.
  if (above != nullptr && above->height < kPaddingNeighbourMinHeight) above = nullptr;
  if (below != nullptr && below->height < kPaddingNeighbourMinHeight) below = nullptr;
  for (int p = 0; p < 3; ++p) {
    const uint8_t* na = nullptr;
    const uint8_t* nb = nullptr;
    if (above != nullptr) {
      uint8_t* const set[3] = {olderSet ? above->olderRefY : above->refY, olderSet ? above->olderRefU : above->refU,
                               olderSet ? above->olderRefV : above->refV};
      na = set[p];
    }
    if (below != nullptr) {
      uint8_t* const set[3] = {olderSet ? below->olderRefY : below->refY, olderSet ? below->olderRefU : below->refU,
                               olderSet ? below->olderRefV : below->refV};
      nb = set[p];
    }
    const bool luma = p == 0;
    // The chroma of the given set takes every second row of the next slice while intra refresh is off.
    const bool oddRows = !luma && !olderSet && ctx->intraRefresh == 0 && nb != nullptr;
    const int32_t pitch = luma ? w : cw;
    const int32_t rows = luma ? h : ch;
    if (pitch <= 0 || rows <= 0) continue;
    PadPlane(planes[p], pitch, rows, na, nb, oddRows, w);
  }
}

}  // namespace

void PadReferencePlanesPlain(CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* curY, uint8_t* curU,
                             uint8_t* curV) {
  ctx->searchRefY = y;
  ctx->searchRefU = u;
  ctx->searchRefV = v;
  // curY decides for all three current planes; when it is null the previous search pointers stay.
  if (curY != nullptr) {
    ctx->searchCurY = curY;
    ctx->searchCurU = curU;
    ctx->searchCurV = curV;
  }
  uint8_t* const given[3] = {y, u, v};
  PadPlaneSet(ctx, given, false);
  uint8_t* const older[3] = {ctx->olderRefY, ctx->olderRefU, ctx->olderRefV};
  PadPlaneSet(ctx, older, true);
  ctx->paddingDone = 1;
}

// Has to run before the picture's slices start waiting, or the count left by the previous picture
// would let them all through.
void SlicePaddingOrder::BeginPicture() {
  std::lock_guard<std::mutex> lock(mutex_);
  next_ = 0;
}

void SlicePaddingOrder::WaitTurn(int32_t slice) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Slice 0 goes straight through; slice n waits until next_ has reached n. The predicate is
  // rechecked under the lock, so a spurious wake-up does no harm.
  turn_.wait(lock, [&] { return next_ >= slice; });
}

void SlicePaddingOrder::Pass(int32_t slice) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taking the maximum means a repeated or late pass cannot move the turn backwards.
    next_ = std::max(next_, slice + 1);
  }
  // Waiters wait for different slice numbers, so waking just one could pick a thread whose turn
  // has not come.
  turn_.notify_all();
}

// PadPlane counts rows in the slice above with the lower slice's own height, reading row rows - 1
// - i. When the lower slice has fewer than kPaddingRows rows, that index goes negative and lands
// in this slice's upper padding, which must then be written first. A slice under the minimum
// height is never used as a neighbour, hence the early false.
bool NextSliceReadsPaddingAbove(const CODEC_CONTEXT* ctx) {
  const CODEC_CONTEXT* below = ctx->nextSlice;
  if (below == nullptr || ctx->height < kPaddingNeighbourMinHeight) return false;
  int32_t cw = 0, ch = 0;
  ChromaPlaneSize(below->width, below->height, below->ColorSpace, &cw, &ch);
  return below->height < kPaddingRows || ch < kPaddingRows;
}

void EndPaddingTurn(CODEC_CONTEXT* ctx) {
  SlicePaddingOrder* order = ctx->paddingOrder;
  if (order == nullptr) return;
  // Waiting before passing moves the turn on one slice at a time. If slice 3 passed early, next_
  // would become 4 and release slices 1 and 2 too soon. The call blocks until the earlier slices
  // have passed; repeating it changes nothing.
  order->WaitTurn(ctx->sliceIndex);
  order->Pass(ctx->sliceIndex);
}

void PadReferencePlanesDeferredPlain(CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* curY,
                                     uint8_t* curU, uint8_t* curV) {
  // Goes through the kernel slot, so whichever padding version is installed does the work.
  gCodecKernels.PadReferencePlanes(ctx, y, u, v, curY, curU, curV);
}

// The count is in bytes and must be a positive multiple of 4; for 90 nothing is copied, not even
// the first 88 bytes. Going through memcpy allows unaligned rows.
void CopyDwordsPlain(const void* src, void* dst, int32_t count) {
  if (count <= 0 || (count & 3) != 0) return;
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  for (int32_t i = 0; i < count; i += 4) {
    uint32_t word;
    std::memcpy(&word, s + i, 4);
    std::memcpy(d + i, &word, 4);
  }
}

// Rotates three buffers through four names. With reference A, reconstruction B and spare C, the
// result is reference B, older reference A, reconstruction C and spare A. The next frame therefore
// overwrites C, while A stays readable as the older reference and is only written to one frame
// later.
int32_t CodecSwapReference(CODEC_CONTEXT* ctx, int32_t /*position*/) {
  if (ctx == nullptr || ctx->frameType == kFrameTypeS) return 0;
  ctx->olderRefY = ctx->spareY;
  ctx->olderRefU = ctx->spareU;
  ctx->olderRefV = ctx->spareV;
  auto swap = [](uint8_t*& a, uint8_t*& b) {
    uint8_t* t = a;
    a = b;
    b = t;
  };
  swap(ctx->olderRefY, ctx->refY);
  swap(ctx->olderRefU, ctx->refU);
  swap(ctx->olderRefV, ctx->refV);
  swap(ctx->reconY, ctx->refY);
  swap(ctx->reconU, ctx->refU);
  swap(ctx->reconV, ctx->refV);
  ctx->spareY = ctx->olderRefY;
  ctx->spareU = ctx->olderRefU;
  ctx->spareV = ctx->olderRefV;
  if (ctx->frameType == kFrameTypeI) {
    ctx->olderRefY = ctx->refY;
    ctx->olderRefU = ctx->refU;
    ctx->olderRefV = ctx->refV;
  }
  return 0;
}

namespace {

// The four names of the plane rotation, in the order of keptRoles.
template <typename Visit>
void ForEachRole(CODEC_CONTEXT* ctx, Visit visit) {
  // Holding the addresses of the pointers lets one visitor read the roles and another overwrite
  // them.
  uint8_t** const roles[4][3] = {{&ctx->refY, &ctx->refU, &ctx->refV},
                                 {&ctx->reconY, &ctx->reconU, &ctx->reconV},
                                 {&ctx->olderRefY, &ctx->olderRefU, &ctx->olderRefV},
                                 {&ctx->spareY, &ctx->spareU, &ctx->spareV}};
  for (int r = 0; r < 4; ++r)
    for (int p = 0; p < 3; ++p) visit(*roles[r][p], ctx->keptRoles[r][p]);
}

}  // namespace

void KeepReferenceRoles(CODEC_CONTEXT* ctx) {
  ForEachRole(ctx, [](uint8_t* plane, uint8_t*& kept) { kept = plane; });
  ctx->keptRolesValid = 1;
}

// Puts back pointers only, not samples. The valid flag stays set, so the same roles can be
// restored again for another attempt.
void RestoreReferenceRoles(CODEC_CONTEXT* ctx) {
  if (ctx->keptRolesValid == 0) return;
  ForEachRole(ctx, [](uint8_t*& plane, uint8_t* kept) { plane = kept; });
}

namespace {

// The three buffers of the reconstruction set: start (guard above) and length.
struct ReconExtent {
  uint8_t* start[3];
  int64_t bytes[3];
};

// Each extent covers the guard above, the plane and the guard below, so restoring it also brings
// back the mirrored rows around the picture.
ReconExtent ReconBuffers(const CODEC_CONTEXT* ctx) {
  const int64_t lumaGuard = LumaGuardBytes(ctx->width);
  const int64_t chromaGuard = ChromaGuardBytes(ctx->width, ctx->height, ctx->ColorSpace);
  int32_t cw = 0, ch = 0;
  ChromaPlaneSize(ctx->width, ctx->height, ctx->ColorSpace, &cw, &ch);
  const int64_t luma = static_cast<int64_t>(ctx->width) * ctx->height;
  const int64_t chroma = static_cast<int64_t>(cw) * ch;
  ReconExtent e;
  e.start[0] = ctx->reconY - lumaGuard;
  e.start[1] = ctx->reconU - chromaGuard;
  e.start[2] = ctx->reconV - chromaGuard;
  e.bytes[0] = 2 * lumaGuard + luma;
  e.bytes[1] = 2 * chromaGuard + chroma;
  e.bytes[2] = 2 * chromaGuard + chroma;
  return e;
}

}  // namespace

// Must equal the sum of the three lengths in ReconBuffers, since SaveReconTarget writes that much
// without a bound of its own.
int64_t ReconTargetSnapshotBytes(int32_t width, int32_t height, int32_t colorSpace) {
  int32_t cw = 0, ch = 0;
  ChromaPlaneSize(width, height, colorSpace, &cw, &ch);
  return 2 * LumaGuardBytes(width) + static_cast<int64_t>(width) * height +
         2 * (2 * ChromaGuardBytes(width, height, colorSpace) + static_cast<int64_t>(cw) * ch);
}

namespace {

// A copy whose stores bypass the cache: a snapshot is read back only when an attempt is abandoned, so
// the megabytes it takes would otherwise push the reference rows and the coder's tables (which the
// frame reads next) out of the cache, and each stored line would first be read in.
void CopyPastCache(uint8_t* dst, const uint8_t* src, size_t bytes) {
#if defined(__x86_64__)
  // The streaming stores need a 16-byte aligned destination, so the first bytes are copied
  // normally: an address ending in 5 needs 11, an aligned one none. The source may have any
  // alignment.
  const size_t head = std::min(bytes, (16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15);
  std::memcpy(dst, src, head);
  dst += head;
  src += head;
  bytes -= head;
  const size_t blocks = bytes / 64;
  for (size_t i = 0; i < blocks; ++i, dst += 64, src += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 48), d);
  }
  _mm_sfence();  // the streamed stores are ordered before any later store or read of the snapshot
  bytes -= 64 * blocks;
#endif
  // Copies the remaining 0 to 63 bytes, or the whole block on other processors.
  std::memcpy(dst, src, bytes);
}

}  // namespace

void SaveReconTarget(const CODEC_CONTEXT* ctx, uint8_t* dst) {
  const ReconExtent e = ReconBuffers(ctx);
  for (int p = 0; p < 3; ++p) {
    CopyPastCache(dst, e.start[p], static_cast<size_t>(e.bytes[p]));
    dst += e.bytes[p];
  }
}

// The target is found from the current recon pointers, so roles rotated since the save must be put
// back first.
void RestoreReconTarget(CODEC_CONTEXT* ctx, const uint8_t* src) {
  const ReconExtent e = ReconBuffers(ctx);
  for (int p = 0; p < 3; ++p) {
    std::memcpy(e.start[p], src, static_cast<size_t>(e.bytes[p]));
    src += e.bytes[p];
  }
}

// Returns null when there is nothing to save or the arena has no room, so the caller must cope
// without a snapshot. Otherwise the block goes back through ReleaseReconTargetSnapshot.
uint8_t* SaveReconTargetToArena(CODEC_CONTEXT* ctx) {
  const int64_t bytes = ReconTargetSnapshotBytes(ctx->width, ctx->height, ctx->ColorSpace);
  if (bytes <= 0) return nullptr;
  auto* block = static_cast<uint8_t*>(CodecArenaAlloc(ctx->arena, static_cast<size_t>(bytes)));
  if (block == nullptr) return nullptr;
  SaveReconTarget(ctx, block);
  return block;
}

void ReleaseReconTargetSnapshot(CODEC_CONTEXT* ctx, uint8_t* snapshot, int32_t restore) {
  if (snapshot == nullptr) return;
  if (restore != 0) RestoreReconTarget(ctx, snapshot);
  CodecArenaFree(ctx->arena, snapshot);
}

namespace {

// The padding bands of one instance: for the reference set, then the older-reference set, each plane's
// kPaddingRows rows above and then below it.
template <typename Visit>
void ForEachPaddingBand(const CODEC_CONTEXT* ctx, Visit visit) {
  int32_t cw = 0, ch = 0;
  ChromaPlaneSize(ctx->width, ctx->height, ctx->ColorSpace, &cw, &ch);
  uint8_t* const sets[2][3] = {{ctx->refY, ctx->refU, ctx->refV}, {ctx->olderRefY, ctx->olderRefU, ctx->olderRefV}};
  for (const auto& set : sets) {
    for (int p = 0; p < 3; ++p) {
      const int64_t pitch = p == 0 ? ctx->width : cw;
      const int64_t rows = p == 0 ? ctx->height : ch;
      if (set[p] == nullptr || pitch <= 0 || rows <= 0) continue;
      const int64_t bytes = pitch * kPaddingRows;
      visit(set[p] - bytes, bytes);
      visit(set[p] + pitch * rows, bytes);
    }
  }
}

}  // namespace

int64_t PaddingRowsSnapshotBytes(int32_t width, int32_t height, int32_t colorSpace) {
  if (width <= 0 || height <= 0) return 0;
  int32_t cw = 0, ch = 0;
  ChromaPlaneSize(width, height, colorSpace, &cw, &ch);
  // One set has two bands per plane: for 720x576 in format 0 that is 2 x (720 + 2 x 360) = 2880
  // bytes per padding row, and 5760 for both sets.
  const int64_t perSet = 2 * static_cast<int64_t>(kPaddingRows) * (width + (ch > 0 ? 2 * static_cast<int64_t>(cw) : 0));
  return 2 * perSet;
}

void SavePaddingRows(const CODEC_CONTEXT* ctx, uint8_t* dst) {
  ForEachPaddingBand(ctx, [&](const uint8_t* band, int64_t bytes) {
    std::memcpy(dst, band, static_cast<size_t>(bytes));
    dst += bytes;
  });
}

void RestorePaddingRows(CODEC_CONTEXT* ctx, const uint8_t* src) {
  // When the older reference is the reference itself (after an I frame) both halves hold the same rows.
  ForEachPaddingBand(ctx, [&](uint8_t* band, int64_t bytes) {
    std::memcpy(band, src, static_cast<size_t>(bytes));
    src += bytes;
  });
}

uint8_t* SavePaddingRowsToArena(CODEC_CONTEXT* ctx) {
  const int64_t bytes = PaddingRowsSnapshotBytes(ctx->width, ctx->height, ctx->ColorSpace);
  // Without both luma references there is no complete padding to keep, so no snapshot is made.
  if (bytes <= 0 || ctx->refY == nullptr || ctx->olderRefY == nullptr) return nullptr;
  auto* block = static_cast<uint8_t*>(CodecArenaAlloc(ctx->arena, static_cast<size_t>(bytes)));
  if (block == nullptr) return nullptr;
  SavePaddingRows(ctx, block);
  return block;
}

void ReleasePaddingRowsSnapshot(CODEC_CONTEXT* ctx, uint8_t* snapshot, int32_t restore) {
  if (snapshot == nullptr) return;
  // The rows are copied back before the arena block is freed; with restore at 0 the snapshot is
  // just dropped.
  if (restore != 0) RestorePaddingRows(ctx, snapshot);
  CodecArenaFree(ctx->arena, snapshot);
}
