// The visual-preset search on fixture files in a temporary program folder and data folder.
#include "presets/visual_preset_search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/capture_state.h"
#include "core/helpers.h"
#include "core/log.h"
#include "core/log_console.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "core/video_geometry.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_settings.h"

namespace visual_preset_search_test {

namespace {

// The defaults describe a preset that matches a search for delay 0 and motion 0 with a bitrate of
// 0, so a test names just the fields it is about.
struct PresetEntry {
  int delay = 0, motion = 0, bitrate = 0;
  std::string vbr = "1.0";
  int resolution = 0, frameRate = 0, keyFrame = 90, deinterlace = 0, audioCodec = 0, audioChannels = 2,
      sampleRate = 48000, odct = 0, recycleIntra = 0;
  std::string name = "Preset";
};

std::string PresetText(const PresetEntry& p) {
  std::string t = "<" + p.name;
  // Only an element named "Preset" gets the attributes. Under another name the child values are
  // written without them, as the test of a child not named Preset needs.
  if (p.name == "Preset") {
    t += " delay=\"" + std::to_string(p.delay) + "\" motion=\"" + std::to_string(p.motion) + "\" bitrate=\"" +
         std::to_string(p.bitrate) + "\"";
  }
  t += ">\n";
  auto value = [&t](const char* n, const std::string& v) { t += std::string("  <") + n + ">" + v + "</" + n + ">\n"; };
  value("VBR", p.vbr);
  value("Resolution", std::to_string(p.resolution));
  value("FrameRate", std::to_string(p.frameRate));
  value("KeyFrame", std::to_string(p.keyFrame));
  value("Deinterlace", std::to_string(p.deinterlace));
  value("AudioCodec", std::to_string(p.audioCodec));
  value("AudioChannels", std::to_string(p.audioChannels));
  value("SampleRate", std::to_string(p.sampleRate));
  value("ODCT", std::to_string(p.odct));
  value("RecycleIntra", std::to_string(p.recycleIntra));
  return t + "</" + p.name + ">\n";
}

// The order of the list is kept in the file, and it matters: when all matching presets are above
// the target, the first one wins.
std::string PresetFile(const std::vector<PresetEntry>& presets) {
  std::string t = "<?xml version=\"1.0\"?>\n<presets>\n";
  for (const PresetEntry& p : presets) t += PresetText(p);
  return t + "</presets>\n";
}

// ASSERT returns from this helper only, so after a failed open the test goes on with the failure
// recorded.
void WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

class VisualPresetSearch : public TempSettingsTest {
 protected:
  void SetUp() override {
    programDir_ = settingsDir_.Path() + "/program";
    std::filesystem::create_directories(programDir_);
    savedProgramFolder_ = gProgramFolder;
    // Ends in a slash because the fixtures append the file name directly.
    gProgramFolder = programDir_ + "/";
    StartLogConsole();
    // The default input is 1080 lines with standard 0, which makes auto1080i60 the file searched
    // unless a test changes it.
    SetInput(true, 0, 0);
  }
  void TearDown() override {
    gProgramFolder = savedProgramFolder_;
    // These flags are globals, and a test that asks for downconversion leaves gDownconvert at 1.
    isHDTV = 0;
    gDownconvert = 0;
  }
  // An HD (or SD) input of the given lines (0 1080, 1 720) and frame-rate standard.
  static void SetInput(bool hd, int hdtvLines, int standard) {
    isHDTV = hd ? 1 : 0;
    // The input is set both in the store and in the globals, so code sees the same input whichever
    // of the two it reads.
    WriteSettingInt("video_standard_hdtv", hdtvLines);
    WriteSettingInt("video_standard", standard);
    video_standard_hdtv = hdtvLines;
    video_standard = standard;
  }
  void InProgram(const char* base, const std::vector<PresetEntry>& presets) {
    WriteText(gProgramFolder + base + ".xml", PresetFile(presets));
  }
  void InData(const char* base, const std::vector<PresetEntry>& presets) {
    WriteText(settingsDir_.File((std::string(base) + ".xml").c_str()), PresetFile(presets));
  }
  static std::string Setting(const char* key) {
    char buf[512];
    return ReadSettingString(key, buf, "<none>");
  }
  LogConsoleCapture console_;
  std::string programDir_;
  std::string savedProgramFolder_;
};

TEST_F(VisualPresetSearch, PicksTheHighestPresetNotAboveTheTargetAndWritesItsValues) {
  PresetEntry p500{.bitrate = 500, .vbr = "3.0", .resolution = 5};
  PresetEntry p1000{.bitrate = 1000, .vbr = "2.5", .resolution = 4};
  PresetEntry p2000{.bitrate = 2000, .vbr = "2.0", .resolution = 2, .frameRate = 2, .keyFrame = 120,
                   .deinterlace = 1, .audioCodec = 2, .audioChannels = 1, .sampleRate = 32000, .odct = 1,
                   .recycleIntra = 1};
  // Nearest to the target of 2500 by bitrate, but its delay is 1, so a search for delay 0 must
  // pass it over.
  PresetEntry otherClass{.delay = 1, .bitrate = 2400, .vbr = "0.5", .resolution = 0};
  PresetEntry p3000{.bitrate = 3000, .vbr = "1.5", .resolution = 0};
  InProgram("auto1080i60", {p500, p1000, p2000, otherClass, p3000});

  // Of the presets with delay 0 and motion 0, those of 500, 1000 and 2000 are not above 2500 and
  // 3000 is, so 2000 is chosen. A buffer of 0.0 sets no limit on VBR.
  EXPECT_EQ(ApplyVisualPreset(0, 0, 2500, 0.0), 0);
  // The stored bitrate is the one asked for, not the 2000 of the chosen preset.
  EXPECT_EQ(ReadSettingInt("TargetBitrate", 0), 2500);
  // BufferSuze takes the preset's VBR text.
  EXPECT_EQ(Setting("BufferSuze"), "2.0");
  EXPECT_EQ(ReadSettingInt("resolution", -1), 1);  // preset value 2: two thirds
  EXPECT_EQ(ReadSettingInt("codecHalfFrameRate", -1), 1);
  EXPECT_EQ(ReadSettingInt("codecMAXIFrameDistance", -1), 120);
  EXPECT_EQ(ReadSettingInt("codecEnableDeinterlace", -1), 1);
  // The preset's codec number is translated: 2 becomes AudioCodec 0 with AAC_full 0, which the
  // console reports as AAC LB.
  EXPECT_EQ(ReadSettingInt("AudioCodec", -1), 0);
  EXPECT_EQ(ReadSettingInt("AAC_full", -1), 0);
  EXPECT_EQ(ReadSettingInt("SoundChannels", -1), 1);
  EXPECT_EQ(ReadSettingInt("AudioSamplingRate", -1), 32000);
  EXPECT_EQ(ReadSettingInt("codecEnableOdctF", -1), 1);
  EXPECT_EQ(ReadSettingInt("codecRecycleIntraBlock", -1), 1);
  EXPECT_EQ(ReadSettingInt("downconvert", -1), 0);
  EXPECT_TRUE(console_.WaitForQueued(" Preset search Target_Bitrate=2500, VBR=0.00 motion=0 delay=0\n"));
  EXPECT_TRUE(console_.WaitForQueued("BITRATE=2000 (2500) \nVBR=2.00(0.00)\nResolution=2\nFrame-Rate=2\n"));
  EXPECT_TRUE(console_.WaitForQueued("AAC LB Audio is selected\n"));
  EXPECT_TRUE(console_.WaitForQueued("AddvancedProfile=1\n"));
  EXPECT_TRUE(console_.WaitForQueued("Visual settings file: auto1080i60\n \n"));
}

// In the first row 900 has the wrong delay, and 4000 and 5000 are both too high, so 4000 wins as
// the earlier one. In the second, 2000 fits the bitrate but its VBR of 1.5 exceeds the buffer of
// 1.0, which leaves 1000. In the third, "Other" has no attributes, reads as zeros and matches; its
// Resolution 1 is written as 2.
TEST_F(VisualPresetSearch, ChoiceRules) {
  struct Case {
    const char* what;
    std::vector<PresetEntry> presets;
    int target;
    double buffer;
    int expectedResolution;  // the "resolution" written, -1 for none
  } cases[] = {
      {"all above the target: the first matching wins",
       {{.delay = 1, .bitrate = 900, .resolution = 5}, {.bitrate = 4000, .resolution = 4}, {.bitrate = 5000, .resolution = 3}},
       2500, 0.0, 4},
      {"a buffer of 1.0 passes over VBR 1.5",
       {{.bitrate = 1000, .vbr = "0.8", .resolution = 5}, {.bitrate = 2000, .vbr = "1.5", .resolution = 3}},
       2500, 1.0, 5},
      {"a child not named Preset matches delay 0, motion 0, bitrate 0",
       {{.delay = 1, .bitrate = 100, .resolution = 4}, {.resolution = 1, .name = "Other"}}, 2500, 0.0, 2},
      {"no matching preset writes nothing", {{.delay = 2, .bitrate = 100, .resolution = 4}}, 2500, 0.0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes what the row before wrote, so that -1 really means nothing was written.
    WriteSettingString("resolution", nullptr);
    InProgram("auto1080i60", c.presets);
    ApplyVisualPreset(0, 0, c.target, c.buffer);
    EXPECT_EQ(ReadSettingInt("resolution", -1), c.expectedResolution);
  }
  EXPECT_TRUE(console_.WaitForQueued(" Preset search ERROR !!!!! Target_Bitrate=2500, VBR=0.00 motion=0 delay=0\n"));
}

TEST_F(VisualPresetSearch, LowTargetSearchesWith64) {
  InProgram("auto1080i60", {{.bitrate = 50, .resolution = 5}, {.bitrate = 100, .resolution = 4}});
  // The target of 40 is raised to 64, and the raised value is what gets stored. 50 is not above it
  // and 100 is, so the first preset is chosen.
  ApplyVisualPreset(0, 0, 40, 0.0);
  EXPECT_EQ(ReadSettingInt("TargetBitrate", 0), 64);
  EXPECT_EQ(ReadSettingInt("resolution", -1), 5);
}

TEST_F(VisualPresetSearch, DownconvertRequestRepeatsWithTheStandardDefinitionFile) {
  // The Resolution of 203 makes this preset a request for downconversion: the search then starts
  // again with the standard-definition file, and that file's values are the ones kept.
  InProgram("auto1080i60", {{.bitrate = 1000, .vbr = "2.0", .resolution = 203}});
  InProgram("auto480i", {{.bitrate = 1000, .vbr = "2.0", .resolution = 4}});
  ApplyVisualPreset(0, 0, 1500, 0.0);
  // The request must reach both the stored setting and the live flag.
  EXPECT_EQ(ReadSettingInt("downconvert", -1), 1);
  EXPECT_EQ(gDownconvert.load(), 1);
  EXPECT_EQ(ReadSettingInt("resolution", -1), 4);  // from the SD file, not the HD one's 3 - 200 -> 0
  EXPECT_TRUE(console_.WaitForQueued("Forcing SD and repeating with SD\n"));
  EXPECT_TRUE(console_.WaitForQueued("Visual settings file: auto480i\n"));
}

TEST_F(VisualPresetSearch, SDOnlySearchesTheStandardDefinitionFileAtOnce) {
  WriteSettingInt("SDOnly", 1);
  // The HD file is there as a decoy: had it been used, resolution would be 5. The SD preset's 1 is
  // written as 2.
  InProgram("auto1080i60", {{.bitrate = 1000, .resolution = 5}});
  InProgram("auto480i", {{.bitrate = 1000, .resolution = 1}});
  ApplyVisualPreset(0, 0, 1500, 0.0);
  EXPECT_EQ(ReadSettingInt("downconvert", -1), 1);
  EXPECT_EQ(ReadSettingInt("resolution", -1), 2);
  // The absence of both texts shows that the HD file was never searched first, which the result
  // alone could not tell.
  EXPECT_EQ(console_.QueuedText().find("auto1080i60"), std::string::npos);
  EXPECT_EQ(console_.QueuedText().find("Forcing SD"), std::string::npos);
}

// The input is HD in each row. With 1080 lines, standards 0 and 2 give the 60 and 50 files and 1,
// 3 and 4 the psf one; with 720 lines, standard 4 gives 480i instead. Any one of the three SD
// conditions switches to an SD name, where standard 2 gives 576i and 0 gives 480i.
TEST_F(VisualPresetSearch, FileNames) {
  struct Case {
    int hdtvLines, standard, sdOnly, sdSignal, force;
    const char* name;
  } cases[] = {
      {0, 0, 0, 0, 0, "auto1080i60"}, {0, 2, 0, 0, 0, "auto1080i50"}, {0, 1, 0, 0, 0, "auto1080psf"},
      {0, 3, 0, 0, 0, "auto1080psf"}, {0, 4, 0, 0, 0, "auto1080psf"}, {1, 0, 0, 0, 0, "auto720p60"},
      {1, 2, 0, 0, 0, "auto720p50"},  {1, 1, 0, 0, 0, "auto1080psf"}, {1, 3, 0, 0, 0, "auto1080psf"},
      {1, 4, 0, 0, 0, "auto480i"},    {0, 5, 0, 0, 0, "auto480i"},    {0, 2, 1, 0, 0, "auto576i"},
      {0, 0, 0, 1, 0, "auto480i"},    {0, 2, 0, 0, 1, "auto576i"},    {1, 0, 0, 0, 1, "auto480i"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetInput(true, c.hdtvLines, c.standard);
    // Both flags are written for each row, zeros included, because the store keeps the values of
    // the row before.
    WriteSettingInt("SDOnly", c.sdOnly);
    WriteSettingInt("SDSignal", c.sdSignal);
    EXPECT_STREQ(GetVisualPresetFileName(c.force), c.name);
  }
}

TEST_F(VisualPresetSearch, ValueTables) {
  struct Case {
    const char* what;
    int hdtvLines;
    PresetEntry preset;
    const char* key;
    // The value before differs from what a write would give, so a row that expects it back proves
    // that the key was left alone: FrameRate 8 leaves 7, while FrameRate 1 turns 7 into 34.
    int before, expected;
  } cases[] = {
      {"Resolution 6 on 720 lines: half width", 1, {.resolution = 6}, "resolution", 9, 0},
      {"Resolution 7 on 1080 lines: one field", 0, {.resolution = 7}, "resolution", 9, 6},
      {"negative Resolution writes nothing", 0, {.resolution = -1}, "resolution", 9, 9},
      {"FrameRate 8 writes nothing", 0, {.frameRate = 8}, "codecHalfFrameRate", 7, 7},
      {"FrameRate 1: three quarters", 0, {.frameRate = 1}, "codecHalfFrameRate", 7, 34},
      {"FrameRate 6: a tenth", 0, {.frameRate = 6}, "codecHalfFrameRate", 7, 9},
      {"GSM keeps the preset's channels", 0, {.audioCodec = 1, .audioChannels = 2}, "SoundChannels", 9, 2},
      {"GSM LB is low bitrate", 0, {.audioCodec = 3}, "Lowbitrate", 9, 1},
      {"Speex", 0, {.audioCodec = 4}, "AudioCodec", 9, 2},
      {"AudioCodec 9 writes nothing", 0, {.audioCodec = 9}, "AudioCodec", 9, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetInput(true, c.hdtvLines, 0);
    WriteSettingInt(c.key, c.before);
    // The file name must follow the input set above, or the search would not find the row's
    // preset. Its bitrate of 0 is never above the target.
    InProgram(c.hdtvLines == 0 ? "auto1080i60" : "auto720p60", {c.preset});
    ApplyVisualPreset(0, 0, 1000, 0.0);
    EXPECT_EQ(ReadSettingInt(c.key, -100), c.expected);
  }
  EXPECT_TRUE(console_.WaitForQueued("Downconvert not supported on OSX! using Single field\n"));
}

TEST_F(VisualPresetSearch, LocatingFiles) {
  // The same file in both folders, with different resolutions: 5 shows that the program folder's
  // was read, and 4, after its removal, that the data folder's was.
  InProgram("auto1080i60", {{.bitrate = 100, .resolution = 5}});
  InData("auto1080i60", {{.bitrate = 100, .resolution = 4}});
  ApplyVisualPreset(0, 0, 1000, 0.0);
  EXPECT_EQ(ReadSettingInt("resolution", -1), 5);

  std::filesystem::remove(gProgramFolder + "auto1080i60.xml");
  ApplyVisualPreset(0, 0, 1000, 0.0);
  EXPECT_EQ(ReadSettingInt("resolution", -1), 4);

  // Missing: both errors, nothing written.
  WriteSettingString("resolution", nullptr);
  // Both keys are removed first, since the searches above wrote them; -1 afterwards then shows
  // that the failed search wrote neither.
  WriteSettingString("TargetBitrate", nullptr);
  // This input selects a file that exists in neither folder.
  SetInput(true, 1, 4);  // auto480i
  ApplyVisualPreset(0, 0, 1000, 0.0);
  EXPECT_TRUE(console_.WaitForQueued("ERROR: file not found - auto480i.xml\n"));
  EXPECT_TRUE(console_.WaitForQueued(" Preset search ERROR !!!!! Target_Bitrate=1000, VBR=0.00 motion=0 delay=0\n"));
  EXPECT_EQ(ReadSettingInt("resolution", -1), -1);
  EXPECT_EQ(ReadSettingInt("TargetBitrate", -1), -1);
}

TEST_F(VisualPresetSearch, DamagedFileYieldsThePresetsTheReaderBuilt) {
  // A file cut short inside an element that follows the root.
  const std::string text = PresetFile({{.bitrate = 500, .resolution = 5}}) + "<Preset delay=\"0\" motion=\"0\">\n<VBR>";
  {
    CXmlDocument doc(text.c_str(), 1);
    // Guards the fixture: with a status of 0 the text would not count as damaged and the test
    // would prove nothing. The search must still use the root, which was complete before the cut.
    ASSERT_EQ(doc.GetParseStatus(), 2);
  }
  WriteText(gProgramFolder + "auto1080i60.xml", text);
  ApplyVisualPreset(0, 0, 1000, 0.0);
  EXPECT_EQ(ReadSettingInt("resolution", -1), 5);
}

TEST(PresetValues, ReadersAndLongTexts) {
  const std::string longText(150, '9');
  const std::string text = "<?xml version=\"1.0\"?><r><Preset delay=\"3\" bitrate=\"" + longText +
                           "\"><VBR>1.5</VBR><Empty></Empty><Long>" + longText +
                           "</Long><Amp>&lt;2</Amp></Preset><Other delay=\"4\"><VBR>2.5</VBR></Other></r>";
  // The document owns its elements; the plain pointers taken below are valid only while it lives.
  CXmlDocument doc(text.c_str(), 1);
  // An assertion, because the two children are indexed right after it.
  ASSERT_EQ(doc.GetRoot()->GetChildCount(), 2);
  const CXmlElement* preset = doc.GetRoot()->GetChildren()[0].get();
  const CXmlElement* other = doc.GetRoot()->GetChildren()[1].get();
  // One buffer serves all the calls, so each fallback must write "0" over the text before it:
  // "motion" is absent and must not still show the "3" of "delay".
  char out[kPresetValueSize];
  EXPECT_STREQ(GetPresetAttribute(preset, "delay", out), "3");
  EXPECT_STREQ(GetPresetAttribute(preset, "motion", out), "0");
  EXPECT_STREQ(GetPresetAttribute(preset, "bitrate", out), "0");  // longer than 100 characters
  EXPECT_STREQ(GetPresetAttribute(other, "delay", out), "0");     // not named "Preset"
  EXPECT_STREQ(GetPresetChildText(preset, "VBR", out), "1.5");
  EXPECT_STREQ(GetPresetChildText(preset, "Empty", out), "0");
  EXPECT_STREQ(GetPresetChildText(preset, "Long", out), "0");
  // The entity in the file is expected back as the character it stands for.
  EXPECT_STREQ(GetPresetChildText(preset, "Amp", out), "<2");
  EXPECT_STREQ(GetPresetChildText(preset, "Missing", out), "0");
  // Child texts are read whatever the element is named, unlike attributes, which need the name
  // "Preset".
  EXPECT_STREQ(GetPresetChildText(other, "VBR", out), "2.5");
}

}  // namespace

}  // namespace visual_preset_search_test
