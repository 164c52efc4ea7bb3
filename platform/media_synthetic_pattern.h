// What the synthetic devices send, for code that makes or checks the same pictures and sounds without
// a graph (the pipeline's stepped source, decoder-side checks): the test pattern of frame n, its frame
// number, the tone's samples and the line-21 byte pairs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/media_types.h"

// The frame number drawn into a synthetic picture of that layout (as many bits as 16x16 blocks fit,
// at most 32).
uint32_t SyntheticFrameNumber(const uint8_t* frame, const GUID& subtype, int width, int height);
// The same number read from a picture's luma plane after lossy coding: bit b is the 16x16 block b of
// the top row (least significant first), one when the mean of its centre 8x8 is above mid-grey.
uint32_t SyntheticLumaFrameNumber(const uint8_t* luma, int pitch, int width);
// The whole picture of frame n as the test-pattern device sends it, in one of the device's layouts
// (UYVY, YUY2, I420, YV12, RGB24); frame holds VideoImageSize(subtype, width, height) bytes.
void DrawSyntheticPattern(uint32_t n, const GUID& subtype, int width, int height, uint8_t* frame);
// The tone device's samples from sample position on: a 1-kHz sine at half scale, 16-bit, both channels
// equal, frames stereo frames into out.
void SyntheticToneSamples(uint64_t position, uint32_t rate, int16_t* out, size_t frames);
// The line-21 byte pair sent with frame n (odd parity, a repeating caption text).
void SyntheticLine21Pair(uint32_t n, uint8_t pair[2]);
