// Two-picture average search: a macroblock of an ordinary P frame may be predicted by the rounded
// average of a 16x16 block of the previous picture and one of the older picture. Starting from the
// best single vector into each picture, the search looks for the pair whose average has the lowest SAD.
#pragma once

#include <cstdint>

#include "codec/common/macroblock_info.h"

// Builds the 16x16 block of `picture` at (x, y) displaced by (vx, vy) into buffer (stride 16). Returns 1
// without writing when the position may not be used, else 0.
int32_t InterpolateCandidate16x16(int32_t w, int32_t h, const uint8_t* picture, uint8_t* buffer, int32_t x,
                                  int32_t y, int32_t vx, int32_t vy);

// (x, y): the macroblock's pixel position; record: its top-left record in the context's array (the
// neighbours are read through it); currentBlock: the packed macroblock; predictionBuffers: 512 bytes.
// The four components are read as the starting pair (A into previousPicture, B into olderPicture) and
// written back with the best pair. g: the bias a pair must win by. Returns the best cost,
// kNoCandidateCost when no pair was admissible.
int32_t SearchAveragePair(const uint8_t* previousPicture, const uint8_t* olderPicture, int32_t w, int32_t h,
                          const MACROBLOCK_INFO* record, const uint8_t* currentBlock, uint8_t* predictionBuffers,
                          int32_t x, int32_t y, int32_t* ax, int32_t* ay, int32_t* bx, int32_t* by, int32_t g);
