#include "shell/lcd_menu_links.h"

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

LCD_MENU_ITEM* Encoder_LCD_FindMenuItem(LCD_MENU_ITEM* list, int action) {
  if (list == nullptr) return nullptr;
  for (LCD_MENU_ITEM* it = list; it->label != nullptr; ++it) {
    if (it->action == action) return it;
  }
  return nullptr;
}

int Encoder_LCD_RemoveMenuItem(LCD_MENU_ITEM* list, int action) {
  LCD_MENU_ITEM* it = Encoder_LCD_FindMenuItem(list, action);
  if (it == nullptr) return 0;
  for (; it->label != nullptr; ++it) {
    it->label = it[1].label;
    LcdSetSubmenu(*it, LcdSubmenu(it[1]));
    it->action = it[1].action;
  }
  return 1;
}
