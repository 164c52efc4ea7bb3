// The front panel's menu: the tree of LCD_MENU_ITEM lists, the three operations by action id, the
// position stack, drawing and keys, the lists rebuilt while the panel runs, and the entry editors.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "shell/lcd_menu_links.h"

// The operations the panel and the web command interface call by action id: [0] value text (never
// null), [1] performer, [2] menu hook. The defaults answer "" and do nothing.
using LcdValueTextFn = const char* (*)(int action);
using LcdPerformFn = int (*)(int action);
using LcdMenuHookFn = void (*)(int action);
struct LcdActions {
  std::atomic<LcdValueTextFn> valueText;
  std::atomic<LcdPerformFn> perform;
  std::atomic<LcdMenuHookFn> menuHook;
};
extern LcdActions gLcdActions;
// The one lock under which value texts are formatted and actions performed (recursive).
namespace platform { class CriticalSection; }
platform::CriticalSection& Encoder_LCD_ActionLock();
// Restores the empty defaults.
void Encoder_LCD_ResetActions();

// The calls through gLcdActions, made one at a time across threads. The value text is copied into
// out (at least 512 bytes) while the provider's buffer is still valid.
void Encoder_LCD_ValueText(int action, char* out, size_t size);
int Encoder_LCD_Perform(int action);
void Encoder_LCD_MenuHook(int action);

// The root list shown at the top, and the panel's current picture-size list, each by its first version
// (shell/lcd_menu_links.h): Encoder_LCD_Root gives the root's newest version.
extern std::atomic<LCD_MENU_ITEM*> gLcdMenuRoot;
extern std::atomic<LCD_MENU_ITEM*> gLcdVideoMenu;
LCD_MENU_ITEM* Encoder_LCD_Root();
// The fixed lists: static data, the first versions of the lists the capability set-up and the panel's
// start change (by new versions swapped in whole).
extern LCD_MENU_ITEM gLcdStandardRoot[];
extern LCD_MENU_ITEM gLcdDuplexRoot[];
extern LCD_MENU_ITEM gLcdNetworkMenu[];
extern LCD_MENU_ITEM gLcdInputMenu[];
extern LCD_MENU_ITEM gLcdEncoderMenu[];
extern LCD_MENU_ITEM gLcdInfoMenu[];
extern LCD_MENU_ITEM gLcdPresetsMenu[];
extern LCD_MENU_ITEM gLcdSdVideoMenu[];
extern LCD_MENU_ITEM gLcdHdVideoMenu[];
extern LCD_MENU_ITEM gLcdHdInputMenu[];
extern LCD_MENU_ITEM gLcdAjaAudioMenu[];
extern LCD_MENU_ITEM gLcdStandardMenu[];
// SWITCH LCD TO: the table of applications sharing the panel (rows in remote/lcd_sharing.h).
extern LCD_MENU_ITEM gLcdAppList[];
// The one-entry list under the INFO entries: a value on a page of its own.
extern LCD_MENU_ITEM gLcdValuePage[];

// The fixed LAN address of the TARGET IP entry [1050].
extern const char* const kLcdFixedTargetLabel;

// Attaches the current picture-size list to ENCODER / VIDEO.
void InitVideoMenu();

// The position stack: per depth a list and the selected index; depth 0 is the pseudo entry
// "ENCODER MENU" whose submenu is the root. The keypad/display thread keeps, per depth, the entry it
// drew there last; before each key and each drawing it takes the lists again from the root and finds
// those entries in them, so that a list rebuilt or changed since (an entry removed, the preset or
// adapter list rebuilt) never makes a key act on another entry than the one shown.
inline constexpr int kLcdMaxDepth = 16;
struct LcdMenuStack {
  LCD_MENU_ITEM* list[kLcdMaxDepth];
  int index[kLcdMaxDepth];
  int depth;
};
extern LcdMenuStack gLcdMenuStack;  // used by the keypad/display thread only
void Encoder_LCD_ResetMenuPosition();

void Encoder_LCD_DrawMenu();
void Encoder_LCD_OnKey(int key);

// The menu hook: rebuilds TARGET IP (15), NET ADAPTERS (7001) and an adapter page (7100 + k).
void Encoder_LCD_OnEnterMenu(int action);
// Rebuilds the preset list for mode 0 load, 1 store, 2 delete (the same list under the three entries).
void BuildPresetMenu(int mode);
// The rebuilt lists (preset list, adapter list) kept of each kind; older ones are freed once no thread
// walks the lists (LcdListReadGuard, shell/lcd_menu_links.h).
inline constexpr size_t kLcdKeptListsPerKind = 8;
// The adapter chosen last on the panel and its address, mask and gateway (first octet high).
extern std::atomic<int> gSelectedAdapter;
extern std::atomic<uint32_t> gLcdAdapterAddress, gLcdAdapterMask, gLcdAdapterGateway;
// The adapter's label: its description, or its first 12 characters, ".." and its last 2 when longer
// than 16.
std::string Encoder_LCD_AdapterLabel(const std::string& description);

// Entry editors; they run on the keypad/display thread only. 1 when a value was accepted (and stored),
// 0 when cancelled, after 60 s without a key, with no port, off the panel thread or during a stop.
int Encoder_LCD_EnterNumber(int* value, const char* title, int low, int high, int cursorAtLast);
int Encoder_LCD_EnterIPAddress(uint32_t* address, const char* title);
