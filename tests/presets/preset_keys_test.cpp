// The keys a preset carries, seen through what a save and a load leave in the settings file: which keys
// each group holds and in which order they are copied, and the one default each takes when the live
// key is absent on save, in the factory set, and for a slot value that is no number: the value the
// program runs with. The lists are the presets' vocabulary: slots saved by an earlier run must load the
// same way.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/capture_state.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "platform/profile.h"
#include "presets/preset_keys.h"
#include "presets/preset_store.h"
#include "tests/support/temp_settings.h"

namespace {

struct PresetKeyRow {
  const char* key;
  bool text;            // copied as text, else as a whole number
  const char* value;    // its default: what a save stores while the live key is absent
  bool factory = true;  // the factory set writes it (it leaves where the decoder is alone)
};

// In copy order within each group.
const PresetKeyRow kNetworking[] = {
    {"Network", false, "0"},
    {"E1", false, "0"},
    {"Telco", false, "1"},
    {"LINE_BUILD_OUT", false, "0"},
    {"Multiplex", false, "2"},
    {"udp_port", false, "1770", false},
    {"IP_PackSize", false, "1392"},
    {"TTL", false, "175"},
    {"Enable IP Monitor", false, "0"},
    {"DecoderIP", true, "127.0.0.1", false},
    {"DecoderIP2", true, "127.0.0.1", false},
    {"MonitorIP", true, "192.168.1.100", false},
    {"FEC", false, "0"},
    {"ShuffleMaxIndex", false, "0"},
    {"UseMPUDP", false, "0"},
    {"ManualTVKR", false, "0"},
    {"MPUDP_CWND", false, "200"},
    {"MPUDP_CWND_MIN", false, "5"},
    {"MPUDP_CWND_MAX", false, "75"},
    {"MPUDP_ACK_TO", false, "1000"},
    {"MPUDP_SND_TO", false, "2000"},
    {"JITTER_RTT_X", false, "2"},
    {"JITTER2_PERCENT", false, "10"},
};

const PresetKeyRow kEncoding[] = {
    {"TargetBitrate", false, "1500"},
    {"BufferSuze", true, "3"},
    {"codecMAXIFrameDistance", false, "300"},
    {"resolution", false, "3"},
    {"downconvert", false, "0"},
    {"ColorSpace", false, "0"},
    {"codecHalfFrameRate", false, "0"},
    {"codecPreferQuality", false, "0"},
    {"codecEnableSFrame", false, "1"},
    {"codecEnableMinMaxF", false, "0"},
    {"codecEnableDeinterlace", false, "0"},
    {"codecEnableSoftF", false, "0"},
    {"codecEnableOdctF", false, "0"},
    {"CaptureVANC", false, "0"},
    {"AudioCodec", false, "0"},
    {"AAC_full", false, "1"},
    {"Lowbitrate", false, "0"},
    {"SoundChannels", false, "2"},
    {"AudioSamplingRate", false, "48000"},
    {"codecPreferQualityI", false, "40"},
    {"codecPreferQualityP", false, "40"},
    {"codecRecycleIntraBlock", false, "0"},
};

// With an SD input that is no DV camera and no AJA board; see DefaultsThatFollowTheHardware.
const PresetKeyRow kInputs[] = {
    {"video_source", false, "0"},
    {"audio_input", false, "0"},
    {"aud_vol", false, "255"},
    {"aud_preview", false, "0"},
    {"video_standard_hdtv", false, "0"},
    {"video_standard", false, "0"},
    {"EnableLine21", false, "0"},
    {"BuildInDVA", false, "1"},
    {"DVA12", false, "1"},
    {"EncoderSwapFields", false, "1"},
    {"EncoderMonitorCPU", false, "1"},
    {"codecAudioOnly", false, "0"},
    {"SDOnly", false, "0"},
    {"sd_16_9", false, "1"},
};

struct Group {
  int32_t bit;
  const PresetKeyRow* rows;
  size_t count;
};
// The order in which a save and a load copy the groups.
const Group kGroups[] = {{2, kNetworking, std::size(kNetworking)},
                         {1, kEncoding, std::size(kEncoding)},
                         {4, kInputs, std::size(kInputs)}};

// The settings section of the profile file as its "key=value" lines in file order.
std::vector<std::string> StoredLines() {
  std::vector<std::string> lines;
  FILE* f = std::fopen(platform::ProfilePath().c_str(), "rb");
  if (f == nullptr) return lines;
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  bool inSection = false;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    if (!line.empty() && line.front() == '[')
      inSection = line == "[QM_HD_ENCODER]";
    else if (inSection && !line.empty())
      lines.push_back(line);
  }
  return lines;
}

class PresetKeys : public TempSettingsTest {
 protected:
  void SetUp() override { TearDown(); }
  void TearDown() override {
    gAjaCapture = 0;
    isDV = 0;
    isHDTV = 0;
    gPresetCurrentNum = -1;
  }
};

// A save of each combination of groups on an empty settings file writes the slot's marks, then every
// key of its groups with its default, group by group, in the lists' order.
TEST_F(PresetKeys, ASaveCopiesEachGroupsKeysInOrderWithTheirDefaults) {
  for (int32_t groups = 1; groups <= 7; ++groups) {
    SCOPED_TRACE(groups);
    TempSettingsDir folder;
    gPresetName.Set("P");
    gPresetGroups = groups;
    ASSERT_EQ(SavePreset(0, 0), 1);
    std::vector<std::string> expected = {"_Preset_0_Present=" + std::to_string(groups), "_Preset_0_Name=P"};
    for (const Group& g : kGroups)
      if ((groups & g.bit) != 0)
        for (size_t i = 0; i < g.count; ++i)
          expected.push_back(std::string("_Preset_0__") + g.rows[i].key + "=" + g.rows[i].value);
    EXPECT_EQ(StoredLines(), expected);
  }
}

// The factory set writes every key's default, in copy order, and leaves where the decoder is: its three
// addresses and its port (a live stream stays where it goes).
TEST_F(PresetKeys, TheFactorySetWritesTheDefaultsAndLeavesWhereTheDecoderIs) {
  ASSERT_EQ(LoadPresetInternal(-1), 1);
  std::vector<std::string> expected;
  for (const Group& g : kGroups)
    for (size_t i = 0; i < g.count; ++i)
      if (g.rows[i].factory) expected.push_back(std::string(g.rows[i].key) + "=" + g.rows[i].value);
  EXPECT_EQ(StoredLines(), expected);
}

// A slot's whole-number value that is no number loads as the key's default; a text value loads as it
// stands.
TEST_F(PresetKeys, ASlotValueThatIsNoNumberLoadsTheDefault) {
  std::vector<SettingWrite> slot = {{"_Preset_0_Present", "7"}, {"_Preset_0_Name", "odd"}};
  std::vector<std::string> expected;
  for (const Group& g : kGroups) {
    for (size_t i = 0; i < g.count; ++i) {
      const PresetKeyRow& r = g.rows[i];
      slot.push_back({std::string("_Preset_0__") + r.key, "x"});
      expected.push_back(std::string(r.key) + "=" + (r.text ? "x" : r.value));
    }
  }
  ASSERT_NE(WriteSettings(slot), 0);
  ASSERT_EQ(LoadPresetInternal(0), 1);
  std::vector<std::string> lines = StoredLines();
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(slot.size()));
  EXPECT_EQ(lines, expected);
}

// The defaults that follow what start-up found are saved and written by the factory set as the program
// runs: an AJA board takes its sound from the SDI signal (audio_input 3); a DV camera keeps its field
// order and its processor load unwatched; an HD input keeps its field order.
TEST_F(PresetKeys, DefaultsThatFollowTheHardware) {
  struct Case {
    int aja, dv, hd;
    int audioInput, swapFields, monitorCpu;
  } const cases[] = {{1, 0, 0, 3, 1, 1}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "aja " << c.aja << " dv " << c.dv << " hd " << c.hd);
    gAjaCapture = c.aja;
    isDV = c.dv;
    isHDTV = c.hd;
    for (const char* key : {"audio_input", "EncoderSwapFields", "EncoderMonitorCPU"}) WriteSettingString(key, nullptr);
    gPresetName.Set("P");
    gPresetGroups = 4;
    ASSERT_EQ(SavePreset(0, 0), 1);
    EXPECT_EQ(ReadSettingInt("_Preset_0__audio_input", -1), c.audioInput);
    EXPECT_EQ(ReadSettingInt("_Preset_0__EncoderSwapFields", -1), c.swapFields);
    EXPECT_EQ(ReadSettingInt("_Preset_0__EncoderMonitorCPU", -1), c.monitorCpu);
    ASSERT_EQ(LoadPresetInternal(-1), 1);
    EXPECT_EQ(ReadSettingInt("audio_input", -1), c.audioInput);
    EXPECT_EQ(ReadSettingInt("EncoderSwapFields", -1), c.swapFields);
    EXPECT_EQ(ReadSettingInt("EncoderMonitorCPU", -1), c.monitorCpu);
  }
}

}  // namespace
