// The neutral state of the macroblock information records, which an instance starts from and returns
// to after every I frame: no motion on every vector the search starts from, one 8x8 vector into the
// previous picture, and a high cost so that the first search of the next P frame replaces it.
#pragma once

#include <cstdint>

struct CODEC_CONTEXT;

// Cost of the neutral record's cost8 and cost16.
inline constexpr int32_t kNeutralMacroblockCost = 0x20000;

// Sets vecX, vecY, vec2X, vec2Y, vec16X and vec16Y to no motion, blockLevel, twoVectors and refSelect
// to 0, cost8 and cost16 to kNeutralMacroblockCost in every record of the context's picture; the other
// fields stay. Does nothing without records.
void SetMacroblockInfoNeutral(CODEC_CONTEXT* ctx);
