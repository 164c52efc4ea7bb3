// Audio coding of the frame slots: the coder set-up and teardown of each restart, the audio encoding
// thread, and EncodeAudio, which gathers PCM, codes it with the chosen coder (AAC, GSM or Speex), packs
// the frames into payloads no larger than a stream packet and sends them through SendPayload ahead
// of the slot's picture. The first send after a set-up measures the coder's delay.
#pragma once

#include <atomic>
#include <cstdint>

#include "pipeline/audio_settings.h"  // gAudioCodec, gAudioLowBitrate

struct EncoderConfig;
// Set-up and teardown of the coders; the restart calls both, the set-up with its settings record. The
// set-up returns the coder's channel count, 0 when the coder could not be made (its PCM is then
// discarded). Without a record (a coder set up on its own: tests, tools) it takes the settings as they
// stand (ReadEncoderConfig).
int SetUpAudioCoders(const EncoderConfig& config);
int SetUpAudioCoders();
void CloseAudioCoders();

// Allocates (once) the PCM accumulation and payload buffers and resets the coding state; called by
// InitVideoEncodingBuffers.
void ResetAudioCodingState();

// Codes and sends with the record of the thread that codes (without one, the published record).
void EncodeAudio(const EncoderConfig& config, const int16_t* pcm, int32_t bytes, double time);
void EncodeAudio(const int16_t* pcm, int32_t bytes, double time);
// Codes slot 0's audio with the coding thread's record and sets gAudioDoneEvent.
void EncodeSlotAudio(const EncoderConfig& config);
// Its argument is the EncoderSession whose queue it serves.
unsigned AudioEncodingThread(void* session);
// Step of the video thread: wakes the audio thread for slot 0's PCM, codes it here when no audio thread
// runs (with the record the video thread holds for the picture), or marks the slot's audio done when it
// holds none.
struct EncoderSession;
void HandOffSlotAudio(EncoderSession& session, const EncoderConfig& config);

// Packet type of a coder at a sampling rate: 161 AAC, 160 GSM, 162 averaged GSM, 163 Speex; plus 16 at
// 48000 Hz.
int AudioPacketType(int codec, bool lowBitrate, int32_t rate);
// PCM bytes per coder frame.
int32_t AudioFrameBytes(int codec, bool lowBitrate, int channels, uint32_t aacSamplesPerChannel);
// Largest audio payload in one packet: min(capacity, 1800); for GSM whole 33-byte frames.
int32_t AudioPayloadLimit(int32_t capacity, int codec);
// The latency budget a measured coder delay needs: 2 / fps + delay when that exceeds the budget.
double LatencyBudgetForCoderDelay(double delay, float fps, float budget);
// The four-to-one average of the coders that take a quarter of the rate: sum / 4, truncated toward zero.
int16_t AverageOfFour(const int16_t* s);

// What the coding has done since the last reset, for the status displays and the tests.
struct AudioCodingFigures {
  double samplesCoded = 0;
  int32_t payloadBytes = 0;
  int32_t pcmWaiting = 0;
  double firstPackDelay = 0;
  int64_t droppedBytes = 0;
  uint32_t lastTimestamp = 0;
};
AudioCodingFigures GetAudioCodingFigures();

// The AAC coder's decoder-specific info (what a receiver needs to read its raw frames); 0 bytes when
// AAC is not the open coder.
int AudioDecoderSpecificInfo(uint8_t* out, int room);
