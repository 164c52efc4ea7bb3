// Audio coding of the frame slots: the coder set-up and teardown of each restart, the audio encoding
// thread, and EncodeAudio, which gathers PCM, codes it with the chosen coder (AAC, GSM or Speex), packs
// the frames into payloads no larger than a stream packet and sends them through SendPayload ahead
// of the slot's picture. The first send after a set-up measures the coder's delay.
#pragma once

#include <atomic>
#include <cstdint>

#include "pipeline/audio_coding_state.h"
#include "pipeline/audio_settings.h"  // kAudioCodecAac, kAudioCodecGsm, kAudioCodecSpeex

struct EncoderConfig;
struct EncoderSession;

// Set-up and teardown of a session's coders; the restart sets up the session it began, with its
// settings record. The set-up returns the coder's channel count, 0 when the coder could not be made
// (its PCM is then discarded), and gives the session's frame queue that channel count. The forms
// without a session act on the running one (RunningEncoderSession): the restart's set-up link and the
// shutdown.
int SetUpAudioCoders(EncoderSession& session, const EncoderConfig& config);
int SetUpAudioCoders(const EncoderConfig& config);
void CloseAudioCoders(AudioCodingState& audio);
void CloseAudioCoders();

// Allocates (once per session) the PCM accumulation and payload buffers and resets the coding state
// and the session's figure of audio coded; called by InitVideoEncodingBuffers.
void ResetAudioCodingState(EncoderSession& session);

// Codes and sends with the session's coders and the record of the thread that codes.
void EncodeAudio(EncoderSession& session, const EncoderConfig& config, const int16_t* pcm, int32_t bytes, double time);
// Codes slot 0's audio with the coding thread's record and sets the queue's gAudioDoneEvent.
void EncodeSlotAudio(EncoderSession& session, const EncoderConfig& config);
// The session's audio thread; its argument is the EncoderSession it codes for and whose queue it serves.
unsigned AudioEncodingThread(void* session);
// Step of the video thread: wakes the audio thread for slot 0's PCM, codes it here when no audio thread
// runs (with the session's coders and the record the video thread holds for the picture), or marks the
// slot's audio done when it holds none.
void HandOffSlotAudio(EncoderSession& session, const EncoderConfig& config);

// The channels the coders take of "SoundChannels" at a sampling rate: at most two up to 44100 Hz.
int32_t CoderSoundChannels(int32_t rate, int32_t soundChannels);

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
AudioCodingFigures GetAudioCodingFigures(AudioCodingState& audio);

// The AAC coder's decoder-specific info (what a receiver needs to read its raw frames); 0 bytes when
// AAC is not the session's open coder.
int AudioDecoderSpecificInfo(AudioCodingState& audio, uint8_t* out, int room);
