// The codec's own coding stages, installed into the seams of frame compression: the frame-type
// dispatch, reconstruction, the reference rotation of a single instance, the reset of the motion
// records after an I frame, texture coding under the frame core, and the P and R frame flow. Until
// they are installed an instance codes no frame; installing them again is harmless.
#pragma once

#include <cstdint>

struct CODEC_CONTEXT;

// Resets every macroblock information record to no motion: vecX, vecY, vec2X, vec2Y, vec16X, vec16Y
// 4096; blockLevel, twoVectors, refSelect 0; cost8 and cost16 0x20000.
void ResetMacroblockInfoNeutral(CODEC_CONTEXT* ctx);

// Texture coding as the frame core calls it.
int32_t CodeFrameTextureStage(CODEC_CONTEXT* ctx, int64_t blockCount, int32_t budgetBytes, uint8_t* out,
                              int32_t attempt);

// Installs all of them.
void InstallCodecFrameStages();
