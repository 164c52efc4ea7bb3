// The capability set-up over a small front-panel tree, the registry flags, and the machine's shut-down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/capture_state.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/shell_state.h"
#include "core/slice_count.h"
#include "platform/net_addresses.h"
#include "platform/power.h"
#include "platform/profile.h"
#include "platform/test_access.h"
#include "shell/capabilities.h"
#include "shell/lcd_menu_links.h"
#include "shell/shell_entries.h"
#include "shell/shell_globals.h"
#include "shell/shutdown.h"
#include "shell/test_access.h"
#include "tests/support/temp_settings.h"

namespace {

// A small panel tree with the lists the set-up edits.
struct PanelTree {
  // The entry with the null label ends a list, as in the arrays below. The set-up is checked by
  // which actions survive and in what order, so changing an entry here means changing the expected
  // vectors in the tests.
  LCD_MENU_ITEM network[8] = {{"SET IP", nullptr, 1028},   {"SET T1", nullptr, 1029},    {"SET E1", nullptr, 1030},
                              {"SET ASI", nullptr, 1103},  {"BROADCAST", nullptr, 1031}, {"MULTIPLEX", nullptr, 1032},
                              {"DISABLE SECOND", nullptr, 1102}, {nullptr, nullptr, 0}};
  LCD_MENU_ITEM clockless[3] = {{"CLOCK T1/E1", nullptr, 13}, {"FEC", nullptr, 35}, {nullptr, nullptr, 0}};
  LCD_MENU_ITEM hdInput[7] = {{"SET RGB", nullptr, 1011},  {"SET COMPONENT", nullptr, 1012}, {"SET HD-SDI", nullptr, 1013},
                              {"SET HDV", nullptr, 1014},  {"SET 1080i", nullptr, 1407},     {"SET 720p", nullptr, 1408},
                              {nullptr, nullptr, 0}};
  LCD_MENU_ITEM audio[5] = {{"XLR", nullptr, 1016}, {"AES", nullptr, 1017}, {"SDI-EMB", nullptr, 1018},
                            {"DV-AUD", nullptr, 1020}, {nullptr, nullptr, 0}};
  LCD_MENU_ITEM input[5] = {{"VIDEO-IN", nullptr, 5}, {"AUDIO-IN", nullptr, 10}, {"VIDEO LEVEL", nullptr, 0},
                            {"AUDIO LEVEL", nullptr, 17}, {nullptr, nullptr, 0}};
  LCD_MENU_ITEM hdVideo[2] = {{"SET FULL HDTV", nullptr, 7804}, {nullptr, nullptr, 0}};
  LCD_MENU_ITEM encoder[2] = {{"VIDEO", nullptr, 2}, {nullptr, nullptr, 0}};
  LCD_MENU_ITEM standardRoot[2] = {{"ENCODER", nullptr, 1}, {nullptr, nullptr, 0}};
  LCD_MENU_ITEM duplexRoot[2] = {{"DUPLEX", nullptr, 1}, {nullptr, nullptr, 0}};
  // Starts on the standard tree, and the video menu starts at null, so a test that finds the
  // duplex root or the HD list here knows that the set-up stored it.
  std::atomic<LCD_MENU_ITEM*> root{standardRoot};
  std::atomic<LCD_MENU_ITEM*> video{nullptr};

  // Clears the shared table first, so any list not assigned here is null and not left over from an
  // earlier test. The table then points into this object, which must therefore stay in place while
  // the set-up runs, with only one tree alive at a time.
  PanelTree() {
    gLcdMenuLists = LcdMenuLists{};
    gLcdMenuLists.root = &root;
    gLcdMenuLists.standardRoot = standardRoot;
    gLcdMenuLists.duplexRoot = duplexRoot;
    gLcdMenuLists.videoMenu = &video;
    gLcdMenuLists.hdVideoList = hdVideo;
    gLcdMenuLists.networkList = network;
    gLcdMenuLists.inputList = input;
    gLcdMenuLists.encoderList = encoder;
    gLcdMenuLists.hdInputList = hdInput;
    gLcdMenuLists.ajaAudioList = audio;
  }
  // Takes the shared pointers away before the arrays they point to are destroyed, then drops the
  // list versions made from those arrays, so that the next tree starts with none.
  ~PanelTree() {
    gLcdMenuLists = LcdMenuLists{};
    ResetLcdListVersionsForTest();
  }
};

// The actions of the list as it now stands (its newest version).
std::vector<int> Actions(LCD_MENU_ITEM* list) {
  std::vector<int> out;
  // The array passed in keeps its first contents, so the walk has to start from the newest
  // version. It stops at the null label, not at action 0, which a real entry can carry ("VIDEO
  // LEVEL").
  for (list = LcdCurrentList(list); list->label != nullptr; ++list) out.push_back(list->action);
  return out;
}

// Gives each test fresh settings, reset shell state, an open program log and exactly one local
// address. A test that needs a second interface replaces the address list itself.
class Capabilities : public TempSettingsTest {
 protected:
  void SetUp() override {
    ResetShellEntries();
    ResetShellStateForTest();
    // Switching off before on makes the second call a real change even if logging was already on.
    // The log has to be on because a test reads qmencoder_log.txt from this fixture's settings
    // folder.
    SetProgramLog(false);
    SetProgramLog(true);
    // Kept in a member because its address is handed to the platform layer, which is given null
    // again only in TearDown.
    one_ = {"127.0.0.2"};
    platform::SetLocalIPv4AddressesForTest(&one_);
  }
  void TearDown() override {
    SetProgramLog(false);
    platform::SetLocalIPv4AddressesForTest(nullptr);
    // These are process-wide values that the set-up writes, so they are cleared for whichever test
    // runs next.
    isHDTV = 0;
    gDownconvert = 0;
    SetEnable2Slice(0);
  }
  std::vector<std::string> one_;
};

TEST_F(Capabilities, AnSdSignalCodesSdWithoutSlices) {
  PanelTree tree;
  // The same tree goes through both settings: 1 gives no HD, 0 slices and down-conversion, then 0
  // gives HD and 4 slices. The second half shows that a new run works the values out again and
  // does not keep the first result.
  WriteSettingInt("SDSignal", 1);
  shell::SetUpEncoderModel();
  EXPECT_EQ(isHDTV.load(), 0);
  EXPECT_EQ(Enable2Slice.load(), 0);
  EXPECT_EQ(gDownconvert.load(), 1);
  // The search text must match the logged line letter for letter, including its spelling.
  EXPECT_NE(settingsDir_.ReadFile("qmencoder_log.txt").find("DONCONVERT: ON SDONLY OFF"), std::string::npos);
  WriteSettingInt("SDSignal", 0);
  shell::SetUpEncoderModel();
  EXPECT_EQ(isHDTV.load(), 1);
  EXPECT_EQ(Enable2Slice.load(), 4);
}

TEST_F(Capabilities, AbsentHardwareLeavesItsPanelEntriesOut) {
  PanelTree tree;
  gLcdMenuLists.networkList = tree.network;
  shell::SetUpEncoderModel();
  // No T1/E1 card, no DVB-ASI card, one local address.
  EXPECT_TRUE(Actions(tree.network).empty());
  EXPECT_EQ(tree.root.load(), tree.duplexRoot);  // "isHalfDuplex" starts at 1
  // The video pointer receives the original array, while the submenu link checked next leads to
  // that list's newest version.
  EXPECT_EQ(tree.video.load(), tree.hdVideo);
  EXPECT_EQ(LcdSubmenu(LcdCurrentList(tree.encoder)[0]), LcdCurrentList(tree.hdVideo));
  LCD_MENU_ITEM* input = LcdCurrentList(tree.input);
  EXPECT_EQ(LcdSubmenu(input[0]), LcdCurrentList(tree.hdInput));
  // The video entry is changed as well as linked: its action goes from 5 to 43.
  EXPECT_EQ(input[0].action, 43);
  EXPECT_EQ(LcdSubmenu(input[1]), LcdCurrentList(tree.audio));
  // Of the actions 5, 10, 0 and 17, the first is now 43, 10 stays, and both level entries are
  // gone.
  EXPECT_EQ(Actions(tree.input), (std::vector<int>{43, 10}));
  // The lists the panel was given are never changed in place: each change is a new version.
  EXPECT_EQ(tree.input[0].action, 5);
  EXPECT_EQ(tree.network[0].action, 1028);
  // Actions 1011 to 1014 are dropped and the two picture formats remain.
  EXPECT_EQ(Actions(tree.hdInput), (std::vector<int>{1407, 1408}));
  // XLR (1016) and DV-AUD (1020) are dropped; AES and SDI-EMB stay.
  EXPECT_EQ(Actions(tree.audio), (std::vector<int>{1017, 1018}));
  EXPECT_EQ(ReadSettingInt("Meta_GPS_X", -1), -1);  // emptied: reads as no number
  // A second run (a restart) changes no list: no new version is made.
  const auto network = Actions(tree.network), inputs = Actions(tree.input), hd = Actions(tree.hdInput);
  const auto audio = Actions(tree.audio);
  // The addresses are kept as well as the contents, because a list replaced by an identical copy
  // would pass the comparison of actions.
  const LCD_MENU_ITEM* newest[] = {LcdCurrentList(tree.network), LcdCurrentList(tree.input),
                                   LcdCurrentList(tree.hdInput), LcdCurrentList(tree.audio)};
  // The total also catches a new version of a list outside the four compared by address, such as
  // the encoder list.
  const size_t versions = LcdListVersionsForTest();
  shell::SetUpEncoderModel();
  EXPECT_EQ(Actions(tree.network), network);
  EXPECT_EQ(Actions(tree.input), inputs);
  EXPECT_EQ(Actions(tree.hdInput), hd);
  EXPECT_EQ(Actions(tree.audio), audio);
  EXPECT_EQ(LcdListVersionsForTest(), versions);
  const LCD_MENU_ITEM* again[] = {LcdCurrentList(tree.network), LcdCurrentList(tree.input),
                                  LcdCurrentList(tree.hdInput), LcdCurrentList(tree.audio)};
  // Compares the pointers themselves, so each list must still be the very same version.
  EXPECT_TRUE(std::equal(std::begin(newest), std::end(newest), std::begin(again)));
}

TEST_F(Capabilities, TwoLocalAddressesKeepTheSecondInterfaceEntries) {
  PanelTree tree;
  const std::vector<std::string> two{"127.0.0.2", "127.0.0.3"};
  platform::SetLocalIPv4AddressesForTest(&two);
  shell::SetUpEncoderModel();
  // The second address saves 1031, 1032 and 1102, which the one-address test loses. The T1, E1 and
  // ASI entries still go, since they depend on cards and not on addresses.
  EXPECT_EQ(Actions(tree.network), (std::vector<int>{1031, 1032, 1102}));
}

TEST_F(Capabilities, MissingListsAreSkipped) {
  // With every list pointer null the set-up has nothing to edit, yet it must still set the encoder
  // values, which the HD flag shows.
  gLcdMenuLists = LcdMenuLists{};
  shell::SetUpEncoderModel();
  EXPECT_EQ(isHDTV.load(), 1);
}

TEST_F(Capabilities, TheRegistryFlagsComeFromTheirSection) {
  ReadProductRegistryFlags();
  EXPECT_EQ(isDV.load(), 0);
  EXPECT_EQ(isHalfDuplex.load(), 1);
  // The flags change only when they are read again, so each write is followed by another read.
  // Half duplex starts at 1, so the 0 seen afterwards can only come from the stored text.
  ASSERT_EQ(platform::ProfileWriteString(kProductRegistrySection, "isHalfDuplex", "0"), 1);
  // Text that is not a number must read as 0.
  ASSERT_EQ(platform::ProfileWriteString(kProductRegistrySection, "isDV", "x"), 1);
  ReadProductRegistryFlags();
  EXPECT_EQ(isHalfDuplex.load(), 0);
  EXPECT_EQ(isDV.load(), 0);
  ASSERT_EQ(platform::ProfileWriteString(kProductRegistrySection, "isDV", "1"), 1);
  ReadProductRegistryFlags();
  EXPECT_EQ(isDV.load(), 1);
  // TearDown does not reset this flag, so the test does.
  isDV = 0;
}

TEST_F(Capabilities, PowerControlRunsOnlyWhenTheSettingAllowsIt) {
  // Static so that the runner below can reach it without a capture; cleared because it outlives a
  // single run of the test.
  static std::vector<std::vector<std::string>> runs;
  runs.clear();
  // Records the command line and reports success, so nothing here can really switch the machine
  // off.
  platform::SetPowerCommandRunnerForTest([](const std::vector<std::string>& argv) {
    runs.push_back(argv);
    return true;
  });
  // Without the setting both requests return 0, and the runner is not even called.
  EXPECT_EQ(ExitWindowsWithPrivilege(kExitShutdown), 0);
  EXPECT_EQ(ExitWindowsWithPrivilege(kExitRestart), 0);
  EXPECT_TRUE(runs.empty());
  WriteSettingInt("AllowSystemPowerControl", 1);
  EXPECT_EQ(ExitWindowsWithPrivilege(kExitShutdown), 1);
  EXPECT_EQ(ExitWindowsWithPrivilege(kExitRestart), 1);
  // Log-off is refused and flag 4 is accepted, but neither runs a command: the four calls made
  // with the setting on leave just two recorded.
  EXPECT_EQ(ExitWindowsWithPrivilege(kExitLogOff), 0);
  EXPECT_EQ(ExitWindowsWithPrivilege(4), 1);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{"systemctl", "poweroff"}));
  EXPECT_EQ(runs[1], (std::vector<std::string>{"systemctl", "reboot"}));
  // A command that fails turns the result into 0, so the return value reports the outcome and not
  // merely the permission.
  platform::SetPowerCommandRunnerForTest([](const std::vector<std::string>&) { return false; });
  EXPECT_EQ(ExitWindowsWithPrivilege(kExitRestart), 0);
  platform::SetPowerCommandRunnerForTest(nullptr);
}

}  // namespace
