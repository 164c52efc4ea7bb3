// What the shell's capability set-up needs of the front panel: the menu entry record, the lists it
// edits, and the panel's close and is-open entries. The program's wiring fills the table with the
// front panel's lists (a folder above the shell) and installs the entries at start-up; until then the
// lists are absent and the entries do nothing.
//
// The panel's keypad thread and the web command thread walk the menu lists while other threads change
// them (the capability set-up at every restart, the panel's start, the rebuilt lists). A list that
// other threads may walk is never changed in place: a change makes a new version of the list aside
// and swaps it in whole under the tree's lock. A list is known by its first version (the panel's
// static data, or a list built while the panel runs); the entry that ends a list without label holds,
// in its submenu field, the newest version of that list (null while the list itself is the newest),
// so that every reader finds the newest version from the list it knows (LcdCurrentList, LcdSubmenu).
// The one change made in place is a submenu pointer replaced whole (a rebuilt list swapped in), under
// the same lock. An older version is freed once no thread walks the lists (LcdListReadGuard).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

// One front-panel menu entry; a list is an array of entries ended by an entry without label.
struct LCD_MENU_ITEM {
  const char* label;
  LCD_MENU_ITEM* submenu;  // read and replaced whole by other threads: use LcdSubmenu and the changes below
  int action;
};

// The newest version of a list (the list itself while it has none; null for null).
LCD_MENU_ITEM* LcdCurrentList(LCD_MENU_ITEM* list);
// The entry's submenu, in its newest version.
inline LCD_MENU_ITEM* LcdSubmenu(LCD_MENU_ITEM& item) {
  return LcdCurrentList(std::atomic_ref<LCD_MENU_ITEM*>(item.submenu).load(std::memory_order_acquire));
}
// Sets the submenu of an entry of a list no other thread walks yet (a list being built, static
// initialisation); lists in use change through the calls below.
inline void LcdSetSubmenu(LCD_MENU_ITEM& item, LCD_MENU_ITEM* list) {
  std::atomic_ref<LCD_MENU_ITEM*>(item.submenu).store(list, std::memory_order_release);
}

// Changes of lists in use. Each takes the list by any of its versions and changes its newest one.
// Removes the first entry of the list with that action id: the entries after it move up in the new
// version. 1 when one was removed, else 0.
int Encoder_LCD_RemoveMenuItem(LCD_MENU_ITEM* list, int action);
// The first entry with that label takes the submenu (unless null) and the action id (unless negative).
// A new submenu is swapped in whole; a new action id makes a new version. False when there is no such
// entry; nothing changes when the entry already is so.
bool Encoder_LCD_ChangeMenuItem(LCD_MENU_ITEM* list, const char* label, LCD_MENU_ITEM* submenu, int action);
// The first entry with that action id takes the submenu (swapped in whole). False when there is none.
bool Encoder_LCD_SetItemSubmenu(LCD_MENU_ITEM* list, int action, LCD_MENU_ITEM* submenu);
// The first entry of the list's newest version with that action id, or null.
LCD_MENU_ITEM* Encoder_LCD_FindMenuItem(LCD_MENU_ITEM* list, int action);

// Storage of a list made while the panel runs (a rebuilt list, a new version): handed over once the
// tree no longer holds it and freed once no thread walks the lists.
struct LcdListStorage {
  virtual ~LcdListStorage() = default;
};
void LcdRetireList(std::unique_ptr<LcdListStorage> storage);
// Held while a thread walks the menu lists beyond one pointer load (the panel's keys and drawing, a
// web command's path, a change that reads the tree first): no version or rebuilt list is freed
// meanwhile. A thread holds no list pointer once its guard is gone.
class LcdListReadGuard {
 public:
  LcdListReadGuard();
  ~LcdListReadGuard();
  LcdListReadGuard(const LcdListReadGuard&) = delete;
  LcdListReadGuard& operator=(const LcdListReadGuard&) = delete;
};

// The lists that the capability set-up edits. Every pointer is null until the panel fills the table.
struct LcdMenuLists {
  std::atomic<LCD_MENU_ITEM*>* root = nullptr;  // gLcdMenuRoot
  LCD_MENU_ITEM* standardRoot = nullptr;
  LCD_MENU_ITEM* duplexRoot = nullptr;
  std::atomic<LCD_MENU_ITEM*>* videoMenu = nullptr;  // gLcdVideoMenu: the current picture-size list
  LCD_MENU_ITEM* sdVideoList = nullptr;
  LCD_MENU_ITEM* hdVideoList = nullptr;
  LCD_MENU_ITEM* networkList = nullptr;
  LCD_MENU_ITEM* inputList = nullptr;
  LCD_MENU_ITEM* encoderList = nullptr;
  LCD_MENU_ITEM* sdInputList = nullptr;  // stays null: the panel's tree has no SD input list
  LCD_MENU_ITEM* hdInputList = nullptr;
  LCD_MENU_ITEM* ajaAudioList = nullptr;
  LCD_MENU_ITEM* standardList = nullptr;
  LCD_MENU_ITEM* appList = nullptr;  // SWITCH LCD TO
};
extern LcdMenuLists gLcdMenuLists;

// The panel's close (handOver, final) and is-open entries as the shell calls them (null until
// installed), and the calls through them: without the entry the close does nothing and answers 1, and
// the port is not open.
using LcdCloseFn = int (*)(int handOver, int final);
using LcdIsPortOpenFn = bool (*)();
extern std::atomic<LcdCloseFn> gLcdCloseEntry;
extern std::atomic<LcdIsPortOpenFn> gLcdIsPortOpenEntry;
int ShellLcdClose(int handOver, int final);
bool ShellLcdIsPortOpen();
