// The headless menu model: a menu is an ordered list of items, each with a command id, a text, flags
// and an optional submenu. Views and tests read the same model the program builds.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Item flags (bits).
inline constexpr uint32_t kMenuString = 0x0000;
inline constexpr uint32_t kMenuGrayed = 0x0001;
inline constexpr uint32_t kMenuDisabled = 0x0002;
inline constexpr uint32_t kMenuChecked = 0x0008;
inline constexpr uint32_t kMenuPopup = 0x0010;
inline constexpr uint32_t kMenuSeparator = 0x0800;

struct Menu;

struct MenuItem {
  uint32_t id = 0;
  std::string text;
  uint32_t flags = 0;
  Menu* submenu = nullptr;  // not owned by the item: a removed item leaves its submenu alive
};

struct Menu {
  std::vector<MenuItem> items;
};

Menu* CreateMenu();
// Destroys the menu and, recursively, the submenus still attached to it.
void DestroyMenu(Menu* menu);
// Number of items; -1 for a null menu.
int GetMenuItemCount(const Menu* menu);
// Appends an item; a submenu makes it a popup. Returns false for a null menu.
bool AppendMenuItem(Menu* menu, uint32_t flags, uint32_t id, const char* text, Menu* submenu = nullptr);
// Inserts before position (position past the end appends). Returns false for a null menu.
bool InsertMenuItem(Menu* menu, int position, uint32_t flags, uint32_t id, const char* text,
                    Menu* submenu = nullptr);
// Removes the item at position; its submenu is detached, not destroyed. False when there is none.
bool RemoveMenuItem(Menu* menu, int position);
// Copies the item at position; false when there is none.
bool GetMenuItem(const Menu* menu, int position, MenuItem* item);
// Position of the first item with the command id, searching submenus too (then *owner is that
// submenu); -1 when absent.
int FindMenuItem(Menu* menu, uint32_t id, Menu** owner = nullptr);
// Sets or clears flag bits of the item with the command id (submenus searched); false when absent.
bool SetMenuItemFlags(Menu* menu, uint32_t id, uint32_t setBits, uint32_t clearBits);
// The one lock over every menu, for the window layer's calls below.
std::recursive_mutex& MenuLockForLayer();

}  // namespace platform

// ---- The window layer's menu calls, over the same model ------------------------------------------

#include "platform/ui_types.h"

inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT kMenuNotFound = 0xFFFFFFFF;

HMENU CreatePopupMenu();
// With MF_POPUP, idOrSubmenu is the submenu handle.
bool AppendMenu(HMENU menu, UINT flags, uintptr_t idOrSubmenu, const char* text);
bool InsertMenu(HMENU menu, UINT position, UINT flags, uintptr_t idOrSubmenu, const char* text);
// Replaces the item's flags, id and text (by command or by position).
bool ModifyMenu(HMENU menu, UINT item, UINT flags, uintptr_t idOrSubmenu, const char* text);
// RemoveMenu detaches a submenu; DeleteMenu destroys it.
bool RemoveMenu(HMENU menu, UINT item, UINT flags);
bool DeleteMenu(HMENU menu, UINT item, UINT flags);
// Both return the previous state bits (MF_CHECKED, or MF_GRAYED/MF_DISABLED), kMenuNotFound when absent.
UINT CheckMenuItem(HMENU menu, UINT item, UINT flags);
UINT EnableMenuItem(HMENU menu, UINT item, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
HMENU GetSubMenu(HMENU menu, int position);
UINT GetMenuItemID(HMENU menu, int position);  // kMenuNotFound for a popup or no item
int GetMenuString(HMENU menu, UINT item, char* buffer, int size, UINT flags);

// Menu resources: a builder registered by number makes a fresh menu each time it is loaded.
void RegisterMenuResource(int resourceId, HMENU (*builder)());
HMENU LoadMenu(int resourceId);

// What a person does with a window's menu bar: opening the popup at position sends WM_INITMENU
// (the bar) and WM_INITMENUPOPUP (the popup, its position); choosing an enabled item posts
// WM_COMMAND with its id. False for a grayed, disabled or missing item.
bool UiOpenMenuPopup(HWND hwnd, int position);
bool UiChooseMenuItem(HWND hwnd, UINT id);
