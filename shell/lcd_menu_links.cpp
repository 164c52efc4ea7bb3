#include "shell/lcd_menu_links.h"
#include "shell/test_access.h"

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

LcdMenuLists gLcdMenuLists;
std::atomic<LcdCloseFn> gLcdCloseEntry{nullptr};
std::atomic<LcdIsPortOpenFn> gLcdIsPortOpenEntry{nullptr};

int ShellLcdClose(int handOver, int final) {
  const LcdCloseFn fn = gLcdCloseEntry.load();
  return fn != nullptr ? fn(handOver, final) : 1;
}
bool ShellLcdIsPortOpen() {
  const LcdIsPortOpenFn fn = gLcdIsPortOpenEntry.load();
  return fn != nullptr && fn();
}

namespace {

// A version of a list made by a change: its entries, and the list it is a version of.
struct Version {
  LCD_MENU_ITEM* origin = nullptr;
  std::vector<LCD_MENU_ITEM> items;
};

// The tree's lock: held by every change, and by the readers' count and the freeing of what readers
// may still walk. Nothing outside this file runs while it is held.
std::mutex& TreeLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// All under TreeLock. The versions that are the newest of their list, by the address of their entries;
// the list each version not yet freed belongs to; what waits for the last reader to be freed.
struct Tree {
  std::unordered_map<const LCD_MENU_ITEM*, std::unique_ptr<Version>> newest;
  std::unordered_map<const LCD_MENU_ITEM*, LCD_MENU_ITEM*> origins;
  std::vector<std::unique_ptr<Version>> retiredVersions;
  std::vector<std::unique_ptr<LcdListStorage>> retiredLists;
  int readers = 0;
};
Tree& TheTree() {
  static auto* tree = new Tree;
  return *tree;
}

LCD_MENU_ITEM& EndOf(LCD_MENU_ITEM* list) {
  while (list->label != nullptr) ++list;
  return *list;
}

LCD_MENU_ITEM* ForwardOf(LCD_MENU_ITEM* list) {
  return std::atomic_ref<LCD_MENU_ITEM*>(EndOf(list).submenu).load(std::memory_order_acquire);
}

// Under TreeLock: the list a pointer is a version of (the pointer itself when it is a first version).
LCD_MENU_ITEM* OriginOf(LCD_MENU_ITEM* list) {
  const auto it = TheTree().origins.find(list);
  return it != TheTree().origins.end() ? it->second : list;
}

// Under TreeLock, with no reader left: frees what waited for the readers.
void FreeRetired() {
  Tree& t = TheTree();
  for (const std::unique_ptr<Version>& v : t.retiredVersions) t.origins.erase(v->items.data());
  t.retiredVersions.clear();
  t.retiredLists.clear();
}

// Under TreeLock: the new version becomes the origin's newest; the one it replaces waits for the
// readers.
void Publish(LCD_MENU_ITEM* origin, std::unique_ptr<Version> next) {
  Tree& t = TheTree();
  next->origin = origin;
  next->items.back().submenu = nullptr;  // a version forwards nowhere
  LCD_MENU_ITEM* const entries = next->items.data();
  LCD_MENU_ITEM* const replaced = ForwardOf(origin);
  t.origins[entries] = origin;
  t.newest[entries] = std::move(next);
  std::atomic_ref<LCD_MENU_ITEM*>(EndOf(origin).submenu).store(entries, std::memory_order_release);
  if (replaced == nullptr) return;
  const auto it = t.newest.find(replaced);
  if (it == t.newest.end()) return;
  t.retiredVersions.push_back(std::move(it->second));
  t.newest.erase(it);
  if (t.readers == 0) FreeRetired();
}

// Under TreeLock: a copy of the list's entries with its end, the submenus as they are now.
std::unique_ptr<Version> CopyOf(LCD_MENU_ITEM* list) {
  auto v = std::make_unique<Version>();
  for (LCD_MENU_ITEM* it = list;; ++it) {
    v->items.push_back({it->label, std::atomic_ref<LCD_MENU_ITEM*>(it->submenu).load(std::memory_order_acquire),
                        it->action});
    if (it->label == nullptr) break;
  }
  return v;
}

LCD_MENU_ITEM* FindIn(LCD_MENU_ITEM* list, int action) {
  for (LCD_MENU_ITEM* it = list; it->label != nullptr; ++it)
    if (it->action == action) return it;
  return nullptr;
}

LCD_MENU_ITEM* FindLabelIn(LCD_MENU_ITEM* list, const char* label) {
  for (LCD_MENU_ITEM* it = list; it->label != nullptr; ++it)
    if (std::strcmp(it->label, label) == 0) return it;
  return nullptr;
}

// Under TreeLock: replaces an entry's submenu whole, by the list's first version, so that the entry
// follows the list's later versions and never holds one that is freed.
void SwapSubmenu(LCD_MENU_ITEM* entry, LCD_MENU_ITEM* submenu) {
  LCD_MENU_ITEM* const target = submenu == nullptr ? nullptr : OriginOf(submenu);
  std::atomic_ref<LCD_MENU_ITEM*> slot(entry->submenu);
  if (slot.load(std::memory_order_acquire) != target) slot.store(target, std::memory_order_release);
}

}  // namespace

LCD_MENU_ITEM* LcdCurrentList(LCD_MENU_ITEM* list) {
  if (list == nullptr) return nullptr;
  LCD_MENU_ITEM* newest = ForwardOf(list);
  return newest != nullptr ? newest : list;
}

LCD_MENU_ITEM* Encoder_LCD_FindMenuItem(LCD_MENU_ITEM* list, int action) {
  if (list == nullptr) return nullptr;
  return FindIn(LcdCurrentList(list), action);
}

int Encoder_LCD_RemoveMenuItem(LCD_MENU_ITEM* list, int action) {
  if (list == nullptr) return 0;
  std::lock_guard<std::mutex> lock(TreeLock());
  LCD_MENU_ITEM* const origin = OriginOf(list);
  LCD_MENU_ITEM* const current = LcdCurrentList(origin);
  LCD_MENU_ITEM* const gone = FindIn(current, action);
  if (gone == nullptr) return 0;
  std::unique_ptr<Version> next = CopyOf(current);
  next->items.erase(next->items.begin() + (gone - current));
  Publish(origin, std::move(next));
  return 1;
}

bool Encoder_LCD_ChangeMenuItem(LCD_MENU_ITEM* list, const char* label, LCD_MENU_ITEM* submenu, int action) {
  if (list == nullptr || label == nullptr) return false;
  std::lock_guard<std::mutex> lock(TreeLock());
  LCD_MENU_ITEM* const origin = OriginOf(list);
  LCD_MENU_ITEM* const current = LcdCurrentList(origin);
  LCD_MENU_ITEM* const entry = FindLabelIn(current, label);
  if (entry == nullptr) return false;
  if (action >= 0 && entry->action != action) {
    std::unique_ptr<Version> next = CopyOf(current);
    LCD_MENU_ITEM& changed = next->items[static_cast<size_t>(entry - current)];
    changed.action = action;
    if (submenu != nullptr) changed.submenu = OriginOf(submenu);
    Publish(origin, std::move(next));
  } else if (submenu != nullptr) {
    SwapSubmenu(entry, submenu);
  }
  return true;
}

bool Encoder_LCD_SetItemSubmenu(LCD_MENU_ITEM* list, int action, LCD_MENU_ITEM* submenu) {
  if (list == nullptr) return false;
  std::lock_guard<std::mutex> lock(TreeLock());
  LCD_MENU_ITEM* const entry = FindIn(LcdCurrentList(OriginOf(list)), action);
  if (entry == nullptr) return false;
  SwapSubmenu(entry, submenu);
  return true;
}

void LcdRetireList(std::unique_ptr<LcdListStorage> storage) {
  if (storage == nullptr) return;
  std::lock_guard<std::mutex> lock(TreeLock());
  TheTree().retiredLists.push_back(std::move(storage));
  if (TheTree().readers == 0) FreeRetired();
}

LcdListReadGuard::LcdListReadGuard() {
  std::lock_guard<std::mutex> lock(TreeLock());
  ++TheTree().readers;
}

LcdListReadGuard::~LcdListReadGuard() {
  std::lock_guard<std::mutex> lock(TreeLock());
  if (--TheTree().readers == 0) FreeRetired();
}

size_t LcdListsRetiredForTest() {
  std::lock_guard<std::mutex> lock(TreeLock());
  return TheTree().retiredVersions.size() + TheTree().retiredLists.size();
}

size_t LcdListVersionsForTest() {
  std::lock_guard<std::mutex> lock(TreeLock());
  return TheTree().origins.size();
}

void ResetLcdListVersionsForTest() {
  std::lock_guard<std::mutex> lock(TreeLock());
  Tree& t = TheTree();
  // Each list whose end still names its newest version goes back to its first version.
  for (const auto& [entries, version] : t.newest) {
    std::atomic_ref<LCD_MENU_ITEM*> forward(EndOf(version->origin).submenu);
    if (forward.load() == entries) forward.store(nullptr);
  }
  t.newest.clear();
  t.origins.clear();
  t.retiredVersions.clear();
  t.retiredLists.clear();
}
