/*
 * Turns a target bitrate, a delay class, a motion class and a buffer length into stored encoder
 * settings. ApplyVisualPreset gets a file name from GetVisualPresetFileName, lets SearchFile pick
 * one element of that file, and passes the resulting record to the Write helpers, which translate
 * preset indexes into setting values by table. A preset that asks for downconversion sends the
 * search through the standard-definition file once more before those helpers run. Missing or
 * overlong values count as zero, because the text readers fill the buffer with "0" first. Some
 * settings are mirrored in shared globals, and the two have to change together.
 */
#include "presets/visual_preset_search.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/log.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "core/video_geometry.h"
#include "pipeline/restart.h"
#include "pipeline/streaming_control.h"
#include "presets/abn_messages.h"
#include "presets/settings_files.h"
#include "remote/lcd_actions.h"

namespace {

constexpr int kDownconvertRequest = 200;

// Copies a text of at most 100 characters into out; a longer one reads as "0". The length is read
// with a null buffer first, so a long text is never copied.
template <typename Reader>
void CopyShortText(const Reader& read, char* out) {
  // The reader reports the stored length, before references such as &amp; are decoded. Decoding
  // never lengthens a text, so a stored length of 100 plus the terminator fits. The caller must
  // have put "0" into out beforehand.
  if (read(nullptr) >= kPresetValueSize) return;
  read(out);
}

bool NameIs(const CXmlElement& element, const char* name) {
  if (element.GetText(nullptr, 0) >= kPresetValueSize) return false;
  char text[kPresetValueSize];
  element.GetText(text, 0);
  return std::strcmp(text, name) == 0;
}

struct Preset {
  int bitrate = 0;
  double vbr = 0.0;
  // resolution, frameRate and audioCodec are indexes into the tables of the Write helpers below,
  // not setting values; the remaining numbers are stored as they were read.
  int resolution = 0, frameRate = 0, keyFrame = 0, deinterlace = 0, audioCodec = 0, audioChannels = 0,
      sampleRate = 0, odct = 0, recycleIntra = 0;
};

int ChildInt(const CXmlElement& e, const char* name) {
  char text[kPresetValueSize];
  return SaturatingAtoi(GetPresetChildText(&e, name, text));
}

void ReadValues(const CXmlElement& e, Preset& p) {
  p.resolution = ChildInt(e, "Resolution");
  p.frameRate = ChildInt(e, "FrameRate");
  p.keyFrame = ChildInt(e, "KeyFrame");
  p.deinterlace = ChildInt(e, "Deinterlace");
  p.audioCodec = ChildInt(e, "AudioCodec");
  p.audioChannels = ChildInt(e, "AudioChannels");
  p.sampleRate = ChildInt(e, "SampleRate");
  p.odct = ChildInt(e, "ODCT");
  p.recycleIntra = ChildInt(e, "RecycleIntra");
}

// One pass of the search over one file: false when no preset matched.
bool SearchFile(const char* baseName, int delayClass, int motionClass, int target, double buffer, Preset& chosen) {
  CXmlDocument doc;
  // The result needs no check: a file that cannot be opened leaves a root without children, so the
  // loop below does not run and the search reports no match.
  doc.Load(LocateSettingsFile(baseName, "xml").c_str(), 0);
  LogPrintf("Visual settings file: %s\n ", baseName);
  bool found = false;
  for (const auto& child : doc.GetRoot()->GetChildren()) {
    char text[kPresetValueSize];
    const int delay = SaturatingAtoi(GetPresetAttribute(child.get(), "delay", text));
    const int motion = SaturatingAtoi(GetPresetAttribute(child.get(), "motion", text));
    const int bitrate = SaturatingAtoi(GetPresetAttribute(child.get(), "bitrate", text));
    const double vbr = std::atof(GetPresetChildText(child.get(), "VBR", text));
    if (delay != delayClass || motion != motionClass) continue;
    // Once something has matched, presets above the target are passed over, and a later match at
    // or below it replaces an earlier one. With a target of 700 and presets 300, 600, 900 in file
    // order, 300 is taken, 600 replaces it and 900 is skipped. If 900 is the only match it is
    // still taken, so the order in the file matters.
    if (bitrate > target && found) continue;
    // A buffer of 0 puts no limit on VBR. With a buffer of 1.0 a preset with VBR 0.8 fits and one
    // with 1.5 does not; a missing VBR reads as 0 and fits.
    if (!(buffer == 0.0 || vbr <= buffer)) continue;
    chosen = Preset{};
    chosen.bitrate = bitrate;
    chosen.vbr = vbr;
    ReadValues(*child, chosen);
    found = true;
  }
  return found;
}

void LogPreset(const Preset& p, int target, double buffer, int motionClass, int delayClass) {
  LogPrintf(" Preset search Target_Bitrate=%d, VBR=%2.2f motion=%d delay=%d\n", target, buffer, motionClass,
            delayClass);
  LogPrintf("-------\n");
  LogPrintf("BITRATE=%d (%d) \n", p.bitrate, target);
  LogPrintf("VBR=%2.2f(%2.2f)\n", p.vbr, buffer);
  LogPrintf("Resolution=%d\n", p.resolution);
  LogPrintf("Frame-Rate=%d\n", p.frameRate);
  LogPrintf("Key Frame=%d\n", p.keyFrame);
  LogPrintf("Deinterlace=%d\n", p.deinterlace);
  LogPrintf("AudioCoder=%d\n", p.audioCodec);
  LogPrintf("AudioChannels=%d\n", p.audioChannels);
  LogPrintf("SampleRate=%d\n", p.sampleRate);
  LogPrintf("ODCT=%d\n", p.odct);
  LogPrintf("AddvancedProfile=%d\n", p.recycleIntra);
}

void WriteResolution(int value) {
  // The position is the preset's number and the entry is the stored setting, so preset value 0
  // stores 3 and preset value 3 stores 0.
  static const int kTable[] = {3, 2, 1, 0, 4, 5};
  if (value < 0) return;
  if (value < 6) {
    WriteSettingInt("resolution", kTable[value]);
    return;
  }
  LogPrintf("Downconvert not supported on OSX! using Single field");
  WriteSettingInt("resolution", video_standard_hdtv.load() == 0 ? 6 : 0);
}

void WriteFrameRate(int value) {
  static const int kTable[] = {0, 34, 1, 2, 3, 4, 9};
  // An index outside the table writes nothing, so the previously stored divider stays in force.
  if (value < 0 || value > 6) return;
  WriteSettingInt("codecHalfFrameRate", kTable[value]);
}

void WriteAudioCodec(int value) {
  struct Row {
    const char* log;
    int codec, aacFull, lowBitrate;  // -1: not written
  };
  static const Row kTable[] = {
      {"AAC Audio is selected", 0, 1, -1},   {"GSM Audio is selected", 1, -1, 0},
      {"AAC LB Audio is selected", 0, 0, -1}, {"GSM LB Audio is selected", 1, -1, 1},
      {"SPX Audio is selected", 2, -1, 0},   {"SPX Audio is selected", 2, -1, 1},
  };
  if (value < 0 || value > 5) return;
  const Row& r = kTable[value];
  LogPrintf("%s", r.log);
  WriteSettingInt("AudioCodec", r.codec);
  // A row leaves alone the keys it marks -1: value 0 writes AAC_full and does not touch
  // Lowbitrate, while value 3 does the reverse and also sets a single sound channel.
  if (r.aacFull >= 0) WriteSettingInt("AAC_full", r.aacFull);
  if (r.lowBitrate >= 0) {
    WriteSettingInt("SoundChannels", 1);
    WriteSettingInt("Lowbitrate", r.lowBitrate);
  }
}

bool SDForcedBySettings() { return ReadSettingInt("SDOnly", 0) != 0 || ReadSettingInt("SDSignal", 0) != 0; }

}  // namespace

char* GetPresetAttribute(const CXmlElement* element, const char* name, char* out) {
  // The default goes in first, so each early return and each refused copy leaves a valid number
  // text for the callers that convert it.
  std::strcpy(out, "0");
  if (element == nullptr || !NameIs(*element, "Preset")) return out;
  const CXmlAttribute* a = element->FindAttribute(name);
  if (a != nullptr) CopyShortText([a](char* b) { return a->GetText(b, 0); }, out);
  return out;
}

char* GetPresetChildText(const CXmlElement* element, const char* name, char* out) {
  std::strcpy(out, "0");
  if (element == nullptr) return out;
  for (const auto& child : element->GetChildren()) {
    if (!NameIs(*child, name)) continue;
    const auto pieces = child->GetTextPieces();
    if (!pieces.empty()) {
      // Text is split wherever markup interrupts it, so for "12<!-- x -->34" only the leading "12"
      // is used.
      const CXmlTextNode* t = pieces.front().get();
      CopyShortText([t](char* b) { return t->GetText(b, 0); }, out);
    }
    // The first child with this name decides even when it has no text; a later duplicate is not
    // consulted.
    break;
  }
  return out;
}

const char* GetVisualPresetFileName(int forceSD) {
  const int standard = video_standard.load();
  // A forced SD choice bypasses the HDTV flag altogether; only standard 2 then selects the
  // 576-line file.
  if (forceSD != 0 || SDForcedBySettings()) return standard == 2 ? "auto576i" : "auto480i";
  if (video_standard_hdtv.load() == 0) {
    switch (standard) {
      case 0: return "auto1080i60";
      case 2: return "auto1080i50";
      case 1:
      case 3:
      case 4: return "auto1080psf";
      default: return "auto480i";
    }
  }
  // Differs from the table above not only in the 720p names: standard 4 has no entry here and
  // falls to the 480-line default.
  switch (standard) {
    case 0: return "auto720p60";
    case 2: return "auto720p50";
    case 1:
    case 3: return "auto1080psf";
    default: return "auto480i";
  }
}

int ApplyVisualPreset(int delayClass, int motionClass, int targetKbps, double bufferSeconds) {
  bool forceSD = SDForcedBySettings();
  // Targets below 64 are raised to 64 before the search, so the same floor applies to matching,
  // logging and the bitrate handed to SetTargetBitrate.
  const int target = targetKbps < 64 ? 64 : targetKbps;
  for (int pass = 0;; ++pass) {
    Preset p;
    if (!SearchFile(GetVisualPresetFileName(forceSD ? 1 : 0), delayClass, motionClass, target, bufferSeconds, p)) {
      LogPrintf(" Preset search ERROR !!!!! Target_Bitrate=%d, VBR=%2.2f motion=%d delay=%d\n", target,
                bufferSeconds, motionClass, delayClass);
      // When the first pass ends here, nothing has been paused or written yet.
      return 0;
    }
    LogPreset(p, target, bufferSeconds, motionClass, delayClass);
    SafePauseEncoding();
    SetTargetBitrate(target);
    SetBufferSize(static_cast<float>(bufferSeconds == 0.0 ? p.vbr : bufferSeconds));

    int resolution = p.resolution;
    bool downconvertRequest = false;
    // Values from 200 up carry a downconvert request on top of the table index: 203 becomes index
    // 3 with the request set, while 3 alone is a plain index.
    if (resolution >= kDownconvertRequest) {
      resolution -= kDownconvertRequest;
      downconvertRequest = true;
    }
    gDownconvert = (forceSD || SDForcedBySettings() || downconvertRequest) ? 1 : 0;
    WriteSettingInt("downconvert", gDownconvert.load());
    // The first pass's picture values belong to the HD file, so they are dropped before being
    // written and the SD file is searched instead. forceSD is then true, which makes this
    // condition false on the second pass and limits the loop to two rounds.
    if (gDownconvert.load() == 1 && !forceSD && pass == 0) {
      LogPrintf("Forcing SD and repeating with SD");
      forceSD = true;
      continue;
    }

    WriteResolution(resolution);
    WriteFrameRate(p.frameRate);
    WriteAudioCodec(p.audioCodec);
    WriteSettingInt("codecMAXIFrameDistance", p.keyFrame);
    WriteSettingInt("codecEnableDeinterlace", p.deinterlace);
    codecEnableDeinterlace = p.deinterlace;
    // Has to follow WriteAudioCodec, which may store a channel count of 1; the preset's own count
    // is the one that remains.
    WriteSettingInt("SoundChannels", p.audioChannels);
    WriteSettingInt("AudioSamplingRate", p.sampleRate);
    WriteSettingInt("codecEnableOdctF", p.odct);
    gEnableOdctFilter = p.odct;
    WriteSettingInt("codecRecycleIntraBlock", p.recycleIntra);
    gRecycleIntraBlock = p.recycleIntra;
    {
      // The window timer may be restarting the encoder and sizing its buffers from the same geometry.
      std::lock_guard<platform::CriticalSection> lock(gRestartLock);
      UpdateVideoRes();
    }
    ScheduleSetUpNetworkMenu();
    return 0;
  }
}
