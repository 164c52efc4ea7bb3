// qmencoder: runs what the encoder has so far and reports what it did: the program clock on its 1-ms
// timer, then the codec coding a built-in synthetic sequence under its rate control.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/clock.h"
#include "core/helpers.h"
#include "core/timer_event.h"
#include "core/settings_store.h"
#include "core/simulated_devices.h"
#include "core/shared_settings.h"
#include "core/video_geometry.h"
#include "codec/frame/codec_arena.h"
#include "codec/frame/codec_context.h"
#include "codec/frame/codec_instance.h"
#include "codec/frame/frame_format.h"
#include "codec/frame/packetizer.h"
#include "picture/picture_kernels.h"
#include "picture/synthetic_sequence.h"
#include "platform/sync.h"
#include "transport/net_layer.h"
#include "transport/pipeline_state.h"

namespace {

// The built-in sequence: 4 seconds of 720x480 at 25 frames per second, a scene cut after 2.4 s,
// coded at 1500 kbit/s with a latency of 1 s, and cut into packets of 1400 bytes.
constexpr int32_t kWidth = 720;
constexpr int32_t kHeight = 480;
constexpr float kFps = 25.0f;
constexpr int32_t kFrames = 100;
constexpr int32_t kSceneCut = 60;
constexpr int32_t kTargetKbps = 1500;
constexpr int kPacketCapacity = 1400;
// No forced I-frame distance: P frames (or R frames while intra refresh is on) between the I frames the
// rate control and the scene-change rule choose; R frames refresh the picture over 300 frames.
constexpr int32_t kIFrameDistance = 100000000;
constexpr int kPacketSlots = 1024;
constexpr int kPacketSlotBytes = 2048;

char FrameTypeLetter(int32_t type) {
  switch (type) {
    case kFrameTypeI: return 'I';
    case kFrameTypeP: return 'P';
    case kFrameTypeR: return 'R';
    case kFrameTypeS: return 'S';
    default: return '?';
  }
}

// Codes the built-in sequence with one codec instance, intra refresh off or on, and prints every frame
// and a summary. Returns 0, or 1 when the instance cannot be set up or a frame is not coded.
int CodeBuiltInSequence(int32_t intraRefresh, bool streaming) {
  const int64_t arenaBytes = CodecGetMemorySize(kWidth, kHeight, 0);
  if (arenaBytes <= 0) return 1;
  std::vector<uint8_t> arenaBlock(static_cast<size_t>(arenaBytes));
  if (!CodecArenaInit(arenaBlock.data(), arenaBlock.size())) return 1;
  auto* arena = reinterpret_cast<CODEC_ARENA*>(arenaBlock.data());
  CODEC_CONTEXT* ctx = CodecCreate(arena, 0);
  if (ctx == nullptr || !CodecInitCompressor(ctx, kWidth, kHeight)) {
    fprintf(stderr, "cannot set up the codec instance\n");
    return 1;
  }
  std::vector<uint8_t> packetBytes(static_cast<size_t>(kPacketSlots) * kPacketSlotBytes);
  std::vector<uint8_t*> packets(kPacketSlots);
  for (int i = 0; i < kPacketSlots; ++i) packets[i] = packetBytes.data() + static_cast<size_t>(i) * kPacketSlotBytes;
  std::vector<int32_t> packetSizes(kPacketSlots);

  SYNTHETIC_SEQUENCE seq;
  seq.width = kWidth;
  seq.height = kHeight;
  seq.sceneCutFrame = kSceneCut;
  printf("coding %d frames of %dx%d at %.0f fps, target %d kbit/s, latency 1 s, intra refresh %s (scene cut at "
         "frame %d)\n",
         kFrames, kWidth, kHeight, static_cast<double>(kFps), kTargetKbps, intraRefresh ? "on" : "off", kSceneCut);
  int64_t totalBytes = 0;
  uint64_t codingNs = 0;
  int64_t streamedPackets = 0;
  // Codec packets must fit the stream packets of the open transport.
  const int capacity = streaming ? std::min(kPacketCapacity, static_cast<int>(gPacketCapacity.load())) : kPacketCapacity;
  const uint64_t runStart = platform::MonotonicNs();
  int32_t counts[6] = {};
  int rc = 0;
  for (int32_t i = 0; i < kFrames; ++i) {
    FillSyntheticFrame(seq, i, ctx->inputY, ctx->inputU, ctx->inputV);
    // The settings the encoding pipeline gives the instance before every frame.
    ctx->kbps = kTargetKbps;
    ctx->fps = kFps;
    ctx->latencySeconds = 1.0f;
    ctx->analysisEnable = 1;
    ctx->MultipleCPU = 0;
    ctx->bufferControl = 1;
    ctx->typeMode = 0;
    ctx->budgetChecks = 1;
    ctx->qualityHint = 1;
    ctx->qualityLimitI = 40;
    ctx->qualityLimitP = 300;
    ctx->textureLevel = 15;
    ctx->adaptiveIntra = 1;
    ctx->intraRefresh = intraRefresh;
    ctx->packetCapacity = capacity;
    ctx->maxIFrameDistance = kIFrameDistance;
    const uint64_t t0 = platform::MonotonicNs();
    const int coded = CodecEncodeFrame(ctx, -1);
    const uint64_t ns = platform::MonotonicNs() - t0;
    if (!coded) {
      fprintf(stderr, "frame %d was not coded\n", i);
      rc = 1;
      break;
    }
    const int packetCount = CodecPacketizeFrame(capacity, ctx->outputBuffer, packets.data(), packetSizes.data(),
                                                kPacketSlots, kPacketSlotBytes, ctx->coderState);
    if (streaming) {
      // Each codec packet goes out as one 4:2:0 video stream packet, stamped with the frame's time in
      // milliseconds; the coding keeps to the frame rate so the sender paces a real-time stream.
      const uint32_t stamp = static_cast<uint32_t>(i * 1000.0f / kFps);
      for (int k = 0; k < packetCount; ++k)
        if (Net_Layer_Send(packets[k], packetSizes[k], 50, stamp) == 1) ++streamedPackets;
      const uint64_t due = runStart + static_cast<uint64_t>((i + 1) * 1e9 / kFps);
      const uint64_t nowNs = platform::MonotonicNs();
      if (nowNs < due) platform::SleepMs(static_cast<uint32_t>((due - nowNs) / 1000000));
    }
    codingNs += ns;
    totalBytes += ctx->lastFrameBytes;
    const int32_t type = ctx->lastFrameType;
    if (type >= 0 && type < 6) ++counts[type];
    printf("frame %3d  %c  Q %3d  %6d bytes  %3d packets  %6.2f ms\n", i, FrameTypeLetter(type), ctx->Q,
           ctx->lastFrameBytes, packetCount, static_cast<double>(ns) / 1e6);
  }
  const int32_t frames = counts[kFrameTypeI] + counts[kFrameTypeP] + counts[kFrameTypeR] + counts[kFrameTypeS];
  if (frames > 0) {
    // kbit/s count 128 bytes per second.
    const double kbps = static_cast<double>(totalBytes) * static_cast<double>(kFps) / frames / 128.0;
    printf("%d frames (I %d, P %d, R %d, S %d), %lld bytes: %.1f kbit/s for a target of %d kbit/s (%.1f %%)\n",
           frames, counts[kFrameTypeI], counts[kFrameTypeP], counts[kFrameTypeR], counts[kFrameTypeS],
           static_cast<long long>(totalBytes), kbps, kTargetKbps, 100.0 * kbps / kTargetKbps);
    printf("coding time: %.2f ms per frame (%.1f frames per second)\n", static_cast<double>(codingNs) / 1e6 / frames,
           codingNs != 0 ? 1e9 * frames / static_cast<double>(codingNs) : 0.0);
    if (streaming) printf("streamed: %lld codec packets handed to the net layer\n", static_cast<long long>(streamedPackets));
  }
  CodecFreeInstance(ctx);
  CodecDestroy(ctx);
  return rc;
}

}  // namespace

int main() {
  gProgramFolder = GetProgramFolder();
  // The picture stage's conversions join the kernel table before any codec instance is set up.
  RegisterPictureKernels();
  // The geometry rounds coded sizes to the codec's table of picture sizes.
  SetCodedDimensionSource(GetCodedDimension);
  UpdateVideoRes();
  printf("program folder: %s\n", gProgramFolder.c_str());

  // Start-up order: the 1-ms timer that sets gTimerEvent, then the program clock that ticks on it.
  if (!StartTimerEvent()) {
    fprintf(stderr, "cannot start the 1-ms timer\n");
    return 1;
  }
  StartClock();
  // The devices the platform simulates on this machine (none unless the settings name some).
  AttachSimulatedDevicesFromSettings();

  const uint64_t t0 = platform::MonotonicNs();
  const uint64_t ticks0 = TimerEventTicks();
  const uint32_t ms0 = GetTimeMs();
  platform::SleepMs(500);
  const double clockSeconds = GetClockSeconds();
  const uint64_t now = platform::MonotonicNs();
  const double secs = static_cast<double>(now - t0) / 1e9;
  const uint64_t ticks = TimerEventTicks() - ticks0;
  const uint32_t elapsedMs = GetTimeMs() - ms0;

  printf("1-ms timer: %llu ticks in %.3f s (%.1f per second)\n", static_cast<unsigned long long>(ticks), secs,
         static_cast<double>(ticks) / secs);
  printf("program clock: %.6f s, %.3f ms behind the monotonic clock; millisecond tick advanced %u ms\n",
         clockSeconds, (static_cast<double>(now) / 1e9 - clockSeconds) * 1e3, elapsedMs);

  // The built-in stream goes to a decoder on this machine: UDP to 127.0.0.1 at the "udp_port" setting,
  // paced by the sender thread on the program clock.
  gTargetBitrate.store(ReadSettingInt("TargetBitrate", kTargetKbps));
  NET_LAYER_CONFIG net;
  snprintf(net.decoderIP, sizeof net.decoderIP, "127.0.0.1");
  net.decoderPort = GetUdpPort();
  gEncodingEnabled.store(1);
  EnableNetworkSend.store(1);
  const bool streaming = Net_Layer_Init(kNetModeIP, net) == 1;
  if (streaming)
    printf("streaming to 127.0.0.1:%d over UDP, %d-byte payloads\n", net.decoderPort, gPacketCapacity.load());
  else
    printf("cannot open the stream to 127.0.0.1:%d; coding without sending\n", net.decoderPort);

  int rc = CodeBuiltInSequence(0, streaming);
  if (rc == 0) rc = CodeBuiltInSequence(1, streaming);

  if (streaming) {
    // Let the sender empty the ring before the transport closes.
    for (int waited = 0; waited < 3000 && netLayerIndex.load() > 0; waited += 10) platform::SleepMs(10);
    printf("stream closed with %d packets still waiting\n", netLayerIndex.load());
    Net_Layer_Close();
  }

  // Shut-down order: the clock stops while the timer still ticks, then the timer.
  const uint64_t s0 = platform::MonotonicNs();
  StopClock();
  const double stopMs = static_cast<double>(platform::MonotonicNs() - s0) / 1e6;
  StopTimerEvent();
  printf("clock stopped in %.3f ms; 1-ms timer stopped\n", stopMs);
  return rc;
}
