// libFuzzer target of the front panel's replies. Each input is what the panel's serial line would
// bring back: two-byte replies (the keypad's codes, old or new keypad, or anything), decoded as the
// panel thread decodes them and acted on by the real menu, value texts, actions and list builders on
// a temporary settings folder (no window, no port, no other application to hand the panel to). However
// the keys go, the position stays inside the tree and the rebuilt lists stay bounded.
#include <cstdint>
#include <string>

#include "remote/lcd_actions.h"
#include "remote/lcd_link.h"
#include "remote/lcd_menu.h"
#include "remote/test_access.h"
#include "shell/lcd_menu_links.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (qmfuzz::UseTemporaryDataFolder("qm_panel_fuzz").empty()) return 0;
  gLcdActions.valueText.store(&Encoder_LCD_GetValueText);
  gLcdActions.perform.store(&Encoder_LCD_PerfomAction);
  gLcdActions.menuHook.store(&Encoder_LCD_OnEnterMenu);
  // Alone on the panel: no application to switch it to.
  Encoder_LCD_RemoveMenuItem(gLcdStandardRoot, 6006);
  Encoder_LCD_RemoveMenuItem(gLcdDuplexRoot, 6006);
  gLcdMenuRoot.store(gLcdStandardRoot);
  // Seeds: keys of the old keypad (FD 4E back, 4B enter, 4D up, 47 down) and of the new (FD B7, BB, BE,
  // BD), walks into the presets' store and delete lists.
  const std::string down = "\xFD\x47", enter = "\xFD\x4B", up = "\xFD\x4D", back = "\xFD\x4E", none = "\x00\x00";
  std::string presets = enter;
  for (int i = 0; i < 4; ++i) presets += down + none;
  presets += enter + none + down + none + enter + none + down + none + enter + none + back + none + down + none +
             enter + none + enter;
  qmfuzz::SeedCorpus(qmfuzz::CorpusFolder(*argc, *argv),
                     {std::string(1, '\0') + enter + none + enter + none + down + none + enter,
                      std::string(1, '\0') + presets, std::string(1, '\1') + "\xFD\xBB\x00\x00\xFD\xBD\x00\x00\xFD\xBB\x00\x00\xFD\xB7",
                      std::string(1, '\0') + enter + down + up + back + back + enter});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  LcdPanelThreadScopeForTest panel;
  const int newKeypad = data[0] & 1;
  Encoder_LCD_ResetMenuPosition();
  gLcdStatusMode.store(1);
  int previous = kLcdNoKey;
  for (size_t at = 1; at + 2 <= size; at += 2) {
    // The keypad thread acts on a key when it differs from the last reply's.
    const int key = Encoder_LCD_DecodeKey(data + at, 2, newKeypad);
    if (key != previous && key != kLcdNoKey) Encoder_LCD_OnKey(key);
    previous = key;
    QM_FUZZ_CHECK(gLcdMenuStack.depth >= 1 && gLcdMenuStack.depth < kLcdMaxDepth, "depth %d", gLcdMenuStack.depth);
    QM_FUZZ_CHECK(Encoder_LCD_ListsHeldForTest() <= 2 * kLcdKeptListsPerKind, "%zu menu lists held",
                  Encoder_LCD_ListsHeldForTest());
  }
  Encoder_LCD_DrawMenu();
  return 0;
}
