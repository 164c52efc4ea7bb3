// Drawing the front panel's menu, the keys' effect on it, and the operations by action id.
#include "remote/lcd_menu.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/sync.h"
#include "remote/lcd_display.h"

namespace {

const char* NoValueText(int) { return ""; }
int NoPerform(int) { return 0; }
void NoHook(int) {}

// The value-text provider and the performer are called one at a time from the panel's and the web
// interface's threads. Recursive: a performer may ask for a value text.
platform::CriticalSection& ActionLock() { return Encoder_LCD_ActionLock(); }

LCD_MENU_ITEM gTopEntry[] = {{"ENCODER MENU", nullptr, 0}, {nullptr, nullptr, 0}};

// The INFO page being shown: its title and the action id whose value it shows.
char gPageTitle[64];
int gPageAction = 0;

// Keeps the selected index inside its list.
void ClampIndex(int depth) {
  LCD_MENU_ITEM* list = gLcdMenuStack.list[depth];
  int last = 0;
  while (list[last].label != nullptr) ++last;
  if (last > 0) --last;
  if (gLcdMenuStack.index[depth] > last) gLcdMenuStack.index[depth] = last;
  if (gLcdMenuStack.index[depth] < 0) gLcdMenuStack.index[depth] = 0;
}

LCD_MENU_ITEM& Selected(int depth) {
  ClampIndex(depth);
  return gLcdMenuStack.list[depth][gLcdMenuStack.index[depth]];
}

// Per depth, the entry selected there when it was last drawn or moved to (keypad/display thread).
struct ShownEntry {
  int action = 0;
  std::string label;
  bool Is(const LCD_MENU_ITEM& e) const { return e.label != nullptr && e.action == action && label == e.label; }
};
ShownEntry gShown[kLcdMaxDepth];

void Remember(int depth) {
  const LCD_MENU_ITEM& e = Selected(depth);
  gShown[depth].action = e.action;
  gShown[depth].label = e.label != nullptr ? e.label : "";
}

// Takes each list of the position again from the root down (a list changed since is followed in its
// newest version, and one the stack held before may since have been freed) and finds in it the entry
// shown there, which a change may have moved. True when every entry shown is still there. Where one is
// gone the position stays at its place within the list, and the deeper positions end; where an entry
// no longer leads anywhere, the position ends there.
bool Relocate() {
  bool same = true;
  gLcdMenuStack.list[0] = gTopEntry;
  gLcdMenuStack.index[0] = 0;
  for (int d = 1; d <= gLcdMenuStack.depth; ++d) {
    LCD_MENU_ITEM* list = d == 1 ? Encoder_LCD_Root() : LcdSubmenu(Selected(d - 1));
    if (list == nullptr) {
      gLcdMenuStack.depth = d - 1 < 1 ? 1 : d - 1;
      return false;
    }
    gLcdMenuStack.list[d] = list;
    if (list == gLcdValuePage) {
      gLcdMenuStack.index[d] = 0;
      continue;
    }
    ClampIndex(d);
    if (gShown[d].Is(list[gLcdMenuStack.index[d]])) continue;
    int at = -1;
    for (int i = 0; list[i].label != nullptr; ++i) {
      if (gShown[d].Is(list[i])) {
        at = i;
        break;
      }
    }
    if (at >= 0) {
      gLcdMenuStack.index[d] = at;
      continue;
    }
    Remember(d);
    gLcdMenuStack.depth = d;
    same = false;
    break;
  }
  return same;
}

}  // namespace

LCD_MENU_ITEM* Encoder_LCD_Root() { return LcdCurrentList(gLcdMenuRoot.load()); }

platform::CriticalSection& Encoder_LCD_ActionLock() {
  static auto* lock = new platform::CriticalSection;
  return *lock;
}

LcdActions gLcdActions{{&NoValueText}, {&NoPerform}, {&NoHook}};
LcdMenuStack gLcdMenuStack{};

void Encoder_LCD_ResetActions() {
  gLcdActions.valueText.store(&NoValueText);
  gLcdActions.perform.store(&NoPerform);
  gLcdActions.menuHook.store(&NoHook);
}

void Encoder_LCD_ValueText(int action, char* out, size_t size) {
  std::lock_guard<platform::CriticalSection> lk(ActionLock());
  const char* text = gLcdActions.valueText.load()(action);
  snprintf(out, size, "%s", text != nullptr ? text : "");
}

int Encoder_LCD_Perform(int action) {
  std::lock_guard<platform::CriticalSection> lk(ActionLock());
  return gLcdActions.perform.load()(action);
}

void Encoder_LCD_MenuHook(int action) {
  std::lock_guard<platform::CriticalSection> lk(ActionLock());
  gLcdActions.menuHook.load()(action);
}

void Encoder_LCD_ResetMenuPosition() {
  LcdListReadGuard walking;
  LcdSetSubmenu(gTopEntry[0], gLcdMenuRoot.load());
  gLcdMenuStack.list[0] = gTopEntry;
  gLcdMenuStack.index[0] = 0;
  gLcdMenuStack.list[1] = Encoder_LCD_Root();
  gLcdMenuStack.index[1] = 0;
  gLcdMenuStack.depth = 1;
  Remember(1);
}

void Encoder_LCD_DrawMenu() {
  LcdListReadGuard walking;
  Relocate();
  const int depth = gLcdMenuStack.depth;
  char value[512];
  if (gLcdMenuStack.list[depth] == gLcdValuePage) {
    Encoder_LCD_ValueText(gPageAction, value, sizeof value);
    Encoder_LCD_WriteLine1("%s", gPageTitle);
    Encoder_LCD_WriteLine2("%s", value);
    return;
  }
  LCD_MENU_ITEM& item = Selected(depth);
  Encoder_LCD_ValueText(item.action, value, sizeof value);
  const char* label = item.label != nullptr ? item.label : "";
  if (LcdSubmenu(item) == gLcdValuePage) {
    gPageAction = item.action;
    snprintf(gPageTitle, sizeof gPageTitle, "%d.%s", gLcdMenuStack.index[depth] + 1, label);
  }
  Encoder_LCD_WriteLine2("%d.%s %s", gLcdMenuStack.index[depth] + 1, label, value);
  LCD_MENU_ITEM& parent = Selected(depth - 1);
  char parentValue[512] = "";
  if (parent.action != 0) Encoder_LCD_ValueText(parent.action, parentValue, sizeof parentValue);
  Encoder_LCD_WriteLine1("%s %s", parent.label != nullptr ? parent.label : "", parentValue);
}

void Encoder_LCD_OnKey(int key) {
  // One key acts on the lists as they are now, found again from the root: what it acts on is the
  // entry last shown, wherever a change has moved it. The guard keeps every list walked here (also
  // one replaced meanwhile) until the key is done.
  LcdListReadGuard walking;
  const bool shownStillThere = Relocate();
  if (gLcdStatusMode.load()) {
    gLcdStatusMode.store(0);
    platform::SleepMs(5);
    Encoder_LCD_DrawMenu();
    return;
  }
  int& depth = gLcdMenuStack.depth;
  ClampIndex(depth);
  LCD_MENU_ITEM* list = gLcdMenuStack.list[depth];
  int& index = gLcdMenuStack.index[depth];
  switch (key) {
    case kLcdDown:
      // An empty label ends a list for navigation as a missing one does.
      if (list[index].label != nullptr && list[index + 1].label != nullptr && list[index + 1].label[0] != '\0') {
        ++index;
        Remember(depth);
      }
      Encoder_LCD_DrawMenu();
      break;
    case kLcdUp:
      if (index > 0) {
        --index;
        Remember(depth);
      }
      Encoder_LCD_DrawMenu();
      break;
    case kLcdEnter: {
      // The entry shown is gone (its list changed since it was drawn): nothing runs in its place, the
      // panel shows where it is now.
      if (!shownStillThere) {
        Encoder_LCD_DrawMenu();
        break;
      }
      LCD_MENU_ITEM& item = list[index];
      if (item.label == nullptr) break;
      if (LcdSubmenu(item) != nullptr) {
        Encoder_LCD_MenuHook(item.action);
        LCD_MENU_ITEM* sub = LcdSubmenu(item);  // the hook may have replaced it
        if (sub != nullptr && depth + 1 < kLcdMaxDepth) {
          ++depth;
          gLcdMenuStack.list[depth] = sub;
          gLcdMenuStack.index[depth] = 0;
          Remember(depth);
        }
      } else {
        Encoder_LCD_WriteLine1("PLEASE WAIT");
        Encoder_LCD_Perform(item.action);
      }
      Encoder_LCD_DrawMenu();
      break;
    }
    case kLcdBack:
      if (depth <= 1) {
        gLcdStatusMode.store(1);
        Encoder_LCD_WriteLine1("%s", "");
        Encoder_LCD_WriteLine2("%s", "");
        platform::SleepMs(5);
      } else {
        --depth;
        Encoder_LCD_DrawMenu();
      }
      break;
    default:
      break;
  }
}
