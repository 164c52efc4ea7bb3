// The front-panel lists rebuilt while the panel runs: TARGET IP, NET ADAPTERS with the adapter pages,
// and the preset list. A rebuilt list is made aside and swapped in whole under the tree's lock
// (Encoder_LCD_SetItemSubmenu). Of each kind
// the last few distinct lists are kept (an identical rebuild takes the kept one again); an older one is
// retired and freed as soon as no thread walks the lists (LcdListReadGuard), so however often the
// lists change, their memory stays bounded.
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "platform/net_adapters.h"
#include "remote/lcd_menu.h"
#include "remote/test_access.h"
#include "shell/test_access.h"
#include "transport/ip_transport.h"

std::atomic<int> gSelectedAdapter{-1};
std::atomic<uint32_t> gLcdAdapterAddress{0};
std::atomic<uint32_t> gLcdAdapterMask{0};
std::atomic<uint32_t> gLcdAdapterGateway{0};

namespace {

struct OwnedList final : LcdListStorage {
  std::vector<std::string> labels;
  std::vector<int> actions;
  std::vector<LCD_MENU_ITEM*> submenus;
  std::vector<LCD_MENU_ITEM> items;  // points into labels; ends with an entry without label

  bool SameAs(const OwnedList& o) const {
    return labels == o.labels && actions == o.actions && submenus == o.submenus;
  }
};

enum ListKind { kAdapterLists, kPresetLists, kListKinds };

std::mutex gListsLock;
// Per kind, the kept lists, the one built last at the back: that is the one the tree holds.
std::deque<std::unique_ptr<OwnedList>> gKeptLists[kListKinds];

// The kept list with these entries, made when it does not exist yet; it becomes its kind's newest and
// is swapped into the tree by `install` before another rebuild can retire it (the rebuilds of the
// panel's and the web command's threads put their lists in place in the order they keep them).
template <typename Install>
LCD_MENU_ITEM* KeepList(ListKind kind, std::unique_ptr<OwnedList> list, Install install) {
  std::lock_guard<std::mutex> lk(gListsLock);
  std::deque<std::unique_ptr<OwnedList>>& kept = gKeptLists[kind];
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (!(*it)->SameAs(*list)) continue;
    std::unique_ptr<OwnedList> same = std::move(*it);
    kept.erase(it);
    kept.push_back(std::move(same));
    install(kept.back()->items.data());
    return kept.back()->items.data();
  }
  for (size_t i = 0; i < list->labels.size(); ++i) {
    list->items.push_back({list->labels[i].c_str(), list->submenus[i], list->actions[i]});
  }
  list->items.push_back({nullptr, nullptr, 0});
  kept.push_back(std::move(list));
  install(kept.back()->items.data());
  while (kept.size() > kLcdKeptListsPerKind) {
    LcdRetireList(std::move(kept.front()));  // freed once no thread walks the lists
    kept.pop_front();
  }
  return kept.back()->items.data();
}

void Add(OwnedList& list, std::string label, LCD_MENU_ITEM* submenu, int action) {
  list.labels.push_back(std::move(label));
  list.submenus.push_back(submenu);
  list.actions.push_back(action);
}

// TARGET IP by the number of local addresses. A host with none but the loopback still sends to a
// decoder on itself: its address is set as on a host of one.
LCD_MENU_ITEM gTargetOne[] = {{"SET IP ADDRESS", nullptr, 6002}, {"SET PORT", nullptr, 6004}, {nullptr, nullptr, 0}};
LCD_MENU_ITEM gTargetTwo[] = {{"SET IP ADDR 1", nullptr, 6002},
                              {"SET IP ADDR 2", nullptr, 6003},
                              {"SET PORT", nullptr, 6004},
                              {nullptr, nullptr, 0}};

// The adapter page with DHCP on and off.
LCD_MENU_ITEM gAdapterPageDhcp[] = {{"IP", nullptr, 7002},
                                    {"MSK", nullptr, 7003},
                                    {"GW", nullptr, 7004},
                                    {"SET STATIC", nullptr, 7005},
                                    {nullptr, nullptr, 0}};
LCD_MENU_ITEM gAdapterPageStatic[] = {{"IP", nullptr, 7002},          {"MSK", nullptr, 7003},
                                      {"GW", nullptr, 7004},          {"ENABLE DHCP", nullptr, 7006},
                                      {"CHANGE STATIC", nullptr, 7005}, {nullptr, nullptr, 0}};

// The adapter table of the last NET ADAPTERS build, kept for the adapter pages.
std::mutex gAdapterLock;
std::vector<platform::NetAdapterInfo> gAdapterTable;
std::atomic<LCD_MENU_ITEM*> gAdapterList{nullptr};

uint32_t ParseDotted(const std::string& text) {
  int a = 0, b = 0, c = 0, d = 0;
  if (sscanf(text.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d) != 4) return 0;
  return (static_cast<uint32_t>(a & 0xFF) << 24) | (static_cast<uint32_t>(b & 0xFF) << 16) |
         (static_cast<uint32_t>(c & 0xFF) << 8) | static_cast<uint32_t>(d & 0xFF);
}

// The adapter's address, mask and gateway texts and its DHCP state, from the kept table.
bool GetAdapterIpConfig(int k, std::string* address, std::string* mask, std::string* gateway, bool* dhcp) {
  std::lock_guard<std::mutex> lk(gAdapterLock);
  if (k < 0 || static_cast<size_t>(k) >= gAdapterTable.size()) return false;
  const platform::NetAdapterInfo& a = gAdapterTable[static_cast<size_t>(k)];
  *address = a.address;
  *mask = a.mask;
  *gateway = a.gateway;
  *dhcp = a.dhcp;
  return true;
}

void BuildTargetIpList() {
  const int n = GetLocalIPCount();
  Encoder_LCD_SetItemSubmenu(gLcdNetworkMenu, 15, n <= 1 ? gTargetOne : gTargetTwo);
}

void BuildAdapterList() {
  std::vector<platform::NetAdapterInfo> table = platform::NetAdapters();
  auto list = std::make_unique<OwnedList>();
  for (size_t k = 0; k < table.size(); ++k) {
    Add(*list, Encoder_LCD_AdapterLabel(table[k].description), gAdapterPageStatic, 7100 + static_cast<int>(k));
  }
  if (table.empty()) Add(*list, "NO ADAPTERS", nullptr, 0);
  {
    std::lock_guard<std::mutex> lk(gAdapterLock);
    gAdapterTable.swap(table);
  }
  KeepList(kAdapterLists, std::move(list), [](LCD_MENU_ITEM* built) {
    gAdapterList.store(built);
    Encoder_LCD_SetItemSubmenu(gLcdNetworkMenu, 7001, built);
  });
}

void BuildAdapterPage(int k) {
  std::string address, mask, gateway;
  bool dhcp = false;
  if (!GetAdapterIpConfig(k, &address, &mask, &gateway, &dhcp)) return;  // page and choice stay
  gSelectedAdapter.store(k);
  gLcdAdapterAddress.store(ParseDotted(address));
  gLcdAdapterMask.store(ParseDotted(mask));
  gLcdAdapterGateway.store(ParseDotted(gateway));
  // Under the guard: the adapter list built last stays while its page is swapped in.
  LcdListReadGuard reading;
  LCD_MENU_ITEM* list = gAdapterList.load();
  if (list == nullptr) return;
  Encoder_LCD_SetItemSubmenu(list, 7100 + k, dhcp ? gAdapterPageDhcp : gAdapterPageStatic);
}

}  // namespace

size_t Encoder_LCD_ListsHeldForTest() {
  size_t n = LcdListsRetiredForTest();
  std::lock_guard<std::mutex> lk(gListsLock);
  for (const auto& kept : gKeptLists) n += kept.size();
  return n;
}

std::string Encoder_LCD_AdapterLabel(const std::string& description) {
  if (description.size() <= 16) return description;
  return description.substr(0, 12) + ".." + description.substr(description.size() - 2);
}

void Encoder_LCD_OnEnterMenu(int action) {
  if (action == 15) {
    BuildTargetIpList();
  } else if (action == 7001) {
    BuildAdapterList();
  } else if (action >= 7100 && action <= 7199) {
    BuildAdapterPage(action - 7100);
  }
}

void BuildPresetMenu(int mode) {
  auto list = std::make_unique<OwnedList>();
  for (int j = 0; j < 40; ++j) {
    char key[64];
    snprintf(key, sizeof key, "_Preset_%d_Present", j);
    const int present = ReadSettingInt(key, 0);
    if (present) {
      char fallback[32];
      char name[512];
      snprintf(key, sizeof key, "_Preset_%d_Name", j);
      snprintf(fallback, sizeof fallback, "Preset#%d", j);
      ReadSettingString(key, name, fallback);
      // An empty label ends the list, so a preset saved without a name is listed under its slot's
      // label: the presets after it stay reachable.
      Add(*list, name[0] != '\0' ? name : fallback, nullptr, 1510 + j);
    } else if (mode == 1) {
      char label[32];
      snprintf(label, sizeof label, "Preset#%d", j);
      Add(*list, label, nullptr, 1510 + j);
    }
  }
  Add(*list, "", nullptr, 0);  // an empty label ends the list for navigation
  KeepList(kPresetLists, std::move(list), [](LCD_MENU_ITEM* built) {
    for (int action : {1500, 1501, 1502}) Encoder_LCD_SetItemSubmenu(gLcdPresetsMenu, action, built);
  });
}
