/*
 * Supplies a preview picture and passes action ids on to the panel's performer. A picture request
 * goes to the registered source if there is one, otherwise to a black picture built at the first
 * need and kept. The source pointer is atomic, so it can be replaced while requests run; the black
 * picture is guarded by a lock while it is built, and callers get a pointer into it, not a copy.
 */
#include "remote/php_hooks.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/capture_state.h"
#include "remote/lcd_menu.h"
#include "remote/test_access.h"

PhpCommandHooks gPhpHooks;

namespace {

std::atomic<PhpPreviewBmpFn> gPreviewSource{nullptr};

// Writes the low byte first, as BMP requires, whatever the machine's byte order.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// A black bottom-up 24-bit BMP of width x 240; its width is chosen at the first request.
std::mutex gDefaultPictureLock;
std::vector<uint8_t> gDefaultPicture;  // under gDefaultPictureLock; built once, then only read

int DefaultPreviewBmp(const uint8_t** bmp) {
  std::lock_guard<std::mutex> lk(gDefaultPictureLock);
  if (gDefaultPicture.empty()) {
    const uint32_t width = isHDTV.load() != 0 ? 428 : 320, height = 240;
    // BMP rows must fill a multiple of 4 bytes: 428 pixels take 1284 and 320 take 960, so both
    // widths already fit.
    const uint32_t stride = (width * 3 + 3) & ~3u;
    const uint32_t pixels = stride * height;
    // 54 is the 14-byte file header plus the 40-byte info header. Zero filling makes the pixels
    // black and covers the header fields not set below.
    gDefaultPicture.assign(54 + pixels, 0);
    uint8_t* h = gDefaultPicture.data();
    h[0] = 'B';
    h[1] = 'M';
    Put32(h + 2, 54 + pixels);
    Put32(h + 10, 54);
    Put32(h + 14, 40);
    Put32(h + 18, width);
    Put32(h + 22, height);
    Put16(h + 26, 1);
    Put16(h + 28, 24);
    Put32(h + 34, pixels);
  }
  *bmp = gDefaultPicture.data();
  return static_cast<int>(gDefaultPicture.size());
}

}  // namespace

void SetPhpPreviewBmpSource(PhpPreviewBmpFn fn) { gPreviewSource.store(fn); }
PhpPreviewBmpFn GetPhpPreviewBmpSource() { return gPreviewSource.load(); }

void ResetPhpPreviewBmpForTest() {
  std::lock_guard<std::mutex> lk(gDefaultPictureLock);
  // Pointers handed out earlier must no longer be used after this; the next request chooses the
  // width again.
  gDefaultPicture.clear();
}

int PhpGetPreviewBmp(const uint8_t** bmp) {
  *bmp = nullptr;
  const PhpPreviewBmpFn fn = gPreviewSource.load();
  return fn != nullptr ? fn(bmp) : DefaultPreviewBmp(bmp);
}

int PhpPerformAction(int action) { return Encoder_LCD_Perform(action); }
