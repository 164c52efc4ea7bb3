// A proof, made before the transform, that an inter block's levels are all zero: the residual energy
// under which the block's forward transform and quantisation cannot give a non-zero level at any
// quantiser code its macroblock can get in this frame. The frame core skips the transform of such a
// block and marks it as texture coding would (no texture, nothing coded), which saves the transform
// and the quantisation of most inter blocks at a low rate.
//
// The bound: the 8x8 forward transform is a fixed-point form of an orthonormal transform. Followed
// through its integer steps as a linear map plus the error of its roundings (each floor of a product
// off by less than 1, each forced low bit by at most 1, each rounded output shift by at most 1/2),
// every output k is X_k = a_k . x + r_k with |a_k| (Euclidean) <= 1.0000151 and |r_k| <= 0.8813. By
// the Cauchy-Schwarz inequality |X_k| <= 1.0000151 * sqrt(E) + 0.8813 for a residual x of energy E
// (sum of squares), and the constants used below (1.00002 and 0.9) are above both. Below an energy of
// kZeroBoundEnergyCap no intermediate value of the transform reaches the 16-bit or 32-bit limits it is
// written with (each is at most 64 sqrt(E) + 19 in its 16-bit steps), so the linear form holds.
#pragma once

#include <cstdint>

struct CODEC_CONTEXT;

inline constexpr int32_t kZeroBoundEnergyCap = 250000;

// The largest coefficient magnitude that quantises to a zero AC level at every AC position of an inter
// block at quantiser code `code` (0..15), found with the quantiser's own arithmetic; at most 4096.
int32_t ZeroLevelMagnitude(int32_t code);

// The largest residual energy whose transform is proved to give zero levels at every quantiser code
// from firstCode to 15 (and code 16) and a zero DC level at inter DC step dcStep; -1 when none is.
int32_t ZeroLevelEnergyLimit(int32_t firstCode, int32_t dcStep);

// The same at the one quantiser code `code` (0..15).
int32_t ZeroLevelEnergyLimitAt(int32_t code, int32_t dcStep);

// The lowest quantiser code texture coding can give an inter macroblock of the frame about to be coded
// (at its present Q, which texture coding's retries only raise).
int32_t LowestInterQuantCode(const CODEC_CONTEXT* ctx);

// The energy limit of the frame about to be coded, or -1 when the proof does not apply to it (the
// first frame, whose Q the frame core may still lower, and coefficient drop-off, whose half-resolution
// macroblocks read the levels of blocks without texture).
int32_t FrameZeroLevelEnergyLimit(const CODEC_CONTEXT* ctx);
