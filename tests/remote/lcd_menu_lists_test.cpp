// The front-panel menu tree and the lists rebuilt while the panel runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "platform/net_adapters.h"
#include "platform/net_addresses.h"
#include "platform/test_access.h"
#include "remote/lcd_link.h"
#include "remote/lcd_menu.h"
#include "remote/test_access.h"
#include "shell/test_access.h"
#include "tests/support/temp_settings.h"

namespace {

std::vector<std::pair<std::string, int>> Entries(LCD_MENU_ITEM* list) {
  std::vector<std::pair<std::string, int>> out;
  for (LCD_MENU_ITEM* it = list; it != nullptr && it->label != nullptr; ++it) out.emplace_back(it->label, it->action);
  return out;
}

LCD_MENU_ITEM* Sub(LCD_MENU_ITEM* list, int action) {
  LCD_MENU_ITEM* entry = Encoder_LCD_FindMenuItem(list, action);
  return entry != nullptr ? LcdSubmenu(*entry) : nullptr;
}

TEST(LcdMenuTreeTest, RootsHoldTheTopLevelEntriesAndTheDuplexRoleEntries) {
  const std::vector<std::pair<std::string, int>> standard = {
      {"NETWORK", 1}, {"INPUT", 11},   {"ENCODER", 2}, {"DECODER", 4},
      {"PRESETS", 0}, {"METADATA", 1900}, {"INFO", 0}, {"SWITCH LCD TO", 6006}};
  EXPECT_EQ(Entries(gLcdStandardRoot), standard);
  std::vector<std::pair<std::string, int>> duplex = standard;
  duplex.insert(duplex.begin() + 6,
                {{"SET AS SD ENCODER", 1903}, {"SET AS HD DECODER", 1904}, {"SET AS SD DECODER", 1905}});
  EXPECT_EQ(Entries(gLcdDuplexRoot), duplex);
  // Spot checks through the tree: the video list attached by the static initialiser, the FEC list's
  // last entry, and the TARGET IP entry with the fixed LAN address.
  EXPECT_EQ(Sub(gLcdEncoderMenu, 2), gLcdVideoMenu.load());
  EXPECT_EQ(Entries(Sub(gLcdNetworkMenu, 35)).back(), (std::pair<std::string, int>{"42% RS-64/48", 9030}));
  EXPECT_EQ(Entries(Sub(gLcdNetworkMenu, 35)).size(), 31u);
  EXPECT_STREQ(kLcdFixedTargetLabel, "SET 192.168.1.101");
  EXPECT_EQ(Entries(gLcdInfoMenu).size(), 22u);
  EXPECT_EQ(Sub(gLcdInfoMenu, 33), gLcdValuePage);
}

// A removal takes out the first entry with the action id and moves the rest up, in a new version of
// the list: a reader holding the list it had sees it unchanged, and every version leads to the newest.
TEST(LcdMenuTreeTest, RemoveMenuItemTakesOutTheFirstMatchAndMovesTheRestUp) {
  LCD_MENU_ITEM list[] = {{"A", nullptr, 1}, {"B", nullptr, 2}, {"C", nullptr, 2}, {"D", nullptr, 3}, {nullptr, nullptr, 0}};
  const std::vector<std::pair<std::string, int>> all = {{"A", 1}, {"B", 2}, {"C", 2}, {"D", 3}};
  {
    LcdListReadGuard reading;
    EXPECT_EQ(Encoder_LCD_RemoveMenuItem(list, 2), 1);
    LCD_MENU_ITEM* first = LcdCurrentList(list);
    EXPECT_EQ(Entries(first), (std::vector<std::pair<std::string, int>>{{"A", 1}, {"C", 2}, {"D", 3}}));
    EXPECT_EQ(Encoder_LCD_RemoveMenuItem(list, 9), 0);
    EXPECT_EQ(Encoder_LCD_RemoveMenuItem(first, 3), 1);  // by a later version of the list
    EXPECT_EQ(Entries(first), (std::vector<std::pair<std::string, int>>{{"A", 1}, {"C", 2}, {"D", 3}}));
    EXPECT_EQ(Entries(list), all);  // the list given is never changed in place
    EXPECT_EQ(LcdListsRetiredForTest(), 1u);  // the first version waits for this reader
  }
  EXPECT_EQ(LcdListsRetiredForTest(), 0u);
  EXPECT_EQ(Encoder_LCD_RemoveMenuItem(list, 1), 1);
  EXPECT_EQ(Encoder_LCD_RemoveMenuItem(list, 2), 1);
  EXPECT_TRUE(Entries(LcdCurrentList(list)).empty());
  EXPECT_EQ(Encoder_LCD_RemoveMenuItem(list, 2), 0);
  EXPECT_EQ(Entries(list), all);
  EXPECT_EQ(Encoder_LCD_FindMenuItem(list, 3), nullptr);
  ResetLcdListVersionsForTest();
  EXPECT_EQ(Entries(LcdCurrentList(list)), all);
  EXPECT_EQ(LcdListVersionsForTest(), 0u);
}

class LcdListsTest : public TempSettingsTest {
 protected:
  void TearDown() override {
    platform::SetNetAdaptersForTest(nullptr);
    platform::SetLocalIPv4AddressesForTest(nullptr);
  }
};

TEST_F(LcdListsTest, PresetListShowsPresentSlotsOrEverySlotWhenStoring) {
  WriteSettingInt("_Preset_3_Present", 1);
  WriteSettingString("_Preset_3_Name", "Studio");
  WriteSettingInt("_Preset_7_Present", 1);
  WriteSettingInt("_Preset_9_Present", 0);
  BuildPresetMenu(0);
  LCD_MENU_ITEM* load = Sub(gLcdPresetsMenu, 1500);
  EXPECT_EQ(Entries(load), (std::vector<std::pair<std::string, int>>{{"Studio", 1513}, {"Preset#7", 1517}, {"", 0}}));
  EXPECT_EQ(Sub(gLcdPresetsMenu, 1502), load);  // one list under the three entries
  BuildPresetMenu(1);
  const auto store = Entries(Sub(gLcdPresetsMenu, 1501));
  ASSERT_EQ(store.size(), 41u);  // 40 slots and the empty entry that ends the list
  EXPECT_EQ(store[3], (std::pair<std::string, int>{"Studio", 1513}));
  EXPECT_EQ(store[39], (std::pair<std::string, int>{"Preset#39", 1549}));
  // The load list stays valid for a reader that still holds it.
  EXPECT_STREQ(load[0].label, "Studio");
  BuildPresetMenu(0);
  EXPECT_EQ(Sub(gLcdPresetsMenu, 1500), load);  // an identical rebuild reuses the kept list
}

// A preset saved with an empty name (the command port takes one) is listed under its slot's label: an
// empty label would end the list there and hide the presets after it.
TEST_F(LcdListsTest, PresetWithAnEmptyNameDoesNotEndTheList) {
  WriteSettingInt("_Preset_2_Present", 1);
  WriteSettingString("_Preset_2_Name", "");
  WriteSettingInt("_Preset_5_Present", 4);
  WriteSettingString("_Preset_5_Name", "Night");
  BuildPresetMenu(0);
  EXPECT_EQ(Entries(Sub(gLcdPresetsMenu, 1500)),
            (std::vector<std::pair<std::string, int>>{{"Preset#2", 1512}, {"Night", 1515}, {"", 0}}));
}

TEST_F(LcdListsTest, AdapterLabelsAreShortenedAndAnEmptyTableSaysSo) {
  EXPECT_EQ(Encoder_LCD_AdapterLabel("ABCDEFGHIJKLMNOPQRST"), "ABCDEFGHIJKL..ST");
  EXPECT_EQ(Encoder_LCD_AdapterLabel("ABCDEFGHIJKLMNOP"), "ABCDEFGHIJKLMNOP");
  const std::vector<platform::NetAdapterInfo> table = {
      {"ABCDEFGHIJKLMNOPQRST", "10.1.2.3", "255.255.0.0", "10.1.0.1", false},
      {"eth1", "192.168.5.9", "255.255.255.0", "bad", true}};
  platform::SetNetAdaptersForTest(&table);
  Encoder_LCD_OnEnterMenu(7001);
  LCD_MENU_ITEM* adapters = Sub(gLcdNetworkMenu, 7001);
  EXPECT_EQ(Entries(adapters), (std::vector<std::pair<std::string, int>>{{"ABCDEFGHIJKL..ST", 7100}, {"eth1", 7101}}));
  Encoder_LCD_OnEnterMenu(7101);
  EXPECT_EQ(gSelectedAdapter.load(), 1);
  EXPECT_EQ(gLcdAdapterAddress.load(), 0xC0A80509u);
  EXPECT_EQ(gLcdAdapterGateway.load(), 0u);  // unparsable
  EXPECT_EQ(Entries(Sub(adapters, 7101)).back(), (std::pair<std::string, int>{"SET STATIC", 7005}));
  Encoder_LCD_OnEnterMenu(7100);
  EXPECT_EQ(gLcdAdapterMask.load(), 0xFFFF0000u);
  EXPECT_EQ(Entries(Sub(adapters, 7100)).back(), (std::pair<std::string, int>{"CHANGE STATIC", 7005}));
  Encoder_LCD_OnEnterMenu(7105);  // beyond the table: the choice stays
  EXPECT_EQ(gSelectedAdapter.load(), 0);

  const std::vector<platform::NetAdapterInfo> none;
  platform::SetNetAdaptersForTest(&none);
  Encoder_LCD_OnEnterMenu(7001);
  EXPECT_EQ(Entries(Sub(gLcdNetworkMenu, 7001)), (std::vector<std::pair<std::string, int>>{{"NO ADAPTERS", 0}}));
}

TEST_F(LcdListsTest, TargetListFollowsTheNumberOfLocalAddresses) {
  using List = std::vector<std::pair<std::string, int>>;
  struct Case {
    std::vector<std::string> addresses;
    List entries;
  };
  const Case cases[] = {
      {{}, {{"SET IP ADDRESS", 6002}, {"SET PORT", 6004}}},  // the loopback alone: a decoder on this host
      {{"127.0.0.2"}, {{"SET IP ADDRESS", 6002}, {"SET PORT", 6004}}},
      {{"127.0.0.2", "127.0.0.3"}, {{"SET IP ADDR 1", 6002}, {"SET IP ADDR 2", 6003}, {"SET PORT", 6004}}},
  };
  for (const Case& c : cases) {
    platform::SetLocalIPv4AddressesForTest(&c.addresses);
    Encoder_LCD_OnEnterMenu(15);
    EXPECT_EQ(Entries(Sub(gLcdNetworkMenu, 15)), c.entries);
  }
}

// However often the lists change, only the last few of each kind are kept: panel replies that keep
// storing and deleting presets, or adapters that keep changing, no longer grow the memory.
TEST_F(LcdListsTest, ChangingListsKeepABoundedNumber) {
  for (int i = 0; i < 120; ++i) {
    WriteSettingInt(("_Preset_" + std::to_string(i % 40) + "_Present").c_str(), (i / 40) % 2 == 0 ? 1 : 0);
    BuildPresetMenu(i % 3);
    const std::vector<platform::NetAdapterInfo> table = {
        {"eth" + std::to_string(i), "10.0.0." + std::to_string(i % 250), "255.0.0.0", "10.0.0.1", false}};
    platform::SetNetAdaptersForTest(&table);
    Encoder_LCD_OnEnterMenu(7001);
    ASSERT_LE(Encoder_LCD_ListsHeldForTest(), 2 * kLcdKeptListsPerKind) << "after " << i << " rebuilds";
  }
  // The lists the tree holds are the last ones built.
  EXPECT_EQ(Entries(Sub(gLcdNetworkMenu, 7001)), (std::vector<std::pair<std::string, int>>{{"eth119", 7100}}));
  EXPECT_EQ(Entries(Sub(gLcdPresetsMenu, 1500)).size(), 41u);  // mode 119 % 3 == 2, all slots present
}

// The panel walks the adapter list with its keys while another thread keeps rebuilding it with new
// adapters: the panel always follows the list the tree holds and never walks a freed one (the
// sanitizer builds see every access).
TEST_F(LcdListsTest, ThePanelFollowsListsRebuiltUnderIt) {
  gLcdActions.menuHook.store(&Encoder_LCD_OnEnterMenu);
  const std::vector<platform::NetAdapterInfo> first = {{"adapter first", "10.1.1.1", "255.0.0.0", "", false}};
  platform::SetNetAdaptersForTest(&first);
  std::atomic<bool> stop{false};
  std::thread rebuilder([&stop] {
    for (int i = 0; !stop.load(); ++i) {
      std::vector<platform::NetAdapterInfo> table;
      for (int k = 0; k <= i % 3; ++k)
        table.push_back({"adapter " + std::to_string(i) + "/" + std::to_string(k), "10.1.1.1", "255.0.0.0", "", false});
      platform::SetNetAdaptersForTest(&table);
      Encoder_LCD_MenuHook(7001);
    }
  });
  {
    LcdPanelThreadScopeForTest panel;
    Encoder_LCD_ResetMenuPosition();
    Encoder_LCD_OnKey(kLcdEnter);  // leaves the status screen
    Encoder_LCD_OnKey(kLcdEnter);  // NETWORK
    int steps = 0;
    for (LCD_MENU_ITEM* it = gLcdNetworkMenu; it->label != nullptr && it->action != 7001; ++it) ++steps;
    for (int k = 0; k < steps; ++k) Encoder_LCD_OnKey(kLcdDown);
    Encoder_LCD_OnKey(kLcdEnter);  // NET ADAPTERS
    ASSERT_EQ(gLcdMenuStack.depth, 3);
    for (int round = 0; round < 2000; ++round) {
      Encoder_LCD_OnKey(round % 2 == 0 ? kLcdDown : kLcdUp);
      Encoder_LCD_DrawMenu();
      ASSERT_EQ(gLcdMenuStack.depth, 3);
      LcdListReadGuard reading;
      EXPECT_EQ(std::string(Sub(gLcdNetworkMenu, 7001)[0].label).rfind("adapter ", 0), 0u);
    }
  }
  stop.store(true);
  rebuilder.join();
  Encoder_LCD_ResetActions();
  EXPECT_LE(Encoder_LCD_ListsHeldForTest(), 2 * kLcdKeptListsPerKind);
}

}  // namespace

namespace {

std::vector<int> gPerformed;
int RecordPerform(int action) {
  gPerformed.push_back(action);
  return 0;
}

// A small tree of the panel's own: a root with a submenu, whose lists the tests change under the
// panel's position. Put back afterwards.
class PanelPositionTest : public TempSettingsTest {
 protected:
  void SetUp() override {
    saved_ = gLcdMenuRoot.load();
    gLcdMenuRoot.store(root_);
    gLcdStatusMode.store(0);
    gPerformed.clear();
    gLcdActions.perform.store(&RecordPerform);
  }
  void TearDown() override {
    Encoder_LCD_ResetActions();
    gLcdMenuRoot.store(saved_);
    ResetLcdListVersionsForTest();
    gLcdStatusMode.store(1);
  }
  // Moves down to the entry at `index` of the current list and draws it.
  void DownTo(int index) {
    for (int i = 0; i < index; ++i) Encoder_LCD_OnKey(kLcdDown);
  }

  LCD_MENU_ITEM leaves_[5] = {{"L1", nullptr, 501}, {"L2", nullptr, 502}, {"L3", nullptr, 503}, {"L4", nullptr, 504},
                              {nullptr, nullptr, 0}};
  LCD_MENU_ITEM root_[5] = {{"FIRST", nullptr, 401}, {"SECOND", nullptr, 402}, {"LEAVES", leaves_, 403},
                            {"LAST", nullptr, 404}, {nullptr, nullptr, 0}};
  LCD_MENU_ITEM* saved_ = nullptr;
};

// An entry removed above the one shown moves it up: ENTER runs the entry shown, not its new neighbour;
// the lists above it changing (a new root) keeps the position too.
TEST_F(PanelPositionTest, EnterRunsTheEntryShownAfterEntriesAboveItWentAway) {
  LcdPanelThreadScopeForTest panel;
  Encoder_LCD_ResetMenuPosition();
  DownTo(2);
  Encoder_LCD_OnKey(kLcdEnter);  // LEAVES
  DownTo(2);                     // L3 shown
  ASSERT_EQ(gLcdMenuStack.depth, 2);
  Encoder_LCD_RemoveMenuItem(leaves_, 501);  // another thread's change between the drawing and the key
  Encoder_LCD_RemoveMenuItem(root_, 401);
  Encoder_LCD_OnKey(kLcdEnter);
  EXPECT_EQ(gPerformed, std::vector<int>{503});
  EXPECT_EQ(gLcdMenuStack.depth, 2);
  EXPECT_EQ(gLcdMenuStack.index[2], 1);  // L3 is second now
  EXPECT_EQ(gLcdMenuStack.index[1], 1);  // LEAVES too
  Encoder_LCD_OnKey(kLcdDown);
  Encoder_LCD_OnKey(kLcdEnter);
  EXPECT_EQ(gPerformed, (std::vector<int>{503, 504}));
}

// The entry shown is itself removed: ENTER runs nothing and the panel shows what stands there now; the
// next ENTER runs that entry.
TEST_F(PanelPositionTest, EnterOnAnEntryThatWentAwayRunsNothing) {
  LcdPanelThreadScopeForTest panel;
  Encoder_LCD_ResetMenuPosition();
  DownTo(2);
  Encoder_LCD_OnKey(kLcdEnter);
  DownTo(1);  // L2 shown
  Encoder_LCD_RemoveMenuItem(leaves_, 502);
  Encoder_LCD_OnKey(kLcdEnter);
  EXPECT_TRUE(gPerformed.empty());
  EXPECT_EQ(gLcdMenuStack.depth, 2);
  EXPECT_STREQ(gLcdMenuStack.list[2][gLcdMenuStack.index[2]].label, "L3");
  Encoder_LCD_OnKey(kLcdEnter);
  EXPECT_EQ(gPerformed, std::vector<int>{503});
  // The submenu's entry in the root goes: the position ends at the root, on the entry now there.
  Encoder_LCD_RemoveMenuItem(root_, 403);
  Encoder_LCD_OnKey(kLcdEnter);
  EXPECT_EQ(gPerformed, std::vector<int>{503});
  EXPECT_EQ(gLcdMenuStack.depth, 1);
  EXPECT_STREQ(gLcdMenuStack.list[1][gLcdMenuStack.index[1]].label, "LAST");
}

// The panel walks, draws and acts while another thread keeps changing the lists it stands in (new
// versions of the root and of the submenu, a submenu swapped): it never walks a freed list (the
// sanitizer builds see every access) and every key acts on an entry it found in the tree.
TEST_F(PanelPositionTest, ThePanelWalksListsChangedUnderItWithoutEverReadingAFreedOne) {
  LCD_MENU_ITEM other[] = {{"O1", nullptr, 601}, {"O2", nullptr, 602}, {nullptr, nullptr, 0}};
  std::atomic<bool> stop{false};
  std::atomic<int> changes{0};
  std::thread changer([&] {
    for (int i = 0; !stop.load(); ++i) {
      Encoder_LCD_ChangeMenuItem(root_, "SECOND", nullptr, 402 + (i % 2) * 1000);
      Encoder_LCD_ChangeMenuItem(leaves_, "L2", nullptr, 502 + (i % 2) * 1000);
      Encoder_LCD_ChangeMenuItem(root_, "LEAVES", i % 3 == 0 ? other : leaves_, -1);
      ++changes;
    }
  });
  {
    LcdPanelThreadScopeForTest panel;
    Encoder_LCD_ResetMenuPosition();
    const int keys[] = {kLcdDown, kLcdDown, kLcdEnter, kLcdDown, kLcdEnter, kLcdUp, kLcdBack, kLcdUp, kLcdEnter};
    for (int round = 0; round < 3000 || changes.load() < 100; ++round) {
      Encoder_LCD_OnKey(keys[round % 9]);
      if (gLcdMenuStack.depth > 2) Encoder_LCD_OnKey(kLcdBack);
      ASSERT_GE(gLcdMenuStack.depth, 1);
      ASSERT_LE(gLcdMenuStack.depth, 2);
    }
  }
  stop.store(true);
  changer.join();
  const std::vector<int> known = {401, 402, 1402, 403, 404, 501, 502, 1502, 503, 504, 601, 602};
  for (int a : gPerformed) EXPECT_NE(std::find(known.begin(), known.end(), a), known.end()) << a;
  EXPECT_EQ(LcdListsRetiredForTest(), 0u);  // nothing waits once nobody walks the lists
}

}  // namespace
