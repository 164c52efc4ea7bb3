// Side data that travels with the pictures: line-21 closed captions, gathered two bytes at a time into
// one buffer and sent as packets of type 33, and ancillary (VANC) packets found in the 10-bit ancillary
// lines above the picture, kept with the frame slot and sent as packets of type 34 with three 10-bit
// words in each 32-bit word.
#pragma once

#include <atomic>
#include <cstdint>

#include "pipeline/caption_buffer.h"
#include "pipeline/capture_inputs.h"

// The buffer is the running session's (caption_buffer.h). The capture side's callbacks append to it
// while encoding is enabled (between BeginVideoCallback and EndVideoCallback); a pair that comes while
// it is not is dropped.
int CCSampleCallback(double sampleTime, const CapturedSample* sample);
void ClosedCaptionCallback(const uint8_t* bytes, double time);
// Appends one pair as a card driver delivers it (no caption times), starting again at the buffer's
// start when it is full; under gAVBufferLock.
void AppendCaptionPair(uint8_t first, uint8_t second);
// Empties the running session's caption buffer (a new caption capture starts); nothing while no
// session runs.
void ClearCaptionBuffer();
// Copies the caption buffer out and empties it under gAVBufferLock, then sends it (when the record's
// EnableLine21 is on) outside the lock. 0 when the buffer was empty.
struct EncoderConfig;
struct EncoderSession;
// With the sending thread's session and record; without them, the running session and the published
// record.
int SendClosedCaptions(EncoderSession& session, const EncoderConfig& config);
int SendClosedCaptions();
// Whether the video thread sends the captions with a picture of time frameSeconds: 10 or more bytes
// wait, or the waiting captions span, or lie behind the picture by, more than 0.1 s.
bool CaptionsDue(EncoderSession& session, double frameSeconds);
// Copies up to max caption bytes waiting in the running session to out without taking them; answers
// how many (0 while no session runs).
int32_t PeekCaptions(uint8_t* out, int32_t max);
// Caption bytes waiting in the running session (for the tests and the status displays).
int32_t CaptionBytesWaiting();

uint32_t GetV210Component(const uint32_t* words, int64_t wordIndex, int component);
// The ancillary packets found in `lines` lines of a picture go into slot 0 of the queue (StoreVancPacket).
struct FrameQueue;
void ParseVanc(FrameQueue& queue, const uint32_t* picture, int32_t lines, int32_t pitch);
void StoreVancPacket(FrameQueue& queue, const uint32_t* words, int32_t count);
void SendVancPackets(EncoderSession& session, const EncoderConfig& config, uint32_t timestamp);
void SendVancPackets(uint32_t timestamp);
// Packs 10-bit words three to a little-endian u32; returns the bytes written.
int32_t PackVancWords(const uint32_t* words, int32_t count, uint8_t* out);

// Steps of the video thread for slot 0 before its picture is coded: captions, then ancillary data.
void SendSlotSideData(EncoderSession& session, const EncoderConfig& config, uint32_t timestamp);
