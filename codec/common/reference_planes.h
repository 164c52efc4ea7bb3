// Reference planes of a codec instance: the three physical plane sets (reference, reconstruction,
// older reference, plus the fourth name "spare") and the 31 rows above and below each reference plane
// that motion vectors may reach. The padding rows come from the neighbouring slice's picture when the
// picture is cut into slices, otherwise they mirror the plane's own rows. The decoder pads the same
// way, so the rows chosen here belong to the coded format.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "codec/common/codec_context.h"

// Rows written above and below a plane by the padding.
inline constexpr int32_t kPaddingRows = 31;
// A neighbour slice shorter than this many luma rows is not used for padding.
inline constexpr int32_t kPaddingNeighbourMinHeight = 64;

// Chroma plane size of a layout (0 4:2:0, 1 4:2:2, 2 4:1:1, 3 4:4:4); 0 x 0 for other codes.
void ChromaPlaneSize(int32_t width, int32_t height, int32_t colorSpace, int32_t* chromaWidth, int32_t* chromaHeight);
// Bytes of the guard area above (and below) one plane: 128 luma rows, 64 x (U + V) / h for chroma.
int64_t LumaGuardBytes(int32_t width);
int64_t ChromaGuardBytes(int32_t width, int32_t height, int32_t colorSpace);

// The order in which the slices of one picture, each coded on a thread of its own, pad their
// reference planes: slice k pads once slices 0 to k-1 have passed their turn, as a decoder that
// decodes the slices one after another does. The order matters where padding reads padding rows of
// a neighbour: a short slice takes rows from above its own height out of the slice above, which that
// slice has padded for this picture; the chroma of the slice above takes every second row of the
// slice below, reaching into that slice's padding before it pads for this picture. Unordered, the
// rows read depended on thread timing (and were written while read).
class SlicePaddingOrder {
 public:
  // Before the slices start a picture (no slice is inside one).
  void BeginPicture();
  // Blocks until the slices before `slice` have passed their turn.
  void WaitTurn(int32_t slice);
  // `slice` has padded, or codes a picture without padding: the next slice may pad.
  void Pass(int32_t slice);

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  int32_t next_ = 0;
};

// True when the slice below ctx reads rows of ctx's padding above: a slice whose own height (luma or
// chroma) is below kPaddingRows takes the rows above it counting from its own height, past the
// interior of the slice above.
bool NextSliceReadsPaddingAbove(const CODEC_CONTEXT* ctx);

// Pads ctx's reference planes in its turn. Without an order: runs pad. With one, once per picture
// (the rows padded stand for every attempt of the picture): waits for the turn, runs pad, and passes
// the turn on unless the slice below reads the padding rows, which then wait for the picture's end
// (EndPaddingTurn), when the rows are final.
template <typename Pad>
void PadInTurn(CODEC_CONTEXT* ctx, Pad pad) {
  SlicePaddingOrder* order = ctx->paddingOrder;
  if (order == nullptr) {
    pad();
    return;
  }
  if (ctx->paddingTurnPassed != 0) return;
  order->WaitTurn(ctx->sliceIndex);
  pad();
  ctx->paddingTurnPassed = 1;
  if (!NextSliceReadsPaddingAbove(ctx)) order->Pass(ctx->sliceIndex);
}

// At the end of a picture (also one coded without padding, I or S): ctx's turn is over.
void EndPaddingTurn(CODEC_CONTEXT* ctx);

// Plain versions of the kernel-table slots (call the slots instead).
// Records y, u, v as the search reference and, when curY is not null, curY/U/V as the picture being
// coded; pads y, u, v and the older-reference set; sets paddingDone.
void PadReferencePlanesPlain(CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* curY, uint8_t* curU,
                             uint8_t* curV);
// The slot without a caller: forwards to the PadReferencePlanes slot.
void PadReferencePlanesDeferredPlain(CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* curY,
                                     uint8_t* curU, uint8_t* curV);
// Copies count bytes (a positive multiple of 4) as 32-bit words; other counts copy nothing.
void CopyDwordsPlain(const void* src, void* dst, int32_t count);

// Rotates the plane sets after a coded frame: the reconstruction becomes the reference, the free set
// the reconstruction target, the previous reference the older reference (after an I frame the new
// reference itself). Nothing changes after an S frame. The position is not used. Returns 0.
int32_t CodecSwapReference(CODEC_CONTEXT* ctx, int32_t position);

// The plane names of a frame that does not reach the decoder. Frame compression keeps the four names
// (reference, reconstruction, older reference, spare) as they stand when a frame begins
// (KeepReferenceRoles); when its caller then does not send the frame, RestoreReferenceRoles puts them
// back, also after the rotation that followed the frame: the reference and the older reference are
// again the pictures the decoder holds, untouched by the frame (it wrote only its reconstruction target
// and the padding rows, which every frame writes afresh before it reads them). No picture depends on
// what a reconstruction target held before (reconstruct.h), so the next frame codes exactly what a
// decoder that never saw the frame decodes.
void KeepReferenceRoles(CODEC_CONTEXT* ctx);
// Nothing happens when no names were kept since the planes were laid out.
void RestoreReferenceRoles(CODEC_CONTEXT* ctx);

// The reconstruction target planes with their guard areas, saved before a coding attempt and put back
// when the attempt is abandoned (recoded as I, or dropped to S), so the reference buffers stay exactly
// as a decoder that decoded the same frames keeps them.
// Bytes one snapshot takes.
int64_t ReconTargetSnapshotBytes(int32_t width, int32_t height, int32_t colorSpace);
// Copies the reconstruction set (guards included) into dst (ReconTargetSnapshotBytes bytes).
void SaveReconTarget(const CODEC_CONTEXT* ctx, uint8_t* dst);
// Copies a snapshot back into the reconstruction set the context names now.
void RestoreReconTarget(CODEC_CONTEXT* ctx, const uint8_t* src);
// Arena forms: a snapshot block taken from the instance's arena (null when it has no room, reported by
// the arena), restored and released by the second call (restore 0: only released).
uint8_t* SaveReconTargetToArena(CODEC_CONTEXT* ctx);
void ReleaseReconTargetSnapshot(CODEC_CONTEXT* ctx, uint8_t* snapshot, int32_t restore);

// The rows the padding writes (kPaddingRows above and below every plane) of the reference set and of
// the older-reference set, saved before a coding attempt and put back when the attempt is abandoned: an
// abandoned P or R attempt has padded both sets, which a decoder never does for a frame it receives as
// I or S. Prediction pads a set again before it reads these rows and the post-filter reads nothing
// outside the plane, so no picture depends on them; putting them back keeps the sets exactly as a
// decoder keeps them all the same.
// Bytes one snapshot takes.
int64_t PaddingRowsSnapshotBytes(int32_t width, int32_t height, int32_t colorSpace);
// Copies the padding rows of the reference and older-reference sets into dst.
void SavePaddingRows(const CODEC_CONTEXT* ctx, uint8_t* dst);
// Copies a snapshot back into the sets the context names now.
void RestorePaddingRows(CODEC_CONTEXT* ctx, const uint8_t* src);
// Arena forms, like those of the reconstruction target.
uint8_t* SavePaddingRowsToArena(CODEC_CONTEXT* ctx);
void ReleasePaddingRowsSnapshot(CODEC_CONTEXT* ctx, uint8_t* snapshot, int32_t restore);
