// P and R frame coding: pad the reference, search motion, measure what the macroblock layer would cost
// and adjust block sizes to it, build the motion-compensated prediction and hand picture and prediction
// to the frame encode core. An R frame is a P frame coded while intra refresh is on: a band of
// macroblocks that advances from frame to frame is coded intra, so that a decoder that joined late or
// lost data is whole again after one cycle; the band's position travels in section 62 at the start of
// the frame.
#pragma once

#include <cstdint>

struct CODEC_CONTEXT;

// Section 62: the stored-section field 0x8002 and the band state after this frame's update.
inline constexpr int32_t kRefreshSectionBytes = 6;
inline constexpr int32_t kRefreshPeriodDefault = 300;        // frames per cycle without an I-frame distance
inline constexpr int32_t kNoIFrameDistance = 100000000;     // maxIFrameDistance meaning "none set"

// Writes section 62 at out: 0x02, 0x80, refreshStart and refreshCount (little-endian 16-bit). Returns 6.
int32_t WriteRefreshSection(CODEC_CONTEXT* ctx, uint8_t* out);

// Advances the refresh band for an R frame: marks this frame's macroblocks with 1 in mbRefreshMap (those
// refreshed earlier in the cycle 0, the others 3), sets refreshCount and refreshColumnX. Coding the same
// frame again (same frameCount) starts again from the saved band, and so does the frame after one that
// the pipeline replaced by an S frame after it was coded as an R frame (refreshRestore, its S-frame mark).
void UpdateRefreshBand(CODEC_CONTEXT* ctx);

// Ends the frame in hand (frameType its final type, frameCount not yet counted) for the refresh band. A
// frame that went out as anything but an R frame (dropped, or an R attempt turned into an I frame) shows
// the decoder no band: a band update made for it is undone. The saved copies then hold the band as the
// decoder has it, so that a later restore (the S-frame mark, which the pipeline sets on any single
// context that ends as an S frame) never undoes a band that did go out.
void SettleRefreshBand(CODEC_CONTEXT* ctx);

// Macroblock rows of the tallest instance of the slice chain the context belongs to.
int32_t RefreshChainRows(const CODEC_CONTEXT* ctx);

// Codes the context's input picture as a P or R frame at out, predicted from refY, refU, refV, within
// budgetBytes. Returns the bytes written (section 62, the macroblock layer and the core's sections), or
// -1 when the frame core asks for an I frame.
int32_t EncodePFrame(CODEC_CONTEXT* ctx, uint8_t* out, uint8_t* refY, uint8_t* refU, uint8_t* refV,
                     int32_t budgetBytes);

// The inter-frame coder of frame compression: the band update of an R frame, then EncodePFrame from the
// reference planes with the given budget.
int32_t CodeInterFrame(CODEC_CONTEXT* ctx, uint8_t* position, int32_t budgetBytes);
