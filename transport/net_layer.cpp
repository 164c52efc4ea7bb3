// The net layer: opening and closing, the send ring and the submission of packets.
#include "transport/net_layer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/capture_state.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/timer_event.h"
#include "transport/fec.h"
#include "transport/pipeline_state.h"
#include "transport/presets_state.h"
#include "transport/resend_queue.h"
#include "transport/sender.h"
#include "transport/stream_info.h"
#include "transport/transport_openers.h"

platform::CriticalSection gNetLayerLock;
platform::CriticalSection gCaptionLock;

NET_LAYER_SLOT* gNetLayerRing = nullptr;
std::atomic<int32_t> gRingWriteIndex{0};
std::atomic<int32_t> gRingReadIndex{0};
std::atomic<int32_t> netLayerIndex{0};
std::atomic<int32_t> cNetworkBytesInBuffer{0};
std::atomic<int32_t> NetBufferDelay{0};
std::atomic<uint16_t> gNetSequence{0};
std::atomic<uint8_t> gStreamId{0};
std::atomic<int32_t> gStreamInfoSent{0};
std::atomic<uint32_t> gLastPacketTimestamp{0};
std::atomic<uint32_t> gLastSubmitTimestamp{0};
platform::Event* gRingEvent = nullptr;

std::atomic<int32_t> gTransportMode{kNetModeClosed};
std::atomic<NetSendHook> gNetSendHook{nullptr};
std::atomic<int32_t> gPacketCapacity{1356};
std::atomic<int32_t> gPacketOverhead{0};
std::atomic<int32_t> gBucketSize{4000};
std::atomic<double> gBucketLevel{0.0};
std::atomic<int32_t> gShuffleGroup{0};
std::atomic<int32_t> gShufflePos{0};
std::atomic<int32_t> ShuffleMaxIndex{0};
std::atomic<int32_t> UseMPUDP{0};
std::atomic<int32_t> gSmartStuffing{0};
std::atomic<int32_t> JITTER_RTT_X{0};
std::atomic<int32_t> JITTER2_PERCENT{0};

namespace {

std::atomic<bool> gHoldSender{false};

// Slot index of each sequence number's most recent store (first copy), -1 when none since the
// opening; checked against the slot's own sequence, so an overwritten slot never matches.
int32_t gSlotOfSequence[65536];

int32_t NextSlot(int32_t i) { return (i + 1) & (kNetRingSlots - 1); }

void StoreSlot(int32_t index, const NET_LAYER_HEADER& h, const uint8_t* payload, int size) {
  NET_LAYER_SLOT& s = gNetLayerRing[index];
  s.sequence = h.sequence;
  s.timestamp = h.timestamp;
  Net_Layer_WriteHeader(h, s.packet);
  std::memcpy(s.packet + kNetHeaderSize, payload, static_cast<size_t>(size));
  s.pendingSize = size + kNetHeaderSize;
  // Known at once, so that a resend of a packet still waiting sends this packet's length.
  s.sentSize = size + kNetHeaderSize;
  s.hasPacket = true;
}

void WriteRecord(const uint8_t* packet, int length) {
  FILE* f = gRecordFile.load();
  if (!f) return;
  uint8_t mark[5] = {0xB6, static_cast<uint8_t>(length & 0xFF),
                     static_cast<uint8_t>((length >> 8) & 0xFF),
                     static_cast<uint8_t>((length >> 16) & 0xFF),
                     static_cast<uint8_t>((length >> 24) & 0xFF)};
  // Write errors of the record file are ignored.
  (void)std::fwrite(mark, 1, sizeof mark, f);
  (void)std::fwrite(packet, 1, static_cast<size_t>(length), f);
  std::fflush(f);
}

bool Enabled() {
  return EnableNetworkSend.load() != 0 || gRecordFile.load() != nullptr ||
         gEncodingEnabled.load() != 0;
}

}  // namespace

int Net_Layer_MaxPacketCapacity() {
  const int fec = FEC_P_Enable;
  // A GF parity packet of full packets is 16 bytes longer than their payload (XOR: 13).
  return (fec == 1 || fec == 2) ? kNetMaxPayload - 16 : kNetMaxPayload;
}

int Net_Layer_ClampPacketCapacity(int capacity) {
  return std::clamp(capacity, kMinPacketCapacity, Net_Layer_MaxPacketCapacity());
}

int32_t Net_Layer_WaitThreshold() {
  const int32_t s = ShuffleMaxIndex;
  return s ? (FEC_Distance + FEC_Packets) * s : 1;
}

NET_LAYER_SLOT* Net_Layer_FindSlot(uint16_t sequence) {
  if (!gNetLayerRing) return nullptr;
  const int32_t i = gSlotOfSequence[sequence];
  if (i < 0) return nullptr;
  NET_LAYER_SLOT* s = &gNetLayerRing[i];
  return (s->hasPacket && s->sequence == sequence) ? s : nullptr;
}

void Net_Layer_HoldSenderForTest(bool hold) { gHoldSender = hold; }

FILE* Net_Layer_SwapRecordFile(FILE* file) {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  return gRecordFile.exchange(file);
}

int Net_Layer_Init(int mode, const NET_LAYER_CONFIG& config) {
  gIpMonitorEnabled = ReadSettingInt("Enable IP Monitor", 0);

  gStreamInfoSent = 0;
  const uint8_t id = static_cast<uint8_t>(gStreamId.load() ^ 1);
  gStreamId = id;
  LogPrintf("Net_Layer_Init. Stream ID=0x%X \n", id);

  gTransportMode = mode;
  decoder_MIN_JITTER1 = 0;
  decoder_MIN_JITTER2 = 0;

  if (!gRingEvent) gRingEvent = platform::CreateEvent(false, false);
  platform::ResetEvent(gRingEvent);

  switch (mode) {
    case kNetModeIP:
      UseMPUDP = ReadSettingInt("UseMPUDP", 0);
      gSmartStuffing = ReadSettingInt("EnableSmartStuffing", 0);
      if (UseMPUDP) {
        JITTER_RTT_X = ReadSettingInt("JITTER_RTT_X", 2);
        JITTER2_PERCENT = ReadSettingInt("JITTER2_PERCENT", 10);
        if (gABNState) {
          JITTER_RTT_X = 0;
          JITTER2_PERCENT = 0;
        }
        if (!ReadSettingInt("ManualTVKR", 0)) {
          JITTER_RTT_X = std::max(JITTER_RTT_X.load(), 3);
          JITTER2_PERCENT = std::max(JITTER2_PERCENT.load(), 200);
        }
        if (!IP_E_MPUDP_InitSocket(config.decoderIP, config.decoderIP2, config.decoderPort))
          return 0;
        gPacketOverhead = 41;
      } else {
        JITTER_RTT_X = 0;
        JITTER2_PERCENT = 0;
        if (!IP_Init(config.decoderIP, config.decoderIP2, config.decoderPort)) return 0;
        gPacketOverhead = 28;
      }
      break;
    case kNetModeT1E1:
      if (!T1E1_Init(config.telco, config.lineBitrate, config.lineBuildOut)) return 0;
      gPacketOverhead = 16;
      break;
    case kNetModeASI:
      gPacketOverhead = 8;
      if (!ASI_Init(config.targetKbps)) return 0;
      break;
    default:
      gPacketOverhead = 0;  // no transport
      break;
  }

  {
    std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
    FecStart();  // the group is touched only under the lock
  }
  // A capacity the stream-description record or the FEC packets cannot live with.
  const int capacity = gPacketCapacity;
  if (capacity < kMinPacketCapacity || capacity > Net_Layer_MaxPacketCapacity()) {
    LogPrintf("Net_Layer_Init: packet capacity %d outside %d..%d, not opened\n", capacity,
              kMinPacketCapacity, Net_Layer_MaxPacketCapacity());
    return 0;
  }
  gShuffleGroup = 0;
  gShufflePos = 0;
  Net_Layer_EnsureResendQueue();

  NET_LAYER_SLOT* ring = new (std::nothrow) NET_LAYER_SLOT[kNetRingSlots];
  if (!ring) {
    LogPrintf("Net_Layer_Init: no memory for the send ring\n");
    return 0;
  }
  for (int i = 0; i < kNetRingSlots; i++) {
    ring[i].sequence = 0;
    ring[i].hasPacket = false;
    ring[i].sentSize = 0;
    ring[i].pendingSize = 0;
    ring[i].timestamp = 0;
  }
  {
    std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
    delete[] gNetLayerRing;
    gNetLayerRing = ring;
    std::fill(std::begin(gSlotOfSequence), std::end(gSlotOfSequence), -1);
    gPacketOverhead += kNetHeaderSize;
    netLayerIndex = 0;
    gRingReadIndex = 0;
    gRingWriteIndex = 0;
    gLastSubmitTimestamp = 0;
    cNetworkBytesInBuffer = 0;
    NetBufferDelay = 0;
    gStreamInfoSent = 0;  // the record goes first into this ring
  }

  if (!gHoldSender && !StartSenderThread(mode == kNetModeIP ? 1 : 0)) {
    LogPrintf("Net_Layer_Init: the sender thread did not start\n");
    return 0;
  }

  if (gIpMonitorEnabled && !Net_Layer_OpenIpMonitor()) return 0;

  int32_t bucket = 4000;
  if (isHDTV) bucket = std::max(static_cast<int32_t>(static_cast<int64_t>(gTargetBitrate) * 128 / 15),
                                32000);
  gBucketSize = bucket;
  gBucketLevel = static_cast<double>(bucket);
  return 1;
}

int Net_Layer_Close() {
  if (gTransportMode == kNetModeClosed) {
    RequestSenderStop();
    return 1;
  }
  while (IsSenderThreadRunning()) {
    RequestSenderStop();
    platform::SetEvent(gRingEvent);
    if (platform::Event* t = gTimerEvent.load()) platform::SetEvent(t);
    IP_E_MPUDP_WakeUp();
    platform::SleepMs(1);
  }
  ReleaseSenderThread();

  switch (gTransportMode.load()) {
    case kNetModeIP:
      IP_E_MPUDP_Close();
      IP_Close();
      break;
    case kNetModeT1E1:
      T1E1_Close();
      platform::SleepMs(10);
      break;
    case kNetModeASI:
      ASI_Close();
      platform::SleepMs(10);
      break;
    default:
      break;
  }

  {
    std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
    gTransportMode = kNetModeClosed;
    cNetworkBytesInBuffer = 0;
    delete[] gNetLayerRing;
    gNetLayerRing = nullptr;
    netLayerIndex = 0;
  }
  Net_Layer_CloseIpMonitor();
  gIpMonitorEnabled = 0;
  return 1;
}

int Net_Layer_Enqueue(const uint8_t* payload, int size, int packetType, uint32_t timestamp) {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  if (!gNetLayerRing || netLayerIndex >= kNetRingSlots - 1 || size < 1 || size > kNetMaxPayload)
    return 0;
  const bool fecPacket = packetType == kPacketFecXor || packetType == kPacketFecGf;
  const bool repeat = !fecPacket && FEC_Distance == 1;
  // With interleaving the sender passes slots out of order, so the waiting count alone does not
  // show how far the read position lies behind: never write into the span it has not passed.
  const int32_t write = gRingWriteIndex, read = gRingReadIndex;
  const int32_t span = (write - read) & (kNetRingSlots - 1);
  const int needed = repeat ? 2 : 1;
  if (span + needed > kNetRingSlots - 1 || gNetLayerRing[write].pendingSize > 0 ||
      (repeat && gNetLayerRing[NextSlot(write)].pendingSize > 0))
    return 0;

  NET_LAYER_HEADER h;
  h.sequence = gNetSequence;
  h.streamId = gStreamId;
  h.packetType = static_cast<uint8_t>(packetType);
  h.timestamp = timestamp;
  gLastSubmitTimestamp = timestamp;

  const int32_t w = Net_Layer_WaitThreshold();
  if (netLayerIndex >= w) {
    const int64_t d = static_cast<int64_t>(timestamp) - gNetLayerRing[read].timestamp;
    NetBufferDelay = static_cast<int32_t>(std::min<int64_t>(d < 0 ? -d : d, INT32_MAX));
  } else {
    NetBufferDelay = 0;
  }

  const int length = size + kNetHeaderSize;
  int32_t index = write;
  StoreSlot(index, h, payload, size);
  gSlotOfSequence[h.sequence] = index;

  if (packetType == kPacketAudioGsmQuarter && size % 33 != 0) LogPrintf("sz");

  int complete = 0;
  if (!fecPacket) {
    if (repeat) {
      netLayerIndex++;
      index = NextSlot(index);
      gRingWriteIndex = index;
      cNetworkBytesInBuffer += length;
      if (netLayerIndex >= w) platform::SetEvent(gRingEvent);
      StoreSlot(index, h, payload, size);
    } else {
      complete = FecFeed(gNetLayerRing[index].packet, length, h.sequence);
    }
  }

  WriteRecord(gNetLayerRing[index].packet, length);

  gNetSequence = static_cast<uint16_t>(h.sequence + 1);
  gLastPacketTimestamp = timestamp;

  netLayerIndex++;
  gRingWriteIndex = NextSlot(index);
  cNetworkBytesInBuffer += length;
  if (netLayerIndex >= w) platform::SetEvent(gRingEvent);
  return complete;
}

int Net_Layer_Send(const uint8_t* payload, int size, int packetType, uint32_t timestamp) {
  if (!Enabled() || gTransportMode == kNetModeClosed) return 0;
  if (!gStreamInfoSent) Net_Layer_SendStreamInfo();
  {
    std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
    if (Net_Layer_Enqueue(payload, size, packetType, timestamp)) {
      const int count = FEC_Packets;
      const int type = FEC_P_Enable == 1 ? kPacketFecXor : kPacketFecGf;
      for (int i = 0; i < count; i++)
        Net_Layer_Enqueue(FecGetPacket(i), FecGetLength(), type, timestamp);
      FecEndGroup();
    }
  }
  if (platform::Event* t = gTimerEvent.load()) platform::SetEvent(t);
  return 1;
}

int Net_Layer_SendMarker() {
  const uint8_t marker = 0;
  Net_Layer_Send(&marker, 1, kPacketMarker, gLastPacketTimestamp);
  return 1;
}

int32_t Net_Layer_GetBufferDelay() {
  if (!EnableNetworkSend || gTransportMode == kNetModeClosed) return 0;
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  return NetBufferDelay;
}
