// Presets in the settings store: where a save lands, what it copies, what a load writes, the factory
// set, and the record of whether the live settings still equal the chosen preset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/settings_store.h"
#include "core/shared_settings.h"
#include "core/shell_state.h"
#include "pipeline/pipeline_links.h"
#include "presets/preset_keys.h"
#include "presets/preset_links.h"
#include "presets/preset_store.h"
#include "remote/lcd_actions.h"
#include "remote/php_hooks.h"
#include "tests/presets/whole_preset_slot.h"
#include "tests/support/temp_settings.h"

namespace {

// A stored value never holds a line end: this default tells an absent key.
bool Has(const std::string& key) {
  char text[512];
  return std::string(ReadSettingString(key.c_str(), text, "\n")) != "\n";
}
// An absent key and an empty value both read as "", so checks that must tell them apart use Has
// instead.
std::string Text(const std::string& key) {
  char text[512];
  return ReadSettingString(key.c_str(), text, "");
}
// The prefix ends in an underscore, and Value adds a second one: Slot(2, "Present") is
// "_Preset_2_Present", the slot's own record, while Value(2, "udp_port") is "_Preset_2__udp_port",
// a copied setting.
std::string Slot(int slot, const char* what) { return PresetSlotPrefix(slot) + what; }
std::string Value(int slot, const char* key) { return PresetSlotPrefix(slot) + "_" + key; }

// Marks a slot as used by its record alone, with none of the copied values. That is enough for
// tests of where a save lands, but a load refuses such a slot as incomplete; tests that load use
// FillPresetSlot. A null name leaves the Name key untouched.
void UseSlot(int slot, int groups, const char* name) {
  WriteSettingInt(Slot(slot, "Present").c_str(), groups);
  if (name != nullptr) WriteSettingString(Slot(slot, "Name").c_str(), name);
}

// SavePreset takes the name and the groups from globals, so they are set first. A negative slot
// becomes 0 here, which keeps this helper off the -1 path that other tests use to reach the ask
// callback.
int SaveNamed(const char* name, int groups, int slot = -1) {
  gPresetName.Set(name);
  gPresetGroups = groups;
  return SavePreset(slot < 0 ? 0 : slot, 0);
}

class PresetStore : public TempSettingsTest {
 protected:
  // The name, the groups, the current slot and the ask callback are process globals, not part of
  // the temporary store, so what one test left there would steer the next one's saves.
  void SetUp() override {
    gPresetCurrentNum = -1;
    gPresetName.Set("");
    gPresetGroups = 0;
    gAjaCapture = 0;
    SetPresetAsk(nullptr);
  }
  // The callback must not outlive its test: one of them writes through a pointer to a local of the
  // test body.
  void TearDown() override {
    SetPresetAsk(nullptr);
    gAjaCapture = 0;
    gPresetCurrentNum = -1;
  }
};

// Groups is a set of bits: 3 is 1, which covers TargetBitrate, plus 2, which covers udp_port.
// video_source is copied by a save of 7 but not by this one, so it belongs to bit 4.
TEST_F(PresetStore, SaveWritesTheGroupsOfTheFirstFreeSlotAndAgainTheSameSlot) {
  ASSERT_EQ(SaveNamed("A", 3), 1);
  EXPECT_EQ(ReadSettingInt("_Preset_0_Present", 0), 3);
  EXPECT_EQ(Text("_Preset_0_Name"), "A");
  EXPECT_TRUE(Has("_Preset_0__TargetBitrate"));
  EXPECT_TRUE(Has("_Preset_0__udp_port"));
  EXPECT_FALSE(Has("_Preset_0__video_source"));
  WriteSettingInt("TargetBitrate", 900);
  ASSERT_EQ(SaveNamed("A", 3, 5), 1);  // the start slot gives no target: the name does
  EXPECT_EQ(ReadSettingInt("_Preset_0__TargetBitrate", 0), 900);
  EXPECT_EQ(ReadSettingInt("_Preset_1_Present", 0), 0);
  EXPECT_EQ(ReadSettingInt("_Preset_5_Present", 0), 0);
}

// The command port's save into a numbered slot writes that slot itself, whatever names the others
// carry, with the name and groups in memory; a number that is no slot writes nothing.
TEST_F(PresetStore, ASaveIntoANumberedSlotWritesThatSlot) {
  // Slot 2 carries the same name as the one in memory, so a save that chose its target by name
  // would land there and not in slot 5.
  UseSlot(2, 7, "Evening");
  gPresetName.Set("Evening");
  gPresetGroups = 3;
  WriteSettingInt("TargetBitrate", 777);
  ASSERT_EQ(SavePresetIntoSlot(5), 1);
  EXPECT_EQ(ReadSettingInt("_Preset_5_Present", 0), 3);
  EXPECT_EQ(Text("_Preset_5_Name"), "Evening");
  EXPECT_EQ(ReadSettingInt("_Preset_5__TargetBitrate", 0), 777);
  EXPECT_FALSE(Has("_Preset_2__TargetBitrate"));  // the slot of that name is left as it was
  EXPECT_EQ(ReadSettingInt("_Preset_2_Present", 0), 7);
  // The two numbers just outside the range 0..39. Unlike a load, this save does not move them to
  // the nearest slot.
  for (int slot : {-1, 40}) {
    std::string why;
    EXPECT_EQ(SavePresetIntoSlot(slot, &why), 0);
    EXPECT_EQ(why, "preset " + std::to_string(slot) + " is not a slot 0..39");
  }
  // Slots 39 and 0 are where -1 and 40 would have landed had the number been clamped.
  EXPECT_FALSE(Has("_Preset_39_Present"));
  EXPECT_FALSE(Has("_Preset_0_Present"));
  // With no group chosen nothing is saved: the preset in the slot stays, loadable.
  gPresetGroups = 0;
  // Zero groups is a refusal here, whereas a save by name with zero groups frees the slot it
  // finds.
  std::string why;
  EXPECT_EQ(SavePresetIntoSlot(2, &why), 0);
  EXPECT_EQ(why, "preset 2: no group is chosen to save (PresetPresent is 0): nothing was saved");
  EXPECT_EQ(ReadSettingInt("_Preset_2_Present", 0), 7);
  EXPECT_FALSE(Has("_Preset_2__TargetBitrate"));
}

// One row of the slot choice. The range is set up first and the "B" names after it, so a "B" slot
// inside the range replaces its "X" name: in the last row slot 0 ends as "B" and slot 1 as "X1".
struct TargetCase {
  const char* name;
  int usedFirst, usedLast;      // slots used before the save, named "X<slot>" ...
  int namedB1, namedB2;         // ... except these, named "B" (-1: none)
  int unnamed;                  // a used slot without a Name key (-1: none)
  const char* saved;
  int target;
};

class SaveTarget : public PresetStore, public ::testing::WithParamInterface<TargetCase> {};

// Each slot used beforehand has Present 1 and the save uses groups 2, so reading 2 back shows that
// this slot was the one written.
TEST_P(SaveTarget, NameChoosesTheSlot) {
  const TargetCase& c = GetParam();
  for (int s = c.usedFirst; s <= c.usedLast; ++s) UseSlot(s, 1, ("X" + std::to_string(s)).c_str());
  if (c.namedB1 >= 0) UseSlot(c.namedB1, 1, "B");
  if (c.namedB2 >= 0) UseSlot(c.namedB2, 1, "B");
  // In the row that uses this, slots 0 and 1 are named, 2 is free and 3 is used without a name.
  // The save of "New" goes to 3, so a used slot without a name is taken before a lower free one.
  if (c.unnamed >= 0) {
    UseSlot(c.unnamed, 1, nullptr);
    // Writing null removes the key, which makes sure that no Name is there at all.
    WriteSettingString(Slot(c.unnamed, "Name").c_str(), nullptr);
  }
  ASSERT_EQ(SaveNamed(c.saved, 2), 1);
  EXPECT_EQ(ReadSettingInt(Slot(c.target, "Present").c_str(), 0), 2);
  EXPECT_EQ(Text(Slot(c.target, "Name")), c.saved);
  // udp_port belongs to group bit 2, so its presence shows that values were copied and not just
  // the slot's record.
  EXPECT_TRUE(Has(Value(c.target, "udp_port")));
}

INSTANTIATE_TEST_SUITE_P(
    Presets, SaveTarget,
    ::testing::Values(TargetCase{"higher_of_two_same_names", 0, 1, 2, 6, -1, "B", 6},
                      TargetCase{"unnamed_used_slot_takes_a_new_name", 0, 1, -1, -1, 3, "New", 3},
                      TargetCase{"new_name_takes_lowest_free", 0, 2, -1, -1, -1, "New", 3},
                      TargetCase{"all_used_replaces_the_last", 0, 39, -1, -1, -1, "New", 39},
                      TargetCase{"case_differs_is_another_name", 0, 1, 0, -1, -1, "b", 2}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

// Saving with zero groups acts as a delete by name: only Present changes, the name stays, and slot
// 0 keeps its groups.
TEST_F(PresetStore, GroupsZeroFreesTheNamedSlotAndCopiesNothing) {
  UseSlot(0, 7, "A");
  UseSlot(4, 7, "C");
  WriteSettingInt("TargetBitrate", 999);
  ASSERT_EQ(SaveNamed("C", 0), 1);
  // The default of -1 tells a written 0 from a key that is absent.
  EXPECT_EQ(ReadSettingInt("_Preset_4_Present", -1), 0);
  EXPECT_EQ(Text("_Preset_4_Name"), "C");
  EXPECT_FALSE(Has("_Preset_4__TargetBitrate"));
  EXPECT_EQ(ReadSettingInt("_Preset_0_Present", 0), 7);
}

TEST_F(PresetStore, LiveValuesAndDefaultsAreCopied) {
  // An integer key is copied as a whole number, so "1500.7" is stored as "1500". BufferSuze is a
  // text key and keeps its "2.5".
  WriteSettingString("TargetBitrate", "1500.7");  // the web page writes some integers as text
  WriteSettingString("BufferSuze", "2.5");
  ASSERT_EQ(SaveNamed("A", 7), 1);
  EXPECT_EQ(Text("_Preset_0__TargetBitrate"), "1500");
  EXPECT_EQ(Text("_Preset_0__BufferSuze"), "2.5");
  // Never written: the values the program runs with.
  EXPECT_EQ(Text("_Preset_0__DecoderIP2"), "127.0.0.1");
  EXPECT_EQ(Text("_Preset_0__MonitorIP"), kDefaultMonitorIP);
  EXPECT_EQ(Text("_Preset_0__video_source"), "0");
  EXPECT_EQ(Text("_Preset_0__Multiplex"), "2");
  EXPECT_EQ(Text("_Preset_0__AudioSamplingRate"), "48000");
  EXPECT_EQ(Text("_Preset_0__Enable IP Monitor"), "0");
  // Every key of every group was written.
  for (int32_t group : kPresetCopyOrder)
    for (const PresetKey& k : PresetGroupKeys(group)) EXPECT_TRUE(Has(Value(0, k.key))) << k.key;
}

TEST_F(PresetStore, TextKeysCopyAtMost511Characters) {
  // 600 characters go in and 511 come out: with the terminator they fill a buffer of 512.
  const std::string longName(600, 'd');
  WriteSettingString("DecoderIP", longName.c_str());
  ASSERT_EQ(SaveNamed("A", 2), 1);
  EXPECT_EQ(Text("_Preset_0__DecoderIP"), longName.substr(0, 511));
}

// Slot 0 is used and slot 1 is free, so a save that looked for room under a new name would take
// slot 1. The panel's store must end in slot 12 with all groups and a name made from the slot
// number.
TEST_F(PresetStore, PanelStoreIntoAFreeSlotEndsUnderItsOwnName) {
  // The panel command reaches the preset code through this global entry, so the test installs its
  // own and clears it right after the command.
  gLcdShellEntries.savePresetFromMenu.store([](int slot) { SavePreset(slot, 1); });
  UseSlot(0, 1, "first");
  PresetCommandExecute(1, 12);
  gLcdShellEntries.savePresetFromMenu.store(nullptr);
  EXPECT_EQ(ReadSettingInt("_Preset_12_Present", 0), 7);
  EXPECT_EQ(Text("_Preset_12_Name"), "Preset#12");
  EXPECT_TRUE(Has("_Preset_12__sd_16_9"));
  EXPECT_EQ(ReadSettingInt("_Preset_1_Present", 0), 0);
}

TEST_F(PresetStore, SaveWithoutSlotStartsFromTheLoadedSlot) {
  // The slot must be filled whole, or the load would refuse it. The load makes 7 the current slot,
  // and SavePreset(-1, ...) takes the name and groups it offers from there.
  FillPresetSlot(7, 4, "Seven");
  ASSERT_EQ(LoadPresetInternal(7), 1);
  EXPECT_EQ(SavePreset(-1, 1), 0);  // no view and no test hook: the dialog ends with Cancel
  int asked = 0;
  // The callback captures nothing, so it reaches the local counter through a static pointer.
  static int* gAsked = nullptr;
  gAsked = &asked;
  SetPresetAsk([] {
    ++*gAsked;
    EXPECT_EQ(gPresetName.Get(), "Seven");
    EXPECT_EQ(gPresetGroups.load(), 4);
    // Plays the user changing the groups in the dialog. The save must read them after the callback
    // returns, hence the 5 expected in slot 7 where 4 was offered.
    gPresetGroups = 5;
    return 1;
  });
  ASSERT_EQ(SavePreset(-1, 1), 1);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ReadSettingInt("_Preset_7_Present", 0), 5);
  // A result of 0 means cancelled, and the settings file must then stay the same byte for byte.
  SetPresetAsk([] { return 0; });
  const std::string before = settingsDir_.ReadFile("win.ini");
  EXPECT_EQ(SavePreset(-1, 1), 0);
  EXPECT_EQ(settingsDir_.ReadFile("win.ini"), before);
}

TEST_F(PresetStore, SaveWithoutSlotOrFreeSlotOffersTheDefaultNameAndAllGroups) {
  // With all slots used and the current slot at -1 from SetUp, there is neither a loaded preset
  // nor a free slot to take the offered values from.
  for (int s = 0; s < kPresetSlots; ++s) UseSlot(s, 1, "used");
  // Static, so that the callback can fill them without a capture; it returns 0 because just the
  // offered values matter here.
  static std::string gSeen;
  static int gSeenGroups;
  SetPresetAsk([] {
    gSeen = gPresetName.Get();
    gSeenGroups = gPresetGroups.load();
    return 0;
  });
  EXPECT_EQ(SavePreset(-1, 1), 0);
  EXPECT_EQ(gSeen, "My preset");
  EXPECT_EQ(gSeenGroups, 7);
}

TEST_F(PresetStore, LoadClampsTheSlotAndCopiesItsGroups) {
  struct Case {
    int argument, slot;
  };
  // Numbers outside 0..39 move to the nearest end: 45 loads 39 and -5 loads 0. -1 is not among
  // them because it loads the factory set.
  for (const Case c : {Case{45, 39}, Case{-5, 0}, Case{39, 39}, Case{0, 0}}) {
    FillPresetSlot(c.slot, 1, "L");
    // The value depends on the slot, 739 for slot 39 and 700 for slot 0, so the live setting tells
    // which slot was read.
    WriteSettingInt(Value(c.slot, "TargetBitrate").c_str(), 700 + c.slot);
    // The slot's groups are 1, so this value must be ignored although it is stored: the live port
    // stays 1234.
    WriteSettingInt(Value(c.slot, "udp_port").c_str(), 4000);  // networking not in the slot
    WriteSettingInt("udp_port", 1234);
    EXPECT_EQ(LoadPresetInternal(c.argument), 1);
    EXPECT_EQ(gPresetCurrentNum.load(), c.slot);
    EXPECT_EQ(ReadSettingInt("TargetBitrate", 0), 700 + c.slot);
    EXPECT_EQ(ReadSettingInt("udp_port", 0), 1234);
    EXPECT_EQ(ReadSettingInt("AudioSamplingRate", 0), 48000);
  }
}

TEST_F(PresetStore, LoadOfAFreeSlotChangesNothingButTheCurrentSlot) {
  // A value left behind in a slot without Present. It must not reach the live TargetBitrate, yet
  // the current slot still becomes 3 although the load returns 0.
  WriteSettingInt("_Preset_3__TargetBitrate", 111);
  WriteSettingInt("TargetBitrate", 2000);
  const std::string before = settingsDir_.ReadFile("win.ini");
  EXPECT_EQ(LoadPresetInternal(3), 0);
  EXPECT_EQ(gPresetCurrentNum.load(), 3);
  EXPECT_EQ(settingsDir_.ReadFile("win.ini"), before);
}

// The refusal of a free slot names the slot; a number outside the slots also names the number and the
// slot it reached, which is not the one asked for.
TEST_F(PresetStore, LoadOfAFreeSlotNamesTheNumberAskedAndTheSlotItReached) {
  struct Case {
    int argument;
    const char* why;
  };
  for (const Case c : {Case{0, "preset 0 is free"}, Case{39, "preset 39 is free"},
                       Case{41, "preset 39 is free (41 is not a slot 0..39: it loads the nearest, 39)"},
                       Case{-2, "preset 0 is free (-2 is not a slot 0..39: it loads the nearest, 0)"}}) {
    std::string why;
    EXPECT_EQ(LoadPresetInternal(c.argument, &why), 0) << c.argument;
    EXPECT_EQ(why, c.why);
  }
}

// A slot that lacks a value of one of its groups (a save cut short in an earlier version, a file
// edited by hand) is refused whole with a message naming the missing keys: loading it would write
// defaults over the live settings.
TEST_F(PresetStore, ASlotWithoutAllItsValuesIsRefusedAndNothingChanges) {
  // Logging is switched on because the refusal is looked for in the log file as well as in the
  // returned message.
  WriteSettingInt("LOG", 1);
  ApplyLogSetting();
  struct Case {
    const char* name;
    int groups;
    std::vector<const char*> removed;  // value keys taken out of a whole save
  };
  const Case cases[] = {
      {"second_address", 2, {"DecoderIP2"}},
      {"one_of_three_groups", 7, {"aud_vol"}},
      {"all_values", 1, {}},  // filled below: every key of the group
  };
  for (const Case& c : cases) {
    FillPresetSlot(2, c.groups, c.name);
    std::vector<std::string> removed(c.removed.begin(), c.removed.end());
    // An empty list stands for all keys of the group. This works because that row's groups value
    // is a single bit, which is also the group that PresetGroupKeys takes.
    if (removed.empty())
      for (const PresetKey& k : PresetGroupKeys(c.groups)) removed.push_back(k.key);
    for (const std::string& key : removed) WriteSettingString(Value(2, key.c_str()).c_str(), nullptr);
    WriteSettingInt("TargetBitrate", 2500);
    WriteSettingString("DecoderIP2", "10.0.0.7");
    const std::string before = settingsDir_.ReadFile("win.ini");
    std::string why;
    EXPECT_EQ(LoadPresetInternal(2, &why), 0) << c.name;
    EXPECT_EQ(settingsDir_.ReadFile("win.ini"), before) << c.name;
    EXPECT_NE(why.find("preset 2 \"" + std::string(c.name) + "\" is incomplete"), std::string::npos) << why;
    EXPECT_NE(why.find(Value(2, removed.front().c_str())), std::string::npos) << why;
    // The message grows with the number of missing keys, so its first 200 characters are enough;
    // the check does not need a long message to reach the log whole.
    EXPECT_NE(settingsDir_.ReadFile("qmencoder_log.txt").find(why.substr(0, 200)), std::string::npos) << c.name;
    // Frees the slot again, so that the next row starts from a new whole save.
    WriteSettingInt(Slot(2, "Present").c_str(), 0);
  }
  WriteSettingInt("LOG", 0);
  ApplyLogSetting();
}

// Each live key starts as "9999", so a key the load skipped stands out. Only keys marked as
// belonging to the installation, such as addresses and the port, may keep it.
TEST_F(PresetStore, FactorySetWritesEveryDefaultButWhereTheDecoderIs) {
  for (int aja : {0, 1}) {
    gAjaCapture = aja;
    // A number that the factory load must leave alone: unlike the load of a slot, it does not
    // change the current slot.
    gPresetCurrentNum = 17;
    for (int32_t group : kPresetCopyOrder)
      for (const PresetKey& k : PresetGroupKeys(group)) WriteSettingString(k.key, "9999");
    ASSERT_EQ(LoadPresetInternal(-1), 1);
    EXPECT_EQ(gPresetCurrentNum.load(), 17);
    for (int32_t group : kPresetCopyOrder) {
      for (const PresetKey& k : PresetGroupKeys(group)) {
        const std::string expected =
            k.installation ? "9999" : (k.text ? PresetDefaultText(k) : std::to_string(PresetDefaultInt(k)));
        EXPECT_EQ(Text(k.key), expected) << k.key;
      }
    }
    // The default audio input depends on the capture card flag, which is why the whole check runs
    // once with each value.
    EXPECT_EQ(ReadSettingInt("audio_input", -1), aja != 0 ? 3 : 0);
    EXPECT_EQ(Text("BufferSuze"), "3");
    EXPECT_EQ(Text("udp_port"), "9999");
    // The factory values come from the key tables and are not stored under their prefix.
    EXPECT_FALSE(Has("PresetDF_TargetBitrate"));
  }
}

TEST_F(PresetStore, LoadLogsItsArgumentAndSlot) {
  WriteSettingInt("LOG", 1);
  ApplyLogSetting();
  // 44 is clamped to 39, and the log must show both numbers. Slot 39 is free here, so the lines
  // are written even when the load is refused.
  LoadPresetInternal(44);
  WriteSettingInt("LOG", 0);
  ApplyLogSetting();
  const std::string log = settingsDir_.ReadFile("qmencoder_log.txt");
  EXPECT_NE(log.find("LoadPresetInternal called 44"), std::string::npos) << log;
  EXPECT_NE(log.find("LoadPresetInternal present=39 prefix=_Preset_39_"), std::string::npos) << log;
}

TEST_F(PresetStore, CurrentNameFollowsTheChosenSlot) {
  UpdatePresetCurrentNameInStore();
  EXPECT_EQ(Text("PresetCurrentName"), "custom");  // "PresetCurrentNum" absent
  WriteSettingString("PresetCurrentName", "kept");
  // -2 leaves the stored name as it is, while an absent number and 40, the first one past the last
  // slot, both give "custom".
  WriteSettingInt("PresetCurrentNum", -2);
  UpdatePresetCurrentNameInStore();
  EXPECT_EQ(Text("PresetCurrentName"), "kept");
  WriteSettingInt("PresetCurrentNum", 40);
  UpdatePresetCurrentNameInStore();
  EXPECT_EQ(Text("PresetCurrentName"), "custom");

  // Every live key written (a live key that is absent differs from the slot's value).
  ASSERT_EQ(LoadPresetInternal(-1), 1);
  // The factory load leaves these keys alone, so they would still be absent and count as different
  // from the slot.
  for (const char* address : {"DecoderIP", "DecoderIP2", "MonitorIP"}) WriteSettingString(address, "10.1.1.1");
  WriteSettingInt("udp_port", 1771);  // the factory set leaves the port too
  WriteSettingInt("PresetCurrentNum", 0);
  // All slots are free, so the save takes slot 0, the one PresetCurrentNum names.
  ASSERT_EQ(SaveNamed("A", 7), 1);
  UpdatePresetCurrentNameInStore();
  EXPECT_EQ(Text("PresetCurrentName"), "A");
  // The name is worked out anew at each call: 1800 against the saved 1500 gives "custom", and
  // putting 1500 back gives "A" again.
  WriteSettingInt("TargetBitrate", 1800);
  UpdatePresetCurrentNameInStore();
  EXPECT_EQ(Text("PresetCurrentName"), "custom");
  WriteSettingInt("TargetBitrate", 1500);
  UpdatePresetCurrentNameInStore();
  EXPECT_EQ(Text("PresetCurrentName"), "A");
  // Once the slot is free the name is "custom", even though its values still equal the live ones.
  WriteSettingInt("_Preset_0_Present", 0);
  UpdatePresetCurrentNameInStore();
  EXPECT_EQ(Text("PresetCurrentName"), "custom");
}

TEST_F(PresetStore, ComparisonIsOfTextsAndCountsAbsentLiveKeys) {
  WriteSettingInt("PresetCurrentNum", 1);
  UseSlot(1, 1, "Text");
  for (int32_t group : {kPresetEncoding})
    for (const PresetKey& k : PresetGroupKeys(group)) WriteSettingString(Value(1, k.key).c_str(), "5");
  for (const PresetKey& k : PresetGroupKeys(kPresetEncoding)) WriteSettingString(k.key, "5");
  UpdatePresetCurrentNameInStore();
  EXPECT_EQ(Text("PresetCurrentName"), "Text");
  // "5.0" and "5" are the same number but different texts, and that is enough to count as changed.
  WriteSettingString("_Preset_1__ColorSpace", "5.0");
  UpdatePresetCurrentNameInStore();
  EXPECT_EQ(Text("PresetCurrentName"), "custom");
  WriteSettingString("_Preset_1__ColorSpace", "5");
  // The slot still holds "5" while the live key is gone; absence counts as a difference and is not
  // replaced by a default.
  WriteSettingString("ColorSpace", nullptr);
  EXPECT_EQ(PresetValueDiffers("_Preset_1_", "ColorSpace"), 1);
  UpdatePresetCurrentNameInStore();
  EXPECT_EQ(Text("PresetCurrentName"), "custom");
}

TEST_F(PresetStore, CopyOperationsOfTheFactoryPrefixWriteOnlyLiveKeys) {
  WriteSettingInt("TTL", 3);
  // With the factory prefix the given default is returned, not the live 3, and no key under that
  // prefix is written.
  EXPECT_EQ(SavePresetInt(kFactoryPresetPrefix, "TTL", 175), 175);
  EXPECT_EQ(SavePresetString(kFactoryPresetPrefix, "BufferSuze", "5"), "5");
  EXPECT_FALSE(Has("PresetDF_TTL"));
  // The load direction does write: the default replaces the live 3.
  EXPECT_EQ(LoadPresetInt(kFactoryPresetPrefix, "TTL", 175), 175);
  EXPECT_EQ(ReadSettingInt("TTL", 0), 175);
  // With a slot's prefix the stored value wins, and the default of "5" would serve only if the key
  // were absent.
  WriteSettingString("_Preset_2__BufferSuze", "7.5");
  EXPECT_EQ(LoadPresetString("_Preset_2_", "BufferSuze", "5"), "7.5");
  EXPECT_EQ(Text("BufferSuze"), "7.5");
}

}  // namespace
