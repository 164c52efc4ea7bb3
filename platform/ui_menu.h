// The headless menu model: a menu is an ordered list of items, each with a command id, a text, flags
// and an optional submenu. Views and tests read the same model the program builds.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace platform
