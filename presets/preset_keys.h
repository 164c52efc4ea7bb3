// The settings a preset holds: three groups of keys with the defaults used when a key being read is
// absent. Values are copied group by group in the order networking, encoding, inputs, and within a
// group in the order of the tables.
#pragma once

#include <cstdint>
#include <span>

// The groups of a preset ("_Preset_%d_Present" holds their bits).
enum PresetGroup : int32_t {
  kPresetEncoding = 1,    // "Encoding, Bitrate, Latency"
  kPresetNetworking = 2,  // "Networking, FEC"
  kPresetInputs = 4,      // "Video/Audio inputs"
  kPresetAllGroups = 7,
};

// What default a key takes when it is loaded (or written by the factory set).
enum class PresetLoadDefault {
  kSame,          // the save default
  kOwn,           // loadInt / loadText of the entry
  kAjaAudio,      // 1 when an AJA board is the capture source, else 0
};

struct PresetKey {
  const char* key;
  bool text;  // a text key (copied as text of at most 511 characters), else an integer
  int32_t saveInt;
  const char* saveText;
  PresetLoadDefault load;
  int32_t loadInt;
  const char* loadText;
  bool address;  // one of the three addresses the factory set leaves alone
};

// The keys of one group (kPresetEncoding, kPresetNetworking or kPresetInputs); empty for other values.
std::span<const PresetKey> PresetGroupKeys(int32_t group);

// The groups in the order in which values are copied: networking, encoding, inputs.
inline constexpr int32_t kPresetCopyOrder[3] = {kPresetNetworking, kPresetEncoding, kPresetInputs};

// The save default of a text entry (the monitor address takes the configured default).
const char* PresetSaveText(const PresetKey& k);
// The load defaults of an entry, the AJA rule applied at the time of the call.
int32_t PresetLoadInt(const PresetKey& k);
const char* PresetLoadText(const PresetKey& k);
