/*
 * Keeps the menu tree and offers two sets of calls over it: the plain model in the platform
 * namespace, and below it the window-style calls that take flags, ids and submenu handles. A
 * window-style call that edits a menu takes the shared menu lock, finds its place by position or
 * by a search through the submenus, makes the change, and tells the window layer once the lock is
 * released. Items hold bare pointers to submenus, so removing an item and destroying its submenu
 * are separate acts. The last two functions act for a person at the menu bar and reach the program
 * through window messages.
 */
#include "platform/ui_menu.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {

// One lock guards every menu: menus are small, touched rarely, and items move between them.
std::recursive_mutex& MenuLockForLayer() {
  static auto* lock = new std::recursive_mutex;  // lives for the whole process
  return *lock;
}

namespace {
std::recursive_mutex& MenuLock() { return MenuLockForLayer(); }
}  // namespace

// The caller owns the new menu until it is attached to another as a submenu; from then on
// destroying the parent destroys it too.
Menu* CreateMenu() { return new Menu; }

// Freed under the lock: a reader that walks a menu under it never sees the menu go mid-walk.
void DestroyMenu(Menu* menu) {
  if (!menu) return;
  std::lock_guard<std::recursive_mutex> lk(MenuLock());
  // A null submenu returns at once, so plain items need no test here. Each level takes the lock
  // again, which is why the lock is recursive. An item elsewhere that still points to this menu is
  // not cleared, so a submenu destroyed on its own must first be taken out of its parent.
  for (const MenuItem& it : menu->items) DestroyMenu(it.submenu);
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
  // The popup bit is forced on when a submenu is given, because FindMenuItem goes by that bit to
  // pass over popups when it looks for a command.
  item.flags = submenu ? (flags | kMenuPopup) : flags;
  item.submenu = submenu;
  std::lock_guard<std::recursive_mutex> lk(MenuLock());
  auto& v = menu->items;
  // With three items, position 1 puts the new one second and moves two down, while 3, 9 and -1 put
  // it last.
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

// The items of this menu are checked before a submenu is entered, so they win over a duplicate id
// further down. Submenus are then searched in item order, each to its full depth. *owner is
// written only on a hit.
int FindMenuItem(Menu* menu, uint32_t id, Menu** owner) {
  if (!menu) return -1;
  std::lock_guard<std::recursive_mutex> lk(MenuLock());
  for (size_t i = 0; i < menu->items.size(); ++i) {
    // Popups are passed over because the window layer stores them with id 0, and a search for
    // command 0 would otherwise stop at one.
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
  // Clearing comes first, so a bit named in both masks ends up set: flags 0x8 with clear 0x9 and
  // set 0x1 become 0x1.
  f = (f & ~clearBits) | setBits;
  return true;
}

}  // namespace platform

// ---- The window layer's menu calls -----------------------------------------------------------------

#include <map>

#include "platform/ui_internal.h"
#include "platform/ui_window_basics.h"

namespace {

using platform::Menu;
using platform::MenuItem;

std::recursive_mutex& MenuLockRef() { return platform::MenuLockForLayer(); }

// The item addressed by command (searching submenus) or by position; null when absent.
MenuItem* Locate(HMENU menu, UINT item, UINT flags, Menu** owner = nullptr) {
  // The caller must hold the menu lock for as long as it uses the result, which points into the
  // item vector and can go stale on an insert or erase. A position counts in the given menu alone,
  // but a command may turn up in a submenu, so a caller that erases needs *owner.
  if (menu == nullptr) return nullptr;
  if (flags & MF_BYPOSITION) {
    if (item >= menu->items.size()) return nullptr;
    if (owner) *owner = menu;
    return &menu->items[item];
  }
  Menu* found = nullptr;
  const int pos = platform::FindMenuItem(menu, item, &found);
  if (pos < 0) return nullptr;
  if (owner) *owner = found;
  return &found->items[static_cast<size_t>(pos)];
}

std::map<int, HMENU (*)()>& MenuResources() {
  // Made on first use, so a builder can be registered from another file's static initialiser
  // whatever the order they run in.
  static auto* m = new std::map<int, HMENU (*)()>;
  return *m;
}

}  // namespace

HMENU CreatePopupMenu() { return platform::CreateMenu(); }

bool AppendMenu(HMENU menu, UINT flags, uintptr_t idOrSubmenu, const char* text) {
  // MF_BYPOSITION is added so that InsertMenu reads kMenuNotFound as a position, its mark for the
  // end, and does not search for it as a command id.
  return InsertMenu(menu, kMenuNotFound, flags | MF_BYPOSITION, idOrSubmenu, text);
}

bool InsertMenu(HMENU menu, UINT position, UINT flags, uintptr_t idOrSubmenu, const char* text) {
  if (menu == nullptr) return false;
  const bool popup = (flags & MF_POPUP) != 0;
  Menu* sub = popup ? reinterpret_cast<Menu*>(idOrSubmenu) : nullptr;
  const uint32_t id = popup ? 0 : static_cast<uint32_t>(idOrSubmenu);
  // Only the state and kind bits are stored; the addressing bit MF_BYPOSITION is dropped here. The
  // MF_ values match the kMenu ones, so the model's popup test works on these flags.
  const uint32_t itemFlags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR);
  bool ok = false;
  {
    // Held over both the search and the insert, so pos still names the same item when it is used.
    std::lock_guard<std::recursive_mutex> lk(MenuLockRef());
    int at = -1;
    if (!(flags & MF_BYPOSITION)) {
      Menu* owner = nullptr;
      const int pos = platform::FindMenuItem(menu, position, &owner);
      if (pos >= 0) {
        // The new item goes before the found one in the menu that holds it, which may be a submenu
        // of the one passed in.
        ok = platform::InsertMenuItem(owner, pos, itemFlags, id, text, sub);
      } else {
        // An unknown command id is not an error: the item goes at the end of the given menu.
        ok = platform::InsertMenuItem(menu, -1, itemFlags, id, text, sub);
      }
    } else {
      at = position == kMenuNotFound ? -1 : static_cast<int>(position);
      ok = platform::InsertMenuItem(menu, at, itemFlags, id, text, sub);
    }
  }
  ui_detail::Changed();
  return ok;
}

bool ModifyMenu(HMENU menu, UINT item, UINT flags, uintptr_t idOrSubmenu, const char* text) {
  {
    std::lock_guard<std::recursive_mutex> lk(MenuLockRef());
    MenuItem* it = Locate(menu, item, flags);
    if (it == nullptr) return false;
    const bool popup = (flags & MF_POPUP) != 0;
    // None of the old flags survive, so a checked item modified without MF_CHECKED loses its tick.
    // An old submenu is let go and not destroyed; a caller that wants it freed has to keep its
    // handle.
    it->flags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR);
    it->submenu = popup ? reinterpret_cast<Menu*>(idOrSubmenu) : nullptr;
    it->id = popup ? 0 : static_cast<uint32_t>(idOrSubmenu);
    it->text = text != nullptr ? text : "";
  }
  ui_detail::Changed();
  return true;
}

static bool TakeOut(HMENU menu, UINT item, UINT flags, bool destroy) {
  Menu* sub = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lk(MenuLockRef());
    Menu* owner = nullptr;
    MenuItem* it = Locate(menu, item, flags, &owner);
    if (it == nullptr) return false;
    // Read before the erase, after which the item pointer no longer refers to the removed item.
    sub = it->submenu;
    owner->items.erase(owner->items.begin() + (it - owner->items.data()));
  }
  if (destroy && sub != nullptr) platform::DestroyMenu(sub);
  ui_detail::Changed();
  return true;
}

bool RemoveMenu(HMENU menu, UINT item, UINT flags) { return TakeOut(menu, item, flags, false); }
bool DeleteMenu(HMENU menu, UINT item, UINT flags) { return TakeOut(menu, item, flags, true); }

UINT CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  UINT previous = 0;
  {
    std::lock_guard<std::recursive_mutex> lk(MenuLockRef());
    MenuItem* it = Locate(menu, item, flags);
    if (it == nullptr) return kMenuNotFound;
    previous = it->flags & MF_CHECKED;
    // MF_UNCHECKED is 0, so a call without MF_CHECKED clears the tick: flags 0x9 become 0x1 and
    // the call returns 0x8.
    it->flags = (it->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
  }
  ui_detail::Changed();
  return previous;
}

UINT EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  UINT previous = 0;
  {
    std::lock_guard<std::recursive_mutex> lk(MenuLockRef());
    MenuItem* it = Locate(menu, item, flags);
    if (it == nullptr) return kMenuNotFound;
    previous = it->flags & (MF_GRAYED | MF_DISABLED);
    // Both bits are replaced together and the tick is left alone. MF_ENABLED is 0, so passing it
    // clears the two.
    it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  }
  ui_detail::Changed();
  return previous;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::recursive_mutex> lk(MenuLockRef());
  MenuItem* it = Locate(menu, item, flags);
  return it == nullptr ? kMenuNotFound : it->flags;
}

HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard<std::recursive_mutex> lk(MenuLockRef());
  MenuItem* it = position < 0 ? nullptr : Locate(menu, static_cast<UINT>(position), MF_BYPOSITION);
  return it == nullptr ? nullptr : it->submenu;
}

UINT GetMenuItemID(HMENU menu, int position) {
  std::lock_guard<std::recursive_mutex> lk(MenuLockRef());
  MenuItem* it = position < 0 ? nullptr : Locate(menu, static_cast<UINT>(position), MF_BYPOSITION);
  if (it == nullptr || it->submenu != nullptr) return kMenuNotFound;
  return it->id;
}

int GetMenuString(HMENU menu, UINT item, char* buffer, int size, UINT flags) {
  std::lock_guard<std::recursive_mutex> lk(MenuLockRef());
  MenuItem* it = Locate(menu, item, flags);
  if (it == nullptr) return 0;
  // Without a usable buffer the full length comes back, so a caller can size one to that plus one.
  // With size 3, "Open" is cut to "Op" and 2 is returned.
  if (buffer == nullptr || size <= 0) return static_cast<int>(it->text.size());
  const int n = std::min(static_cast<int>(it->text.size()), size - 1);
  std::memcpy(buffer, it->text.data(), static_cast<size_t>(n));
  buffer[n] = '\0';
  return n;
}

void RegisterMenuResource(int resourceId, HMENU (*builder)()) {
  std::lock_guard<std::recursive_mutex> lk(MenuLockRef());
  MenuResources()[resourceId] = builder;
}

HMENU LoadMenu(int resourceId) {
  HMENU (*builder)() = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lk(MenuLockRef());
    auto it = MenuResources().find(resourceId);
    if (it != MenuResources().end()) builder = it->second;
  }
  // The builder is called after the lock is released, so program code does not run under the menu
  // lock here.
  return builder != nullptr ? builder() : nullptr;
}

bool UiOpenMenuPopup(HWND hwnd, int position) {
  HMENU bar = GetMenu(hwnd);
  HMENU popup = GetSubMenu(bar, position);
  if (popup == nullptr) return false;
  // The bar's message goes before the popup's, and both are sent, not posted, so the program can
  // update ticks and greyed items before this call returns. No menu lock is held meanwhile.
  SendMessage(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
  SendMessage(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), position);
  return true;
}

bool UiChooseMenuItem(HWND hwnd, UINT id) {
  const UINT state = GetMenuState(GetMenu(hwnd), id, MF_BYCOMMAND);
  if (state == kMenuNotFound || (state & (MF_GRAYED | MF_DISABLED | MF_POPUP | MF_SEPARATOR))) return false;
  // Posted, so true means that the command was queued, not that the program has handled it.
  return PostMessage(hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}
