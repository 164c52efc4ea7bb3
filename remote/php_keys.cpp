#include "remote/php_keys.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture/av_panel_ids.h"
#include "core/capture_state.h"
#include "core/restart_state.h"
#include "core/settings_store.h"
#include "core/settings_values.h"
#include "core/shared_settings.h"
#include "remote/php_hooks.h"
#include "transport/asi_output.h"
#include "transport/net_status.h"
#include "transport/t1e1_lines.h"
#include "transport/transport_services.h"
#include "transport/pipeline_state.h"

namespace {

using Form = SettingWebForm;
using Extra = SettingWebExtra;

// The port's own words, which are no settings: figures that answer at once in every mode, the preset
// commands and the input signal. Every other key is a web name of a row of the settings table.
enum class Word {
  kSetting,  // a web name of a setting
  kEncoderStatus,
  kIsHdtv,
  kDownconvertActive,
  kIsET1Available,
  kIsASIAvailable,
  kIsHalfDuplex,
  kModel,
  kIsStreaming,
  kIsRecording,
  kPresetLoad,     // get "N/A"; set loads the slot
  kPresetSave,     // get the next save's name; set saves into the slot
  kPresetName,     // get and set the next save's name (also stored as "Name")
  kPresetPresent,  // get and set the next save's groups (also stored as "Present")
  kInputSignal,    // get only
};

bool AnswersInEveryMode(Word w) { return w >= Word::kEncoderStatus && w <= Word::kIsRecording; }

const struct {
  const char* token;
  Word word;
} kWords[] = {
    {"encoder_status", Word::kEncoderStatus},
    {"preset_load", Word::kPresetLoad},
    {"preset_save", Word::kPresetSave},
    {"PresetShortName", Word::kPresetName},
    {"PresetPresent", Word::kPresetPresent},
    {"inputsignal", Word::kInputSignal},
    {"ishdtv", Word::kIsHdtv},
    {"downconvert_active", Word::kDownconvertActive},
    {"IsET1Available", Word::kIsET1Available},
    {"IsASIAvailable", Word::kIsASIAvailable},
    {"IsHalfDuplex", Word::kIsHalfDuplex},
    {"model", Word::kModel},
    {"isStreaming", Word::kIsStreaming},
    {"isRecording", Word::kIsRecording},
};

}  // namespace

struct PhpKey {
  const char* token;
  Word word;
  const SettingRow* row;      // kSetting
  const SettingWebName* web;  // kSetting
};

namespace {

// The web names of the settings table in its order, then the port's own words.
const std::vector<PhpKey>& Keys() {
  static const std::vector<PhpKey> keys = [] {
    std::vector<PhpKey> all;
    for (const SettingRow& row : SettingRows())
      for (const SettingWebName& web : row.web)
        if (web.token != nullptr) all.push_back({web.token, Word::kSetting, &row, &web});
    for (const auto& w : kWords) all.push_back({w.token, w.word, nullptr, nullptr});
    return all;
  }();
  return keys;
}

int Hook(int (*fn)()) { return fn != nullptr ? fn() : 0; }
void Hook(void (*fn)()) {
  if (fn != nullptr) fn();
}
void Hook(void (*fn)(int), int v) {
  if (fn != nullptr) fn(v);
}

std::string Num(int v) { return std::to_string(v); }
std::string Flag(bool v) { return v ? "1" : "0"; }

std::string AnyModeValue(Word w) {
  switch (w) {
    case Word::kEncoderStatus: {
      char text[kNetStatusTextSize];
      GetNetStatusText(text, sizeof text);
      return text;
    }
    case Word::kIsHdtv:
      return Flag(isHDTV.load() != 0);
    case Word::kDownconvertActive:
      return Num(Hook(gPhpHooks.downconvertActive));
    case Word::kIsET1Available:
      return Flag(T1E1_IsPresent() != 0);
    case Word::kIsASIAvailable:
      return Flag(ASI_IsPresent() != 0);
    case Word::kIsHalfDuplex:
      return Flag(Hook(gPhpHooks.isHalfDuplex) != 0);
    case Word::kModel:
      return Num(Hook(gPhpHooks.encoderModel));
    case Word::kIsStreaming:
      return Flag(EnableNetworkSend.load() != 0);
    default:
      return Flag(Hook(gPhpHooks.isRecording) != 0);
  }
}

std::string ReadText(const SettingRow& row) {
  char buffer[512];
  // A whole number whose default follows the hardware answers that default while it is absent.
  const std::string fallback = row.defaultNow != nullptr ? std::to_string(row.defaultNow()) : row.defaultText;
  return ReadSettingString(row.key, buffer, fallback.c_str());
}

bool IsSecondDecoder(const SettingRow& row) { return strcasecmp(row.key, "DecoderIP2") == 0; }

}  // namespace

const PhpKey* PhpFindKey(const std::string& token) {
  for (const PhpKey& k : Keys())
    if (strcasecmp(k.token, token.c_str()) == 0) return &k;
  return nullptr;
}

const char* PhpKeyToken(size_t index) { return index < Keys().size() ? Keys()[index].token : nullptr; }

bool PhpKeyAnyMode(const PhpKey* key) { return AnswersInEveryMode(key->word); }

bool PhpKeyGet(const PhpKey* key, std::string* name, std::string* value) {
  *name = "result";
  switch (key->word) {
    case Word::kSetting:
      break;
    case Word::kPresetLoad:
      *value = "N/A";
      return true;
    case Word::kPresetSave:
    case Word::kPresetName: {
      const char* n = gPhpHooks.getPresetName != nullptr ? gPhpHooks.getPresetName() : "";
      *value = n != nullptr ? n : "";
      return true;
    }
    case Word::kPresetPresent:
      *value = Num(Hook(gPhpHooks.getPresetGroups));
      return true;
    case Word::kInputSignal: {
      const char* s = gPhpHooks.inputSignal != nullptr ? gPhpHooks.inputSignal() : nullptr;
      *value = s != nullptr ? s : "N/A";
      return true;
    }
    default:
      *value = AnyModeValue(key->word);
      return true;
  }
  const SettingRow& row = *key->row;
  const SettingWebName& web = *key->web;
  if (web.extra == Extra::kAudioCoder) return false;  // set only
  if (web.extra == Extra::kRefreshMenus) Hook(gPhpHooks.refreshMainMenus);
  switch (web.form) {
    case Form::kNumber:
      *value = Num(SettingInt(row.key));
      return true;
    case Form::kAddress:
      *value = GetDecoderIP(IsSecondDecoder(row) ? 1 : 0);
      return true;
    case Form::kText:
    case Form::kEcho:
    case Form::kGetOnly:
      *value = ReadText(row);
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

// The refusal of a set that came without a value where none can stand for one.
std::string NoValue(const char* token) { return std::string(token) + ": no value given"; }

// A value for a setting, checked against its row; the empty value of a set without one reads as 0 for
// whole-number settings, as it always has, and is refused as missing where 0 is no value of the setting.
bool Checked(const SettingRow& row, const SettingWebName& web, const std::string& value, std::string* why) {
  const std::string text = value.empty() && row.kind == SettingValueKind::kInteger ? "0" : value;
  if (CheckEnteredSetting(row.key, text, why)) return true;
  if (value.empty()) *why = NoValue(web.token);
  return false;
}

// A whole number for a key whose value is no setting's (an audio coder choice, an input button, a
// preset slot).
bool WholeNumber(const char* token, const std::string& value, int32_t low, int32_t high, int32_t* out,
                 std::string* why) {
  if (ParseWholeNumber(value.empty() ? "0" : value, out) && *out >= low && *out <= high) return true;
  *why = value.empty() ? NoValue(token)
                       : std::string(token) + " \"" + value.substr(0, 64) + "\" is not a whole number within " +
                             std::to_string(low) + ".." + std::to_string(high);
  return false;
}

// The sets of the port's own words.
bool WordSet(const PhpKey* key, const std::string& value, std::string* name, std::string* answer) {
  std::string why;
  int32_t number = 0;
  auto write = [&](const char* setting, const std::string& text) {
    if (WriteSettingString(setting, text.c_str()) != 0) return true;
    Refuse(SettingsWriteFailure(), name, answer);
    return false;
  };
  switch (key->word) {
    case Word::kPresetLoad:
    case Word::kPresetSave: {
      // Slot -1 loads the factory set; a load brings other numbers into 0..39, a save takes only those.
      // No slot is taken for one not named.
      if (value.empty()) return Refuse(NoValue(key->token), name, answer);
      if (!WholeNumber(key->token, value, INT32_MIN, INT32_MAX, &number, &why)) return Refuse(why, name, answer);
      int (*fn)(int, std::string*) = key->word == Word::kPresetLoad ? gPhpHooks.loadPreset : gPhpHooks.savePreset;
      if (fn != nullptr && fn(number, &why) == 0) return Refuse(why, name, answer);
      // A loaded preset reaches the running encoder as the menu's load does: through a restart, which
      // builds the pipeline from the settings it wrote (the decoder address among them).
      if (key->word == Word::kPresetLoad) gRestartRequest.store(1);
      return true;
    }
    case Word::kPresetName: {
      // The preset name holds 127 characters.
      const std::string cut = value.substr(0, 127);
      if (!write("Name", cut)) return true;
      if (gPhpHooks.setPresetName != nullptr) gPhpHooks.setPresetName(cut.c_str());
      return true;
    }
    case Word::kPresetPresent:
      if (!WholeNumber(key->token, value, 0, 7, &number, &why)) return Refuse(why, name, answer);
      if (!write("Present", std::to_string(number))) return true;
      Hook(gPhpHooks.setPresetGroups, number);
      return true;
    case Word::kInputSignal:
      *answer = "unsupported";
      return false;
    default:
      *answer = AnyModeValue(key->word);
      return true;
  }
}

// A web name whose set is no store of the value: it checks the value itself and acts on it.
bool ActionSet(const SettingWebName& web, const std::string& value, std::string* name, std::string* answer) {
  std::string why;
  int32_t number = 0;
  if (web.extra == Extra::kAudioCoder) {
    if (!WholeNumber(web.token, value, 0, 4, &number, &why)) return Refuse(why, name, answer);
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
  // kVideoInput, kAudioInput: the A/V panel's input buttons.
  if (!WholeNumber(web.token, value, 1, 3, &number, &why)) return Refuse(why, name, answer);
  static const int kVideo[] = {kAvVideoInputComposite, kAvVideoInputSdi, kAvVideoInputDv},
                   kAudio[] = {kAvAudioInputXlr, kAvAudioInputAesEbu, kAvAudioInputSdi12};
  const int* commands = web.extra == Extra::kVideoInput ? kVideo : kAudio;
  Hook(gPhpHooks.sendAVControlsCommand, commands[number - 1]);
  return true;
}

}  // namespace

bool PhpKeySet(const PhpKey* key, const std::string& typed, std::string* name, std::string* answer) {
  *name = "result";
  *answer = "DONE";
  if (typed.find_first_of("\r\n") != std::string::npos)
    return Refuse(std::string(key->token) + ": a value cannot hold a line end", name, answer);
  if (key->word != Word::kSetting) return WordSet(key, typed, name, answer);
  const SettingRow& row = *key->row;
  const SettingWebName& web = *key->web;
  if (web.extra == Extra::kAudioCoder || web.extra == Extra::kVideoInput || web.extra == Extra::kAudioInput)
    return ActionSet(web, typed, name, answer);
  // Blanks around a number or an address are no part of it: " 2.5" is stored as "2.5" (as " 16" is as
  // "16"), and " 10.0.0.7" is the address 10.0.0.7.
  const std::string value = row.kind == SettingValueKind::kReal || row.kind == SettingValueKind::kAddress
                                ? std::string(TrimBlanks(typed))
                                : typed;
  // The value is checked against the setting's row first; a refused value leaves the setting as it was.
  std::string why;
  if (!Checked(row, web, value, &why)) return Refuse(why, name, answer);
  if (web.form == Form::kGetOnly) {
    *answer = "unsupported";
    return false;
  }
  // A whole number is stored in its plain form (" 16" as "16"); other texts as they came.
  int32_t number = 0;
  const bool whole = ParseWholeNumber(value.empty() ? "0" : value, &number);
  const std::string stored =
      whole && (row.kind == SettingValueKind::kInteger || web.form == Form::kNumber) ? std::to_string(number) : value;
  bool written;
  switch (web.extra) {
    case Extra::kTargetBitrate:
      written = SetTargetBitrate(number);
      if (written) Hook(gPhpHooks.scheduleSetUpNetworkMenu);
      break;
    case Extra::kResolution:
      written = SetResolution(number);
      break;
    case Extra::kColorSpace:
      written = SetColorSpace(number);
      break;
    case Extra::kIFrameDistance:
      written = WriteSettingInt(row.key, number) != 0;
      if (written) SetMaxIFrameDistance(number);
      break;
    default:
      written = WriteSettingString(row.key, (web.form == Form::kAddress ? value : stored).c_str()) != 0;
      break;
  }
  if (!written) return Refuse(SettingsWriteFailure(), name, answer);
  switch (web.extra) {
    case Extra::kRefreshMenus:
      Hook(gPhpHooks.refreshMainMenus);
      break;
    case Extra::kTransmitMetadata:
      TransmitMetadata.store(number);
      break;
    case Extra::kTransmitMetadataGps:
      TransmitMetadataGPS.store(number);
      break;
    case Extra::kNetworkMenu:
      Hook(gPhpHooks.scheduleSetUpNetworkMenu);
      break;
    default:
      break;
  }
  // A decoder address reaches the stream as the front panel's and the window's do: the restart opens
  // the transport to it (also after one that could not open).
  if (web.form == Form::kAddress) gRestartRequest.store(1);
  if (web.form == Form::kEcho) {
    if (web.answerName != nullptr) *name = web.answerName;
    *answer = value;
  }
  return true;
}
