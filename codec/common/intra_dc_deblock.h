// Reshaping of intra DC blocks. In refresh frames with the intra-DC mode (intraRefresh and
// refreshExtended both 1) some 8x8 luma blocks are predicted as a flat square of their mean (refSelect
// set, the mean in the low byte of vecY; the U and V means in vec2X and vec2Y). Each line of eight
// samples across such a block is bent into a ramp or a bump that meets the samples on both sides,
// and, after the texture has been added (reconstruction switch 1), the seams between neighbouring
// flat blocks are averaged over up to four samples. Encoder and decoder reshape identically.
#pragma once

#include <cstdint>

struct CODEC_CONTEXT;

// Luma plane Y (pitch width). Returns 0; does nothing unless intraRefresh and refreshExtended are 1.
int32_t DeblockLumaPlane(CODEC_CONTEXT* ctx, uint8_t* y, int32_t reconstruction);
// One chroma plane (pitch width / 2): uSwitch 1 for U (flat value from vec2X, records blockRecordsU),
// 0 for V (vec2Y, blockRecordsV). Returns 0; does nothing unless both flags are 1.
int32_t DeblockChromaPlane(CODEC_CONTEXT* ctx, uint8_t* plane, int32_t reconstruction, int32_t uSwitch);

// The line kernel: eight samples from `first`, `step` apart, between the sample `before` and the
// sample `after`, limited to a bend of `limit`; with flag 1 the after value is pulled half-way to the
// line's mean.
void FlatRampLine(uint8_t* first, int32_t step, int32_t before, int32_t after, int32_t limit, int32_t flag);

// The eight lines of a block. Rows forms: the lines are the block's rows, before and after lie left and
// right. Columns forms: the lines are columns, before and after lie above and below. The first forms
// (left or top picture edge) replace the before sample by 2 m - after, the last forms (right or bottom
// edge) the after sample by 2 m - before, m running over the block's lines.
void RampRowsInterior(uint8_t* block, int32_t pitch, int32_t limit, int32_t flag);
void RampRowsFirst(uint8_t* block, int32_t pitch, int32_t limit, int32_t flag);
void RampRowsLast(uint8_t* block, int32_t pitch, int32_t limit, int32_t flag);
void RampColumnsInterior(uint8_t* block, int32_t pitch, int32_t limit, int32_t flag);
void RampColumnsFirst(uint8_t* block, int32_t pitch, int32_t limit, int32_t flag);
void RampColumnsLast(uint8_t* block, int32_t pitch, int32_t limit, int32_t flag);

// For k = 0..7 both a[k step] and b[k step] become their rounded-up mean.
void AverageLinePair(uint8_t* a, uint8_t* b, int32_t step);
