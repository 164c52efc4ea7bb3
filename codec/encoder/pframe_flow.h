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

// The refresh band follows what the decoder received, whatever mix of R, S, I and unsent frames goes
// out: the saved copies (refreshPosSaved, refreshStartSaved, refreshCarrySaved) hold the band as the
// decoder has it before the frame in hand; every R attempt at the frame moves the band from there
// (refreshMoved); the band moved stands once the frame goes out as an R frame, and goes back to the
// saved copies when the frame ends as another type (SettleRefreshBand) or its caller does not send it
// (CodecFrameNotSent, codec_stages.h). Whatever the instance coded before a frame begins has thus
// either reached the decoder or been taken back.

// Starts a frame (CodecCompressFrame calls it first): the band as it stands is the decoder's.
void BeginRefreshFrame(CODEC_CONTEXT* ctx);

// Advances the refresh band for an R frame from the decoder's band: marks this frame's macroblocks with
// 1 in mbRefreshMap (those refreshed earlier in the cycle 0, the others 3), sets refreshCount and
// refreshColumnX. Coding the same frame again (another attempt) gives the same band.
void UpdateRefreshBand(CODEC_CONTEXT* ctx);

// Ends the frame in hand (frameType its final type) for the refresh band: a frame that goes out as
// anything but an R frame (an S frame, or an R attempt turned into an I frame) shows the decoder no
// band, and the band goes back to where the decoder has it.
void SettleRefreshBand(CODEC_CONTEXT* ctx);

// A new stream (the instance set up for a picture size): the band starts at the first macroblock.
void ResetRefreshBand(CODEC_CONTEXT* ctx);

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
