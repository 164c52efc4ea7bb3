// What the synthetic devices send, for code that makes or checks the same pictures and sounds without
// a graph (the pipeline's stepped source, decoder-side checks): the test pattern of frame n, its frame
// number, the tone's samples and the line-21 byte pairs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/media_types.h"

// The frame number drawn into a synthetic picture of that layout (as many bits as 16x16 blocks fit,
// at most 32); frame points at the picture (in Y211 past any ancillary lines).
uint32_t SyntheticFrameNumber(const uint8_t* frame, const GUID& subtype, int width, int height);
// The same number read from a picture's luma plane after lossy coding: bit b is the 16x16 block b of
// the top row (least significant first), one when the mean of its centre 8x8 is above mid-grey.
uint32_t SyntheticLumaFrameNumber(const uint8_t* luma, int pitch, int width);
// The whole picture of frame n as the test-pattern device sends it, in one of the device's layouts
// (UYVY, YUY2, I420, YV12, RGB24, Y211 in 10-bit v210 lines); frame holds SyntheticImageSize bytes.
// In Y211 the picture may follow vancLines ancillary lines (blanking, the first carrying frame n's
// VANC packet), as a capture board delivers them; the other layouts have none.
void DrawSyntheticPattern(uint32_t n, const GUID& subtype, int width, int height, uint8_t* frame,
                          int vancLines = 0);
uint32_t SyntheticImageSize(const GUID& subtype, int width, int height, int vancLines = 0);
// The VANC packet of frame n: DID 0x61, SDID 0x01 and two user words, the frame number's low byte
// and the byte above it. In pictures 720 lines high or more its values sit on every second value from
// the fourth of the line (the luma of HD ancillary data), else on every value from the seventh.
inline constexpr uint32_t kSyntheticVancDid = 0x61;
inline constexpr uint32_t kSyntheticVancSdid = 0x01;
void SyntheticVancWords(uint32_t n, uint32_t words[2]);
// Writes that packet (the ancillary data flag 000 3FF 3FF, DID, SDID, DC, the two user words with
// their parity bits, the checksum) into a v210 line where the values say.
void WriteSyntheticVancPacket(uint32_t n, bool hd, uint8_t* line);
// The tone device's samples from sample position on: a 1-kHz sine at half scale, 16-bit, both channels
// equal, frames stereo frames into out.
void SyntheticToneSamples(uint64_t position, uint32_t rate, int16_t* out, size_t frames);
// The line-21 byte pair sent with frame n (odd parity, a repeating caption text).
void SyntheticLine21Pair(uint32_t n, uint8_t pair[2]);
