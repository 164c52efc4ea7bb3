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
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/pipeline_threads.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/shell_state_link.h"

std::atomic<int32_t> gAudioCodec{kAudioCodecAac};
std::atomic<int32_t> gAudioLowBitrate{0};
double gEncoderAudioSamples = 0;
int32_t gEncodedAudioCount = 0;

namespace {

constexpr int32_t kAccumulationBytes = 2 << 20;
constexpr int32_t kPayloadBytes = 1 << 20;
constexpr int32_t kLargestAudioPayload = 1800;
constexpr int kSpeexMaxFrames = 250;

// The coders and their set-up; written only by the set-up and teardown, which run while the pipeline
// threads are stopped.
AacCoder gAac;
GsmCoder gGsm;
SpeexCoder gSpeex;
int gCodec = -1;  // the coder that is open, -1 none
bool gLow = false;
uint32_t gAacSamplesPerChannel = 0;

// The coding state, guarded by gCodingLock (the audio thread codes, the status displays read).
std::mutex gCodingLock;
std::unique_ptr<uint8_t[]> gAccum;
std::unique_ptr<uint8_t[]> gPayload;
int32_t& gAccumBytes = gEncodedAudioCount;  // under gCodingLock
int32_t gPayloadUsed = 0;
int64_t gTempEncoded = 0;       // PCM bytes coded since the last send
int64_t gConsumedTotal = 0;     // PCM bytes coded since the reset
int64_t gFirstBytesIn = 0;      // PCM bytes consumed up to and including the first coded output
int64_t gFirstTempEncoded = 0;
bool gHaveFirstOutput = false;
double gFirstPackDelay = 0;
double& gSamplesCoded = gEncoderAudioSamples;  // under gCodingLock
double gSamplesReceived = 0;
uint32_t gLastAudioTs = 0;
double gT0 = 0;
int64_t gDroppedBytes = 0;

const char* CodecTypeName(int codec) {
  switch (codec) {
    case kAudioCodecAac: return "AUDIO_CODEC_TYPE_AAC";
    case kAudioCodecGsm: return "AUDIO_CODEC_TYPE_GSM";
    default: return "AUDIO_CODEC_TYPE_SPX";
  }
}

void ConsumeAccumulated(int32_t bytes) {
  gAccumBytes -= bytes;
  if (gAccumBytes > 0) std::memmove(gAccum.get(), gAccum.get() + bytes, static_cast<size_t>(gAccumBytes));
}

void NoteFirstOutput() {
  if (gHaveFirstOutput) return;
  gHaveFirstOutput = true;
  gFirstBytesIn = gConsumedTotal;
  gFirstTempEncoded = gTempEncoded;
}

// The delay measurement of the first send after a set-up; may raise the latency budget.
void MeasureCoderDelay(double bytesPerSecond) {
  LogPrintf("first_AudioBytesIn=%d first_AudioBytesTempEncoded=%d", static_cast<int>(gFirstBytesIn),
            static_cast<int>(gFirstTempEncoded));
  gFirstPackDelay = gCodec == kAudioCodecAac ? static_cast<double>(gFirstBytesIn) / bytesPerSecond : 0.0;
  LogPrintf("FirstPackDelay\t=%2.2f", gFirstPackDelay);
  const double delay = gFirstPackDelay > 0 ? gFirstPackDelay : 0.01;
  gAudioCoderDelaySeconds = delay;
  LogPrintf("AAC_delay\t=%2.2f or %d frames", delay, GetAudioDelayFrames());
  const double budget = LatencyBudgetForCoderDelay(delay, VideoFPS.load(), codecBufferSizeSeconds.load());
  if (budget > codecBufferSizeSeconds.load()) {
    codecBufferSizeSeconds = static_cast<float>(budget);
    LogPrintf("codecBufferSizeSeconds adjusted! =%2.2f", budget);
    LogPrintf("%s", CodecTypeName(gCodec));
  }
}

uint32_t AudioTimestamp(double t0) {
  const double ms = std::max(0.0, (t0 - 2.0 * gFirstPackDelay) * 1000.0);
  uint32_t ts = static_cast<uint32_t>(static_cast<int64_t>(std::ceil(ms + 0.5)));
  if (ts == gLastAudioTs) ++ts;
  gLastAudioTs = ts;
  return ts;
}

// Codes frames into the payload until a send is due. Returns the payload offset of a Speex frame held
// back for the next payload (-1 none) and whether an AAC payload is to go out in several packets.
struct CodingPass {
  int32_t holdAt = -1;
  bool split = false;
};

bool PayloadHasRoom(int32_t bytes) {
  if (gPayloadUsed + bytes <= kPayloadBytes) return true;
  LogPrintf("EncodeAudio: payload buffer full, %d coded bytes dropped", gPayloadUsed);
  gDroppedBytes += gPayloadUsed;
  gPayloadUsed = 0;
  return gPayloadUsed + bytes <= kPayloadBytes;
}

CodingPass CodeFrames(int32_t frameBytes, int32_t limit, double bytesPerSecond) {
  CodingPass pass;
  const double halfBudget = 0.5 * codecBufferSizeSeconds.load();
  const int channels = std::max(1, gAudioChannels.load());
  while (gAccumBytes >= frameBytes) {
    const auto* pcm = reinterpret_cast<const int16_t*>(gAccum.get());
    if (gCodec == kAudioCodecAac) {
      const int32_t room = channels * 768 + 1024;
      if (!PayloadHasRoom(room)) break;
      const int n = gAac.Encode(pcm, gAacSamplesPerChannel * static_cast<uint32_t>(channels),
                                gPayload.get() + gPayloadUsed, static_cast<uint32_t>(room));
      gConsumedTotal += frameBytes;
      if (n > 0) {
        NoteFirstOutput();
        if (n > limit - 16) pass.split = true;
        gPayloadUsed += n;
      }
      gSamplesCoded += gAacSamplesPerChannel;
    } else if (gCodec == kAudioCodecGsm) {
      if (!PayloadHasRoom(GsmCoder::kFrameBytes)) break;
      int16_t in[GsmCoder::kFrameSamples];
      const int16_t* src = pcm;
      if (gLow) {
        for (int i = 0; i < GsmCoder::kFrameSamples; ++i) in[i] = AverageOfFour(pcm + 4 * i);
        src = in;
      }
      gGsm.Encode(src, gPayload.get() + gPayloadUsed);
      gConsumedTotal += frameBytes;
      NoteFirstOutput();
      gPayloadUsed += GsmCoder::kFrameBytes;
      gSamplesCoded += frameBytes / 2;
    } else {
      if (!PayloadHasRoom(SpeexCoder::kLargestFrame + 1)) break;
      if (gPayloadUsed == 0) {
        gPayload[0] = 0;
        gPayloadUsed = 1;
      }
      float values[SpeexCoder::kFrameSamples];
      for (int i = 0; i < SpeexCoder::kFrameSamples; ++i) values[i] = AverageOfFour(pcm + 4 * i);
      const int32_t start = gPayloadUsed;
      gPayloadUsed += gSpeex.Encode(values, gPayload.get() + start, SpeexCoder::kLargestFrame);
      gPayload[0] = static_cast<uint8_t>(gPayload[0] + 1);
      gConsumedTotal += frameBytes;
      NoteFirstOutput();
      gSamplesCoded += frameBytes / 2;
      if (gPayloadUsed > limit || gPayload[0] >= kSpeexMaxFrames) pass.holdAt = start;
    }
    ConsumeAccumulated(frameBytes);
    gTempEncoded += frameBytes;
    if (pass.holdAt >= 0) break;
    const int32_t due = gCodec == kAudioCodecAac ? limit - 16 : limit;
    if (gPayloadUsed > due) break;
    if (static_cast<double>(gTempEncoded) / bytesPerSecond >= halfBudget) break;
  }
  return pass;
}

// Sends what the pass coded: one packet, or several in a row for a split AAC payload.
void SendPayload(CodingPass pass, int32_t frameBytes, int32_t limit, double bytesPerSecond) {
  int32_t speexFramesSent = -1;
  if (pass.holdAt >= 0) {
    // The last frame starts the next payload with its own count byte.
    if (pass.holdAt <= 1) {
      LogPrintf("audio_out_size>codecPacketSize: err");
      gDroppedBytes += gPayloadUsed;
      gPayloadUsed = 0;
      gTempEncoded = 0;
      return;
    }
    gPayload[0] = static_cast<uint8_t>(gPayload[0] - 1);
    speexFramesSent = gPayload[0];
    std::memmove(gPayload.get() + pass.holdAt + 1, gPayload.get() + pass.holdAt,
                 static_cast<size_t>(gPayloadUsed - pass.holdAt));
    gPayload[pass.holdAt] = 1;
    ++gPayloadUsed;
  }
  const int type = AudioPacketType(gCodec, gLow, gAudioSamplingRate.load());
  while (gEncodingEnabled.load() && gPayloadUsed > 0) {
    int32_t size = pass.holdAt >= 0 ? pass.holdAt : std::min(gPayloadUsed, limit);
    if (gCodec == kAudioCodecSpeex && pass.holdAt < 0 && gPayloadUsed > limit) {
      LogPrintf("audio_out_size>codecPacketSize: err");
      gDroppedBytes += gPayloadUsed;
      gPayloadUsed = 0;
      gTempEncoded = 0;
      return;
    }
    if (size <= 0) return;
    if (gAudioCoderDelaySeconds.load() == 0) MeasureCoderDelay(bytesPerSecond);
    EncodeAndSend(gPayload.get(), size, type, AudioTimestamp(gT0));
    // The PCM that the sent bytes stand for.
    int64_t accounted;
    if (size == gPayloadUsed)
      accounted = gTempEncoded;
    else if (gCodec == kAudioCodecGsm)
      accounted = static_cast<int64_t>(size / GsmCoder::kFrameBytes) * frameBytes;
    else if (speexFramesSent >= 0)
      accounted = static_cast<int64_t>(speexFramesSent) * frameBytes;
    else
      accounted = gTempEncoded * size / gPayloadUsed;
    gT0 += static_cast<double>(accounted) / bytesPerSecond;
    gPayloadUsed -= size;
    if (gPayloadUsed > 0) std::memmove(gPayload.get(), gPayload.get() + size, static_cast<size_t>(gPayloadUsed));
    const int64_t before = gTempEncoded;
    gTempEncoded = gPayloadUsed == 0 ? 0 : gTempEncoded - accounted;
    if (gTempEncoded < 0) {
      LogPrintf("ERROR ! AudioBytesTempEncoded=%d!!!!last_AudioBytesTempEncoded=%d", static_cast<int>(gTempEncoded),
                static_cast<int>(before));
      gTempEncoded = 0;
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
  gGsm.Close();
  gAacEncoderConfig = nullptr;
  gAac.Close();
  gSpeex.Close();
  gCodec = -1;
  gAacSamplesPerChannel = 0;
}

int SetUpAudioCoders() { return SetUpAudioCoders(ReadEncoderConfig()); }

int SetUpAudioCoders(const EncoderConfig& config) {
  CloseAudioCoders();
  codecAudioOnly = config.codecAudioOnly;
  const int codec = config.AudioCodec;
  gAudioCodec = codec;
  gLow = config.Lowbitrate != 0;
  gAudioLowBitrate = gLow ? 1 : 0;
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
    made = gGsm.Open();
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
    made = gAac.Open(static_cast<uint32_t>(rate), channels, bitRate, bandwidth);
    if (made) {
      gAacSamplesPerChannel = gAac.InputSamples() / static_cast<uint32_t>(channels);
      // The status displays read a copy that outlives the coder, never the library's own record.
      static faacEncConfiguration shown;
      gAacEncoderConfig = nullptr;
      if (gAac.CopyConfiguration(&shown)) gAacEncoderConfig = &shown;
    }
  } else if (codec == kAudioCodecSpeex) {
    LogPrintf("SPX audio encoder..\n");
    const int quality = gLow ? 4 : 10;
    const int complexity = 10;
    made = gSpeex.Open(quality, complexity, rate / 4);
    if (made) {
      LogPrintf("Speex quality selected: %d\n", quality);
      LogPrintf("Speex complexity selected: %d\n", complexity);
      LogPrintf("Speex sample rate selected: %d\n", rate / 4);
      LogPrintf("Speex bitrate = %d\n", gSpeex.BitRate());
    }
  }
  gAudioChannels = channels;
  if (!made) {
    LogPrintf("Audio encoder %d could not be set up; the audio is discarded", codec);
    return 0;
  }
  gCodec = codec;
  return channels;
}

void ResetAudioCodingState() {
  std::lock_guard<std::mutex> lock(gCodingLock);
  if (!gAccum) gAccum = std::make_unique<uint8_t[]>(kAccumulationBytes);
  if (!gPayload) gPayload = std::make_unique<uint8_t[]>(kPayloadBytes);
  gAccumBytes = gPayloadUsed = 0;
  gTempEncoded = gConsumedTotal = gFirstBytesIn = gFirstTempEncoded = 0;
  gHaveFirstOutput = false;
  gFirstPackDelay = 0;
  gSamplesCoded = gSamplesReceived = 0;
  gLastAudioTs = 0;
  gT0 = 0;
  gDroppedBytes = 0;
  gCodedAudioSeconds = 0;
}

void EncodeAudio(const int16_t* pcm, int32_t bytes, double time) {
  std::lock_guard<std::mutex> lock(gCodingLock);
  if (!gAccum || !gPayload) return;
  const int channels = std::max(1, gAudioChannels.load());
  const double rate = std::max(1, gAudioSamplingRate.load());
  const double bytesPerSecond = 2.0 * channels * rate;
  if (pcm != nullptr && bytes > 0) {
    gT0 = time - static_cast<double>(gTempEncoded + gAccumBytes) / bytesPerSecond;
    int32_t take = std::min(bytes, kAccumulationBytes - gAccumBytes);
    take -= take % (2 * channels);
    if (take < bytes) {
      LogPrintf("EncodeAudio: PCM buffer full, %d bytes dropped", bytes - take);
      gDroppedBytes += bytes - take;
    }
    std::memcpy(gAccum.get() + gAccumBytes, pcm, static_cast<size_t>(take));
    gAccumBytes += take;
  }
  if (gCodec < 0) {
    // No coder: the waiting PCM is discarded.
    gAccumBytes = 0;
    return;
  }
  const int32_t frameBytes = AudioFrameBytes(gCodec, gLow, channels, gAacSamplesPerChannel);
  if (frameBytes <= 0) return;
  const int32_t limit = AudioPayloadLimit(gPacketCapacity.load(), gCodec);
  while (gEncodingEnabled.load() && gAccumBytes >= frameBytes) {
    const CodingPass pass = CodeFrames(frameBytes, limit, bytesPerSecond);
    SendPayload(pass, frameBytes, limit, bytesPerSecond);
  }
  gCodedAudioSeconds = gSamplesCoded / rate;
}

void EncodeSlotAudio() {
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
      std::lock_guard<std::mutex> lock(gCodingLock);
      gSamplesReceived += static_cast<double>(bytes) / 2.0 / std::max(1, gAudioChannels.load());
    }
    EncodeAudio(reinterpret_cast<const int16_t*>(pcm), bytes, time);
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    gVBufferAudioBytes[0] = 0;
    gVBufferAudioTime[0] = 0;
  }
  platform::SetEvent(gAudioDoneEvent.load());
}

unsigned AudioEncodingThread(void*) {
  SetPipelineThreadPriority(kPriorityAboveNormal);
  while (!gAudioThread.stop.load()) {
    if (platform::Event* t = gTimerEvent.load()) platform::SetEvent(t);
    platform::WaitForEvent(gAudioStartEvent.load(), platform::kInfinite);
    if (gAudioThread.stop.load()) break;
    if (gEncodingEnabled.load())
      EncodeSlotAudio();
    else
      platform::SetEvent(gAudioDoneEvent.load());  // a paused encoder must not hold the video thread
  }
  platform::SetEvent(gAudioDoneEvent.load());
  gAudioThread.stop = 0;
  LogPrintf("Audio encoding thread exit.");
  gAudioThread.id = 0;
  return 0;
}

void HandOffSlotAudio() {
  bool hasPcm;
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    hasPcm = gVBufferAudioBytes[0] > 0;
  }
  if (!hasPcm) {
    platform::SetEvent(gAudioDoneEvent.load());
  } else if (gAudioThread.id.load() != 0) {
    platform::ResetEvent(gAudioDoneEvent.load());
    platform::SetEvent(gAudioStartEvent.load());
  } else {
    EncodeSlotAudio();
  }
}

AudioCodingFigures GetAudioCodingFigures() {
  std::lock_guard<std::mutex> lock(gCodingLock);
  AudioCodingFigures f;
  f.samplesCoded = gSamplesCoded;
  f.payloadBytes = gPayloadUsed;
  f.pcmWaiting = gAccumBytes;
  f.firstPackDelay = gFirstPackDelay;
  f.droppedBytes = gDroppedBytes;
  f.lastTimestamp = gLastAudioTs;
  return f;
}

int AudioDecoderSpecificInfo(uint8_t* out, int room) { return gCodec == kAudioCodecAac ? gAac.DecoderInfo(out, room) : 0; }
