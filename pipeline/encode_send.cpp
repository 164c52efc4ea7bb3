#include "pipeline/encode_send.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "codec/frame/codec_instance.h"
#include "codec/frame/codec_stages.h"
#include "codec/frame/frame_compress.h"
#include "codec/frame/packetizer.h"
#include "codec/frame/reference_planes.h"
#include "core/clock.h"
#include "core/encoder_config.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/slice_count.h"
#include "core/video_geometry.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/codec_setup.h"
#include "pipeline/convert_dispatch.h"
#include "pipeline/frame_slots.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/slice_rate_state.h"
#include "pipeline/video_thread.h"
#include "transport/fec.h"
#include "transport/ip_transport.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/presets_state.h"
#include "transport/sender_state.h"
#include "transport/shell_state_link.h"
#include "transport/stream_info.h"

std::atomic<int32_t> gForceIFrame{0};
EncodeState gEncodeState;
std::atomic<double> gCodedAudioSeconds{0};

namespace {

constexpr int32_t kLargestNonPicturePayload = 1800;
constexpr int32_t kLargestPacket = 2000;

bool FecOn() { return FEC_P_Enable.load() != 0; }

void UpdatePerc(int32_t bitrateKbps, int64_t waiting, int64_t budgetWhenNoBuffer) {
  const float seconds = codecBufferSizeSeconds.load();
  if (seconds == 0) {
    gEncodeState.perc = static_cast<int32_t>(budgetWhenNoBuffer);
    return;
  }
  const double B = 128.0 * bitrateKbps * seconds;
  if (B > 0) gEncodeState.perc = static_cast<int32_t>(100.0 * (B - static_cast<double>(waiting)) / B);
}

// The contexts that code a picture: the slices, or the single context.
int ContextsOf(CODEC_CONTEXT** out) {
  const int slices = Enable2Slice.load();
  if (slices > 0) {
    for (int i = 0; i < slices; ++i) out[i] = gSliceContexts[i].load();
    return slices;
  }
  out[0] = gCodecContext.load();
  return 1;
}

}  // namespace

bool DecodeVideoPacketType(int type, bool* is422, int* sliceCount, int* sliceIndex) {
  bool b422 = false;
  int count = 1, index = 0;
  if (type == 50 || type == 51) {
    b422 = type == 51;
  } else if (type >= 64 && type <= 71) {
    b422 = type >= 68;
    count = 4;
    index = type & 3;
  } else if (type >= 72 && type <= 75) {
    b422 = type >= 74;
    count = 2;
    index = type & 1;
  } else if (type >= 80 && type <= 95) {
    b422 = type >= 88;
    count = 8;
    index = type & 7;
  } else {
    return false;
  }
  if (is422) *is422 = b422;
  if (sliceCount) *sliceCount = count;
  if (sliceIndex) *sliceIndex = index;
  return true;
}

int32_t ClampEncoderPacketCapacity(int32_t capacity) { return std::clamp(capacity, 100, kLargestPacket); }

int64_t BytesToDelayMs(int64_t waitingBytes, float sendRateKbps, int32_t effectiveKbps) {
  const double rate = std::max(static_cast<double>(sendRateKbps), static_cast<double>(effectiveKbps));
  if (rate <= 0 || waitingBytes <= 0) return 0;
  return static_cast<int64_t>(static_cast<double>(waitingBytes) * 8.0 * 1000.0 / (rate * 1024.0));
}

bool StreamInfoDue(uint32_t now, uint32_t last, int32_t bitrate) {
  const uint32_t elapsed = now - last;
  return elapsed > 10000 || (elapsed > 2000 && bitrate > 2000) || (elapsed > 1000 && bitrate > 3000) ||
         (elapsed > 500 && bitrate > 4000);
}

bool SendSFrame(int64_t budget, int32_t run, bool slices, float fps, float bufferSeconds, int64_t networkBytes,
                int32_t capacity, bool audioOnly) {
  if (budget < 0) return false;
  return run > 6 || slices || (fps > 0 && run / fps > 0.5f * bufferSeconds) || networkBytes < 2LL * capacity ||
         audioOnly;
}

int SlicePacketBase(int type, int sliceCount) {
  const bool b422 = type == 51;
  switch (sliceCount) {
    case 8: return b422 ? 88 : 80;
    case 4: return b422 ? 68 : 64;
    case 2: return b422 ? 74 : 72;
    default: return type;
  }
}

int PacketizeSingleFrame(const uint8_t* frame, int32_t codedBytes, const CODER_STATE* coderState, int32_t capacity,
                         bool fec, uint8_t* const* packets, int32_t* sizes, int slots) {
  const uint32_t counter = gCodecFrameCounter.load();
  auto cut = [&](int size) {
    return CodecPacketizeFrame(size, frame, packets, sizes, slots, kPacketBufferBytes, coderState);
  };
  int n = cut(capacity);
  if (!fec || n <= 1 || n >= 64) return n;
  // A smaller packet size that keeps the count spreads the frame evenly over its packets, so an FEC
  // group built from them wastes less.
  int lo = 200, hi = capacity;
  bool valid = true;
  while (lo + 1 < hi) {
    gCodecFrameCounter = counter;
    const int mid = lo + (hi - lo) / 2;
    const int m = codedBytes / lo > 200 ? 2 * n + 1 : cut(lo);
    if (m != 0 && m <= n) {
      hi = mid;
      n = m;
      valid = true;
    } else {
      lo = mid;
      valid = false;
    }
  }
  if (!valid) {
    gCodecFrameCounter = counter;
    n = cut(hi);
  }
  return n;
}

void SetCodecParameters(CODEC_CONTEXT* ctx) {
  if (ctx == nullptr) return;
  const CodecSettingsInMemory& s = gCodecSettings;
  ctx->packetCapacity = gPacketCapacity.load();
  ctx->fps = VideoFPS.load();
  ctx->MultipleCPU = 0;
  ctx->latencySeconds = codecBufferSizeSeconds.load();
  ctx->qualityHint = gQualityHint.load();
  ctx->maxIFrameDistance = gMaxIFrameDistance.load();
  ctx->qualityFloorLevel = gRecoveryLevel.load();
  ctx->intraRefresh = gRecycleIntraBlock.load();
  int32_t flags = 0;
  if (s.minMaxFilter) flags |= kPreFilterMinMax;
  if (s.softFilter) flags |= kPreFilterSoft;
  if (s.odctFilter && Enable2Slice.load() == 0) flags |= kPreFilterDenoise;
  ctx->preFilterFlags = flags;
  if (gPreferQuality.load()) {
    ctx->qualityLimitI = s.preferQualityI;
    ctx->qualityLimitP = s.preferQualityP;
  } else {
    ctx->qualityLimitI = 40;
    ctx->qualityLimitP = 300;
  }
  ctx->textureLevel = 15;
  int32_t pruning = 1;
  const int32_t index = VBUFFER_INDEX.load();
  if (index <= GetAudioDelayFrames() + 1 && ctx->latencySeconds * ctx->fps > static_cast<float>(index + 3)) pruning = 0;
  if (ctx->qualityHint <= 0) pruning = 1;
  if (VideoResH.load() < 480) {
    ctx->qualityHint = 0;
    pruning = 0;
  }
  ctx->motionSearchSetup = pruning;
  ctx->analysisEnable = 1;
  ctx->bufferControl = 1;
  ctx->typeMode = 0;
  ctx->budgetChecks = 1;
  ctx->adaptiveIntra = 1;
  ctx->headerFlag = 1;
  UseMPUDP = gCodecSettings.useMpudp;
}

int EncodeAndSend(const uint8_t* payload, int32_t size, int type, uint32_t timestamp) {
  EncodeState& st = gEncodeState;
  CODEC_CONTEXT* contexts[kMaxSlices] = {};
  const int contextCount = ContextsOf(contexts);
  CODEC_CONTEXT* ctx = contexts[0];
  const int32_t configured = CurrentEncoderConfig()->targetKbps;
  const float bufferSeconds = codecBufferSizeSeconds.load();
  const float netRate = gNetSendRate.load();
  if (st.realOld < 0) st.realOld = configured;
  int32_t bitrateNew = configured;
  const bool picture = DecodeVideoPacketType(type, nullptr, nullptr, nullptr);

  // A. Bandwidth estimate.
  const int64_t rawDelay = static_cast<int64_t>(Net_Layer_GetBufferDelay()) + 1;
  int64_t netDelay = rawDelay;
  const int64_t t = static_cast<int64_t>(1000.0f * bufferSeconds);
  int64_t eff = std::max<int64_t>(64, static_cast<int64_t>(netRate));
  const int64_t h = std::max<int32_t>(0, cNetworkBytesInBuffer.load());
  const int64_t ofDelay = std::max<int32_t>(0, cBytes_of_Delay.load());
  if (st.wasDropFrame) eff = std::min<int64_t>(eff, st.realOld);
  if (st.picturesCoded < VideoFPS.load() * std::min(0.5f, bufferSeconds) || netDelay < 10) {
    eff = std::max<int64_t>(eff, configured);
    st.wasDropFrame = 0;
  }
  const int64_t bytes2delay = BytesToDelayMs(h + ofDelay, netRate, static_cast<int32_t>(eff));
  if (bytes2delay > netDelay) netDelay = bytes2delay;
  const bool autoRate = UseMPUDP.load() && picture && gABNState.load() == 0 &&
                        !(EnableNetworkSend.load() == 0 && gRecordFile.load() != nullptr);
  const int32_t capacityNow = gPacketCapacity.load();
  if (autoRate) {
    if (!gEnableStuffing.load()) {
      gEnableStuffing = 1;
      LogPrintf("Stuffing ENABLED. required for automatic bitarte control\n!");
    }
    if (netDelay < t / 10 && Net_Layer_GetResendQueueLength() == 0 && GetTimeMs() - gLastIpSendTime.load() > 1000)
      eff = (10 * eff + 100) / 9;
    if (t > 100 && h > 0) {
      if (netDelay > 3 * t / 4) eff = 7 * eff / 10;
      else if (netDelay > t / 2) eff = 8 * eff / 10;
      else if (netDelay > t / 3) eff = 9 * eff / 10;
    }
    if (eff != st.realOld && h > 0) eff = (3 * eff + st.realOld) / 4;
    if (h < capacityNow) eff = std::max<int64_t>(eff, 4LL * st.realOld / 3);
    if (0.75 * netRate > eff && h > capacityNow) eff = static_cast<int64_t>(0.75 * netRate);
    eff = std::min<int64_t>(eff, static_cast<int64_t>(4.0 / 3.0 * netRate));
    eff = std::max<int64_t>(eff, 64);
    if (eff < configured) bitrateNew = static_cast<int32_t>(eff);
    st.realOld = bitrateNew;
  }

  // B. Audio, captions and ancillary data go out unchanged.
  if (!picture) {
    std::lock_guard<platform::CriticalSection> lock(gSendLock);
    if (size > kLargestNonPicturePayload) {
      ++st.oversizePayloads;
      LogPrintf("EncodeAndSend: payload of type %d discarded, %d bytes (largest %d)", type, size,
                kLargestNonPicturePayload);
      return 1;
    }
    if (Net_Layer_Send(payload, size, type, timestamp) == 0) return 0;
    ++st.packetsSent;
    UpdatePerc(bitrateNew, h, 0);
    return 1;
  }
  if (ctx == nullptr) return 1;

  // C. A picture.
  const float fps = ctx->fps > 0 ? ctx->fps : VideoFPS.load();
  int32_t bufferBytes;
  float d = 1.0f;
  float frameBytes;
  {
    std::lock_guard<platform::CriticalSection> lock(gSendLock);
    bufferBytes = static_cast<int32_t>(128.0f * bitrateNew * bufferSeconds);
    if (FecOn() && FEC_Distance.load() != 0)
      d = static_cast<float>(FEC_Distance.load()) / static_cast<float>(FEC_Distance.load() + FEC_Packets.load());
    frameBytes = 128.0f * bitrateNew / fps;
    st.audioVideoOffset = gCodedAudioSeconds.load() - st.picturesCoded / std::max(1.0f, VideoFPS.load());
  }
  int32_t target = bitrateNew;
  codecBitrate_Target = target;
  ctx->kbps = target;
  const CodecSettingsInMemory& cs = gCodecSettings;
  bool dropped = payload == nullptr;
  int64_t budget;
  if (bufferSeconds != 0) {
    const int64_t B2 = static_cast<int64_t>(128.0 * target * static_cast<double>(bufferSeconds));
    if (bufferSeconds > 0.5f)
      budget = B2 - static_cast<int64_t>(1.5 * static_cast<double>(h)) - ofDelay;
    else
      budget = B2 - h - ofDelay - static_cast<int64_t>(frameBytes);
    if (budget < frameBytes) budget = B2 - h - ofDelay;
    if (gFirstSendTime.load() == 0) budget = B2;
    if (budget < 128) {
      dropped = true;
      if (cs.enableLogDrop) {
        LogPrintf("Drop frame (1) requested by Encoder App, pci->Buffer<OneFrame (%d,%d) ", static_cast<int>(budget),
                  static_cast<int>(frameBytes));
        LogPrintf("Bitrate new=%d real_old=%d net_delay_ms=%d net_delay_ms_by_bytes=%d ms resendq=%d perc=%d WasDropFrame=%d\n",
                  bitrateNew, st.realOld.load(), static_cast<int>(netDelay), static_cast<int>(rawDelay),
                  Net_Layer_GetResendQueueLength(), t > 0 ? static_cast<int>(100 * netDelay / t) : 0,
                  st.wasDropFrame.load());
        LogPrintf("BufBytes=%d,cNetworkBytesInBuffer=%d,delay=%d,cBytes_of_Delay=%d", static_cast<int>(B2),
                  static_cast<int>(h), static_cast<int>(bufferSeconds), static_cast<int>(ofDelay));
        LogPrintfRaw("Bytes2Delay=%d net_delay_ts=%d cNetworkBytesInBuffer=%d MaxBufBytes=%d\n",
                     static_cast<int>(bytes2delay), static_cast<int>(rawDelay), static_cast<int>(h),
                     static_cast<int>(128.0 * static_cast<double>(eff) * bufferSeconds));
      }
    }
    if (bufferSeconds > 0.5f) budget -= static_cast<int64_t>(frameBytes);
  } else {
    budget = static_cast<int64_t>(5.0f * (128.0f * target / fps)) - h;
  }
  target = static_cast<int32_t>(target * d);
  budget = static_cast<int64_t>(static_cast<double>(budget) * d);
  budget = static_cast<int64_t>(static_cast<double>(budget) * d);
  if (autoRate && netDelay > t + 10 && bytes2delay > 0) {
    budget = 0;
    dropped = true;
    if (cs.enableLogDrop)
      LogPrintf("Drop frame expected! netBuffer overflow=%d  dif=%d bytes_in_buffer=%d effective_band=%dKbps codecStatBitrate=%d Bytes2Delay=%d",
                static_cast<int>(netDelay), static_cast<int>(netDelay - t), static_cast<int>(h), static_cast<int>(eff),
                static_cast<int>(netRate), static_cast<int>(bytes2delay));
  }
  if (codecAudioOnly.load()) {
    budget = 0;
    dropped = true;
  }
  st.picturesCoded += 1;
  ++gEncodedVideoFrameCount;
  if (gPreferQuality.load() && ctx->Q >= ctx->qualityLimitP && 0.5 * bufferBytes * d > budget &&
      ctx->lastFrameType != kFrameTypeS && !dropped) {
    dropped = true;
    if (cs.enableLogDrop) LogPrintf("Drop frame requested (2) by Encoder App, codecPreferQuality");
  }
  if (gForceIFrame.exchange(0)) {
    for (int i = 0; i < contextCount; ++i) {
      contexts[i]->framesSinceI = gMaxIFrameDistance.load() + 1;
      contexts[i]->framesSinceCoded = 0;
    }
  }
  const int32_t budgetStored = static_cast<int32_t>(std::clamp<int64_t>(budget, INT32_MIN / 2, INT32_MAX / 2));
  const bool slices = Enable2Slice.load() > 0;

  if (dropped) {
    st.wasDropFrame = 1;
    for (int i = 0; i < contextCount; ++i) {
      SetCodecParameters(contexts[i]);
      contexts[i]->kbps = slices ? target / contextCount : target;
      contexts[i]->Buffer = slices ? budgetStored / contextCount : budgetStored;
      CodecEncodeSFrame(contexts[i]);
    }
    if (cs.enableLogDrop) {
      LogPrintf("Drop frame requested (3) by Encoder App, VBUFFER=%d", VBUFFER_INDEX.load());
      LogPrintf("Bitrate new=%d real_old=%d Nework buffer delay=%d ms resendq=%d perc=%d WasDropFrame=%d\n", bitrateNew,
                st.realOld.load(), static_cast<int>(netDelay), Net_Layer_GetResendQueueLength(), st.perc.load(),
                st.wasDropFrame.load());
    }
  } else {
    st.wasDropFrame = 0;
    if (!slices) {
      if (HWCanTransferVideo.load()) {
        RestoreOwnInputPlanes(ctx);
        ConvertCaptureFrame(0, payload, size);
      } else {
        uint8_t* pic = const_cast<uint8_t*>(payload);
        ctx->inputY = pic;
        ctx->inputU = pic + CodecGetLumaSize(ctx);
        ctx->inputV = ctx->inputU + CodecGetChromaUSize(ctx);
      }
      SetCodecParameters(ctx);
      ctx->kbps = target;
      ctx->Buffer = budgetStored;
      CodecEncodeFrame(ctx, -1);
    } else {
      EqualiseSliceRateState(contexts, contextCount);
      for (int i = 0; i < contextCount; ++i) {
        SetCodecParameters(contexts[i]);
        contexts[i]->MultipleCPU = 0;
        contexts[i]->kbps = target / contextCount;
        contexts[i]->Buffer = budgetStored / contextCount;
        CodecRateControl(contexts[i], -1);
      }
      AverageSliceQuantisers(contexts, contextCount);
      gSlicePublishedPicture = const_cast<uint8_t*>(payload);
      gSlicePaddingOrder.BeginPicture();
      for (int i = 0; i < contextCount; ++i) {
        platform::ResetEvent(gSliceDoneEvent[i].load());
        platform::SetEvent(gSliceStartEvent[i].load());
      }
      for (int i = 0; i < contextCount; ++i) platform::WaitForEvent(gSliceDoneEvent[i].load(), platform::kInfinite);
      gSlicePublishedPicture = nullptr;
      bool anyS = false;
      for (int i = 0; i < contextCount; ++i) anyS = anyS || contexts[i]->frameType == kFrameTypeS;
      if (anyS) {
        if (cs.enableLogDrop) LogPrintf("Drop frame (4) selected by codec, VBUFFER=%d", VBUFFER_INDEX.load());
        // The S-frame mark: the slices that coded an R frame have moved their refresh band, which the
        // decoder now never sees; their next R frame refreshes that band again.
        for (int i = 0; i < contextCount; ++i) {
          SetCodecParameters(contexts[i]);
          contexts[i]->refreshRestore = 1;
          CodecEncodeSFrame(contexts[i]);
        }
      }
      for (int i = 0; i < contextCount; ++i) CodecSwapReference(contexts[i], 0);
    }
  }

  // 12. S-frame bookkeeping; a single context that coded a real picture as an S frame gets its S-frame
  // mark too.
  if (ctx->frameType == kFrameTypeS) {
    if (!slices && !dropped) ctx->refreshRestore = 1;
    ++st.sFrameRun;
    ++st.droppedFrames;
  } else {
    st.sFrameRun = 0;
  }
  UpdatePerc(bitrateNew, h, budget);

  // 13. Send decision.
  if (ctx->frameType == kFrameTypeS &&
      !SendSFrame(budget, st.sFrameRun, slices, fps, bufferSeconds, h, capacityNow, codecAudioOnly.load() != 0)) {
    ++st.framesNotSent;
    return 1;
  }

  // 14. Packetising.
  const int32_t capacity = ClampEncoderPacketCapacity(capacityNow);
  gPacketCapacity = capacity;
  st.sFrameRun = 0;
  int total = 0;
  if (slices) {
    const int base = SlicePacketBase(type, contextCount);
    for (int i = 0; i < contextCount; ++i) {
      CODEC_CONTEXT* c = contexts[i];
      const int n = CodecPacketizeFrame(capacity, c->outputBuffer, &gPacketBuffers[total], &gPacketSizes[total],
                                        kPacketBuffers - total, kPacketBufferBytes, c->coderState);
      if (n <= 0) {
        total = -1;
        break;
      }
      for (int k = 0; k < n; ++k) gPacketTypes[total + k] = base + i;
      total += n;
      c->Buffer += c->frameBytes;
    }
  } else {
    const int n = PacketizeSingleFrame(ctx->outputBuffer, ctx->frameBytes, ctx->coderState, capacity, FecOn(),
                                       gPacketBuffers, gPacketSizes, kPacketBuffers);
    total = n > 0 ? n : -1;
    for (int k = 0; k < n; ++k) gPacketTypes[k] = type;
    if (n > 0) ctx->Buffer += ctx->frameBytes;
  }
  if (total < 0) {
    // The frame does not fit the packet arrays (or cannot be cut): it is not sent, and the decoder,
    // which now misses a reference, gets an I frame next.
    ++st.framesTooLarge;
    gForceIFrame = 1;
    LogPrintf("EncodeAndSend: frame of %d bytes not sent, it does not fit %d packets of %d bytes", ctx->frameBytes,
              kPacketBuffers, capacity);
    return 1;
  }

  // 15. The slot's audio goes first.
  if (total > 0) {
    platform::WaitForEvent(gAudioDoneEvent.load(), platform::kInfinite);
    platform::SetEvent(gAudioDoneEvent.load());
  }

  // 16. Submission.
  for (int k = 0; k < total; ++k) {
    const int32_t bytes = gPacketSizes[k];
    if (bytes < 0 || bytes > kLargestPacket) {
      LogPrintf("ERROR packets_size =%d\n", bytes);
      return 0;
    }
    std::lock_guard<platform::CriticalSection> lock(gSendLock);
    if (Net_Layer_Send(gPacketBuffers[k], bytes, gPacketTypes[k], timestamp) == 0) return 0;
    ++st.packetsSent;
    ctx->Buffer -= bytes + gPacketOverhead.load();
  }

  // 17. Statistics.
  if (ctx->motionSearchSetup == 0 && ctx->qualityHint > 0) ++st.lowQualitySFrames;
  st.lastQuantiser = ctx->Q;
  if (!st.haveMinQuantiser || ctx->Q < gMinQ.load()) gMinQ = ctx->Q;
  st.haveMinQuantiser = true;
  st.lastLimit = ctx->qualityLimitP;
  st.picturesHandled += 1;
  st.quantiserSum += ctx->Q;
  gEncoderQuality = ctx->Q;
  gEncoderAverageQuality = static_cast<int32_t>(st.quantiserSum / st.picturesHandled + 0.5);
  gNetBufferFreePercent = st.perc;
  if (gFirstSendTime.load() == 0) gFirstSendTime = GetTimeMs();

  // 18. Stream description.
  const uint32_t now = GetTimeMs();
  if (!st.haveStreamInfoTime) {
    st.lastStreamInfoMs = now;
    st.haveStreamInfoTime = true;
  }
  if (StreamInfoDue(now, st.lastStreamInfoMs, bitrateNew)) {
    Net_Layer_SendStreamInfo();
    st.lastStreamInfoMs = now;
  }
  return 1;
}
