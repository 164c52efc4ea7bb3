#include "presets/preset_keys.h"

#include "core/shared_settings.h"
#include "core/shell_state.h"

namespace {

using L = PresetLoadDefault;

constexpr PresetKey Int(const char* key, int32_t value) { return {key, false, value, nullptr, L::kSame, 0, nullptr, false}; }

// Default on save and on load may differ only for the second decoder address and "audio_input".
const PresetKey kNetworking[] = {
    Int("Network", 0),
    Int("E1", 0),
    Int("Telco", 0),
    Int("LINE_BUILD_OUT", 0),
    Int("Multiplex", 2),
    Int("udp_port", 1770),
    Int("IP_PackSize", 1392),
    Int("TTL", 175),
    Int("Enable IP Monitor", 0),
    {"DecoderIP", true, 0, "127.0.0.1", L::kSame, 0, nullptr, true},
    {"DecoderIP2", true, 0, "224.1.1.2", L::kOwn, 0, kLanDecoderIP2, true},
    {"MonitorIP", true, 0, nullptr, L::kSame, 0, nullptr, true},  // kDefaultMonitorIP, read at the call
    Int("FEC", 0),
    Int("ShuffleMaxIndex", 0),
    Int("UseMPUDP", 0),
    Int("ManualTVKR", 0),
    Int("MPUDP_CWND", 200),
    Int("MPUDP_CWND_MIN", 5),
    Int("MPUDP_CWND_MAX", 75),
    Int("MPUDP_ACK_TO", 1000),
    Int("MPUDP_SND_TO", 2000),
    Int("JITTER_RTT_X", 2),
    Int("JITTER2_PERCENT", 10),
};

const PresetKey kEncoding[] = {
    Int("TargetBitrate", 1500),
    {"BufferSuze", true, 0, "5", L::kSame, 0, nullptr, false},
    Int("codecMAXIFrameDistance", 300),
    Int("resolution", 3),
    Int("downconvert", 0),
    Int("ColorSpace", 0),
    Int("codecHalfFrameRate", 0),
    Int("codecPreferQuality", 0),
    Int("codecEnableSFrame", 1),
    Int("codecEnableMinMaxF", 0),
    Int("codecEnableDeinterlace", 0),
    Int("codecEnableSoftF", 0),
    Int("codecEnableOdctF", 0),
    Int("CaptureVANC", 0),
    Int("AudioCodec", 0),
    Int("AAC_full", 1),
    Int("Lowbitrate", 0),
    Int("SoundChannels", 2),
    Int("AudioSamplingRate", 48000),
    Int("codecPreferQualityI", 40),
    Int("codecPreferQualityP", 40),
    Int("codecRecycleIntraBlock", 0),
};

const PresetKey kInputs[] = {
    Int("video_source", 1),
    {"audio_input", false, 0, nullptr, L::kAjaAudio, 0, nullptr, false},
    Int("aud_vol", 255),
    Int("aud_preview", 0),
    Int("video_standard_hdtv", 0),
    Int("video_standard", 0),
    Int("EnableLine21", 1),
    Int("BuildInDVA", 1),
    Int("DVA12", 1),
    Int("EncoderSwapFields", 1),
    Int("EncoderMonitorCPU", 1),
    Int("codecAudioOnly", 0),
    Int("SDOnly", 0),
    Int("sd_16_9", 1),
};

}  // namespace

std::span<const PresetKey> PresetGroupKeys(int32_t group) {
  switch (group) {
    case kPresetEncoding:
      return kEncoding;
    case kPresetNetworking:
      return kNetworking;
    case kPresetInputs:
      return kInputs;
    default:
      return {};
  }
}

int32_t PresetLoadInt(const PresetKey& k) {
  switch (k.load) {
    case L::kOwn:
      return k.loadInt;
    case L::kAjaAudio:
      return gAjaCapture.load() != 0 ? 1 : 0;
    case L::kSame:
      break;
  }
  return k.saveInt;
}

const char* PresetSaveText(const PresetKey& k) { return k.saveText != nullptr ? k.saveText : kDefaultMonitorIP; }

const char* PresetLoadText(const PresetKey& k) { return k.load == L::kOwn ? k.loadText : PresetSaveText(k); }
