#include "remote/php_hooks.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/capture_state.h"
#include "remote/lcd_menu.h"

PhpCommandHooks gPhpHooks;

namespace {

std::atomic<PhpPreviewBmpFn> gPreviewSource{nullptr};
std::atomic<PhpPerformActionFn> gPerformAction{nullptr};

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

// A black bottom-up 24-bit BMP of width x 240, built once on the first request.
int DefaultPreviewBmp(const uint8_t** bmp) {
  static std::once_flag once;
  static std::vector<uint8_t> picture;
  std::call_once(once, [] {
    const uint32_t width = isHDTV.load() != 0 ? 428 : 320, height = 240;
    const uint32_t stride = (width * 3 + 3) & ~3u;
    const uint32_t pixels = stride * height;
    picture.assign(54 + pixels, 0);
    uint8_t* h = picture.data();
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
  });
  *bmp = picture.data();
  return static_cast<int>(picture.size());
}

}  // namespace

void SetPhpPreviewBmpSource(PhpPreviewBmpFn fn) { gPreviewSource.store(fn); }

int PhpGetPreviewBmp(const uint8_t** bmp) {
  *bmp = nullptr;
  const PhpPreviewBmpFn fn = gPreviewSource.load();
  return fn != nullptr ? fn(bmp) : DefaultPreviewBmp(bmp);
}

void SetPhpPerformAction(PhpPerformActionFn fn) { gPerformAction.store(fn); }

int PhpPerformAction(int action) {
  const PhpPerformActionFn fn = gPerformAction.load();
  return fn != nullptr ? fn(action) : Encoder_LCD_Perform(action);
}
