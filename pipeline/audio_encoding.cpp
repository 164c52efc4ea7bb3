#include "pipeline/audio_encoding.h"

#include <faac.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/capture_state.h"
#include "core/encoder_config.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/timer_event.h"
#include "core/video_geometry.h"
#include "pipeline/audio_coders.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/encode_send.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_queue.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/pipeline_threads.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"

double gEncoderAudioSamples = 0;
int32_t gEncodedAudioCount = 0;

namespace {

constexpr int32_t kAccumulationBytes = 2 << 20;
constexpr int32_t kPayloadBytes = 1 << 20;
constexpr int32_t kLargestAudioPayload = 1800;
constexpr int kSpeexMaxFrames = 250;

// The audio coding's working state, one record: the coders and their set-up, written only by the
// set-up and teardown, which run while the pipeline threads are stopped; and the coding state, under
// its lock (the audio thread, or the video thread when none runs, codes; the status displays read).
struct AudioCoding {
  AacCoder aac;
  GsmCoder gsm;
  SpeexCoder speex;
  int codec = -1;  // the coder that is open, -1 none
  bool low = false;
  uint32_t aacSamplesPerChannel = 0;
  // What the status displays read of the AAC coder: a copy that outlives the coder, never the
  // library's own record. The library declares the record packed; its readers bind its wide fields,
  // so it is placed at their alignment.
  alignas(alignof(unsigned long)) faacEncConfiguration shownConfig{};

  platform::CriticalSection lock;
  std::unique_ptr<uint8_t[]> accum GUARDED_BY(lock);
  std::unique_ptr<uint8_t[]> payload GUARDED_BY(lock);
  int32_t payloadUsed GUARDED_BY(lock) = 0;
  int64_t tempEncoded GUARDED_BY(lock) = 0;       // PCM bytes coded since the last send
  int64_t consumedTotal GUARDED_BY(lock) = 0;     // PCM bytes coded since the reset
  int64_t firstBytesIn GUARDED_BY(lock) = 0;      // PCM bytes consumed up to and including the first coded output
  int64_t firstTempEncoded GUARDED_BY(lock) = 0;
  bool haveFirstOutput GUARDED_BY(lock) = false;
  double firstPackDelay GUARDED_BY(lock) = 0;
  double samplesReceived GUARDED_BY(lock) = 0;
  uint32_t lastAudioTs GUARDED_BY(lock) = 0;
  double t0 GUARDED_BY(lock) = 0;
  int64_t droppedBytes GUARDED_BY(lock) = 0;
};
AudioCoding gAudio;
// The process-wide audio figures other layers read, kept under the coding's lock.
int32_t& gAccumBytes = gEncodedAudioCount;
double& gSamplesCoded = gEncoderAudioSamples;

const char* CodecTypeName(int codec) {
  switch (codec) {
    case kAudioCodecAac: return "AUDIO_CODEC_TYPE_AAC";
    case kAudioCodecGsm: return "AUDIO_CODEC_TYPE_GSM";
    default: return "AUDIO_CODEC_TYPE_SPX";
  }
}

void ConsumeAccumulated(int32_t bytes) REQUIRES(gAudio.lock) {
  gAccumBytes -= bytes;
  if (gAccumBytes > 0) std::memmove(gAudio.accum.get(), gAudio.accum.get() + bytes, static_cast<size_t>(gAccumBytes));
}

void NoteFirstOutput() REQUIRES(gAudio.lock) {
  if (gAudio.haveFirstOutput) return;
  gAudio.haveFirstOutput = true;
  gAudio.firstBytesIn = gAudio.consumedTotal;
  gAudio.firstTempEncoded = gAudio.tempEncoded;
}

// The delay measurement of the first send after a set-up; may raise the latency budget. `latency` is the
// one the thread codes with (its record's); a raise is published as a new record, which the threads take
// with their next one, and is the latency of the rest of this call.
void MeasureCoderDelay(double bytesPerSecond, float& latency) REQUIRES(gAudio.lock) {
  LogPrintf("first_AudioBytesIn=%d first_AudioBytesTempEncoded=%d", static_cast<int>(gAudio.firstBytesIn),
            static_cast<int>(gAudio.firstTempEncoded));
  gAudio.firstPackDelay = gAudio.codec == kAudioCodecAac ? static_cast<double>(gAudio.firstBytesIn) / bytesPerSecond : 0.0;
  LogPrintf("FirstPackDelay\t=%2.2f", gAudio.firstPackDelay);
  const double delay = gAudio.firstPackDelay > 0 ? gAudio.firstPackDelay : 0.01;
  gAudioCoderDelaySeconds = delay;
  LogPrintf("AAC_delay\t=%2.2f or %d frames", delay, GetAudioDelayFrames());
  const double budget = LatencyBudgetForCoderDelay(delay, VideoFPS.load(), latency);
  if (budget > latency) {
    latency = static_cast<float>(budget);
    PublishLatencySeconds(latency);
    LogPrintf("codecBufferSizeSeconds adjusted! =%2.2f", budget);
    LogPrintf("%s", CodecTypeName(gAudio.codec));
  }
}

uint32_t AudioTimestamp(double t0) REQUIRES(gAudio.lock) {
  const double ms = std::max(0.0, (t0 - 2.0 * gAudio.firstPackDelay) * 1000.0);
  uint32_t ts = static_cast<uint32_t>(static_cast<int64_t>(std::ceil(ms + 0.5)));
  if (ts == gAudio.lastAudioTs) ++ts;
  gAudio.lastAudioTs = ts;
  return ts;
}

// Codes frames into the payload until a send is due. Returns the payload offset of a Speex frame held
// back for the next payload (-1 none) and whether an AAC payload is to go out in several packets.
struct CodingPass {
  int32_t holdAt = -1;
  bool split = false;
};

bool PayloadHasRoom(int32_t bytes) REQUIRES(gAudio.lock) {
  if (gAudio.payloadUsed + bytes <= kPayloadBytes) return true;
  LogPrintf("EncodeAudio: payload buffer full, %d coded bytes dropped", gAudio.payloadUsed);
  gAudio.droppedBytes += gAudio.payloadUsed;
  gAudio.payloadUsed = 0;
  return gAudio.payloadUsed + bytes <= kPayloadBytes;
}

CodingPass CodeFrames(int32_t frameBytes, int32_t limit, double bytesPerSecond, float latency) REQUIRES(gAudio.lock) {
  CodingPass pass;
  const double halfBudget = 0.5 * latency;
  const int channels = std::max(1, gAudioChannels.load());
  while (gAccumBytes >= frameBytes) {
    const auto* pcm = reinterpret_cast<const int16_t*>(gAudio.accum.get());
    if (gAudio.codec == kAudioCodecAac) {
      const int32_t room = channels * 768 + 1024;
      if (!PayloadHasRoom(room)) break;
      const int n = gAudio.aac.Encode(pcm, gAudio.aacSamplesPerChannel * static_cast<uint32_t>(channels),
                                gAudio.payload.get() + gAudio.payloadUsed, static_cast<uint32_t>(room));
      gAudio.consumedTotal += frameBytes;
      if (n > 0) {
        NoteFirstOutput();
        if (n > limit - 16) pass.split = true;
        gAudio.payloadUsed += n;
      }
      gSamplesCoded += gAudio.aacSamplesPerChannel;
    } else if (gAudio.codec == kAudioCodecGsm) {
      if (!PayloadHasRoom(GsmCoder::kFrameBytes)) break;
      int16_t in[GsmCoder::kFrameSamples];
      const int16_t* src = pcm;
      if (gAudio.low) {
        for (int i = 0; i < GsmCoder::kFrameSamples; ++i) in[i] = AverageOfFour(pcm + 4 * i);
        src = in;
      }
      gAudio.gsm.Encode(src, gAudio.payload.get() + gAudio.payloadUsed);
      gAudio.consumedTotal += frameBytes;
      NoteFirstOutput();
      gAudio.payloadUsed += GsmCoder::kFrameBytes;
      gSamplesCoded += frameBytes / 2;
    } else {
      if (!PayloadHasRoom(SpeexCoder::kLargestFrame + 1)) break;
      if (gAudio.payloadUsed == 0) {
        gAudio.payload[0] = 0;
        gAudio.payloadUsed = 1;
      }
      float values[SpeexCoder::kFrameSamples];
      for (int i = 0; i < SpeexCoder::kFrameSamples; ++i) values[i] = AverageOfFour(pcm + 4 * i);
      const int32_t start = gAudio.payloadUsed;
      gAudio.payloadUsed += gAudio.speex.Encode(values, gAudio.payload.get() + start, SpeexCoder::kLargestFrame);
      gAudio.payload[0] = static_cast<uint8_t>(gAudio.payload[0] + 1);
      gAudio.consumedTotal += frameBytes;
      NoteFirstOutput();
      gSamplesCoded += frameBytes / 2;
      if (gAudio.payloadUsed > limit || gAudio.payload[0] >= kSpeexMaxFrames) pass.holdAt = start;
    }
    ConsumeAccumulated(frameBytes);
    gAudio.tempEncoded += frameBytes;
    if (pass.holdAt >= 0) break;
    const int32_t due = gAudio.codec == kAudioCodecAac ? limit - 16 : limit;
    if (gAudio.payloadUsed > due) break;
    if (static_cast<double>(gAudio.tempEncoded) / bytesPerSecond >= halfBudget) break;
  }
  return pass;
}

// Sends what the pass coded: one packet, or several in a row for a split AAC payload.
void SendPayload(const EncoderConfig& config, CodingPass pass, int32_t frameBytes, int32_t limit, double bytesPerSecond,
                 float& latency) REQUIRES(gAudio.lock) {
  int32_t speexFramesSent = -1;
  if (pass.holdAt >= 0) {
    // The last frame starts the next payload with its own count byte.
    if (pass.holdAt <= 1) {
      LogPrintf("audio_out_size>codecPacketSize: err");
      gAudio.droppedBytes += gAudio.payloadUsed;
      gAudio.payloadUsed = 0;
      gAudio.tempEncoded = 0;
      return;
    }
    gAudio.payload[0] = static_cast<uint8_t>(gAudio.payload[0] - 1);
    speexFramesSent = gAudio.payload[0];
    std::memmove(gAudio.payload.get() + pass.holdAt + 1, gAudio.payload.get() + pass.holdAt,
                 static_cast<size_t>(gAudio.payloadUsed - pass.holdAt));
    gAudio.payload[pass.holdAt] = 1;
    ++gAudio.payloadUsed;
  }
  const int type = AudioPacketType(gAudio.codec, gAudio.low, gAudioSamplingRate.load());
  while (gEncodingEnabled.load() && gAudio.payloadUsed > 0) {
    int32_t size = pass.holdAt >= 0 ? pass.holdAt : std::min(gAudio.payloadUsed, limit);
    if (gAudio.codec == kAudioCodecSpeex && pass.holdAt < 0 && gAudio.payloadUsed > limit) {
      LogPrintf("audio_out_size>codecPacketSize: err");
      gAudio.droppedBytes += gAudio.payloadUsed;
      gAudio.payloadUsed = 0;
      gAudio.tempEncoded = 0;
      return;
    }
    if (size <= 0) return;
    if (gAudioCoderDelaySeconds.load() == 0) MeasureCoderDelay(bytesPerSecond, latency);
    ::SendPayload(config, gAudio.payload.get(), size, type, AudioTimestamp(gAudio.t0));
    // The PCM that the sent bytes stand for.
    int64_t accounted;
    if (size == gAudio.payloadUsed)
      accounted = gAudio.tempEncoded;
    else if (gAudio.codec == kAudioCodecGsm)
      accounted = static_cast<int64_t>(size / GsmCoder::kFrameBytes) * frameBytes;
    else if (speexFramesSent >= 0)
      accounted = static_cast<int64_t>(speexFramesSent) * frameBytes;
    else
      accounted = gAudio.tempEncoded * size / gAudio.payloadUsed;
    gAudio.t0 += static_cast<double>(accounted) / bytesPerSecond;
    gAudio.payloadUsed -= size;
    if (gAudio.payloadUsed > 0) std::memmove(gAudio.payload.get(), gAudio.payload.get() + size, static_cast<size_t>(gAudio.payloadUsed));
    const int64_t before = gAudio.tempEncoded;
    gAudio.tempEncoded = gAudio.payloadUsed == 0 ? 0 : gAudio.tempEncoded - accounted;
    if (gAudio.tempEncoded < 0) {
      LogPrintf("ERROR ! AudioBytesTempEncoded=%d!!!!last_AudioBytesTempEncoded=%d", static_cast<int>(gAudio.tempEncoded),
                static_cast<int>(before));
      gAudio.tempEncoded = 0;
    }
    if (!pass.split) break;
  }
}

}  // namespace

double LatencyBudgetForCoderDelay(double delay, float fps, float budget) {
  const double wanted = (fps > 0 ? 2.0 / fps : 0.0) + delay;
  return wanted > budget ? wanted : budget;
}

int AudioPacketType(int codec, bool lowBitrate, int32_t rate) {
  int type = codec == kAudioCodecAac ? 161 : codec == kAudioCodecGsm ? (lowBitrate ? 162 : 160) : 163;
  if (rate == 48000) type += 16;
  return type;
}

int32_t AudioFrameBytes(int codec, bool lowBitrate, int channels, uint32_t aacSamplesPerChannel) {
  if (codec == kAudioCodecAac) return static_cast<int32_t>(aacSamplesPerChannel) * channels * 2;
  if (codec == kAudioCodecGsm) return lowBitrate ? 1280 : 320;
  return 1280;
}

int32_t AudioPayloadLimit(int32_t capacity, int codec) {
  int32_t limit = std::min(capacity, kLargestAudioPayload);
  if (codec == kAudioCodecGsm) limit -= limit % GsmCoder::kFrameBytes;
  return limit;
}

int16_t AverageOfFour(const int16_t* s) {
  return static_cast<int16_t>((static_cast<int32_t>(s[0]) + s[1] + s[2] + s[3]) / 4);
}

void CloseAudioCoders() {
  gAudio.gsm.Close();
  gAacEncoderConfig = nullptr;
  gAudio.aac.Close();
  gAudio.speex.Close();
  gAudio.codec = -1;
  gAudio.aacSamplesPerChannel = 0;
}

int SetUpAudioCoders() { return SetUpAudioCoders(ReadEncoderConfig()); }

int SetUpAudioCoders(const EncoderConfig& config) {
  CloseAudioCoders();
  const int codec = config.AudioCodec;
  gAudioCodec = codec;
  gAudio.low = config.Lowbitrate != 0;
  gAudioLowBitrate = gAudio.low ? 1 : 0;
  const int32_t rate = config.AudioSamplingRate;
  gAudioSamplingRate = rate;
  // Up to 44100 Hz the coders take at most two channels: the setting is brought down with them.
  int32_t soundChannels = config.SoundChannels;
  if (rate <= 44100 && soundChannels > 2) {
    soundChannels = 2;
    WriteSettingInt("SoundChannels", 2);
  }

  int channels = 1;
  bool made = false;
  if (codec == kAudioCodecGsm) {
    LogPrintf("GSM audio encoder..\n");
    made = gAudio.gsm.Open();
  } else if (codec == kAudioCodecAac) {
    channels = std::max(1, soundChannels);
    LogPrintf("AAC audio encoder..,%d channels\n", channels);
    const bool hd = isHDTV.load() != 0;
    uint32_t bandwidth = static_cast<uint32_t>(rate / 2);
    uint32_t bitRate;
    if (config.AAC_full != 0) {
      bitRate = hd ? 128000 : 64000;
    } else if (hd) {
      bitRate = 64000;
    } else {
      bitRate = 15000;
      bandwidth = static_cast<uint32_t>(rate / 8);
    }
    LogPrintf("AAC bitrate per channel=%d", static_cast<int>(bitRate));
    made = gAudio.aac.Open(static_cast<uint32_t>(rate), channels, bitRate, bandwidth);
    if (made) {
      gAudio.aacSamplesPerChannel = gAudio.aac.InputSamples() / static_cast<uint32_t>(channels);
      gAacEncoderConfig = nullptr;
      if (gAudio.aac.CopyConfiguration(&gAudio.shownConfig)) gAacEncoderConfig = &gAudio.shownConfig;
    }
  } else if (codec == kAudioCodecSpeex) {
    LogPrintf("SPX audio encoder..\n");
    const int quality = gAudio.low ? 4 : 10;
    const int complexity = 10;
    made = gAudio.speex.Open(quality, complexity, rate / 4);
    if (made) {
      LogPrintf("Speex quality selected: %d\n", quality);
      LogPrintf("Speex complexity selected: %d\n", complexity);
      LogPrintf("Speex sample rate selected: %d\n", rate / 4);
      LogPrintf("Speex bitrate = %d\n", gAudio.speex.BitRate());
    }
  }
  gAudioChannels = channels;
  if (!made) {
    LogPrintf("Audio encoder %d could not be set up; the audio is discarded", codec);
    return 0;
  }
  gAudio.codec = codec;
  return channels;
}

void ResetAudioCodingState() {
  std::lock_guard<platform::CriticalSection> lock(gAudio.lock);
  if (!gAudio.accum) gAudio.accum = std::make_unique<uint8_t[]>(kAccumulationBytes);
  if (!gAudio.payload) gAudio.payload = std::make_unique<uint8_t[]>(kPayloadBytes);
  gAccumBytes = gAudio.payloadUsed = 0;
  gAudio.tempEncoded = gAudio.consumedTotal = gAudio.firstBytesIn = gAudio.firstTempEncoded = 0;
  gAudio.haveFirstOutput = false;
  gAudio.firstPackDelay = 0;
  gSamplesCoded = gAudio.samplesReceived = 0;
  gAudio.lastAudioTs = 0;
  gAudio.t0 = 0;
  gAudio.droppedBytes = 0;
  gCodedAudioSeconds = 0;
}

void EncodeAudio(const int16_t* pcm, int32_t bytes, double time) { EncodeAudio(*CurrentEncoderConfig(), pcm, bytes, time); }

void EncodeAudio(const EncoderConfig& config, const int16_t* pcm, int32_t bytes, double time) {
  std::lock_guard<platform::CriticalSection> lock(gAudio.lock);
  if (!gAudio.accum || !gAudio.payload) return;
  const int channels = std::max(1, gAudioChannels.load());
  const double rate = std::max(1, gAudioSamplingRate.load());
  const double bytesPerSecond = 2.0 * channels * rate;
  if (pcm != nullptr && bytes > 0) {
    gAudio.t0 = time - static_cast<double>(gAudio.tempEncoded + gAccumBytes) / bytesPerSecond;
    int32_t take = std::min(bytes, kAccumulationBytes - gAccumBytes);
    take -= take % (2 * channels);
    if (take < bytes) {
      LogPrintf("EncodeAudio: PCM buffer full, %d bytes dropped", bytes - take);
      gAudio.droppedBytes += bytes - take;
    }
    std::memcpy(gAudio.accum.get() + gAccumBytes, pcm, static_cast<size_t>(take));
    gAccumBytes += take;
  }
  if (gAudio.codec < 0) {
    // No coder: the waiting PCM is discarded.
    gAccumBytes = 0;
    return;
  }
  const int32_t frameBytes = AudioFrameBytes(gAudio.codec, gAudio.low, channels, gAudio.aacSamplesPerChannel);
  if (frameBytes <= 0) return;
  const int32_t limit = AudioPayloadLimit(gPacketCapacity.load(), gAudio.codec);
  float latency = config.latencySeconds;
  while (gEncodingEnabled.load() && gAccumBytes >= frameBytes) {
    const CodingPass pass = CodeFrames(frameBytes, limit, bytesPerSecond, latency);
    SendPayload(config, pass, frameBytes, limit, bytesPerSecond, latency);
  }
  gCodedAudioSeconds = gSamplesCoded / rate;
}

void EncodeSlotAudio(const EncoderConfig& config) {
  platform::ResetEvent(gAudioStartEvent.load());
  int32_t bytes;
  double time;
  const uint8_t* pcm;
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    bytes = gVBufferAudioBytes[0];
    time = gVBufferAudioTime[0];
    pcm = gVBufferAudio[0];
  }
  if (bytes > 0 && pcm != nullptr) {
    {
      std::lock_guard<platform::CriticalSection> lock(gAudio.lock);
      gAudio.samplesReceived += static_cast<double>(bytes) / 2.0 / std::max(1, gAudioChannels.load());
    }
    EncodeAudio(config, reinterpret_cast<const int16_t*>(pcm), bytes, time);
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    gVBufferAudioBytes[0] = 0;
    gVBufferAudioTime[0] = 0;
  }
  platform::SetEvent(gAudioDoneEvent.load());
}

unsigned AudioEncodingThread(void* arg) {
  PipelineThreadRecord& thread = static_cast<EncoderSession*>(arg)->threads.audio;
  SetPipelineThreadPriority(kPriorityAboveNormal);
  // The settings record this thread codes a slot's audio with: taken once per slot (no lock unless a
  // newer one was published).
  ConfigReader settings;
  while (!thread.stop.load()) {
    if (platform::Event* t = gTimerEvent.load()) platform::SetEvent(t);
    platform::WaitForEvent(gAudioStartEvent.load(), platform::kInfinite);
    if (thread.stop.load()) break;
    if (gEncodingEnabled.load())
      EncodeSlotAudio(settings.Get());
    else
      platform::SetEvent(gAudioDoneEvent.load());  // a paused encoder must not hold the video thread
  }
  platform::SetEvent(gAudioDoneEvent.load());
  thread.stop = 0;
  LogPrintf("Audio encoding thread exit.");
  thread.id = 0;
  return 0;
}

void HandOffSlotAudio(EncoderSession& session, const EncoderConfig& config) {
  bool hasPcm;
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    hasPcm = gVBufferAudioBytes[0] > 0;
  }
  if (!hasPcm) {
    platform::SetEvent(gAudioDoneEvent.load());
  } else if (session.threads.audio.id.load() != 0) {
    platform::ResetEvent(gAudioDoneEvent.load());
    platform::SetEvent(gAudioStartEvent.load());
  } else {
    EncodeSlotAudio(config);
  }
}

AudioCodingFigures GetAudioCodingFigures() {
  std::lock_guard<platform::CriticalSection> lock(gAudio.lock);
  AudioCodingFigures f;
  f.samplesCoded = gSamplesCoded;
  f.payloadBytes = gAudio.payloadUsed;
  f.pcmWaiting = gAccumBytes;
  f.firstPackDelay = gAudio.firstPackDelay;
  f.droppedBytes = gAudio.droppedBytes;
  f.lastTimestamp = gAudio.lastAudioTs;
  return f;
}

int AudioDecoderSpecificInfo(uint8_t* out, int room) { return gAudio.codec == kAudioCodecAac ? gAudio.aac.DecoderInfo(out, room) : 0; }
