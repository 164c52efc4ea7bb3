/*
 * Builds a small menu tree and checks how items are placed, found, changed and removed, then that
 * null menus are refused. Positions count from 0 within one menu, while ids are searched through
 * the submenus as well. Destroying the top menu ends the whole tree, so the attached submenus are
 * not destroyed separately.
 */
#include <gtest/gtest.h>

#include "platform/ui_menu.h"

using namespace platform;

namespace {

TEST(Menu, KeepsItemsInOrderWithIdTextFlagsAndSubmenu) {
  Menu* bar = CreateMenu();
  Menu* network = CreateMenu();
  EXPECT_TRUE(AppendMenuItem(network, kMenuString | kMenuChecked, 501, "UDP"));
  EXPECT_TRUE(AppendMenuItem(network, kMenuSeparator, 0, nullptr));
  EXPECT_TRUE(AppendMenuItem(network, kMenuGrayed, 502, "MPUDP"));
  EXPECT_TRUE(AppendMenuItem(bar, kMenuString, 0, "&Network", network));
  // Inserting at 0 moves "&Network" to position 1. The popup flag checked below comes from passing
  // a submenu, as kMenuString alone is given here.
  EXPECT_TRUE(InsertMenuItem(bar, 0, kMenuString, 0, "&File", CreateMenu()));
  EXPECT_TRUE(InsertMenuItem(bar, 99, kMenuString, 36, "&About..."));  // past the end appends

  ASSERT_EQ(GetMenuItemCount(bar), 3);
  MenuItem item;
  struct {
    int pos;
    uint32_t id;
    const char* text;
    bool popup;
  } expect[] = {{0, 0, "&File", true}, {1, 0, "&Network", true}, {2, 36, "&About...", false}};
  for (const auto& e : expect) {
    ASSERT_TRUE(GetMenuItem(bar, e.pos, &item));
    EXPECT_EQ(item.id, e.id);
    EXPECT_EQ(item.text, e.text);
    EXPECT_EQ((item.flags & kMenuPopup) != 0, e.popup);
    EXPECT_EQ(item.submenu != nullptr, e.popup);
  }
  EXPECT_FALSE(GetMenuItem(bar, 3, &item));
  EXPECT_FALSE(GetMenuItem(bar, -1, &item));

  Menu* owner = nullptr;
  // The position is relative to the menu that holds the item: 502 is third in network, after "UDP"
  // and the separator, and owner reports that menu.
  EXPECT_EQ(FindMenuItem(bar, 502, &owner), 2);
  EXPECT_EQ(owner, network);
  EXPECT_EQ(FindMenuItem(bar, 999), -1);
  // The first mask is set and the second cleared, leaving exactly kMenuChecked.
  EXPECT_TRUE(SetMenuItemFlags(bar, 502, kMenuChecked, kMenuGrayed));
  ASSERT_TRUE(GetMenuItem(network, 2, &item));
  EXPECT_EQ(item.flags, kMenuChecked);
  EXPECT_FALSE(SetMenuItemFlags(bar, 999, kMenuChecked, 0));

  EXPECT_TRUE(RemoveMenuItem(network, 1));
  EXPECT_FALSE(RemoveMenuItem(network, 5));
  EXPECT_EQ(GetMenuItemCount(network), 2);
  DestroyMenu(bar);  // destroys the attached submenus too
}

TEST(Menu, NullMenuIsRefused) {
  EXPECT_EQ(GetMenuItemCount(nullptr), -1);
  EXPECT_FALSE(AppendMenuItem(nullptr, 0, 1, "x"));
  EXPECT_FALSE(RemoveMenuItem(nullptr, 0));
  MenuItem item;
  EXPECT_FALSE(GetMenuItem(nullptr, 0, &item));
  EXPECT_EQ(FindMenuItem(nullptr, 1), -1);
  DestroyMenu(nullptr);
}

}  // namespace
