// The audio coding state of one session, a member of the encoder session (pipeline/encoder_session.h)
// that the audio coding (pipeline/audio_encoding.h) works on. Kept apart from the coding's functions so
// that the session can hold it without depending on them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "pipeline/audio_coders.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"

// The audio coding of one session (EncoderSession::audio): the coders and their set-up, written only by
// the set-up and teardown, which run while the session's threads are stopped; and the coding state,
// under its lock (the session's audio thread, or its video thread when none runs, codes; the tests read
// the figures).
struct AudioCodingState {
  AacCoder aac;
  GsmCoder gsm;
  SpeexCoder speex;
  int codec = -1;  // the coder that is open, -1 none
  bool low = false;
  int32_t rate = 48000;  // the sampling rate of the set-up's record, Hz
  uint32_t aacSamplesPerChannel = 0;
  // The open AAC coder's bit rate per channel and band width as its set-up configured it, 0 without
  // one: what the status line and the restart's fit to a fixed-rate link read, from outside the
  // session's threads under gAVBufferLock (RunningAacCoderFigures, pipeline/pipeline_status.h).
  std::atomic<uint32_t> aacBitRate{0};
  std::atomic<uint32_t> aacBandWidth{0};

  platform::CriticalSection lock;
  std::unique_ptr<uint8_t[]> accum GUARDED_BY(lock);
  int32_t accumBytes GUARDED_BY(lock) = 0;  // PCM bytes waiting in accum, not yet coded
  std::unique_ptr<uint8_t[]> payload GUARDED_BY(lock);
  int32_t payloadUsed GUARDED_BY(lock) = 0;
  int64_t tempEncoded GUARDED_BY(lock) = 0;       // PCM bytes coded since the last send
  int64_t consumedTotal GUARDED_BY(lock) = 0;     // PCM bytes coded since the reset
  int64_t firstBytesIn GUARDED_BY(lock) = 0;      // PCM bytes consumed up to and including the first coded output
  int64_t firstTempEncoded GUARDED_BY(lock) = 0;
  bool haveFirstOutput GUARDED_BY(lock) = false;
  double firstPackDelay GUARDED_BY(lock) = 0;
  double samplesCoded GUARDED_BY(lock) = 0;  // audio samples (per channel) coded since the reset
  double samplesReceived GUARDED_BY(lock) = 0;
  uint32_t lastAudioTs GUARDED_BY(lock) = 0;
  double t0 GUARDED_BY(lock) = 0;
  int64_t droppedBytes GUARDED_BY(lock) = 0;
};
