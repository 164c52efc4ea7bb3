#include "remote/php_keys.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "capture/av_panel_ids.h"
#include "core/capture_state.h"
#include "core/settings_store.h"
#include "core/settings_values.h"
#include "core/shared_settings.h"
#include "remote/php_hooks.h"
#include "transport/asi_output.h"
#include "transport/net_status.h"
#include "transport/presets_state.h"
#include "transport/t1e1_lines.h"
#include "transport/transport_services.h"
#include "transport/pipeline_state.h"

namespace {

enum class Kind {
  kText,         // text setting; set writes it, "DONE"
  kInt,          // integer setting; set writes the value text, "DONE"
  kIntSetter,    // integer get; set through an accessor, "DONE"
  kTextEcho,     // text get; set writes it and answers the value (optionally named)
  kAudioCodec,   // set only
  kAvCommand,    // text get; set sends A/V controls commands
  kPresetLoad,
  kPresetSave,
  kPresetName,
  kPresetPresent,
  kInputSignal,  // get only
  kNetworkMode,  // get only
  kAnyMode,      // answers at once
  kAddress,      // a decoder address: get answers the address the stream goes to
};

constexpr int kNoExtra = 0, kRefreshMenus = 1, kTransmitMeta = 2, kTransmitGps = 3, kScheduleNet = 4;

struct KeyDef {
  const char* token;
  Kind kind;
  const char* setting;
  const char* textDefault;
  int intDefault;
  int extra;
  const char* answerName;  // kTextEcho: the reply's name, "result" when null
};

}  // namespace

struct PhpKey {
  KeyDef def;
};

namespace {

// In the order the keys are tried.
const PhpKey kKeys[] = {
    {{"FullDuplex", Kind::kText, "FullDuplex", "0", 0, kNoExtra, nullptr}},
    {{"systemname", Kind::kText, "systemname", "UndefinedSystemName", 0, kNoExtra, nullptr}},
    {{"systemlocation", Kind::kText, "systemlocation", "UndefinedSystemLocation", 0, kNoExtra, nullptr}},
    {{"systemserial", Kind::kText, "systemserial", "UndefinedSystemSerial", 0, kNoExtra, nullptr}},
    {{"encoder_status", Kind::kAnyMode, nullptr, nullptr, 0, 0, nullptr}},
    {{"preset_load", Kind::kPresetLoad, nullptr, nullptr, 0, 0, nullptr}},
    {{"preset_save", Kind::kPresetSave, nullptr, nullptr, 0, 0, nullptr}},
    {{"PresetShortName", Kind::kPresetName, nullptr, nullptr, 0, 0, nullptr}},
    {{"PresetPresent", Kind::kPresetPresent, nullptr, nullptr, 0, 0, nullptr}},
    {{"system", Kind::kText, "systemname", "UndefinedSystemName", 0, kNoExtra, nullptr}},
    {{"inputsignal", Kind::kInputSignal, nullptr, nullptr, 0, 0, nullptr}},
    {{"video-source", Kind::kAvCommand, "video_source", "0", kAvVideoInputComposite, 0, nullptr}},
    {{"audio-input", Kind::kAvCommand, "audio_input", "0", kAvAudioInputXlr, 0, nullptr}},
    {{"video-standard", Kind::kText, "video_standard", "0", 0, kNoExtra, nullptr}},
    {{"video-standard-hdtv", Kind::kText, "video_standard_hdtv", "0", 0, kRefreshMenus, nullptr}},
    {{"vbr", Kind::kText, "BufferSuze", "3", 0, kNoExtra, nullptr}},
    {{"Meta_Slug", Kind::kText, "Meta_Slug", "", 0, kNoExtra, nullptr}},
    {{"Meta_DecViaGateway", Kind::kText, "Meta_DecViaGateway", "", 0, kNoExtra, nullptr}},
    {{"Meta_Location", Kind::kText, "Meta_Location", "", 0, kNoExtra, nullptr}},
    {{"Meta_Connectivity", Kind::kText, "Meta_Connectivity", "", 0, kNoExtra, nullptr}},
    {{"Meta_Reporter", Kind::kText, "Meta_Reporter", "", 0, kNoExtra, nullptr}},
    {{"Meta_Producer", Kind::kText, "Meta_Producer", "", 0, kNoExtra, nullptr}},
    {{"Meta_Network1", Kind::kText, "Meta_Network1", "", 0, kNoExtra, nullptr}},
    {{"Meta_Network2", Kind::kText, "Meta_Network2", "", 0, kNoExtra, nullptr}},
    {{"Meta_Network3", Kind::kText, "Meta_Network3", "", 0, kNoExtra, nullptr}},
    {{"TransmitMetadata", Kind::kText, "TransmitMetadata", "0", 0, kTransmitMeta, nullptr}},
    {{"TransmitMetadataGPS", Kind::kText, "TransmitMetadataGPS", "0", 0, kTransmitGps, nullptr}},
    {{"Meta_GPS_X", Kind::kText, "Meta_GPS_X", "", 0, kNoExtra, nullptr}},
    {{"Meta_GPS_Y", Kind::kText, "Meta_GPS_Y", "", 0, kNoExtra, nullptr}},
    {{"bitrate", Kind::kIntSetter, "TargetBitrate", nullptr, 1500, 0, nullptr}},
    {{"port", Kind::kInt, "udp_port", nullptr, 1770, 0, nullptr}},
    {{"packetsize", Kind::kInt, "IP_PackSize", nullptr, 1392, 0, nullptr}},
    {{"ttl", Kind::kInt, "TTL", nullptr, 175, 0, nullptr}},
    {{"iframedist", Kind::kInt, "codecMAXIFrameDistance", nullptr, 300, 0, nullptr}},
    {{"recycleintra", Kind::kInt, "codecRecycleIntraBlock", nullptr, 0, 0, nullptr}},
    {{"fec", Kind::kInt, "FEC", nullptr, 0, 0, nullptr}},
    {{"shuffle", Kind::kInt, "ShuffleMaxIndex", nullptr, 0, 0, nullptr}},
    {{"resolution", Kind::kIntSetter, "resolution", nullptr, 3, 0, nullptr}},
    {{"color", Kind::kIntSetter, "ColorSpace", nullptr, 0, 0, nullptr}},
    {{"framerate", Kind::kInt, "codecHalfFrameRate", nullptr, 0, 0, nullptr}},
    {{"iframe", Kind::kIntSetter, "codecMAXIFrameDistance", nullptr, 300, 0, nullptr}},
    {{"soft-filter", Kind::kInt, "codecEnableSoftF", nullptr, 0, 0, nullptr}},
    {{"minmax-filter", Kind::kInt, "codecEnableMinMaxF", nullptr, 0, 0, nullptr}},
    {{"odct-filter", Kind::kInt, "codecEnableOdctF", nullptr, 0, 0, nullptr}},
    {{"deinterlace", Kind::kInt, "codecEnableDeinterlace", nullptr, 0, 0, nullptr}},
    {{"audiocodec", Kind::kAudioCodec, nullptr, nullptr, 0, 0, nullptr}},
    {{"channels", Kind::kInt, "SoundChannels", nullptr, 2, 0, nullptr}},
    {{"samplerate", Kind::kInt, "AudioSamplingRate", nullptr, 48000, 0, nullptr}},
    {{"ishdtv", Kind::kAnyMode, nullptr, nullptr, 0, 0, nullptr}},
    {{"downconvert_active", Kind::kAnyMode, nullptr, nullptr, 0, 0, nullptr}},
    {{"IsET1Available", Kind::kAnyMode, nullptr, nullptr, 0, 0, nullptr}},
    {{"IsASIAvailable", Kind::kAnyMode, nullptr, nullptr, 0, 0, nullptr}},
    {{"IsHalfDuplex", Kind::kAnyMode, nullptr, nullptr, 0, 0, nullptr}},
    {{"model", Kind::kAnyMode, nullptr, nullptr, 0, 0, nullptr}},
    {{"decoderip", Kind::kAddress, "DecoderIP", nullptr, 0, kNoExtra, nullptr}},
    {{"decoderip2", Kind::kAddress, "DecoderIP2", nullptr, 1, kNoExtra, nullptr}},
    {{"networkmode", Kind::kNetworkMode, "NetworkModeInfo", "WWAN", 0, 0, nullptr}},
    {{"networkmultiplex", Kind::kTextEcho, "Multiplex", "0", 0, kScheduleNet, nullptr}},
    {{"downconvert", Kind::kTextEcho, "downconvert", "0", 0, kScheduleNet, "downconvert"}},
    {{"sdonly", Kind::kTextEcho, "SDOnly", "0", 0, kScheduleNet, "SDOnly"}},
    {{"enablestuffing", Kind::kTextEcho, "EnableStuffing", "0", 0, kScheduleNet, nullptr}},
    {{"useabn", Kind::kTextEcho, "UseABN", "0", 0, kScheduleNet, nullptr}},
    {{"codecPreferQuality", Kind::kTextEcho, "codecPreferQuality", "0", 0, kNoExtra, nullptr}},
    {{"codecPreferQualityI", Kind::kTextEcho, "codecPreferQualityI", "40", 0, kNoExtra, nullptr}},
    {{"codecPreferQualityP", Kind::kTextEcho, "codecPreferQualityP", "40", 0, kNoExtra, nullptr}},
    {{"isStreaming", Kind::kAnyMode, nullptr, nullptr, 0, 0, nullptr}},
    {{"isRecording", Kind::kAnyMode, nullptr, nullptr, 0, 0, nullptr}},
};

int Hook(int (*fn)()) { return fn != nullptr ? fn() : 0; }
void Hook(void (*fn)()) {
  if (fn != nullptr) fn();
}
void Hook(void (*fn)(int), int v) {
  if (fn != nullptr) fn(v);
}

std::string Num(int v) { return std::to_string(v); }
std::string Flag(bool v) { return v ? "1" : "0"; }

std::string AnyModeValue(const char* token) {
  if (std::strcmp(token, "encoder_status") == 0) {
    char text[kNetStatusTextSize];
    GetNetStatusText(text, sizeof text);
    return text;
  }
  if (std::strcmp(token, "ishdtv") == 0) return Flag(isHDTV.load() != 0);
  if (std::strcmp(token, "downconvert_active") == 0) return Num(Hook(gPhpHooks.downconvertActive));
  if (std::strcmp(token, "IsET1Available") == 0) return Flag(T1E1_IsPresent() != 0);
  if (std::strcmp(token, "IsASIAvailable") == 0) return Flag(ASI_IsPresent() != 0);
  if (std::strcmp(token, "IsHalfDuplex") == 0) return Flag(Hook(gPhpHooks.isHalfDuplex) != 0);
  if (std::strcmp(token, "model") == 0) return Num(Hook(gPhpHooks.encoderModel));
  if (std::strcmp(token, "isStreaming") == 0) return Flag(EnableNetworkSend.load() != 0);
  return Flag(Hook(gPhpHooks.isRecording) != 0);  // isRecording
}

std::string ReadText(const KeyDef& d) {
  char buffer[512];
  return ReadSettingString(d.setting, buffer, d.textDefault);
}

}  // namespace

const PhpKey* PhpFindKey(const std::string& token) {
  for (const PhpKey& k : kKeys)
    if (strcasecmp(k.def.token, token.c_str()) == 0) return &k;
  return nullptr;
}

const char* PhpKeyToken(size_t index) { return index < std::size(kKeys) ? kKeys[index].def.token : nullptr; }

bool PhpKeyAnyMode(const PhpKey* key) { return key->def.kind == Kind::kAnyMode; }

bool PhpKeyGet(const PhpKey* key, std::string* name, std::string* value) {
  const KeyDef& d = key->def;
  *name = "result";
  switch (d.kind) {
    case Kind::kText:
    case Kind::kAvCommand:
    case Kind::kTextEcho:
    case Kind::kNetworkMode:
      if (d.extra == kRefreshMenus) Hook(gPhpHooks.refreshMainMenus);
      *value = ReadText(d);
      return true;
    case Kind::kInt:
    case Kind::kIntSetter:
      *value = Num(ReadSettingInt(d.setting, d.intDefault));
      return true;
    case Kind::kAudioCodec:
      return false;
    case Kind::kPresetLoad:
      *value = "N/A";
      return true;
    case Kind::kPresetSave:
    case Kind::kPresetName: {
      const char* n = gPhpHooks.getPresetName != nullptr ? gPhpHooks.getPresetName() : "";
      *value = n != nullptr ? n : "";
      return true;
    }
    case Kind::kPresetPresent:
      *value = Num(Hook(gPhpHooks.getPresetGroups));
      return true;
    case Kind::kInputSignal: {
      const char* s = gPhpHooks.inputSignal != nullptr ? gPhpHooks.inputSignal() : nullptr;
      *value = s != nullptr ? s : "N/A";
      return true;
    }
    case Kind::kAnyMode:
      *value = AnyModeValue(d.token);
      return true;
    case Kind::kAddress:
      *value = GetDecoderIP(d.intDefault);
      return true;
  }
  return false;
}

namespace {

// The answer of a refused set: one pair named "error" whose value says what and why.
bool Refuse(const std::string& why, std::string* name, std::string* answer) {
  *name = "error";
  *answer = why;
  return true;
}

// A value for a setting with a rule, checked against it; the empty value of a set without one reads as
// 0 for whole-number settings, as it always has.
bool Checked(const char* setting, const std::string& value, std::string* why) {
  const SettingRule* rule = FindSettingRule(setting);
  const std::string text = value.empty() && rule != nullptr && rule->kind == SettingValueKind::kInteger ? "0" : value;
  return CheckSettingText(setting, text, why);
}

// A whole number for a key that is no setting (an audio coder choice, a preset slot).
bool WholeNumber(const char* token, const std::string& value, int32_t low, int32_t high, int32_t* out,
                 std::string* why) {
  if (ParseWholeNumber(value.empty() ? "0" : value, out) && *out >= low && *out <= high) return true;
  *why = std::string(token) + " \"" + value.substr(0, 64) + "\" is not a whole number within " + std::to_string(low) +
         ".." + std::to_string(high);
  return false;
}

}  // namespace

bool PhpKeySet(const PhpKey* key, const std::string& value, std::string* name, std::string* answer) {
  const KeyDef& d = key->def;
  *name = "result";
  *answer = "DONE";
  std::string why;
  if (value.find_first_of("\r\n") != std::string::npos)
    return Refuse(std::string(d.token) + ": a value cannot hold a line end", name, answer);
  // Every key that stores a setting checks the value against the setting's rule first; a refused
  // value leaves the setting as it was.
  if (d.setting != nullptr && d.kind != Kind::kAvCommand && !Checked(d.setting, value, &why))
    return Refuse(why, name, answer);
  // A whole number is stored in its plain form (" 16" as "16"); other texts as they came.
  const SettingRule* rule = d.setting != nullptr ? FindSettingRule(d.setting) : nullptr;
  int32_t number = 0;
  const bool whole = ParseWholeNumber(value.empty() ? "0" : value, &number);
  const std::string stored = whole && ((rule != nullptr && rule->kind == SettingValueKind::kInteger) || d.kind == Kind::kInt)
                                 ? std::to_string(number)
                                 : value;
  auto write = [&](const char* setting, const std::string& text) {
    if (WriteSettingString(setting, text.c_str()) != 0) return true;
    Refuse(SettingsWriteFailure(), name, answer);
    return false;
  };
  switch (d.kind) {
    case Kind::kText:
      if (!write(d.setting, stored)) return true;
      if (d.extra == kRefreshMenus) Hook(gPhpHooks.refreshMainMenus);
      if (d.extra == kTransmitMeta) TransmitMetadata.store(number);
      if (d.extra == kTransmitGps) TransmitMetadataGPS.store(number);
      return true;
    case Kind::kInt:
      write(d.setting, stored);
      return true;
    case Kind::kAddress:
      write(d.setting, value);
      return true;
    case Kind::kIntSetter: {
      bool written;
      if (std::strcmp(d.token, "bitrate") == 0) {
        written = SetTargetBitrate(number);
        if (written) Hook(gPhpHooks.scheduleSetUpNetworkMenu);
      } else if (std::strcmp(d.token, "resolution") == 0) {
        written = SetResolution(number);
      } else if (std::strcmp(d.token, "color") == 0) {
        written = SetColorSpace(number);
      } else {
        written = WriteSettingInt(d.setting, number) != 0;
        if (written) SetMaxIFrameDistance(number);
      }
      if (!written) Refuse(SettingsWriteFailure(), name, answer);
      return true;
    }
    case Kind::kTextEcho:
      if (!write(d.setting, stored)) return true;
      if (d.extra == kScheduleNet) Hook(gPhpHooks.scheduleSetUpNetworkMenu);
      if (d.answerName != nullptr) *name = d.answerName;
      *answer = value;
      return true;
    case Kind::kAudioCodec: {
      if (!WholeNumber(d.token, value, 0, 4, &number, &why)) return Refuse(why, name, answer);
      struct Row { int codec, aacFull, channels, low; };  // -1: not written
      static const Row kRows[] = {{0, 1, -1, -1}, {1, -1, 1, 0}, {0, 0, -1, -1}, {1, -1, 1, 1}, {2, -1, 1, 0}};
      const Row& r = kRows[number];
      std::vector<SettingWrite> writes = {{"AudioCodec", std::to_string(r.codec)}};
      if (r.aacFull >= 0) writes.push_back({"AAC_full", std::to_string(r.aacFull)});
      if (r.channels >= 0) writes.push_back({"SoundChannels", std::to_string(r.channels)});
      if (r.low >= 0) writes.push_back({"Lowbitrate", std::to_string(r.low)});
      if (WriteSettings(writes) == 0) Refuse(SettingsWriteFailure(), name, answer);
      return true;
    }
    case Kind::kAvCommand: {
      if (!WholeNumber(d.token, value, 1, 3, &number, &why)) return Refuse(why, name, answer);
      static const int kVideo[] = {kAvVideoInputComposite, kAvVideoInputSdi, kAvVideoInputDv},
                       kAudio[] = {kAvAudioInputXlr, kAvAudioInputAesEbu, kAvAudioInputSdi12};
      const int* commands = d.intDefault == kAvVideoInputComposite ? kVideo : kAudio;
      Hook(gPhpHooks.sendAVControlsCommand, commands[number - 1]);
      return true;
    }
    case Kind::kPresetLoad:
    case Kind::kPresetSave: {
      // Slot -1 loads the factory set; the store brings other numbers into 0..39.
      if (!WholeNumber(d.token, value, INT32_MIN, INT32_MAX, &number, &why)) return Refuse(why, name, answer);
      int (*fn)(int, std::string*) = d.kind == Kind::kPresetLoad ? gPhpHooks.loadPreset : gPhpHooks.savePreset;
      if (fn != nullptr && fn(number, &why) == 0) Refuse(why, name, answer);
      return true;
    }
    case Kind::kPresetName: {
      // The preset name holds 127 characters.
      const std::string cut = value.substr(0, 127);
      if (!write("Name", cut)) return true;
      if (gPhpHooks.setPresetName != nullptr) gPhpHooks.setPresetName(cut.c_str());
      return true;
    }
    case Kind::kPresetPresent:
      if (!WholeNumber(d.token, value, 0, 7, &number, &why)) return Refuse(why, name, answer);
      if (!write("Present", std::to_string(number))) return true;
      Hook(gPhpHooks.setPresetGroups, number);
      return true;
    case Kind::kInputSignal:
    case Kind::kNetworkMode:
      *answer = "unsupported";
      return false;
    case Kind::kAnyMode:
      *answer = AnyModeValue(d.token);
      return true;
  }
  return false;
}
