/*
 * Gathers PCM in an accumulation buffer, codes whole frames of it into a payload and sends packets
 * from that payload, all under the lock of the session's AudioCodingState. HandOffSlotAudio wakes
 * AudioEncodingThread or codes in place; both ways lead through EncodeSlotAudio to EncodeAudio,
 * which alternates CodeFrames and SendPayload. SetUpAudioCoders chooses the coder and
 * ResetAudioCodingState makes the buffers; both must have run before PCM can be coded. Timestamps
 * come from byte counts: t0 is the capture time of the oldest PCM not yet sent, and tempEncoded is
 * the part of that PCM already coded.
 */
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
#include "core/shared_settings.h"
#include "core/timer_event.h"
#include "core/video_geometry.h"
#include "pipeline/audio_coders.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/encode_send.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_queue.h"
#include "pipeline/queue_figures.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/pipeline_threads.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"

namespace {

// 2 MiB, about 10.9 seconds of 48000 Hz stereo at 192000 bytes per second.
constexpr int32_t kAccumulationBytes = 2 << 20;
constexpr int32_t kPayloadBytes = 1 << 20;
constexpr int32_t kLargestAudioPayload = 1800;
// The frame count travels in the payload's first byte, so this must not exceed 255.
constexpr int kSpeexMaxFrames = 250;

const char* CodecTypeName(int codec) {
  switch (codec) {
    case kAudioCodecAac: return "AUDIO_CODEC_TYPE_AAC";
    case kAudioCodecGsm: return "AUDIO_CODEC_TYPE_GSM";
    default: return "AUDIO_CODEC_TYPE_SPX";
  }
}

// Moves the rest to the front, so the next frame starts at offset 0 of accum. The two ranges can
// overlap, hence memmove. The caller ensures that bytes is not more than accumBytes.
void ConsumeAccumulated(AudioCodingState& a, int32_t bytes) REQUIRES(a.lock) {
  a.accumBytes -= bytes;
  if (a.accumBytes > 0) std::memmove(a.accum.get(), a.accum.get() + bytes, static_cast<size_t>(a.accumBytes));
}

// consumedTotal must already include the frame that gave the output. If AAC first returns bytes on
// its fourth 4096-byte frame, firstBytesIn is 16384, or 0.085 seconds at 192000 bytes per second.
void NoteFirstOutput(AudioCodingState& a) REQUIRES(a.lock) {
  if (a.haveFirstOutput) return;
  a.haveFirstOutput = true;
  a.firstBytesIn = a.consumedTotal;
  a.firstTempEncoded = a.tempEncoded;
}

// The delay measurement of the first send after a set-up; may raise the latency budget. `latency` is the
// one the thread codes with (its record's); a raise is published as a new record, which the threads take
// with their next one, and is the latency of the rest of this call.
void MeasureCoderDelay(FrameQueue& queue, AudioCodingState& a, double bytesPerSecond, float& latency) REQUIRES(a.lock) {
  LogPrintf("first_AudioBytesIn=%d first_AudioBytesTempEncoded=%d", static_cast<int>(a.firstBytesIn),
            static_cast<int>(a.firstTempEncoded));
  // Only AAC gets a measured delay; with 0 the timestamps of GSM and Speex are not set back.
  a.firstPackDelay = a.codec == kAudioCodecAac ? static_cast<double>(a.firstBytesIn) / bytesPerSecond : 0.0;
  LogPrintf("FirstPackDelay\t=%2.2f", a.firstPackDelay);
  // The substitute of 0.01 keeps the stored delay above zero, because SendPayload measures again
  // whenever it finds 0 there.
  const double delay = a.firstPackDelay > 0 ? a.firstPackDelay : 0.01;
  queue.audioCoderDelaySeconds = delay;
  LogPrintf("AAC_delay\t=%2.2f or %d frames", delay, AudioDelayFrames(queue));
  const double budget = LatencyBudgetForCoderDelay(delay, VideoFPS.load(), latency);
  if (budget > latency) {
    latency = static_cast<float>(budget);
    PublishLatencySeconds(latency);
    LogPrintf("codecBufferSizeSeconds adjusted! =%2.2f", budget);
    LogPrintf("%s", CodecTypeName(a.codec));
  }
}

// Milliseconds, set back by twice the first-pack delay and not below zero. With t0 at 10 seconds
// and a delay of 0.04, ms is 9920 and the result 9921, as half a millisecond is added before
// rounding up. A value equal to the last one is raised by one, so two packets in a row do not
// share a timestamp.
uint32_t AudioTimestamp(AudioCodingState& a, double t0) REQUIRES(a.lock) {
  const double ms = std::max(0.0, (t0 - 2.0 * a.firstPackDelay) * 1000.0);
  uint32_t ts = static_cast<uint32_t>(static_cast<int64_t>(std::ceil(ms + 0.5)));
  if (ts == a.lastAudioTs) ++ts;
  a.lastAudioTs = ts;
  return ts;
}

// Codes frames into the payload until a send is due. Returns the payload offset of a Speex frame held
// back for the next payload (-1 none) and whether an AAC payload is to go out in several packets.
struct CodingPass {
  int32_t holdAt = -1;
  bool split = false;
};

// Makes room by discarding the whole coded payload, which droppedBytes counts. The result is then
// true if the bytes fit the empty buffer.
bool PayloadHasRoom(AudioCodingState& a, int32_t bytes) REQUIRES(a.lock) {
  if (a.payloadUsed + bytes <= kPayloadBytes) return true;
  LogPrintf("EncodeAudio: payload buffer full, %d coded bytes dropped", a.payloadUsed);
  a.droppedBytes += a.payloadUsed;
  a.payloadUsed = 0;
  return a.payloadUsed + bytes <= kPayloadBytes;
}

// The send conditions are tested after a frame is coded, so a pass with a frame waiting and room
// for it uses up at least one. That keeps EncodeAudio's loop moving while AAC still returns 0
// bytes and tempEncoded is already past half the latency budget.
CodingPass CodeFrames(AudioCodingState& a, int channels, int32_t frameBytes, int32_t limit, double bytesPerSecond,
                      float latency) REQUIRES(a.lock) {
  CodingPass pass;
  const double halfBudget = 0.5 * latency;
  while (a.accumBytes >= frameBytes) {
    const auto* pcm = reinterpret_cast<const int16_t*>(a.accum.get());
    if (a.codec == kAudioCodecAac) {
      const int32_t room = channels * 768 + 1024;
      if (!PayloadHasRoom(a, room)) break;
      const int n = a.aac.Encode(pcm, a.aacSamplesPerChannel * static_cast<uint32_t>(channels),
                                a.payload.get() + a.payloadUsed, static_cast<uint32_t>(room));
      // Counted before NoteFirstOutput reads it, and also when the coder returned no bytes, since
      // those frames make up its delay.
      a.consumedTotal += frameBytes;
      if (n > 0) {
        NoteFirstOutput(a);
        // One frame alone comes near or over the limit: SendPayload then loops until the payload
        // is empty instead of leaving a rest for the next pass.
        if (n > limit - 16) pass.split = true;
        a.payloadUsed += n;
      }
      a.samplesCoded += a.aacSamplesPerChannel;
    } else if (a.codec == kAudioCodecGsm) {
      if (!PayloadHasRoom(a, GsmCoder::kFrameBytes)) break;
      int16_t in[GsmCoder::kFrameSamples];
      const int16_t* src = pcm;
      if (a.low) {
        for (int i = 0; i < GsmCoder::kFrameSamples; ++i) in[i] = AverageOfFour(pcm + 4 * i);
        src = in;
      }
      a.gsm.Encode(src, a.payload.get() + a.payloadUsed);
      a.consumedTotal += frameBytes;
      NoteFirstOutput(a);
      a.payloadUsed += GsmCoder::kFrameBytes;
      a.samplesCoded += frameBytes / 2;
    } else {
      if (!PayloadHasRoom(a, SpeexCoder::kLargestFrame + 1)) break;
      // A fresh payload begins with its count byte. After a held-back frame the payload is not
      // empty and already has one.
      if (a.payloadUsed == 0) {
        a.payload[0] = 0;
        a.payloadUsed = 1;
      }
      float values[SpeexCoder::kFrameSamples];
      for (int i = 0; i < SpeexCoder::kFrameSamples; ++i) values[i] = AverageOfFour(pcm + 4 * i);
      const int32_t start = a.payloadUsed;
      a.payloadUsed += a.speex.Encode(values, a.payload.get() + start, SpeexCoder::kLargestFrame);
      a.payload[0] = static_cast<uint8_t>(a.payload[0] + 1);
      a.consumedTotal += frameBytes;
      NoteFirstOutput(a);
      a.samplesCoded += frameBytes / 2;
      // The packet is cut where this frame starts, not at the limit, so that no Speex frame is
      // torn. The count limit holds a frame back too: at 250 frames, 249 go out.
      if (a.payloadUsed > limit || a.payload[0] >= kSpeexMaxFrames) pass.holdAt = start;
    }
    ConsumeAccumulated(a, frameBytes);
    a.tempEncoded += frameBytes;
    if (pass.holdAt >= 0) break;
    const int32_t due = a.codec == kAudioCodecAac ? limit - 16 : limit;
    if (a.payloadUsed > due) break;
    // With a latency of 0.2 seconds and 192000 bytes per second the pass ends once 19200 PCM bytes
    // are coded, which takes five AAC frames of 4096 bytes.
    if (static_cast<double>(a.tempEncoded) / bytesPerSecond >= halfBudget) break;
  }
  return pass;
}

// Sends what the pass coded: one packet, or several in a row for a split AAC payload.
void SendPayload(EncoderSession& session, AudioCodingState& a, const EncoderConfig& config, CodingPass pass, int32_t frameBytes, int32_t limit, double bytesPerSecond,
                 float& latency) REQUIRES(a.lock) {
  int32_t speexFramesSent = -1;
  if (pass.holdAt >= 0) {
    // The last frame starts the next payload with its own count byte.
    if (pass.holdAt <= 1) {
      // The held frame is the payload's first, so it does not fit a packet even alone and nothing
      // before it can be sent.
      LogPrintf("audio_out_size>codecPacketSize: err");
      a.droppedBytes += a.payloadUsed;
      a.payloadUsed = 0;
      a.tempEncoded = 0;
      return;
    }
    a.payload[0] = static_cast<uint8_t>(a.payload[0] - 1);
    speexFramesSent = a.payload[0];
    // Opens a one-byte gap for the new count byte. With 60-byte frames and a limit of 200, the
    // fourth frame starts at 181 and ends past the limit: bytes 0 to 180 go out with a count of 3,
    // and the count byte 1 and the frame stay behind.
    std::memmove(a.payload.get() + pass.holdAt + 1, a.payload.get() + pass.holdAt,
                 static_cast<size_t>(a.payloadUsed - pass.holdAt));
    a.payload[pass.holdAt] = 1;
    ++a.payloadUsed;
  }
  const int type = AudioPacketType(a.codec, a.low, a.rate);
  while (gEncodingEnabled.load() && a.payloadUsed > 0) {
    int32_t size = pass.holdAt >= 0 ? pass.holdAt : std::min(a.payloadUsed, limit);
    if (a.codec == kAudioCodecSpeex && pass.holdAt < 0 && a.payloadUsed > limit) {
      LogPrintf("audio_out_size>codecPacketSize: err");
      a.droppedBytes += a.payloadUsed;
      a.payloadUsed = 0;
      a.tempEncoded = 0;
      return;
    }
    if (size <= 0) return;
    // Must come before the timestamp is made, because AudioTimestamp uses firstPackDelay.
    if (session.queue.audioCoderDelaySeconds.load() == 0) MeasureCoderDelay(session.queue, a, bytesPerSecond, latency);
    ::SendPayload(session, config, a.payload.get(), size, type, AudioTimestamp(a, a.t0));
    // The PCM that the sent bytes stand for.
    int64_t accounted;
    // An emptied payload accounts for all coded PCM, including frames for which AAC returned
    // nothing. Otherwise GSM and held-back Speex count whole frames (1386 GSM bytes are 42), and
    // AAC takes a proportional share: 1800 of 2000 bytes coded from 4096 PCM bytes account for
    // 3686.
    if (size == a.payloadUsed)
      accounted = a.tempEncoded;
    else if (a.codec == kAudioCodecGsm)
      accounted = static_cast<int64_t>(size / GsmCoder::kFrameBytes) * frameBytes;
    else if (speexFramesSent >= 0)
      accounted = static_cast<int64_t>(speexFramesSent) * frameBytes;
    else
      accounted = a.tempEncoded * size / a.payloadUsed;
    // Moves t0 on to the PCM behind the bytes that remain, for the next packet's timestamp.
    a.t0 += static_cast<double>(accounted) / bytesPerSecond;
    a.payloadUsed -= size;
    // After a held Speex frame this brings its count byte to offset 0, where CodeFrames updates
    // it.
    if (a.payloadUsed > 0) std::memmove(a.payload.get(), a.payload.get() + size, static_cast<size_t>(a.payloadUsed));
    const int64_t before = a.tempEncoded;
    a.tempEncoded = a.payloadUsed == 0 ? 0 : a.tempEncoded - accounted;
    if (a.tempEncoded < 0) {
      LogPrintf("ERROR ! AudioBytesTempEncoded=%d!!!!last_AudioBytesTempEncoded=%d", static_cast<int>(a.tempEncoded),
                static_cast<int>(before));
      a.tempEncoded = 0;
    }
    if (!pass.split) break;
  }
}

}  // namespace

int32_t CoderSoundChannels(int32_t rate, int32_t soundChannels) {
  return rate <= 44100 ? std::min(soundChannels, 2) : soundChannels;
}

// At 30 fps and a delay of 0.08 the need is about 0.147 seconds, so a budget of 0.1 is raised and
// one of 0.2 stays. A frame rate of zero or less leaves only the delay.
double LatencyBudgetForCoderDelay(double delay, float fps, float budget) {
  const double wanted = (fps > 0 ? 2.0 / fps : 0.0) + delay;
  return wanted > budget ? wanted : budget;
}

int AudioPacketType(int codec, bool lowBitrate, int32_t rate) {
  int type = codec == kAudioCodecAac ? 161 : codec == kAudioCodecGsm ? (lowBitrate ? 162 : 160) : 163;
  if (rate == 48000) type += 16;
  return type;
}

// 1280 bytes are 640 mono samples, which AverageOfFour reduces to the 160 that a GSM or Speex
// frame takes; plain GSM takes its 160 directly from 320 bytes. Stereo AAC with 1024 samples per
// channel gives 4096.
int32_t AudioFrameBytes(int codec, bool lowBitrate, int channels, uint32_t aacSamplesPerChannel) {
  if (codec == kAudioCodecAac) return static_cast<int32_t>(aacSamplesPerChannel) * channels * 2;
  if (codec == kAudioCodecGsm) return lowBitrate ? 1280 : 320;
  return 1280;
}

// A capacity of 1400 gives GSM 1386, or 42 whole frames, so a cut at the limit does not tear a
// frame.
int32_t AudioPayloadLimit(int32_t capacity, int codec) {
  int32_t limit = std::min(capacity, kLargestAudioPayload);
  if (codec == kAudioCodecGsm) limit -= limit % GsmCoder::kFrameBytes;
  return limit;
}

// The sum is formed in 32 bits because four samples can exceed 16; a sum of -7 gives -1.
int16_t AverageOfFour(const int16_t* s) {
  return static_cast<int16_t>((static_cast<int32_t>(s[0]) + s[1] + s[2] + s[3]) / 4);
}

void CloseAudioCoders() { CloseAudioCoders(RunningEncoderSession().audio); }

// The two displayed figures are cleared before the AAC coder closes, so that they do not outlast
// it. A codec of -1 makes EncodeAudio discard its PCM.
void CloseAudioCoders(AudioCodingState& a) {
  a.gsm.Close();
  a.aacBitRate = 0;
  a.aacBandWidth = 0;
  a.aac.Close();
  a.speex.Close();
  a.codec = -1;
  a.aacSamplesPerChannel = 0;
}

int SetUpAudioCoders(const EncoderConfig& config) { return SetUpAudioCoders(RunningEncoderSession(), config); }

// codec stays -1 until a coder has been made, so a failed opening or an unknown codec number leads
// to the discarding in EncodeAudio. The queue gets the chosen channel count even when the return
// value is 0.
int SetUpAudioCoders(EncoderSession& session, const EncoderConfig& config) {
  AudioCodingState& a = session.audio;
  CloseAudioCoders(a);
  const int codec = config.AudioCodec;
  a.low = config.Lowbitrate != 0;
  const int32_t rate = config.AudioSamplingRate;
  a.rate = rate;
  // Up to 44100 Hz the coders take at most two channels (the restart brings the setting down with
  // them when it makes its record).
  const int32_t soundChannels = CoderSoundChannels(rate, config.SoundChannels);

  // GSM and Speex stay at one channel; their fixed frame sizes and the averaging of four
  // neighbouring samples rely on it.
  int channels = 1;
  bool made = false;
  if (codec == kAudioCodecGsm) {
    LogPrintf("GSM audio encoder..\n");
    made = a.gsm.Open();
  } else if (codec == kAudioCodecAac) {
    channels = std::max(1, soundChannels);
    LogPrintf("AAC audio encoder..,%d channels\n", channels);
    const bool hd = isHDTV.load() != 0;
    // Half the sampling rate is the full audio band; the lowest setting narrows it to an eighth,
    // 6000 Hz at 48000 Hz.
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
    made = a.aac.Open(static_cast<uint32_t>(rate), channels, bitRate, bandwidth);
    if (made) {
      // InputSamples counts all channels together: 2048 in stereo are 1024 for each.
      a.aacSamplesPerChannel = a.aac.InputSamples() / static_cast<uint32_t>(channels);
      // What the displays read of the coder, from a copy of the library's record (declared packed;
      // its wide fields are read, so the copy is placed at their alignment).
      alignas(alignof(unsigned long)) faacEncConfiguration shown{};
      if (a.aac.CopyConfiguration(&shown)) {
        a.aacBitRate = static_cast<uint32_t>(shown.bitRate);
        a.aacBandWidth = static_cast<uint32_t>(shown.bandWidth);
      }
    }
  } else if (codec == kAudioCodecSpeex) {
    LogPrintf("SPX audio encoder..\n");
    const int quality = a.low ? 4 : 10;
    const int complexity = 10;
    // Four samples are averaged into one, so the coder runs at a quarter of the rate, 12000 Hz for
    // 48000 Hz.
    made = a.speex.Open(quality, complexity, rate / 4);
    if (made) {
      LogPrintf("Speex quality selected: %d\n", quality);
      LogPrintf("Speex complexity selected: %d\n", complexity);
      LogPrintf("Speex sample rate selected: %d\n", rate / 4);
      LogPrintf("Speex bitrate = %d\n", a.speex.BitRate());
    }
  }
  session.queue.gAudioChannels = channels;
  if (!made) {
    LogPrintf("Audio encoder %d could not be set up; the audio is discarded", codec);
    return 0;
  }
  a.codec = codec;
  return channels;
}

// Leaves the coders and their set-up alone. The buffers are kept across resets; zero counts are
// enough to make their old content unused.
void ResetAudioCodingState(EncoderSession& session) {
  AudioCodingState& a = session.audio;
  std::lock_guard<platform::CriticalSection> lock(a.lock);
  if (!a.accum) a.accum = std::make_unique<uint8_t[]>(kAccumulationBytes);
  if (!a.payload) a.payload = std::make_unique<uint8_t[]>(kPayloadBytes);
  a.accumBytes = a.payloadUsed = 0;
  a.tempEncoded = a.consumedTotal = a.firstBytesIn = a.firstTempEncoded = 0;
  a.haveFirstOutput = false;
  a.firstPackDelay = 0;
  a.samplesCoded = a.samplesReceived = 0;
  a.lastAudioTs = 0;
  a.t0 = 0;
  a.droppedBytes = 0;
  session.figures.codedAudioSeconds = 0;
}

// Holds the lock throughout, sends included. Without new PCM it still codes what is waiting, and a
// rest shorter than one frame stays for the next call.
void EncodeAudio(EncoderSession& session, const EncoderConfig& config, const int16_t* pcm, int32_t bytes, double time) {
  AudioCodingState& a = session.audio;
  std::lock_guard<platform::CriticalSection> lock(a.lock);
  if (!a.accum || !a.payload) return;
  const int channels = std::max(1, session.queue.gAudioChannels.load());
  const double rate = std::max(1, a.rate);
  const double bytesPerSecond = 2.0 * channels * rate;
  if (pcm != nullptr && bytes > 0) {
    // Computed before the new PCM is added, so the counts cover only older PCM: at time 10.0 with
    // 19200 such bytes and 192000 bytes per second, t0 is 9.9.
    a.t0 = time - static_cast<double>(a.tempEncoded + a.accumBytes) / bytesPerSecond;
    int32_t take = std::min(bytes, kAccumulationBytes - a.accumBytes);
    // Takes whole sample groups only, 4 bytes in stereo; a partial one would shift the channels of
    // the PCM that follows.
    take -= take % (2 * channels);
    if (take < bytes) {
      LogPrintf("EncodeAudio: PCM buffer full, %d bytes dropped", bytes - take);
      a.droppedBytes += bytes - take;
    }
    std::memcpy(a.accum.get() + a.accumBytes, pcm, static_cast<size_t>(take));
    a.accumBytes += take;
  }
  if (a.codec < 0) {
    // No coder: the waiting PCM is discarded.
    a.accumBytes = 0;
    return;
  }
  const int32_t frameBytes = AudioFrameBytes(a.codec, a.low, channels, a.aacSamplesPerChannel);
  // A frame size of 0 would keep the loop below from ending.
  if (frameBytes <= 0) return;
  const int32_t limit = AudioPayloadLimit(Net_Layer_PacketCapacity(), a.codec);
  // A local copy that MeasureCoderDelay may raise for the later passes of this call.
  float latency = config.latencySeconds;
  while (gEncodingEnabled.load() && a.accumBytes >= frameBytes) {
    const CodingPass pass = CodeFrames(a, channels, frameBytes, limit, bytesPerSecond, latency);
    SendPayload(session, a, config, pass, frameBytes, limit, bytesPerSecond, latency);
  }
  session.figures.codedAudioSeconds = a.samplesCoded / rate;
}

void EncodeSlotAudio(EncoderSession& session, const EncoderConfig& config) {
  AudioCodingState& a = session.audio;
  // Reset before the slot is read, so that a wake-up set during the coding is not lost.
  platform::ResetEvent(session.queue.gAudioStartEvent.load());
  int32_t bytes;
  double time;
  const uint8_t* pcm;
  {
    // The lock covers only the reading of these three values. The PCM itself is read later without
    // it, so the slot must not be refilled before gAudioDoneEvent is set.
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    bytes = session.queue.gVBufferAudioBytes[0];
    time = session.queue.gVBufferAudioTime[0];
    pcm = session.queue.gVBufferAudio[0];
  }
  if (bytes > 0 && pcm != nullptr) {
    {
      std::lock_guard<platform::CriticalSection> lock(a.lock);
      a.samplesReceived += static_cast<double>(bytes) / 2.0 / std::max(1, session.queue.gAudioChannels.load());
    }
    EncodeAudio(session, config, reinterpret_cast<const int16_t*>(pcm), bytes, time);
    // Emptying the slot keeps HandOffSlotAudio from having the same PCM coded twice.
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    session.queue.gVBufferAudioBytes[0] = 0;
    session.queue.gVBufferAudioTime[0] = 0;
  }
  platform::SetEvent(session.queue.gAudioDoneEvent.load());
}

// Serves one slot per wake-up. The wait has no time limit, so whoever sets stop must also set
// gAudioStartEvent; stop is tested again right after the wait so that no slot is coded then.
unsigned AudioEncodingThread(void* sessionArg) {
  EncoderSession& session = *static_cast<EncoderSession*>(sessionArg);
  PipelineThreadRecord& thread = session.threads.audio;
  SetPipelineThreadPriority(kPriorityAboveNormal);
  // The settings record this thread codes a slot's audio with: taken once per slot (no lock unless a
  // newer one was published).
  ConfigReader settings;
  while (!thread.stop.load()) {
    if (platform::Event* t = gTimerEvent.load()) platform::SetEvent(t);
    platform::WaitForEvent(session.queue.gAudioStartEvent.load(), platform::kInfinite);
    if (thread.stop.load()) break;
    if (gEncodingEnabled.load())
      EncodeSlotAudio(session, settings.Get());
    else
      platform::SetEvent(session.queue.gAudioDoneEvent.load());  // a paused encoder must not hold the video thread
  }
  // Releases a thread that may still be waiting for a slot this thread will not code.
  platform::SetEvent(session.queue.gAudioDoneEvent.load());
  thread.stop = 0;
  LogPrintf("Audio encoding thread exit.");
  // Cleared after the other steps: from here on HandOffSlotAudio codes on its caller's thread.
  thread.id = 0;
  return 0;
}

void HandOffSlotAudio(EncoderSession& session, const EncoderConfig& config) {
  bool hasPcm;
  {
    std::lock_guard<platform::CriticalSection> lock(gAVBufferLock);
    hasPcm = session.queue.gVBufferAudioBytes[0] > 0;
  }
  if (!hasPcm) {
    platform::SetEvent(session.queue.gAudioDoneEvent.load());
  } else if (session.threads.audio.id.load() != 0) {
    // The reset must come before the wake-up; the other way round it could wipe out the done
    // signal of a fast audio thread.
    platform::ResetEvent(session.queue.gAudioDoneEvent.load());
    platform::SetEvent(session.queue.gAudioStartEvent.load());
  } else {
    EncodeSlotAudio(session, config);
  }
}

// One hold of the lock makes the figures belong together; the call waits while EncodeAudio is
// coding or sending.
AudioCodingFigures GetAudioCodingFigures(AudioCodingState& a) {
  std::lock_guard<platform::CriticalSection> lock(a.lock);
  AudioCodingFigures f;
  f.samplesCoded = a.samplesCoded;
  f.payloadBytes = a.payloadUsed;
  f.pcmWaiting = a.accumBytes;
  f.firstPackDelay = a.firstPackDelay;
  f.droppedBytes = a.droppedBytes;
  f.lastTimestamp = a.lastAudioTs;
  return f;
}

int AudioDecoderSpecificInfo(AudioCodingState& a, uint8_t* out, int room) {
  return a.codec == kAudioCodecAac ? a.aac.DecoderInfo(out, room) : 0;
}
