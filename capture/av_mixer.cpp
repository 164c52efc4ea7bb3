/*
 * Finds the recording controls of the sound devices and reads or sets their values. A scan walks
 * the mixer devices and rebuilds the file-level controls under a lock. GetMixerLines hands out
 * pointers to them, and the level and selection functions reach the hardware through the device
 * that each control carries.
 */
#include "capture/av_mixer.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/osprey_control.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/settings_values.h"

namespace mx = platform::mixer;

namespace {

constexpr int kSelectItems = 10;
constexpr auto kCardSettle = std::chrono::milliseconds(100);

std::mutex gLock;
std::optional<MixerControl> gMute, gPeak, gSelect, gLine[6];

// The result is the "audio_input" number and so the index into gLine; -1 makes the scan skip the
// line.
int LineOf(const std::string& name) {
  if (name == "Unbalanced" || name == "Line In") return 0;
  if (name == "XLR Balanced") return 1;
  if (name == "XLR AES/EBU") return 2;
  if (name == "SDI 1/2") return 3;
  if (name == "DV (1394)") return 4;
  if (name == "SDI 3/4") return 5;
  return -1;
}

MixerControl Make(const std::shared_ptr<mx::MixerDevice>& device, const mx::ControlInfo& c) {
  return MixerControl{device, c.id, c.items, c.maximum};
}

const MixerControl* Ptr(const std::optional<MixerControl>& c) { return c ? &*c : nullptr; }

}  // namespace

// The pointers refer to the file-level controls, which the next scan resets, so callers fetch them
// anew for each use rather than keep them.
MixerLines GetMixerLines() {
  std::lock_guard<std::mutex> lock(gLock);
  MixerLines l;
  l.mute = Ptr(gMute);
  l.peak = Ptr(gPeak);
  l.select = Ptr(gSelect);
  for (int i = 0; i < 6; i++) l.line[i] = Ptr(gLine[i]);
  return l;
}

// Old results are cleared first, so a control that has gone reads as absent. When several devices
// offer the same control, the last one scanned wins.
void ScanMixerLines() {
  std::lock_guard<std::mutex> lock(gLock);
  gMute.reset();
  gPeak.reset();
  gSelect.reset();
  for (auto& l : gLine) l.reset();
  const int model = Osprey_GetModel();
  unsigned index = 0;
  for (const auto& device : mx::MixerDevices()) {
    const std::string name = device->Name();
    LogPrintfRaw("Device ID #%u: %s\r\n", index++, name.c_str());
    // A device with one of these two names counts only if the detected card model agrees; devices
    // with other names pass both tests.
    if (name == "Osprey-200 Audio" && model != 200) continue;
    if (name == "Osprey-540/560 Audio" && model != 540) continue;
    for (const mx::DestinationInfo& d : device->Destinations()) {
      if (d.name.rfind("Record", 0) != 0 && d.name.rfind("Capture", 0) != 0) continue;
      for (const mx::ControlInfo& c : d.controls) {
        if (c.shortName == "Mute") gMute = Make(device, c);
        if (c.shortName == "Peak") gPeak = Make(device, c);
        if (c.shortName == "Select" || c.shortName == "Recording Sourc") gSelect = Make(device, c);
      }
      for (const mx::LineInfo& line : d.sources) {
        const int input = LineOf(line.name);
        if (input >= 0 && !line.controls.empty()) gLine[input] = Make(device, line.controls.front());
      }
    }
  }
}

void UpdateAudioGainControl() {
  const MixerLines l = GetMixerLines();
  if (l.select != nullptr) MixerSelect(l.select, SettingInt("audio_input"));
}

int MixerGetLevel(const MixerControl* control) {
  if (control == nullptr || control->device == nullptr) return 0;
  std::vector<int32_t> v;
  // A control whose maximum is 0 (some ALSA elements) answers 0 rather than dividing by it.
  if (!control->device->GetValues(control->id, &v) || v.empty() || control->maximum <= 0) return 0;
  // The product is formed in 64 bits so that a large maximum cannot overflow it: value 32768 of
  // 65535 gives 127.
  return static_cast<int>(int64_t{v[0]} * 255 / control->maximum);
}

int MixerSetLevel(const MixerControl* control, int level) {
  if (control == nullptr || control->device == nullptr) return 0;
  // The inverse scaling, also in 64 bits: level 127 with a maximum of 65535 writes 32639.
  control->device->SetValues(control->id, {static_cast<int32_t>(int64_t{level} * control->maximum / 255)});
  std::this_thread::sleep_for(kCardSettle);
  return level;
}

int MixerGetSelection(const MixerControl* control) {
  if (control == nullptr || control->device == nullptr) return 0;
  std::vector<int32_t> v;
  if (!control->device->GetValues(control->id, &v)) return 0;
  for (size_t i = 0; i < v.size() && i < kSelectItems; i++)
    if (v[i] != 0) return static_cast<int>(i);
  return 0;
}

int MixerSelect(const MixerControl* control, int n) {
  if (control == nullptr || control->device == nullptr) return 0;
  const int item = (n % 256) % kSelectItems;
  std::vector<int32_t> v(static_cast<size_t>(std::min(control->items, kSelectItems)), 0);
  // An item beyond the control's own count, or a negative one, sets nothing, so zeros are written
  // for the whole selection.
  if (item >= 0 && item < static_cast<int>(v.size())) v[static_cast<size_t>(item)] = 1;
  control->device->SetValues(control->id, v);
  std::this_thread::sleep_for(kCardSettle);
  return n;
}

void MixerSetValue(const MixerControl* control, int32_t value) {
  if (control != nullptr && control->device != nullptr) control->device->SetValues(control->id, {value});
}
