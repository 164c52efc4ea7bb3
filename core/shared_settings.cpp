#include "core/shared_settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/settings_values.h"
#include "core/shell_state.h"
#include "core/video_state.h"

const TargetBitrateAccessor gTargetBitrate;
std::atomic<int32_t> codecBitrate_Target{0};
std::atomic<int32_t> gUdpPort{1770};
std::atomic<float> codecBufferSizeSeconds{5.0f};
std::atomic<int32_t> gIPPackSize{1392};
std::atomic<int32_t> gMulticastTTL{175};
std::atomic<int32_t> gMaxIFrameDistance{300};
std::atomic<int32_t> gRecycleIntraBlock{0};
std::atomic<int32_t> ColorSpace{0};

namespace {

constexpr size_t kAddressSize = 52;  // at most 51 characters and a NUL
thread_local char tDecoderAddress[kAddressSize];
thread_local char tMonitorAddress[kAddressSize];

// Reads a text setting through a full-size work buffer and keeps at most 51 characters of it.
const char* ReadAddress(const char* key, const char* defaultText, char (&out)[kAddressSize]) {
  char work[512];
  ReadSettingString(key, work, defaultText);
  size_t n = strnlen(work, kAddressSize - 1);
  memcpy(out, work, n);
  out[n] = '\0';
  return out;
}

// One setting of the snapshot's sending block and how it is read into the record.
struct SendingSetting {
  const char* key;
  void (*read)(EncoderConfig& c);
};

// Absent: empty. A stored text that is no number reads 0, as ReadSettingInt reads it.
std::optional<int32_t> OptionalSettingInt(const char* key) {
  const int32_t v = ReadSettingInt(key, 0);
  if (v != 0 || ReadSettingInt(key, 1) != 1) return v;
  return std::nullopt;
}

std::string SettingText(const char* key, const char* defaultText) {
  char text[512];
  return ReadSettingString(key, text, defaultText);
}

#define QM_SENDING_INT(field, key, def) {key, [](EncoderConfig& c) { c.field = ReadSettingInt(key, def); }}
#define QM_SENDING_OPTIONAL(field) {#field, [](EncoderConfig& c) { c.field = OptionalSettingInt(#field); }}
#define QM_SENDING_TEXT(field, key, def) {key, [](EncoderConfig& c) { c.field = SettingText(key, def); }}
const SendingSetting kSendingSettings[] = {
    QM_SENDING_INT(UseMPUDP, "UseMPUDP", 0),
    QM_SENDING_INT(EnableSmartStuffing, "EnableSmartStuffing", 0),
    QM_SENDING_INT(JITTER_RTT_X, "JITTER_RTT_X", 2),
    QM_SENDING_INT(JITTER2_PERCENT, "JITTER2_PERCENT", 10),
    QM_SENDING_INT(ManualTVKR, "ManualTVKR", 0),
    QM_SENDING_INT(EnableIPMonitor, "Enable IP Monitor", 0),
    QM_SENDING_INT(TOS, "TOS", 0),
    QM_SENDING_INT(BIND_TO_LOCAL, "BIND_TO_LOCAL", 0),
    QM_SENDING_INT(TCP, "TCP", 0),
    QM_SENDING_INT(AntiJamming, "AntiJamming", 0),
    QM_SENDING_OPTIONAL(MPUDP_CWND),
    QM_SENDING_OPTIONAL(MPUDP_CWND_MIN),
    QM_SENDING_OPTIONAL(MPUDP_CWND_MAX),
    QM_SENDING_OPTIONAL(MPUDP_ACK_TO),
    QM_SENDING_OPTIONAL(MPUDP_SND_TO),
    QM_SENDING_TEXT(NetworkModeInfo, "NetworkModeInfo", "LAN"),
    QM_SENDING_TEXT(intskip[0], "intskip", ""),
    QM_SENDING_TEXT(intskip[1], "intskip1", ""),
    QM_SENDING_TEXT(intskip[2], "intskip2", ""),
    QM_SENDING_TEXT(intskip[3], "intskip3", ""),
    QM_SENDING_TEXT(intskip[4], "intskip4", ""),
    QM_SENDING_TEXT(Meta_Slug, "Meta_Slug", ""),
    QM_SENDING_TEXT(Meta_Location, "Meta_Location", ""),
    QM_SENDING_TEXT(Meta_Connectivity, "Meta_Connectivity", ""),
    QM_SENDING_TEXT(Meta_Reporter, "Meta_Reporter", ""),
    QM_SENDING_TEXT(Meta_Producer, "Meta_Producer", ""),
    QM_SENDING_TEXT(Meta_DRM, "Meta_DRM", ""),
    QM_SENDING_TEXT(Meta_Network1, "Meta_Network1", ""),
    QM_SENDING_TEXT(Meta_Network2, "Meta_Network2", ""),
    QM_SENDING_TEXT(Meta_Network3, "Meta_Network3", ""),
    QM_SENDING_TEXT(Meta_LiveVersion, "Meta_LiveVersion", ""),
    QM_SENDING_TEXT(Meta_GPS_X, "Meta_GPS_X", ""),
    QM_SENDING_TEXT(Meta_GPS_Y, "Meta_GPS_Y", ""),
    QM_SENDING_TEXT(Meta_DecViaGateway, "Meta_DecViaGateway", ""),
};
#undef QM_SENDING_INT
#undef QM_SENDING_OPTIONAL
#undef QM_SENDING_TEXT

// A write of a sending setting publishes the changed record; the value is read again under the
// snapshot's writer lock, so that of two writes at once the record keeps what the store keeps.
void OnSettingWritten(const char* name) {
  if (!name) return;
  for (const SendingSetting& s : kSendingSettings) {
    if (std::strcmp(s.key, name) != 0) continue;
    AmendEncoderConfig([&s](EncoderConfig& c) { s.read(c); });
    return;
  }
}

// Installed when the program (or a test) first loads this unit: a write made before any restart is
// followed as well.
[[maybe_unused]] const bool kSendingSettingsFollowed = (SetSettingWrittenObserver(&OnSettingWritten), true);

int32_t PackSize(int32_t bytes) {
  return ClampSettingInt("IP_PackSize", static_cast<int32_t>(static_cast<uint32_t>(bytes) & ~15u));
}

}  // namespace

int32_t ClampTargetBitrate(int32_t kbps) {
  int32_t lineRate = gE1Mode.load() ? 2048 : 1536;
  if (gMultiplexMode.load() == 1) lineRate *= 2;
  if (gNetworkSetting.load() == 1) kbps = lineRate;
  return ClampSettingInt("TargetBitrate", kbps);
}

EncoderConfig ReadEncoderConfig() {
  EncoderConfig c;
  c.TargetBitrate = ReadSettingInt("TargetBitrate", 1500);
  c.targetKbps = ClampTargetBitrate(c.TargetBitrate);
  char buffer[64];
  c.BufferSuze = static_cast<float>(std::atof(ReadSettingString("BufferSuze", buffer, "3")));
  c.EnableLogDrop = ReadSettingInt("EnableLogDrop", 0);
  c.codecEnableMinMaxF = ReadSettingInt("codecEnableMinMaxF", 0);
  c.codecEnableSoftF = ReadSettingInt("codecEnableSoftF", 0);
  c.codecEnableOdctF = ReadSettingInt("codecEnableOdctF", 0);
  c.codecPreferQualityI = ReadSettingInt("codecPreferQualityI", 40);
  c.codecPreferQualityP = ReadSettingInt("codecPreferQualityP", 40);
  c.EnableMultipleCPU = ReadSettingInt("EnableMultipleCPU", 1);
  c.codecAudioOnly = ReadSettingInt("codecAudioOnly", 0);
  c.AudioCodec = ReadSettingInt("AudioCodec", 0);
  c.Lowbitrate = ReadSettingInt("Lowbitrate", 0);
  c.AudioSamplingRate = ReadSettingInt("AudioSamplingRate", 48000);
  c.SoundChannels = ReadSettingInt("SoundChannels", 2);
  c.AAC_full = ReadSettingInt("AAC_full", 1);
  c.video_source = ReadSettingInt("video_source", 0);
  c.audio_input = SettingInt("audio_input");
  c.CaptureVANC = ReadSettingInt("CaptureVANC", 0);
  c.Network = ReadSettingInt("Network", 0);
  c.Telco = ReadSettingInt("Telco", 1);
  c.E1 = ReadSettingInt("E1", 0);
  c.LINE_BUILD_OUT = ReadSettingInt("LINE_BUILD_OUT", 0);
  c.Multiplex = ReadSettingInt("Multiplex", 2);
  c.FEC = ReadSettingInt("FEC", 0);
  c.FEC_Packets = ReadSettingInt("FEC_Packets", 128);
  c.FEC_Distance = ReadSettingInt("FEC_Distance", 64);
  c.ShuffleMaxIndex = ReadSettingInt("ShuffleMaxIndex", 0);
  ReadSendingConfig(c);
  return c;
}

void ReadSendingConfig(EncoderConfig& config) {
  for (const SendingSetting& s : kSendingSettings) s.read(config);
}

void RefreshSendingConfig() {
  AmendEncoderConfig([](EncoderConfig& c) { ReadSendingConfig(c); });
}

int32_t GetTargetBitrate() { return ClampTargetBitrate(CurrentEncoderConfig()->targetKbps); }

bool SetTargetBitrate(int32_t kbps) {
  int32_t v = ClampTargetBitrate(kbps);
  if (WriteSettingInt("TargetBitrate", v) == 0) return false;
  PublishTargetKbps(v);
  codecBitrate_Target.store(v);
  return true;
}

int32_t GetUdpPort() {
  int32_t port = ClampSettingInt("udp_port", ReadSettingInt("udp_port", 1770));
  gUdpPort.store(port);
  return port;
}

void SetUdpPort(int32_t port) {
  port = ClampSettingInt("udp_port", port);
  gUdpPort.store(port);
  WriteSettingInt("udp_port", port);
}

int32_t GetResolution() { return video_resolution.load(); }

bool SetResolution(int32_t index) {
  if (WriteSettingInt("resolution", index) == 0) return false;
  video_resolution.store(index);
  return true;
}

const char* GetDecoderIP(int which) {
  return ReadAddress(which == 0 ? "DecoderIP" : "DecoderIP2", "127.0.0.1", tDecoderAddress);
}

void SetDecoderIP(int which, const char* text) {
  WriteSettingString(which == 0 ? "DecoderIP" : "DecoderIP2", text ? text : "");
}

const char* GetMonitorIP() { return ReadAddress("MonitorIP", kDefaultMonitorIP, tMonitorAddress); }

void SetMonitorIP(const char* text) { WriteSettingString("MonitorIP", text ? text : ""); }

float CheckBufferSize() {
  float seconds = codecBufferSizeSeconds.load();
  if (seconds == 7.7f) seconds = 0.1f;
  if (!(seconds >= 0.1f)) seconds = 0.1f;  // also catches a NaN
  if (seconds > 20.0f) seconds = 20.0f;
  codecBufferSizeSeconds.store(seconds);

  // Room for the frames the divider leaves out: one to ten input frame times.
  float fps = gInputFPS.load();
  float least = 0.1f;
  if (fps > 0.0f) {
    switch (gHalfFrameRate.load()) {
      case 1: least = 1.0f / fps; break;
      case 2: least = 2.0f / fps; break;
      case 3: least = 3.0f / fps; break;
      case 4: least = 4.0f / fps; break;
      case 9: least = 9.0f / fps; break;
      case 34: least = 0.25f / fps; break;
      default: break;
    }
  }
  if (least > seconds) {
    // The setting holds tenths: a minimum between two of them is raised to the next one, which the
    // next start reads back as enough.
    seconds = std::ceil(least * 10.0f - 1e-3f) / 10.0f;
    SetBufferSize(seconds);
    seconds = codecBufferSizeSeconds.load();
    // A restart under way applies the new latency itself.
    if (gRestartInProgress.load() == 0) gRestartPending.store(1);
  }
  return seconds;
}

void SetBufferSize(float seconds) {
  char text[64];
  snprintf(text, sizeof text, "%2.1f", static_cast<double>(seconds));
  codecBufferSizeSeconds.store(static_cast<float>(std::atof(text)));
  WriteSettingString("BufferSuze", text);
}

int32_t GetIPPackSize() {
  int32_t v = PackSize(ReadSettingInt("IP_PackSize", 1392));
  gIPPackSize.store(v);
  return v;
}

void SetIPPackSize(int32_t bytes) {
  int32_t v = PackSize(bytes);
  gIPPackSize.store(v);
  WriteSettingInt("IP_PackSize", v);
}

int32_t GetTTL() {
  int32_t v = ClampSettingInt("TTL", ReadSettingInt("TTL", 175));
  gMulticastTTL.store(v);
  return v;
}

void SetTTL(int32_t ttl) {
  int32_t v = ClampSettingInt("TTL", ttl);
  gMulticastTTL.store(v);
  WriteSettingInt("TTL", v);
}

int32_t GetMaxIFrameDistance() {
  gRecycleIntraBlock.store(ReadSettingInt("codecRecycleIntraBlock", 0));
  int32_t distance = ReadSettingInt("codecMAXIFrameDistance", 300);
  gMaxIFrameDistance.store(distance);
  return distance;
}

int32_t SetMaxIFrameDistance(int32_t frames) {
  int32_t v = ClampSettingInt("codecMAXIFrameDistance", frames);
  if (WriteSettingInt("codecMAXIFrameDistance", v) == 0) return gMaxIFrameDistance.load();
  gMaxIFrameDistance.store(v);
  return v;
}

// The codec codes 4:2:0 (0) and 4:2:2 (1) only; any other stored value is brought into that range.
int32_t GetColorSpace() {
  int32_t v = ClampSettingInt("ColorSpace", ReadSettingInt("ColorSpace", 0));
  ColorSpace.store(v);
  return v;
}

bool SetColorSpace(int32_t code) {
  int32_t v = ClampSettingInt("ColorSpace", code);
  if (WriteSettingInt("ColorSpace", v) == 0) return false;
  ColorSpace.store(v);
  return true;
}
