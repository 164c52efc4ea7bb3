#include "pipeline/encode_send.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "codec/common/codec_instance.h"
#include "codec/common/reference_planes.h"
#include "codec/encoder/codec_stages.h"
#include "codec/encoder/encoder_instance.h"
#include "codec/encoder/frame_compress.h"
#include "codec/encoder/packetizer.h"
#include "core/clock.h"
#include "core/encoder_config.h"
#include "core/log.h"
#include "core/negotiation_state.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/slice_count.h"
#include "core/video_geometry.h"
#include "pipeline/capture_inputs.h"
#include "pipeline/codec_setup.h"
#include "pipeline/convert_dispatch.h"
#include "pipeline/encoder_session.h"
#include "pipeline/frame_queue.h"
#include "pipeline/path_ceiling.h"
#include "pipeline/pipeline_status.h"
#include "pipeline/slice_rate_state.h"
#include "pipeline/test_access.h"
#include "transport/ip_transport.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"
#include "transport/resend_queue.h"
#include "transport/sender_state.h"
#include "transport/stream_info.h"

namespace {

constexpr int32_t kLargestNonPicturePayload = 1800;
constexpr int32_t kLargestPacket = 2000;


void UpdatePerc(EncodeStepState& step, float seconds, int32_t bitrateKbps, int64_t waiting, int64_t budgetWhenNoBuffer) {
  if (seconds == 0) {
    step.perc = static_cast<int32_t>(budgetWhenNoBuffer);
    return;
  }
  const double B = 128.0 * bitrateKbps * seconds;
  if (B > 0) step.perc = static_cast<int32_t>(100.0 * (B - static_cast<double>(waiting)) / B);
}

// The contexts that code a picture: the slices, or the single context.
int ContextsOf(const CodecInstances& instances, CODEC_CONTEXT** out) {
  const int slices = instances.sliceCount.load();
  if (slices > 0) {
    for (int i = 0; i < slices; ++i) out[i] = instances.sliceContexts[i].load();
    return slices;
  }
  out[0] = instances.context.load();
  return 1;
}

}  // namespace

void LimitPacketSlotsForTest(EncoderSession& session, int slots) {
  session.packetSlots = slots > 0 ? std::min(slots, kPacketBuffers) : kPacketBuffers;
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

namespace {

// What one call of EncodeAndSend measured of the network and chose as the bitrate. Filled by
// EstimateBandwidth at the start of the call and read by the later steps; only the encoding thread
// touches it.
struct SendConditions {
  EncoderSession* session = nullptr;      // the session of the thread that sends
  const EncoderConfig* config = nullptr;  // the settings this call codes and sends with (one record)
  NET_FEC_LAYOUT fec;        // the FEC layout the net layer opened with (mode 0: none)
  int32_t configured = 0;    // the target bitrate set, kbit/s
  float bufferSeconds = 0;   // the latency
  float netRate = 0;         // the rate the network layer measured, kbit/s
  bool picture = false;      // the payload is a picture (else audio, captions or ancillary data)
  int64_t rawDelay = 0;      // the network layer's buffer delay plus 1, ms
  int64_t netDelay = 0;      // the longer of rawDelay and the delay the waiting bytes give, ms
  int64_t t = 0;             // the latency, ms
  int64_t eff = 0;           // the effective bandwidth, kbit/s
  int64_t h = 0;             // bytes waiting in the network buffer
  int64_t ofDelay = 0;       // bytes held back by the sender's delay
  int64_t bytes2delay = 0;   // the delay, ms, the waiting bytes take at the effective bandwidth
  bool autoRate = false;     // the bitrate follows the network (MPUDP streaming a picture)
  int32_t capacityNow = 0;   // the packet capacity at the start of the call
  int32_t bitrateNew = 0;    // the bitrate this picture is coded at, kbit/s
};

// What a picture may cost, and whether it is coded at all.
struct PictureBudget {
  float fps = 0;
  int32_t bufferBytes = 0;   // the latency's worth of bytes at the chosen bitrate
  float d = 1.0f;            // the share of the packets that carry data (below 1 with FEC)
  float frameBytes = 0;      // one picture's share of the bitrate, bytes
  int32_t target = 0;        // kbit/s the rate control aims at, FEC's share taken off
  int64_t budget = 0;        // bytes the picture may take
  bool dropped = false;      // the picture is coded as an S frame (nothing new sent)
  int32_t budgetStored = 0;  // the budget clamped to what the codec's field holds
  bool slices = false;       // the picture is coded in slices
};

// The picture contexts of this call: the slices, or the single context.
struct PictureContexts {
  CODEC_CONTEXT* all[kMaxSlices] = {};
  int count = 0;
  CODEC_CONTEXT* first = nullptr;  // the single context, or slice 0 (the one the statistics read)
};

// Looks at the path about once a second, logs why the ceiling changes, and sets the sender's pace.
int64_t PathCeilingKbps(EncoderSession& session, int32_t configured, float latencySeconds) {
  PathCeiling& pathCeiling = session.pathCeiling;
  PathCeiling::Look look;
  look.nowMs = GetTimeMs();
  look.counters = Net_Layer_PathCounters();
  look.configuredKbps = configured;
  look.latencyMs = static_cast<int32_t>(1000.0f * latencySeconds);
  look.besidesPicturesBytes = session.encodeStep.besidesPicturesBytes;
  const int64_t ceiling = pathCeiling.Update(look);
  if (const char* note = pathCeiling.TakeNote(); *note) LogPrintf("%s", note);
  // The sender paces at the pictures' rate and what goes besides them, so that what waits always
  // drains, and the pictures' packets do not leave faster than the path takes them; the resends beside
  // them get what the path carried beyond that.
  Net_Layer_SetPaceKbps(pathCeiling.PaceKbps(configured), pathCeiling.WirePaceKbps(configured));
  return ceiling;
}

// Reads the settings and the network's state and, while MPUDP or IP with resends streams, moves the
// bitrate towards what the network carries: up while the buffer is empty and nothing is resent, down as
// the delay nears the latency, smoothed against the previous choice, and never above what the path
// delivered when it fell behind the stream.
SendConditions EstimateBandwidth(EncoderSession& session, const EncoderConfig& config, int type) {
  EncodeStepState& st = session.encodeStep;
  SendConditions c;
  c.session = &session;
  c.config = &config;
  c.fec = Net_Layer_Layout();
  const int32_t configured = config.targetKbps;
  c.configured = configured;
  c.bufferSeconds = config.latencySeconds;
  c.netRate = Net_Layer_SendRateKbps();
  if (st.realOld < 0) st.realOld = configured;
  c.bitrateNew = configured;
  c.picture = DecodeVideoPacketType(type, nullptr, nullptr, nullptr);

  c.rawDelay = static_cast<int64_t>(Net_Layer_GetBufferDelay()) + 1;
  c.netDelay = c.rawDelay;
  c.t = static_cast<int64_t>(1000.0f * c.bufferSeconds);
  const int64_t t = c.t;
  int64_t eff = std::max<int64_t>(64, static_cast<int64_t>(c.netRate));
  c.h = std::max<int32_t>(0, Net_Layer_WaitingBytes());
  const int64_t h = c.h;
  c.ofDelay = std::max<int32_t>(0, session.videoThread.cBytes_of_Delay.load());
  if (st.wasDropFrame) eff = std::min<int64_t>(eff, st.realOld);
  if (session.figures.picturesCoded < VideoFPS.load() * std::min(0.5f, c.bufferSeconds) || c.netDelay < 10) {
    eff = std::max<int64_t>(eff, configured);
    st.wasDropFrame = 0;
  }
  c.bytes2delay = BytesToDelayMs(h + c.ofDelay, c.netRate, static_cast<int32_t>(eff));
  if (c.bytes2delay > c.netDelay) c.netDelay = c.bytes2delay;
  const int64_t netDelay = c.netDelay;
  const std::shared_ptr<const Transport> transport = Net_Layer_OpenTransport();
  c.autoRate = Net_Layer_HearsFromDecoder() && c.picture && !gNegotiation.Running() &&
               !(EnableNetworkSend.load() == 0 && gRecordFile.load() != nullptr);
  c.capacityNow = Net_Layer_PacketCapacity();
  if (c.autoRate) {
    // Stuffing is paced at the configured rate: over plain IP it would fill a slower path by itself;
    // a transport that acknowledges holds it to what the path takes, and measures the path by it.
    if (transport && transport->Acknowledges() && !config.EnableStuffing &&
        !Net_Layer_SetStuffingForRateControl(true))
      LogPrintf("Stuffing ENABLED. required for automatic bitarte control\n!");
    const uint32_t lastSendMs = transport ? transport->LastSendMs() : 0;
    if (netDelay < t / 10 && Net_Layer_GetResendQueueLength() == 0 && GetTimeMs() - lastSendMs > 1000)
      eff = (10 * eff + 100) / 9;
    if (t > 100 && h > 0) {
      if (netDelay > 3 * t / 4) eff = 7 * eff / 10;
      else if (netDelay > t / 2) eff = 8 * eff / 10;
      else if (netDelay > t / 3) eff = 9 * eff / 10;
    }
    if (eff != st.realOld && h > 0) eff = (3 * eff + st.realOld) / 4;
    if (h < c.capacityNow) eff = std::max<int64_t>(eff, 4LL * st.realOld / 3);
    if (0.75 * c.netRate > eff && h > c.capacityNow) eff = static_cast<int64_t>(0.75 * c.netRate);
    // At most a third above what the sender measured leaving. Until its first measurement (a new
    // opening) the rate says nothing of the path: the first pictures are coded at the configured rate,
    // and the opening's first I frame is not starved into S frames the decoder can only show as grey.
    if (c.netRate > 0) eff = std::min<int64_t>(eff, static_cast<int64_t>(4.0 / 3.0 * c.netRate));
    if (const int64_t ceiling = PathCeilingKbps(session, configured, c.bufferSeconds); ceiling > 0) eff = std::min(eff, ceiling);
    eff = std::max<int64_t>(eff, 64);
    if (eff < configured) c.bitrateNew = static_cast<int32_t>(eff);
    st.realOld = c.bitrateNew;
  }
  c.eff = eff;
  return c;
}

// Audio, captions and ancillary data go out unchanged (too large a payload is counted and discarded).
int SendNonPicture(const SendConditions& c, const uint8_t* payload, int32_t size, int type, uint32_t timestamp) {
  EncodeStepState& st = c.session->encodeStep;
  std::lock_guard<platform::CriticalSection> lock(gSendLock);
  if (size > kLargestNonPicturePayload) {
    ++st.oversizePayloads;
    LogPrintf("EncodeAndSend: payload of type %d discarded, %d bytes (largest %d)", type, size,
              kLargestNonPicturePayload);
    return 1;
  }
  if (Net_Layer_Send(payload, size, type, timestamp) == 0) return 0;
  st.besidesPicturesBytes += size + Net_Layer_PacketOverhead();
  ++st.packetsSent;
  UpdatePerc(st, c.bufferSeconds, c.bitrateNew, c.h, 0);
  return 1;
}

// The bytes a picture may take while a latency is set: the latency's worth of bytes less what still waits
// in the network buffer; below 128 bytes the picture is dropped (*dropped set) and, when drops are logged,
// the figures behind the decision go to the log.
int64_t BufferBudget(const SendConditions& c, int32_t target, float frameBytes, bool* dropped) {
  const EncodeStepState& st = c.session->encodeStep;
  const float bufferSeconds = c.bufferSeconds;
  const int64_t h = c.h;
  const int64_t ofDelay = c.ofDelay;
  int64_t budget;
  const int64_t B2 = static_cast<int64_t>(128.0 * target * static_cast<double>(bufferSeconds));
  if (bufferSeconds > 0.5f)
    budget = B2 - static_cast<int64_t>(1.5 * static_cast<double>(h)) - ofDelay;
  else
    budget = B2 - h - ofDelay - static_cast<int64_t>(frameBytes);
  if (budget < frameBytes) budget = B2 - h - ofDelay;
  if (Net_Layer_FirstSendMs() == 0) budget = B2;
  if (budget < 128) {
    *dropped = true;
    if (c.config->EnableLogDrop) {
      LogPrintf("Drop frame (1) requested by Encoder App, pci->Buffer<OneFrame (%d,%d) ", static_cast<int>(budget),
                static_cast<int>(frameBytes));
      LogPrintf("Bitrate new=%d real_old=%d net_delay_ms=%d net_delay_ms_by_bytes=%d ms resendq=%d perc=%d WasDropFrame=%d\n",
                c.bitrateNew, st.realOld.load(), static_cast<int>(c.netDelay), static_cast<int>(c.rawDelay),
                Net_Layer_GetResendQueueLength(), c.t > 0 ? static_cast<int>(100 * c.netDelay / c.t) : 0,
                st.wasDropFrame.load());
      LogPrintf("BufBytes=%d,cNetworkBytesInBuffer=%d,delay=%d,cBytes_of_Delay=%d", static_cast<int>(B2),
                static_cast<int>(h), static_cast<int>(bufferSeconds), static_cast<int>(ofDelay));
      LogPrintfRaw("Bytes2Delay=%d net_delay_ts=%d cNetworkBytesInBuffer=%d MaxBufBytes=%d\n",
                   static_cast<int>(c.bytes2delay), static_cast<int>(c.rawDelay), static_cast<int>(h),
                   static_cast<int>(128.0 * static_cast<double>(c.eff) * bufferSeconds));
    }
  }
  if (bufferSeconds > 0.5f) budget -= static_cast<int64_t>(frameBytes);
  return budget;
}

// Sets the picture's bitrate and byte budget and decides whether it is dropped: no payload, a network
// buffer too full for it, an overflowing MPUDP path, audio-only streaming, or (preferring quality) a
// quantiser at its limit with too little budget. Counts the picture and applies a pending I-frame request.
PictureBudget PlanPicture(const SendConditions& c, const PictureContexts& pc, const uint8_t* payload) {
  EncodeStepState& st = c.session->encodeStep;
  CODEC_CONTEXT* ctx = pc.first;
  PictureBudget p;
  p.fps = ctx->fps > 0 ? ctx->fps : VideoFPS.load();
  {
    std::lock_guard<platform::CriticalSection> lock(gSendLock);
    p.bufferBytes = static_cast<int32_t>(128.0f * c.bitrateNew * c.bufferSeconds);
    if (c.fec.mode != 0 && c.fec.distance != 0)
      p.d = static_cast<float>(c.fec.distance) / static_cast<float>(c.fec.distance + c.fec.packets);
    p.frameBytes = 128.0f * c.bitrateNew / p.fps;
    const EncoderFigures& figures = c.session->figures;
    st.audioVideoOffset = figures.codedAudioSeconds.load() - figures.picturesCoded / std::max(1.0f, VideoFPS.load());
  }
  const float d = p.d;
  int32_t target = c.bitrateNew;
  Net_Layer_SetCodingKbps(target);  // the rate the MPUDP flows size their windows by
  ctx->kbps = target;
  const bool logDrops = c.config->EnableLogDrop != 0;
  bool dropped = payload == nullptr;
  int64_t budget;
  if (c.bufferSeconds != 0)
    budget = BufferBudget(c, target, p.frameBytes, &dropped);
  else
    budget = static_cast<int64_t>(5.0f * (128.0f * target / p.fps)) - c.h;
  target = static_cast<int32_t>(target * d);
  budget = static_cast<int64_t>(static_cast<double>(budget) * d);
  budget = static_cast<int64_t>(static_cast<double>(budget) * d);
  if (c.autoRate && c.netDelay > c.t + 10 && c.bytes2delay > 0) {
    budget = 0;
    dropped = true;
    if (logDrops)
      LogPrintf("Drop frame expected! netBuffer overflow=%d  dif=%d bytes_in_buffer=%d effective_band=%dKbps codecStatBitrate=%d Bytes2Delay=%d",
                static_cast<int>(c.netDelay), static_cast<int>(c.netDelay - c.t), static_cast<int>(c.h),
                static_cast<int>(c.eff), static_cast<int>(c.netRate), static_cast<int>(c.bytes2delay));
  }
  if (c.config->codecAudioOnly) {
    budget = 0;
    dropped = true;
  }
  c.session->figures.picturesCoded += 1;
  ++c.session->figures.encodedPictureCount;
  if (c.config->codecPreferQuality && ctx->Q >= ctx->qualityLimitP && 0.5 * p.bufferBytes * d > budget &&
      ctx->lastFrameType != kFrameTypeS && !dropped) {
    dropped = true;
    if (logDrops) LogPrintf("Drop frame requested (2) by Encoder App, codecPreferQuality");
  }
  if (c.session->forceIFrame.exchange(0)) {
    for (int i = 0; i < pc.count; ++i) {
      pc.all[i]->framesSinceI = c.config->codecMAXIFrameDistance + 1;
      pc.all[i]->framesSinceCoded = 0;
    }
  }
  p.target = target;
  p.budget = budget;
  p.dropped = dropped;
  p.budgetStored = static_cast<int32_t>(std::clamp<int64_t>(budget, INT32_MIN / 2, INT32_MAX / 2));
  p.slices = c.config->slices > 0;
  return p;
}

// A dropped picture: every context codes an S frame (the decoder repeats its picture).
void CodeDroppedPicture(const SendConditions& c, const PictureBudget& p, const PictureContexts& pc) {
  EncodeStepState& st = c.session->encodeStep;
  st.wasDropFrame = 1;
  for (int i = 0; i < pc.count; ++i) {
    SetCodecParameters(*c.session, pc.all[i], *c.config);
    pc.all[i]->kbps = p.slices ? p.target / pc.count : p.target;
    pc.all[i]->Buffer = p.slices ? p.budgetStored / pc.count : p.budgetStored;
    CodecEncodeSFrame(pc.all[i]);
  }
  if (c.config->EnableLogDrop) {
    LogPrintf("Drop frame requested (3) by Encoder App, VBUFFER=%d", c.session->queue.VBUFFER_INDEX.load());
    LogPrintf("Bitrate new=%d real_old=%d Nework buffer delay=%d ms resendq=%d perc=%d WasDropFrame=%d\n", c.bitrateNew,
              st.realOld.load(), static_cast<int>(c.netDelay), Net_Layer_GetResendQueueLength(), st.perc.load(),
              st.wasDropFrame.load());
  }
}

// One context codes the whole picture, converted into its own planes when the board delivers raw pictures,
// else read in place.
void CodeWholePicture(const SendConditions& c, const PictureBudget& p, CODEC_CONTEXT* ctx, const uint8_t* payload,
                      int32_t size) {
  if (c.session->capture.boardConverts.load()) {
    RestoreOwnInputPlanes(*c.session, ctx);
    ConvertCaptureFrame(c.session->conversion, c.session->capture, c.session->instances, *c.config, payload, size);
  } else {
    uint8_t* pic = const_cast<uint8_t*>(payload);
    ctx->inputY = pic;
    ctx->inputU = pic + CodecGetLumaSize(ctx);
    ctx->inputV = ctx->inputU + CodecGetChromaUSize(ctx);
  }
  SetCodecParameters(*c.session, ctx, *c.config);
  ctx->kbps = p.target;
  ctx->Buffer = p.budgetStored;
  CodecEncodeFrame(ctx, -1);
}

// The slices share the rate control's state and quantiser, then their threads code the picture in
// parallel; when any slice chose an S frame, all of them code one.
void CodeSlicedPicture(const SendConditions& c, const PictureBudget& p, const PictureContexts& pc,
                       const uint8_t* payload) {
  CODEC_CONTEXT* const* contexts = pc.all;
  const int contextCount = pc.count;
  EqualiseSliceRateState(contexts, contextCount);
  for (int i = 0; i < contextCount; ++i) {
    SetCodecParameters(*c.session, contexts[i], *c.config);
    contexts[i]->MultipleCPU = 0;
    contexts[i]->kbps = p.target / contextCount;
    contexts[i]->Buffer = p.budgetStored / contextCount;
    CodecRateControl(contexts[i], -1);
  }
  AverageSliceQuantisers(contexts, contextCount);
  CodecSet& set = c.session->codecSet;
  set.slicePublishedPicture = const_cast<uint8_t*>(payload);
  set.slicePaddingOrder.BeginPicture();
  for (int i = 0; i < contextCount; ++i) {
    platform::ResetEvent(set.sliceDoneEvent[i].load());
    platform::SetEvent(set.sliceStartEvent[i].load());
  }
  for (int i = 0; i < contextCount; ++i) platform::WaitForEvent(set.sliceDoneEvent[i].load(), platform::kInfinite);
  set.slicePublishedPicture = nullptr;
  bool anyS = false;
  for (int i = 0; i < contextCount; ++i) anyS = anyS || contexts[i]->frameType == kFrameTypeS;
  if (anyS) {
    if (c.config->EnableLogDrop)
      LogPrintf("Drop frame (4) selected by codec, VBUFFER=%d", c.session->queue.VBUFFER_INDEX.load());
    // The slices that coded an R frame moved their refresh band, which the decoder now never sees:
    // it goes back, and their next R frame refreshes that band.
    for (int i = 0; i < contextCount; ++i) {
      SetCodecParameters(*c.session, contexts[i], *c.config);
      CodecFrameNotSent(contexts[i]);
      CodecEncodeSFrame(contexts[i]);
    }
  }
  for (int i = 0; i < contextCount; ++i) CodecSwapReference(contexts[i], 0);
}

// Counts a run of S frames.
void NoteSFrame(const SendConditions& c, const PictureBudget& p, CODEC_CONTEXT* ctx) {
  EncodeStepState& st = c.session->encodeStep;
  if (ctx->frameType == kFrameTypeS) {
    ++st.sFrameRun;
    ++c.session->figures.droppedFrames;
  } else {
    st.sFrameRun = 0;
  }
  UpdatePerc(st, c.bufferSeconds, c.bitrateNew, c.h, p.budget);
}

// The picture does not go out: when it was coded (not dropped before coding, which codes nothing but
// S frames), each context's refresh band and reference go back to where the decoder has them, so the
// next picture is predicted from the picture the decoder shows, with or without intra refresh.
void NotSent(const PictureBudget& p, const PictureContexts& pc) {
  if (p.dropped) return;
  for (int i = 0; i < pc.count; ++i)
    if (pc.all[i] != nullptr) CodecFrameNotSent(pc.all[i]);
}

// Cuts the coded picture into packets (each slice with its own packet type); the number of packets, or
// -1 when they do not fit the packet arrays or the picture cannot be cut.
int PacketizePicture(const SendConditions& c, const PictureBudget& p, const PictureContexts& pc, int type,
                     int32_t capacity) {
  CODEC_CONTEXT* ctx = pc.first;
  CodecSet& set = c.session->codecSet;
  const int slots = c.session->packetSlots.load();
  int total = 0;
  if (p.slices) {
    const int base = SlicePacketBase(type, pc.count);
    for (int i = 0; i < pc.count; ++i) {
      CODEC_CONTEXT* slice = pc.all[i];
      const int n = CodecPacketizeFrame(capacity, slice->outputBuffer, &set.packetBuffers[total],
                                        &set.packetSizes[total], slots - total, kPacketBufferBytes,
                                        slice->coderState);
      if (n <= 0) {
        total = -1;
        break;
      }
      for (int k = 0; k < n; ++k) set.packetTypes[total + k] = base + i;
      total += n;
      slice->Buffer += slice->frameBytes;
    }
  } else {
    const int n = PacketizeSingleFrame(ctx->outputBuffer, ctx->frameBytes, ctx->coderState, capacity, c.fec.mode != 0,
                                       set.packetBuffers, set.packetSizes, slots);
    total = n > 0 ? n : -1;
    for (int k = 0; k < n; ++k) set.packetTypes[k] = type;
    if (n > 0) ctx->Buffer += ctx->frameBytes;
  }
  return total;
}

// Hands the packets to the network layer in order; 0 when a packet size is out of range or the network
// layer refused one.
int SubmitPackets(EncoderSession& session, int total, CODEC_CONTEXT* ctx, uint32_t timestamp) {
  const CodecSet& set = session.codecSet;
  EncodeStepState& st = session.encodeStep;
  for (int k = 0; k < total; ++k) {
    const int32_t bytes = set.packetSizes[k];
    if (bytes < 0 || bytes > kLargestPacket) {
      LogPrintf("ERROR packets_size =%d\n", bytes);
      return 0;
    }
    std::lock_guard<platform::CriticalSection> lock(gSendLock);
    if (Net_Layer_Send(set.packetBuffers[k], bytes, set.packetTypes[k], timestamp) == 0) return 0;
    ++st.packetsSent;
    ctx->Buffer -= bytes + Net_Layer_PacketOverhead();
  }
  return 1;
}

// The quantiser figures the status line and the statistics show; the first sent picture's time.
void RecordPictureStatistics(EncoderSession& session, CODEC_CONTEXT* ctx) {
  EncodeStepState& st = session.encodeStep;
  EncoderFigures& figures = session.figures;
  if (ctx->motionSearchSetup == 0 && ctx->qualityHint > 0) ++figures.lowQualitySFrames;
  figures.lastQuantiser = ctx->Q;
  if (!st.haveMinQuantiser || ctx->Q < figures.minQuantiser.load()) figures.minQuantiser = ctx->Q;
  st.haveMinQuantiser = true;
  figures.lastLimit = ctx->qualityLimitP;
  figures.picturesHandled += 1;
  st.quantiserSum += ctx->Q;
  figures.quality = ctx->Q;
  figures.averageQuality = static_cast<int32_t>(st.quantiserSum / figures.picturesHandled + 0.5);
  figures.netBufferFreePercent = st.perc;
  Net_Layer_MarkFirstSend();
}

// The stream description goes out again after a while, the sooner the higher the bitrate, so that a
// decoder that joins late learns the stream's format.
void SendStreamInfoWhenDue(EncodeStepState& st, int32_t bitrate) {
  const uint32_t now = GetTimeMs();
  if (!st.haveStreamInfoTime) {
    st.lastStreamInfoMs = now;
    st.haveStreamInfoTime = true;
  }
  if (StreamInfoDue(now, st.lastStreamInfoMs, bitrate)) {
    Net_Layer_SendStreamInfo();
    st.lastStreamInfoMs = now;
  }
}

}  // namespace

int SendPayload(const uint8_t* payload, int32_t size, int type, uint32_t timestamp) {
  const std::shared_ptr<const EncoderConfig> config = CurrentEncoderConfig();
  return SendPayload(RunningEncoderSession(), *config, payload, size, type, timestamp);
}

int SendPayload(EncoderSession& session, const EncoderConfig& config, const uint8_t* payload, int32_t size, int type,
                uint32_t timestamp) {
  const SendConditions c = EstimateBandwidth(session, config, type);
  if (c.picture) {
    LogPrintf("SendPayload: a picture (type %d) is coded by its session, not sent as a payload", type);
    return 0;
  }
  return SendNonPicture(c, payload, size, type, timestamp);
}

int EncodeAndSend(EncoderSession& session, const uint8_t* payload, int32_t size, int type, uint32_t timestamp) {
  const std::shared_ptr<const EncoderConfig> config = CurrentEncoderConfig();
  return EncodeAndSend(session, *config, payload, size, type, timestamp);
}

int EncodeAndSend(EncoderSession& session, const EncoderConfig& config, const uint8_t* payload, int32_t size, int type,
                  uint32_t timestamp) {
  EncodeStepState& st = session.encodeStep;
  PictureContexts pc;
  pc.count = ContextsOf(session.instances, pc.all);
  pc.first = pc.all[0];
  CODEC_CONTEXT* ctx = pc.first;
  const SendConditions c = EstimateBandwidth(session, config, type);
  if (!c.picture) return SendNonPicture(c, payload, size, type, timestamp);
  if (ctx == nullptr) return 1;

  const PictureBudget p = PlanPicture(c, pc, payload);
  if (p.dropped) {
    CodeDroppedPicture(c, p, pc);
  } else {
    st.wasDropFrame = 0;
    if (!p.slices)
      CodeWholePicture(c, p, ctx, payload, size);
    else
      CodeSlicedPicture(c, p, pc, payload);
  }
  NoteSFrame(c, p, ctx);

  // An S frame is worth sending only when the decoder needs it to keep its timing: after a run of them,
  // with slices, when the buffer has room, or while only audio streams.
  if (ctx->frameType == kFrameTypeS && !SendSFrame(p.budget, st.sFrameRun, p.slices, p.fps, c.bufferSeconds, c.h,
                                                   c.capacityNow, c.config->codecAudioOnly != 0)) {
    ++session.figures.framesNotSent;
    return 1;
  }

  const int32_t capacity = ClampEncoderPacketCapacity(c.capacityNow);
  Net_Layer_SetPacketCapacity(capacity);
  st.sFrameRun = 0;
  const int total = PacketizePicture(c, p, pc, type, capacity);
  if (total < 0) {
    // The frame does not fit the packet arrays (or cannot be cut): it is not sent, and the next one is
    // predicted from the decoder's picture. No I frame is asked for: the decoder misses nothing it
    // needs, and an I frame, larger still, would not fit either.
    NotSent(p, pc);
    ++session.figures.framesTooLarge;
    LogPrintf("EncodeAndSend: frame of %d bytes not sent, it does not fit %d packets of %d bytes", ctx->frameBytes,
              session.packetSlots.load(), capacity);
    return 1;
  }

  // The slot's audio goes out ahead of its picture: wait until the audio thread has sent it.
  if (total > 0) {
    platform::WaitForEvent(session.queue.gAudioDoneEvent.load(), platform::kInfinite);
    platform::SetEvent(session.queue.gAudioDoneEvent.load());
  }
  if (SubmitPackets(session, total, ctx, timestamp) == 0) {
    // A picture cut short is no picture to the decoder, which refuses its packets that went out.
    NotSent(p, pc);
    return 0;
  }
  RecordPictureStatistics(session, ctx);
  SendStreamInfoWhenDue(st, c.bitrateNew);
  return 1;
}
