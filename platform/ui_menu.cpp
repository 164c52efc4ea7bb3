#include "platform/ui_menu.h"

#include <mutex>
#include <vector>

namespace platform {

// One lock guards every menu: menus are small, touched rarely, and items move between them.
namespace {
std::recursive_mutex& MenuLock() {
  static auto* lock = new std::recursive_mutex;  // lives for the whole process
  return *lock;
}
}  // namespace

struct Menu {
  std::vector<MenuItem> items;
};

Menu* CreateMenu() { return new Menu; }

void DestroyMenu(Menu* menu) {
  if (!menu) return;
  std::vector<Menu*> subs;
  {
    std::lock_guard<std::recursive_mutex> lk(MenuLock());
    for (const MenuItem& it : menu->items)
      if (it.submenu) subs.push_back(it.submenu);
  }
  for (Menu* s : subs) DestroyMenu(s);
  delete menu;
}

int GetMenuItemCount(const Menu* menu) {
  if (!menu) return -1;
  std::lock_guard<std::recursive_mutex> lk(MenuLock());
  return static_cast<int>(menu->items.size());
}

bool InsertMenuItem(Menu* menu, int position, uint32_t flags, uint32_t id, const char* text, Menu* submenu) {
  if (!menu) return false;
  MenuItem item;
  item.id = id;
  item.text = text ? text : "";
  item.flags = submenu ? (flags | kMenuPopup) : flags;
  item.submenu = submenu;
  std::lock_guard<std::recursive_mutex> lk(MenuLock());
  auto& v = menu->items;
  if (position < 0 || static_cast<size_t>(position) >= v.size())
    v.push_back(std::move(item));
  else
    v.insert(v.begin() + position, std::move(item));
  return true;
}

bool AppendMenuItem(Menu* menu, uint32_t flags, uint32_t id, const char* text, Menu* submenu) {
  return InsertMenuItem(menu, -1, flags, id, text, submenu);
}

bool RemoveMenuItem(Menu* menu, int position) {
  if (!menu) return false;
  std::lock_guard<std::recursive_mutex> lk(MenuLock());
  auto& v = menu->items;
  if (position < 0 || static_cast<size_t>(position) >= v.size()) return false;
  v.erase(v.begin() + position);
  return true;
}

bool GetMenuItem(const Menu* menu, int position, MenuItem* item) {
  if (!menu) return false;
  std::lock_guard<std::recursive_mutex> lk(MenuLock());
  const auto& v = menu->items;
  if (position < 0 || static_cast<size_t>(position) >= v.size()) return false;
  if (item) *item = v[static_cast<size_t>(position)];
  return true;
}

int FindMenuItem(Menu* menu, uint32_t id, Menu** owner) {
  if (!menu) return -1;
  std::lock_guard<std::recursive_mutex> lk(MenuLock());
  for (size_t i = 0; i < menu->items.size(); ++i) {
    if (menu->items[i].id == id && !(menu->items[i].flags & kMenuPopup)) {
      if (owner) *owner = menu;
      return static_cast<int>(i);
    }
  }
  for (const MenuItem& it : menu->items) {
    if (!it.submenu) continue;
    int pos = FindMenuItem(it.submenu, id, owner);
    if (pos >= 0) return pos;
  }
  return -1;
}

bool SetMenuItemFlags(Menu* menu, uint32_t id, uint32_t setBits, uint32_t clearBits) {
  std::lock_guard<std::recursive_mutex> lk(MenuLock());
  Menu* owner = nullptr;
  int pos = FindMenuItem(menu, id, &owner);
  if (pos < 0) return false;
  uint32_t& f = owner->items[static_cast<size_t>(pos)].flags;
  f = (f & ~clearBits) | setBits;
  return true;
}

}  // namespace platform
