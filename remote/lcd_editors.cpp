// The front panel's entry editors for numbers and IPv4 addresses. They run on the keypad/display
// thread and poll the keys themselves: BACK and ENTER move the cursor, UP and DOWN step the digit
// under it.
#include <atomic>
#include <cstdio>

#include "platform/sync.h"
#include "remote/lcd_link.h"
#include "remote/lcd_menu.h"
#include "remote/test_access.h"

namespace {

// An editor without a key for this long gives up (60 s; tests shorten it).
std::atomic<uint64_t> gIdleLimitNs{60ull * 1000 * 1000 * 1000};

enum EditResult { kEditAbort = 0, kEditBeforeFirst = -1, kEditAfterLast = 1 };

bool MayEdit() {
  return Encoder_LCD_IsPortOpen() && Encoder_LCD_OnPanelThread() && !Encoder_LCD_StopRequested();
}

int PowerOfTen(int n) {
  int p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// The digit at position pos of the width-digit number value steps up or down, at most 10 times,
// until the number lies within [low, high]; after 10 steps it is back where it was.
int StepDigit(int value, int width, int pos, int low, int high, bool up) {
  const int place = PowerOfTen(width - 1 - pos);
  const int original = (value / place) % 10;
  int d = original;
  for (int step = 0; step < 10; ++step) {
    d = up ? (d + 1) % 10 : (d + 9) % 10;
    const int candidate = value + (d - original) * place;
    if (candidate >= low && candidate <= high) return candidate;
  }
  return value;
}

// Edits the width digits of *value shown at line 2 from column firstColumn, the cursor starting at
// pos. Returns how the editor was left.
EditResult EditDigits(int* value, int width, int low, int high, int firstColumn, int pos) {
  Encoder_LCD_SetCursor(firstColumn + pos);
  uint64_t lastKey = platform::MonotonicNs();
  for (;;) {
    if (!MayEdit() || platform::MonotonicNs() - lastKey > gIdleLimitNs.load()) return kEditAbort;
    const int key = Encoder_LCD_PollKey();
    platform::SleepMs(130);
    if (key == kLcdNoKey) continue;
    lastKey = platform::MonotonicNs();
    if (key == kLcdBack) {
      if (--pos < 0) return kEditBeforeFirst;
    } else if (key == kLcdEnter) {
      if (++pos >= width) return kEditAfterLast;
    } else if (key == kLcdUp || key == kLcdDown) {
      *value = StepDigit(*value, width, pos, low, high, key == kLcdUp);
      const uint8_t digit = static_cast<uint8_t>('0' + (*value / PowerOfTen(width - 1 - pos)) % 10);
      Encoder_LCD_Command(static_cast<uint8_t>(0xC0 + firstColumn + pos));
      Encoder_LCD_Write(&digit, 1, 0);
    }
    Encoder_LCD_SetCursor(firstColumn + pos);
  }
}

}  // namespace

void SetLcdEditorIdleLimitForTest(uint32_t ms) {
  gIdleLimitNs.store(ms == 0 ? 60ull * 1000 * 1000 * 1000 : static_cast<uint64_t>(ms) * 1000 * 1000);
}

int Encoder_LCD_EnterNumber(int* value, const char* title, int low, int high, int cursorAtLast) {
  if (value == nullptr || !MayEdit()) return 0;
  int width = 0;
  for (int h = high < 0 ? -high : high; h > 0; h /= 10) ++width;
  if (width < 1) width = 1;
  if (width > 9) width = 9;
  Encoder_LCD_WriteLine1("%s", title != nullptr && title[0] != '\0' ? title : "ENTER NUMBER:");
  char format[16];
  snprintf(format, sizeof format, "%s%dd", "%0", width);
  char digits[32];
  snprintf(digits, sizeof digits, format, *value);
  Encoder_LCD_WriteLine2("%s", digits);
  int copy = *value;
  if (EditDigits(&copy, width, low, high, 0, cursorAtLast ? width - 1 : 0) != kEditAfterLast) return 0;
  *value = copy;
  return 1;
}

int Encoder_LCD_EnterIPAddress(uint32_t* address, const char* title) {
  if (address == nullptr || !MayEdit()) return 0;
  int octets[4];
  for (int i = 0; i < 4; ++i) octets[i] = static_cast<int>((*address >> (24 - 8 * i)) & 0xFF);
  Encoder_LCD_WriteLine1("%s", title != nullptr && title[0] != '\0' ? title : "ENTER IP ADDR:");
  Encoder_LCD_WriteLine2("%03d.%03d.%03d.%03d", octets[0], octets[1], octets[2], octets[3]);
  int i = 0;
  int pos = 0;
  while (i < 4) {
    const EditResult r = EditDigits(&octets[i], 3, 0, 255, 4 * i, pos);
    if (r == kEditAbort) return 0;
    if (r == kEditBeforeFirst) {
      if (i == 0) return 0;
      --i;
      pos = 2;
    } else {
      ++i;
      pos = 0;
    }
  }
  *address = (static_cast<uint32_t>(octets[0]) << 24) | (static_cast<uint32_t>(octets[1]) << 16) |
             (static_cast<uint32_t>(octets[2]) << 8) | static_cast<uint32_t>(octets[3]);
  return 1;
}
