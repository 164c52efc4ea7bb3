// What the shell's capability set-up needs of the front panel: the menu entry record, the lists it
// edits, and the panel's close and is-open entries. The program's wiring fills the table with the
// front panel's lists (a folder above the shell) and installs the entries at start-up; until then the
// lists are absent and the entries do nothing.
#pragma once

#include <atomic>

// One front-panel menu entry; a list is an array of entries ended by an entry without label.
struct LCD_MENU_ITEM {
  const char* label;
  LCD_MENU_ITEM* submenu;  // read and replaced whole by other threads: use LcdSubmenu/LcdSetSubmenu
  int action;
};

// The submenu pointer as another thread may have replaced it.
inline LCD_MENU_ITEM* LcdSubmenu(LCD_MENU_ITEM& item) {
  return std::atomic_ref<LCD_MENU_ITEM*>(item.submenu).load(std::memory_order_acquire);
}
inline void LcdSetSubmenu(LCD_MENU_ITEM& item, LCD_MENU_ITEM* list) {
  std::atomic_ref<LCD_MENU_ITEM*>(item.submenu).store(list, std::memory_order_release);
}

// Removes the first entry of the list with that action id, moving the following entries up. 1 when
// one was removed, else 0.
int Encoder_LCD_RemoveMenuItem(LCD_MENU_ITEM* list, int action);
// The first entry of the list with that action id, or null.
LCD_MENU_ITEM* Encoder_LCD_FindMenuItem(LCD_MENU_ITEM* list, int action);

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
