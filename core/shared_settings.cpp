/*
 * Turns stored settings into the encoder's EncoderConfig record and carries later changes to both
 * the store and that record. ReadEncoderConfig builds a whole record from the store; the two
 * setting tables cover the part of it that can be re-read while the encoder runs, and
 * OnSettingWritten uses them to amend the current record when one of their keys is written.
 * Settings outside the tables, such as the bitrate and the latency, are published by their own
 * setters, after the store has been written. Values are brought into range on reading as well as
 * on writing, so an out-of-range stored value is not used as it stands.
 */
#include "core/shared_settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "core/capture_state.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/settings_values.h"
#include "core/shell_state.h"
#include "core/video_state.h"

const TargetBitrateAccessor gTargetBitrate;
const LatencyAccessor codecBufferSizeSeconds;
std::atomic<int32_t> gRecycleIntraBlock{0};
std::atomic<int32_t> gEnableLine21{0};
std::atomic<int32_t> gEnableStuffing{0};
std::atomic<int32_t> EncoderSwapFields{0};
std::atomic<int32_t> codecEnableDeinterlace{0};
std::atomic<int32_t> sd_16_9{0};
std::atomic<int32_t> TransmitMetadata{0};
std::atomic<int32_t> TransmitMetadataGPS{0};
std::atomic<int32_t> gAudioCodec{0};
std::atomic<int32_t> gAudioLowBitrate{0};

namespace {

// The buffers are per thread, so threads do not overwrite each other's text. Both decoder
// addresses share one buffer, while the monitor address has its own and can be held alongside a
// decoder address.
constexpr size_t kAddressSize = 52;  // at most 51 characters and a NUL
thread_local char tDecoderAddress[kAddressSize];
thread_local char tMonitorAddress[kAddressSize];

// Reads a text setting through a full-size work buffer and keeps at most 51 characters of it.
const char* ReadAddress(const char* key, const char* defaultText, char (&out)[kAddressSize]) {
  char work[512];
  ReadSettingString(key, work, defaultText);
  // The scan stops at 51 characters, which leaves room for the NUL; a longer stored text is cut
  // there.
  size_t n = strnlen(work, kAddressSize - 1);
  memcpy(out, work, n);
  out[n] = '\0';
  return out;
}

// Rounds down to a multiple of 16 by clearing the low four bits, then clamps: 1000 becomes 992,
// while the default 1392 (87 * 16) stays. The mask is applied to the unsigned form, and a negative
// size stays negative through it and is left to the clamp.
int32_t PackSize(int32_t bytes) {
  return ClampSettingInt("IP_PackSize", static_cast<int32_t>(static_cast<uint32_t>(bytes) & ~15u));
}
int32_t TtlSetting() { return ClampSettingInt("TTL", ReadSettingInt("TTL", 175)); }
int32_t PackSizeSetting() { return PackSize(ReadSettingInt("IP_PackSize", 1392)); }
int32_t UdpPortSetting() { return ClampSettingInt("udp_port", ReadSettingInt("udp_port", 1770)); }
int32_t ColorSpaceSetting() { return ClampSettingInt("ColorSpace", ReadSettingInt("ColorSpace", 0)); }
// A text that is no number gives 0 here; LatencyInRange later lifts that to 0.1 for the latency in
// use.
float BufferSizeSetting() {
  char buffer[64];
  return static_cast<float>(std::atof(ReadSettingString("BufferSuze", buffer, "3")));
}

// One setting of the snapshot's sending block and how it is read into the record.
struct SendingSetting {
  const char* key;
  // A plain function pointer, so the readers in the tables must be lambdas without captures or
  // ordinary functions.
  void (*read)(EncoderConfig& c);
};

// Absent: empty. A stored text that is no number reads 0, as ReadSettingInt reads it.
std::optional<int32_t> OptionalSettingInt(const char* key) {
  // Two reads with different defaults tell an absent key from a stored 0. A stored 5 returns at
  // once; a stored 0 reads 0 both times and is returned as 0; an absent key reads 0 and then 1,
  // and gives nullopt.
  const int32_t v = ReadSettingInt(key, 0);
  if (v != 0 || ReadSettingInt(key, 1) != 1) return v;
  return std::nullopt;
}

// Returns a copy, since the work buffer ends with the call.
std::string SettingText(const char* key, const char* defaultText) {
  char text[512];
  return ReadSettingString(key, text, defaultText);
}

// The optional form makes the key from the field's own name, so renaming such a field also changes
// the key it is read from. The other two take the key separately, which allows "Enable IP Monitor"
// and the indexed intskip fields.
#define QM_SENDING_INT(field, key, def) {key, [](EncoderConfig& c) { c.field = ReadSettingInt(key, def); }}
#define QM_SENDING_OPTIONAL(field) {#field, [](EncoderConfig& c) { c.field = OptionalSettingInt(#field); }}
#define QM_SENDING_TEXT(field, key, def) {key, [](EncoderConfig& c) { c.field = SettingText(key, def); }}
// The sending block first (ReadSendingConfig reads these), then the coding settings the video thread
// follows while it runs.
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
    QM_SENDING_INT(EnableStuffing, "EnableStuffing", 0),
    QM_SENDING_INT(TransmitMetadata, "TransmitMetadata", 1),
    QM_SENDING_INT(TransmitMetadataGPS, "TransmitMetadataGPS", 0),
    {"TTL", [](EncoderConfig& c) { c.TTL = TtlSetting(); }},
    {"IP_PackSize", [](EncoderConfig& c) { c.IP_PackSize = PackSizeSetting(); }},
    {"udp_port", [](EncoderConfig& c) { c.udp_port = UdpPortSetting(); }},
};
// The field swap acts only on a standard-definition picture, which these settings decide with it.
void ReadSwapFields(EncoderConfig& c) { c.EncoderSwapFields = SwapFieldsNow(); }
// Four keys share ReadSwapFields because the effective swap depends on all of them: writing
// "SDOnly" has to recompute EncoderSwapFields just as writing the swap setting does.
const SendingSetting kFollowedCodingSettings[] = {
    QM_SENDING_INT(codecMAXIFrameDistance, "codecMAXIFrameDistance", 300),
    QM_SENDING_INT(codecHalfFrameRate, "codecHalfFrameRate", 0),
    QM_SENDING_INT(codecRecycleIntraBlock, "codecRecycleIntraBlock", 0),
    QM_SENDING_INT(codecPreferQuality, "codecPreferQuality", 0),
    QM_SENDING_INT(codecEnableDeinterlace, "codecEnableDeinterlace", 0),
    QM_SENDING_INT(sd_16_9, "sd_16_9", 1),
    QM_SENDING_INT(EnableLine21, "EnableLine21", 0),
    {"EncoderMonitorCPU", [](EncoderConfig& c) { c.EncoderMonitorCPU = SettingInt("EncoderMonitorCPU"); }},
    {"EncoderSwapFields", &ReadSwapFields},
    {"SDOnly", &ReadSwapFields},
    {"SDSignal", &ReadSwapFields},
    {"downconvert", &ReadSwapFields},
};
#undef QM_SENDING_INT
#undef QM_SENDING_OPTIONAL
#undef QM_SENDING_TEXT

// A write of a followed setting publishes the changed record; the value is read again under the
// snapshot's writer lock, so that of two writes at once the record keeps what the store keeps.
void OnSettingWritten(const char* name) {
  // A key found in neither table is ignored, so a new setting that must take effect while running
  // needs a row in one of them or a setter that publishes it.
  if (!name) return;
  for (const auto table : {std::span<const SendingSetting>(kSendingSettings),
                           std::span<const SendingSetting>(kFollowedCodingSettings)}) {
    for (const SendingSetting& s : table) {
      if (std::strcmp(s.key, name) != 0) continue;
      // Capturing the row by reference is sound because the tables live as long as the program.
      AmendEncoderConfig([&s](EncoderConfig& c) { s.read(c); });
      return;
    }
  }
}

// Installed when the program (or a test) first loads this unit: a write made before any restart is
// followed as well.
[[maybe_unused]] const bool kSendingSettingsFollowed = (SetSettingWrittenObserver(&OnSettingWritten), true);

}  // namespace

// On network 1 the requested rate is discarded for the line rate: with gE1Mode off and multiplex
// mode 1, any kbps becomes 2 * 1536 = 3072. On other networks kbps is kept, and in both cases the
// setting's range has the last word.
int32_t ClampTargetBitrate(int32_t kbps, int32_t network) {
  int32_t lineRate = gE1Mode.load() ? 2048 : 1536;
  if (gMultiplexMode.load() == 1) lineRate *= 2;
  if (network == 1) kbps = lineRate;
  return ClampSettingInt("TargetBitrate", kbps);
}

EncoderConfig ReadEncoderConfig() {
  EncoderConfig c;
  c.Network = ReadSettingInt("Network", 0);
  c.TargetBitrate = ReadSettingInt("TargetBitrate", 1500);
  // The record keeps the stored rate beside the one in use. The line rate comes from gE1Mode and
  // gMultiplexMode, not from the E1 and Multiplex values read further down, so those globals must
  // be current before this call.
  c.targetKbps = ClampTargetBitrate(c.TargetBitrate, c.Network);
  c.BufferSuze = BufferSizeSetting();
  c.latencySeconds = LatencyInRange(c.BufferSuze);
  c.ColorSpace = ColorSpaceSetting();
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
  c.Telco = ReadSettingInt("Telco", 1);
  c.E1 = ReadSettingInt("E1", 0);
  c.LINE_BUILD_OUT = ReadSettingInt("LINE_BUILD_OUT", 0);
  c.Multiplex = ReadSettingInt("Multiplex", 2);
  c.FEC = ReadSettingInt("FEC", 0);
  c.FEC_Packets = ReadSettingInt("FEC_Packets", 128);
  c.FEC_Distance = ReadSettingInt("FEC_Distance", 64);
  c.ShuffleMaxIndex = ReadSettingInt("ShuffleMaxIndex", 0);
  ReadSendingConfig(c);
  for (const SendingSetting& s : kFollowedCodingSettings) s.read(c);
  return c;
}

// Overwrites just the fields of the sending block and leaves the rest of the record as the caller
// passed it.
void ReadSendingConfig(EncoderConfig& config) {
  for (const SendingSetting& s : kSendingSettings) s.read(config);
}

// The coding settings are re-read too because EncoderSwapFields also depends on isHDTV and
// gDownconvert, which can change without any setting being written. Bitrate, latency and the other
// fields outside the tables keep their values.
void RefreshSendingConfig() {
  AmendEncoderConfig([](EncoderConfig& c) {
    ReadSendingConfig(c);
    for (const SendingSetting& s : kFollowedCodingSettings) s.read(c);
  });
}

// The stored swap counts when the input is not HD, is downconverted, or is marked as standard
// definition by either setting; otherwise the result is 0 whatever is stored.
int32_t SwapFieldsNow() {
  const bool sdPicture = isHDTV.load() == 0 || gDownconvert.load() != 0 || ReadSettingInt("SDSignal", 0) != 0 ||
                         ReadSettingInt("SDOnly", 0) != 0;
  return sdPicture ? SettingInt("EncoderSwapFields") : 0;
}

float LatencyInRange(float seconds) {
  // Exactly 7.7 is taken as the minimum although it lies within the range, so a stored "7.7" runs
  // as 0.1.
  if (seconds == 7.7f) seconds = 0.1f;
  if (!(seconds >= 0.1f)) seconds = 0.1f;  // also catches a NaN
  if (seconds > 20.0f) seconds = 20.0f;
  return seconds;
}

// Returns seconds unchanged when it already covers the minimum. A known frame rate can put that
// minimum below 0.1, so callers pass seconds through LatencyInRange first to keep the floor.
float RaiseLatencyForInput(float seconds, float inputFps, int32_t halfFrameRate) {
  // Room for the frames the divider leaves out: one to ten input frame times.
  float least = 0.1f;
  if (inputFps > 0.0f) {
    // Codes 1 to 4 and 9 reserve that many input frame times: at 25 fps code 4 needs 0.16 s and
    // code 9 needs 0.36 s. An unlisted code keeps the 0.1 minimum.
    switch (halfFrameRate) {
      case 1: least = 1.0f / inputFps; break;
      case 2: least = 2.0f / inputFps; break;
      case 3: least = 3.0f / inputFps; break;
      case 4: least = 4.0f / inputFps; break;
      case 9: least = 9.0f / inputFps; break;
      case 34: least = 0.25f / inputFps; break;
      default: break;
    }
  }
  if (least <= seconds) return seconds;
  // The setting holds tenths: a minimum between two of them is raised to the next one, which the next
  // start reads back as enough.
  char text[64];
  // Taking 0.001 off before rounding up keeps float noise just above a tenth from costing a whole
  // step: 9 frames at 30 fps stay 0.3, while at 29.97 fps 3.003 becomes 0.4. Going through the
  // text yields the same float that reading the stored setting gives.
  snprintf(text, sizeof text, "%2.1f", static_cast<double>(std::ceil(least * 10.0f - 1e-3f) / 10.0f));
  return static_cast<float>(std::atof(text));
}

int32_t GetTargetBitrate() {
  // Holding the pointer keeps this record alive and takes both values from the same one. The clamp
  // is repeated because the line mode may have changed since the record was published.
  const std::shared_ptr<const EncoderConfig> config = CurrentEncoderConfig();
  return ClampTargetBitrate(config->targetKbps, config->Network);
}

// The store is written first, so a failed write leaves the running rate alone. "TargetBitrate" is
// in neither table, hence the explicit publish. On network 1 it is the line rate that gets stored,
// not the requested kbps.
bool SetTargetBitrate(int32_t kbps) {
  int32_t v = ClampTargetBitrate(kbps, CurrentEncoderConfig()->Network);
  if (WriteSettingInt("TargetBitrate", v) == 0) return false;
  PublishTargetKbps(v);
  return true;
}

int32_t GetUdpPort() { return UdpPortSetting(); }

void SetUdpPort(int32_t port) { WriteSettingInt("udp_port", ClampSettingInt("udp_port", port)); }

int32_t GetResolution() { return video_resolution.load(); }

// The index in memory changes after the write has succeeded, so a refused write leaves
// GetResolution at the former one.
bool SetResolution(int32_t index) {
  if (WriteSettingInt("resolution", index) == 0) return false;
  video_resolution.store(index);
  return true;
}

// Any nonzero which selects the second decoder. The text lasts until the thread's next call, for
// either decoder: copy the first address before asking for the second, or both pointers show the
// second.
const char* GetDecoderIP(int which) {
  return ReadAddress(which == 0 ? "DecoderIP" : "DecoderIP2", "127.0.0.1", tDecoderAddress);
}

void SetDecoderIP(int which, const char* text) {
  WriteSettingString(which == 0 ? "DecoderIP" : "DecoderIP2", text ? text : "");
}

const char* GetMonitorIP() { return ReadAddress("MonitorIP", kDefaultMonitorIP, tMonitorAddress); }

void SetMonitorIP(const char* text) { WriteSettingString("MonitorIP", text ? text : ""); }

// Gives the latency CheckBufferSize would settle on, without storing anything or asking for a
// restart.
float LatencySecondsShown() {
  return RaiseLatencyForInput(LatencyInRange(codecBufferSizeSeconds.load()), gInputFPS.load(), gHalfFrameRate.load());
}

// Brings the latency in use into range and raises it when the input needs more. With 0.1 s, 25 fps
// and code 9 the minimum is 0.36, so 0.4 is stored and a restart requested; a repeat call finds
// 0.4 sufficient and requests nothing.
float CheckBufferSize() {
  float seconds = LatencyInRange(codecBufferSizeSeconds.load());
  codecBufferSizeSeconds.store(seconds);
  const float raised = RaiseLatencyForInput(seconds, gInputFPS.load(), gHalfFrameRate.load());
  if (raised != seconds) {
    SetBufferSize(raised);
    // Read back because SetBufferSize rounds to tenths and limits the value, so the caller gets
    // the latency in force.
    seconds = codecBufferSizeSeconds.load();
    // A restart under way applies the new latency itself.
    if (gRestartInProgress.load() == 0) gRestartPending.store(1);
  }
  return seconds;
}

// Rounds to tenths, so 1.26 is stored as "1.3", and the record takes the number read back from
// that text to agree with what a later start reads. BufferSuze keeps the written number while
// latencySeconds is limited: 25 leaves 25.0 and 20.
void SetBufferSize(float seconds) {
  char text[64];
  snprintf(text, sizeof text, "%2.1f", static_cast<double>(seconds));
  const float written = static_cast<float>(std::atof(text));
  WriteSettingString("BufferSuze", text);
  AmendEncoderConfig([written](EncoderConfig& c) {
    c.BufferSuze = written;
    c.latencySeconds = LatencyInRange(written);
  });
}

// Rounds on reading too, so a stored 1000 is reported as the 992 that is used.
int32_t GetIPPackSize() { return PackSizeSetting(); }

void SetIPPackSize(int32_t bytes) { WriteSettingInt("IP_PackSize", PackSize(bytes)); }

int32_t GetTTL() { return TtlSetting(); }

void SetTTL(int32_t ttl) { WriteSettingInt("TTL", ClampSettingInt("TTL", ttl)); }

int32_t GetMaxIFrameDistance() { return ReadSettingInt("codecMAXIFrameDistance", 300); }

int32_t SetMaxIFrameDistance(int32_t frames) {
  const int32_t v = ClampSettingInt("codecMAXIFrameDistance", frames);
  // When the write fails the caller gets the distance still stored, not the one it asked for.
  if (WriteSettingInt("codecMAXIFrameDistance", v) == 0) return GetMaxIFrameDistance();
  return v;
}

// The codec codes 4:2:0 (0) and 4:2:2 (1) only; any other stored value is brought into that range.
int32_t GetColorSpace() { return ColorSpaceSetting(); }

// "ColorSpace" is in neither table, so this write alone does not alter the current record; the new
// code enters a record through ReadEncoderConfig.
bool SetColorSpace(int32_t code) {
  return WriteSettingInt("ColorSpace", ClampSettingInt("ColorSpace", code)) != 0;
}
