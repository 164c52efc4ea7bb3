// A process saving presets, killed at random moments many times: every slot it leaves is whole (every
// value of its groups, all from one save) and loads; none is torn.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>

#include "core/settings_store.h"
#include "platform/sync.h"
#include "presets/preset_keys.h"
#include "presets/preset_store.h"
#include "tests/support/reporting_child.h"
#include "tests/support/temp_settings.h"

namespace {

constexpr int kRounds = 36;  // one fresh slot each, of the 40
constexpr int kReportTimeoutMs = 20000;

// The three keys a save copies first (networking), in the middle (encoding) and last (inputs): a save
// cut short would leave them from different saves.
const char* const kMarkers[] = {"udp_port", "TargetBitrate", "aud_vol"};

bool Has(const std::string& key) {
  char text[512];
  return std::string(ReadSettingString(key.c_str(), text, "\n")) != "\n";
}

// Saves slot "Round <round>" again and again, each time with the markers' live values one higher,
// written together; reports each finished save.
void SaveForever(int round, const std::function<void()>& report) {
  const std::string name = "Round " + std::to_string(round);
  for (int32_t n = 100;; ++n) {
    std::vector<SettingWrite> live;
    for (const char* key : kMarkers) live.push_back({key, std::to_string(n)});
    if (WriteSettings(live) == 0) _exit(3);
    gPresetName.Set(name);
    gPresetGroups = kPresetAllGroups;
    if (SavePreset(round, 0) != 1) _exit(3);
    report();
  }
}

// The mean time of one save on this machine now, from a saver that runs a few dozen saves.
uint64_t MeasureSaveNs() {
  ReportingChild saver;
  if (!saver.Start([](const std::function<void()>& report) { SaveForever(39, report); })) return 0;
  if (!saver.WaitForReport(kReportTimeoutMs)) return 0;
  constexpr int kSaves = 20;
  const uint64_t t0 = platform::MonotonicNs();
  for (int i = 0; i < kSaves; ++i)
    if (!saver.WaitForReport(kReportTimeoutMs)) return 0;
  const uint64_t each = (platform::MonotonicNs() - t0) / kSaves;
  saver.Kill();
  WriteSettingInt("_Preset_39_Present", 0);
  return each;
}

class PresetKill : public TempSettingsTest {};

TEST_F(PresetKill, ASaveKilledAnywhereLeavesTheSlotWholeOrUntouched) {
  const uint64_t saveNs = MeasureSaveNs();
  ASSERT_GT(saveNs, 0u) << "the saver never finished a save";
  // The kills land at random points spread over the first save into a fresh slot and the saves after
  // it, so every step of a save is hit on a fast disk and a slow one alike.
  std::mt19937 rng(4711);
  std::uniform_int_distribution<uint64_t> delayNs(0, 3 * saveNs);
  std::uniform_int_distribution<int> savesFirst(0, 2);
  int torn = 0, present = 0;
  for (int round = 0; round < kRounds; ++round) {
    ReportingChild saver;
    ASSERT_TRUE(saver.Start([round](const std::function<void()>& report) { SaveForever(round, report); }));
    for (int k = savesFirst(rng); k > 0; --k) ASSERT_TRUE(saver.WaitForReport(kReportTimeoutMs)) << "round " << round;
    const uint64_t until = platform::MonotonicNs() + delayNs(rng);
    while (platform::MonotonicNs() < until) {
    }
    ASSERT_TRUE(saver.Kill()) << "round " << round;

    // The slot of this round is free, or whole: every value of every group, the markers from one save.
    const int32_t groups = PresetSlotGroups(round);
    if (groups == 0) continue;
    ++present;
    const std::string prefix = PresetSlotPrefix(round);
    int missing = 0;
    for (int32_t group : kPresetCopyOrder)
      for (const PresetKey& k : PresetGroupKeys(group))
        if ((groups & group) != 0 && !Has(prefix + "_" + k.key)) ++missing;
    const int32_t first = ReadSettingInt((prefix + "_" + kMarkers[0]).c_str(), -1);
    bool mixed = false;
    for (const char* key : kMarkers) mixed = mixed || ReadSettingInt((prefix + "_" + key).c_str(), -2) != first;
    if (missing > 0 || mixed) {
      ++torn;
      ADD_FAILURE() << "round " << round << ": slot " << round << " is torn: " << missing << " values missing"
                    << (mixed ? ", values of different saves" : "");
      continue;
    }
    ASSERT_EQ(LoadPresetInternal(round), 1) << "round " << round;
    for (const char* key : kMarkers) EXPECT_EQ(ReadSettingInt(key, -1), first) << key;
  }
  EXPECT_EQ(torn, 0);
  EXPECT_GT(present, 0) << "no save finished before its kill: the kills test nothing";
  RecordProperty("save_us", static_cast<int>(saveNs / 1000));
  RecordProperty("slots_present", present);
}

}  // namespace
