// Encoder reconstruction of the reference picture: after a coded I, P or R frame the picture a decoder
// will see is rebuilt in the reconstruction planes, so the next frame is predicted from it sample for
// sample. Per block the levels are dequantised, inverse-transformed and stored (intra) or added to the
// prediction already in the planes (inter); a post-filter (deringing and a loop filter across the top
// and left block edges) follows one block row and column behind, or two block rows behind in frames
// with intra refresh. The post-filter entry points are shared with the decoder. Nothing the post-filter
// reads lies above or below the plane, so no frame depends on the guard areas of its target.
#pragma once

#include <cstdint>

#include "codec/common/block_record.h"
#include "codec/common/codec_context.h"

// Value of the samples of the target an I frame is reconstructed into. The post-filter of an odd-row
// field block reads one column of the macroblock row below before the frame rebuilds it when that
// macroblock is a field macroblock too; an I frame reads it with this value, so its picture does not
// depend on what the planes held before (nor does an I frame without texture, which rebuilds nothing).
inline constexpr uint8_t kIntraTargetFill = 128;

// Prepares the planes a frame of the context's type is about to be reconstructed into, the same in the
// encoder and the decoder: an I frame's planes are set to kIntraTargetFill, then three rows above and
// below each plane mirror the rows next to its edge. A P or R frame's planes hold its prediction.
void PrepareReconstructionPlanes(CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v);
// The whole reconstruction of the current frame into Y, U, V (the fifth argument is not read). 0.
int32_t ReconstructPlanesForType(CODEC_CONTEXT* ctx, uint8_t* y, uint8_t* u, uint8_t* v, int32_t unused);
// One plane (0 Y, 1 U, 2 V).
void ReconstructPlane(CODEC_CONTEXT* ctx, int32_t plane, uint8_t* y, uint8_t* u, uint8_t* v);
// The frame-compression stage form: reconstructs into the context's reconstruction planes.
void ReconstructFrame(CODEC_CONTEXT* ctx);

// Post-filter of the blocks around block (x, y) just finished; record and p are that block's record and
// top-left sample, bw and nr the plane's blocks per row and block rows.
void PostFilterNeighbourBlocks(BLOCK_RECORD* record, uint8_t* p, int32_t bw, int32_t nr, int32_t x, int32_t y);
void PostFilterNeighbourBlocksRefresh(CODEC_CONTEXT* ctx, BLOCK_RECORD* record, uint8_t* p, int32_t bw, int32_t nr,
                                      int32_t x, int32_t y);
// Marks a block without texture (no texture, code 0, transform kind from its neighbours), then post-filters
// as above.
void MarkAndPostFilter(BLOCK_RECORD* record, uint8_t* p, int32_t bw, int32_t nr, int32_t x, int32_t y);
void MarkAndPostFilterRefresh(CODEC_CONTEXT* ctx, BLOCK_RECORD* record, uint8_t* p, int32_t bw, int32_t nr, int32_t x,
                              int32_t y);
// Post-filter of one block.
void PostFilterBlock(BLOCK_RECORD* record, uint8_t* p, int32_t bw, int32_t nr, int32_t x, int32_t y);
void PostFilterBlockRefresh(CODEC_CONTEXT* ctx, BLOCK_RECORD* record, uint8_t* p, int32_t bw, int32_t nr, int32_t x,
                            int32_t y);
// Deringing of one block with strength t (0..15); the border samples outside the picture repeat the
// block's edge samples (x, l: block column and the row used for the picture-edge test).
void DeringWithBorders(uint8_t* p, int32_t pitch, int32_t t, int32_t x, int32_t l, int32_t bw, int32_t nr);
// The same with the edges to repeat named directly.
void DeringWithEdges(uint8_t* p, int32_t pitch, int32_t t, bool left, bool right, bool top, bool bottom);
// Threshold of deringing strength t (values outside 0..15 take the nearest strength).
int32_t DeringThreshold(int32_t t);
// Strong smoothing of the two samples on each side of the block's top (left) edge.
void PreFilterTopEdge(uint8_t* p, int32_t pitch);
void PreFilterLeftEdge(uint8_t* p, int32_t pitch);
