// The stream-description record (STREAM_INFO) that stuffing packets carry.
#include "transport/stream_info.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/capture_state.h"
#include "core/encoder_config.h"
#include "core/negotiation_state.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/video_geometry.h"
#include "transport/mpudp_link.h"
#include "transport/net_layer_state.h"
#include "transport/net_session.h"
#include "transport/pipeline_state.h"
#include "transport/transport.h"
#include "transport/transport_links.h"


namespace {

// The record's bound: it is sent as one payload, so with its final 0 it must fit the capacity.
int RecordLimit() {
  return std::min<int>(Net_Layer_PacketCapacity(), kStreamInfoBufferSize);
}

// Appends one item when it fits with its tag, length and the final 0; values are little-endian,
// keeping only their low bytes.
void AppendItem(int tag, const uint8_t* value, int n) REQUIRES(gNetLayerLock) {
  transport::NetSession* session = transport::OpenNetSession();
  if (!session) return;
  STREAM_INFO& info = session->streamInfo;
  int len = info.length;
  if (n < 0 || n > 255 || len + 2 + n + 1 > RecordLimit()) return;
  info.buffer[len++] = static_cast<uint8_t>(tag);
  info.buffer[len++] = static_cast<uint8_t>(n);
  std::memcpy(info.buffer + len, value, static_cast<size_t>(n));
  info.length = len + n;
}

void AppendNumber(int tag, int64_t v, int bytes) REQUIRES(gNetLayerLock) {
  uint8_t b[4];
  const uint64_t u = static_cast<uint64_t>(v);
  for (int i = 0; i < bytes; i++) b[i] = static_cast<uint8_t>((u >> (8 * i)) & 0xFF);
  AppendItem(tag, b, bytes);
}

void PutU16(uint8_t* p, int64_t v) {
  const uint64_t u = static_cast<uint64_t>(v);
  p[0] = static_cast<uint8_t>(u & 0xFF);
  p[1] = static_cast<uint8_t>((u >> 8) & 0xFF);
}

bool Enabled() {
  return EnableNetworkSend.load() != 0 || gRecordFile.load() != nullptr ||
         gEncodingEnabled.load() != 0;
}

void AppendMpudpItems(STREAM_INFO& info, const ReceiverJitter& jitter, float latency, const EncoderConfig& settings)
    REQUIRES(gNetLayerLock) {
  const int32_t capacity = Net_Layer_PacketCapacity();  // at least 256 while the net layer is open
  const int32_t rate = settings.targetKbps;
  const int32_t ackTimeout = info.ackTimeoutMs;
  const int32_t delayBytes = static_cast<int32_t>(static_cast<float>(ackTimeout) *
                                                  static_cast<float>(rate) * 1024.0f * 0.125f /
                                                  1000.0f);
  const int32_t j1 = settings.MPUDP_CWND.value_or(200) + jitter.rttMultiplier * (delayBytes / capacity);
  const int32_t varBytes = static_cast<int32_t>(static_cast<float>(rate) *
                                                settings.latencySeconds * 1024.0f * 0.125f *
                                                static_cast<float>(jitter.secondPercent) / 100.0f);
  const int32_t j2 = varBytes / capacity;
  if (j1 > info.minJitter1) {
    info.minJitter1 = j1;
    std::printf("------------------------------------");
    std::printf("New decoder_MIN_JITTER1=%d ACK_TO ms=%d bitrate=%d delay_bytes=%d "
                "packet_for_rtt=%d JITTER_RTT_X=%d\n",
                j1, ackTimeout, rate, delayBytes, delayBytes / capacity, jitter.rttMultiplier);
  }
  if (j2 > info.minJitter2) {
    info.minJitter2 = j2;
    std::printf("------------------------------------");
    std::printf("New decoder_MIN_JITTER2=%d delay_ms=%d bitrate=%d var_bytes=%d "
                "JITTER2_PERCENT=%d\n",
                j2, static_cast<int>(latency * 1000.0), rate, varBytes, jitter.secondPercent);
  }
  if (info.minJitter1 > 0) AppendNumber(0xA4, info.minJitter1, 2);
  if (info.minJitter2 > 0) AppendNumber(0xA5, info.minJitter2, 2);
  if (gNegotiation.Running()) {
    const NegotiationState::PassLimits limits = gNegotiation.Limits();
    AppendNumber(0xA0, 1, 1);
    AppendNumber(0xA1, limits.maxDelayMs, 2);
    AppendNumber(0xA2, limits.minBitrate, 2);
    AppendNumber(0xA3, gNegotiation.TimeLeft(), 2);
  }
  const char* gateway = settings.Meta_DecViaGateway.c_str();
  in_addr addr{};
  // A gateway text that is no IPv4 address cannot be described to the decoder: left out.
  if (gateway[0] && inet_pton(AF_INET, gateway, &addr) == 1) {
    AppendItem(0x31, reinterpret_cast<const uint8_t*>(&addr.s_addr), 4);  // network byte order
    AppendNumber(0x34, 1770, 2);
    AppendNumber(0x3A, 1392, 2);
    AppendNumber(0x35, settings.MPUDP_CWND.value_or(0), 2);
    AppendNumber(0x36, settings.MPUDP_CWND_MIN.value_or(0), 2);
    AppendNumber(0x37, settings.MPUDP_CWND_MAX.value_or(0), 2);
    AppendNumber(0x38, settings.MPUDP_ACK_TO.value_or(0), 2);
    AppendNumber(0x39, settings.MPUDP_SND_TO.value_or(0), 2);
  }
}

// The metadata texts by setting name, as the snapshot holds them.
struct MetaText {
  const char* key;
  std::string EncoderConfig::* text;
};
constexpr MetaText kMetaTexts[] = {
    {"Meta_Slug", &EncoderConfig::Meta_Slug},
    {"Meta_Location", &EncoderConfig::Meta_Location},
    {"Meta_Connectivity", &EncoderConfig::Meta_Connectivity},
    {"Meta_Reporter", &EncoderConfig::Meta_Reporter},
    {"Meta_Producer", &EncoderConfig::Meta_Producer},
    {"Meta_DRM", &EncoderConfig::Meta_DRM},
    {"Meta_Network1", &EncoderConfig::Meta_Network1},
    {"Meta_Network2", &EncoderConfig::Meta_Network2},
    {"Meta_Network3", &EncoderConfig::Meta_Network3},
    {"Meta_LiveVersion", &EncoderConfig::Meta_LiveVersion},
    {"Meta_GPS_X", &EncoderConfig::Meta_GPS_X},
    {"Meta_GPS_Y", &EncoderConfig::Meta_GPS_Y},
    {"Meta_DecViaGateway", &EncoderConfig::Meta_DecViaGateway},
};

// The text of `key` as `settings` holds it, appended under `tag`.
void AddMetaText(const EncoderConfig& settings, const char* key, int tag) {
  const MetaText* meta = nullptr;
  for (const MetaText& m : kMetaTexts)
    if (key && std::strcmp(m.key, key) == 0) meta = &m;
  if (!meta) return;
  const std::string& text = settings.*(meta->text);
  // The length byte holds at most 255: longer texts are cut.
  const int n = static_cast<int>(std::min<size_t>(text.size(), 255));
  if (n == 0) return;
  // The sender copies the buffer for stuffing under the same lock.
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  AppendItem(tag, reinterpret_cast<const uint8_t*>(text.data()), n);
}

}  // namespace

void Net_Layer_AddMetaText(const char* key, int tag) { AddMetaText(*CurrentEncoderConfig(), key, tag); }

int Net_Layer_BuildStreamInfo() {
  std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
  transport::NetSession* session = transport::OpenNetSession();
  if (!session) return 0;
  STREAM_INFO& info = session->streamInfo;

  // One record for the whole description; the latency is the one the pipeline runs with, in range.
  const std::shared_ptr<const EncoderConfig> settings = CurrentEncoderConfig();
  const float latency = LatencyInRange(settings->latencySeconds);
  const float b = std::max(latency, 0.13333334f);
  const int32_t rate = ClampTargetBitrate(settings->targetKbps, settings->Network);
  const int32_t capacity = session->packetCapacity;
  const NET_FEC_LAYOUT layout = session->Layout();
  const int32_t fecMode = layout.mode, d = layout.distance, p = layout.packets, s = layout.shuffle;

  int64_t kb = gNegotiation.Running() ? 5120 : static_cast<int64_t>(static_cast<double>(b) * rate * 0.125);
  kb = std::max(kb, static_cast<int64_t>(GetAudioDelayFrames() / 30.0 * rate * 0.125));
  kb = std::max(kb, static_cast<int64_t>(rate * (2.0 / 15.0) * 0.125));
  if (fecMode && d) {
    const int64_t fec = s ? static_cast<int64_t>(d + p) * s * capacity / 1024
                          : static_cast<int64_t>(d) * capacity / 1024;
    kb = std::max(kb, fec);
  }

  std::memset(info.buffer, 0, sizeof info.buffer);
  uint8_t* r = info.buffer;
  PutU16(r, kb);
  PutU16(r + 2, static_cast<int64_t>(std::floor(static_cast<double>(latency) * 100.0 + 0.5)));
  PutU16(r + 4, rate);
  r[6] = static_cast<uint8_t>(fecMode);
  r[7] = static_cast<uint8_t>(d);
  r[8] = static_cast<uint8_t>(p);
  r[9] = static_cast<uint8_t>(s);
  r[10] = 0x12;
  r[11] = 0x34;
  r[12] = 0x20;
  info.length = kStreamInfoFixedSize;

  AppendNumber(0x70, static_cast<int64_t>(std::floor(static_cast<double>(gInputFPS.load()) * 100.0 + 0.5)), 2);
  AppendNumber(0x71, 1, 1);
  AppendNumber(0x72, static_cast<int64_t>(std::floor(static_cast<double>(gVersionNumber) * 1000.0 + 0.5)), 2);
  AppendNumber(0x21, settings->video_source, 1);
  AppendNumber(0x22, settings->EncoderSwapFields, 1);
  AppendNumber(0x23, settings->codecEnableDeinterlace, 1);
  AppendNumber(0x25, VideoResH, 2);
  AppendNumber(0x26, VideoResW, 2);
  // Wide-screen: HD coded as HD, HD down-converted by the capture card, or a wide source scaled to SD.
  AppendNumber(0x27, (isHDTV || settings->downconvertedHD || ScaledSourceIsWide()) ? 1 : settings->sd_16_9, 1);
  if (settings->codecAudioOnly) AppendNumber(0xA6, 1, 1);
  AppendNumber(0x30, gLastRestartTime, 4);
  AppendNumber(0xA8, static_cast<int64_t>(static_cast<double>(latency) * 1000.0), 2);

  // The jitter windows and the rest of an acknowledging transport's receiver (MPUDP).
  if (session->transport.Acknowledges()) AppendMpudpItems(session->streamInfo, session->jitter, latency, *settings);

  if (settings->TransmitMetadata) {
    static const struct {
      const char* key;
      int tag;
    } kTexts[] = {{"Meta_Slug", 145},     {"Meta_Location", 146}, {"Meta_Connectivity", 147},
                  {"Meta_Reporter", 148}, {"Meta_Producer", 149}, {"Meta_DRM", 155},
                  {"Meta_Network1", 150}, {"Meta_Network2", 151}, {"Meta_Network3", 152},
                  {"Meta_LiveVersion", 115}};
    for (const auto& t : kTexts) AddMetaText(*settings, t.key, t.tag);
    if (settings->TransmitMetadataGPS) {
      AddMetaText(*settings, "Meta_GPS_X", 153);
      AddMetaText(*settings, "Meta_GPS_Y", 154);
    }
  }
  const int len = info.length;
  info.buffer[len] = 0;  // room for it is kept by every append
  info.length = len + 1;
  return len + 1;
}

void Net_Layer_SendStreamInfo() {
  if (Net_Layer_Mode() == kNetModeClosed || !Enabled()) return;
  // Claimed first: the record goes out through Net_Layer_Send, which sends it when not yet claimed.
  Net_Layer_MarkStreamInfoSent(kStreamInfoSending);
  uint8_t record[kStreamInfoBufferSize];
  int len;
  {
    std::lock_guard<platform::CriticalSection> lock(gNetLayerLock);
    len = Net_Layer_BuildStreamInfo();
    if (len <= 0) return;
    std::memcpy(record, transport::OpenNetSession()->streamInfo.buffer, static_cast<size_t>(len));
  }
  Net_Layer_Send(record, len, kPacketStuffing, gNetLayer.lastPacketTimestamp);
  // Only now may stuffing follow: marked queued before, a stuffing packet could go out ahead of it.
  Net_Layer_MarkStreamInfoSent(kStreamInfoQueued);
}
