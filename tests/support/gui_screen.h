// Helpers of the tests that run the view on a display (the test command gives them one through
// xvfb-run): a screenshot of the whole screen read back as RGB, and a message pump that runs until a
// condition holds.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui_dialog.h"
#include "platform/ui_paint.h"
#include "platform/ui_view.h"
#include "platform/ui_window.h"

namespace qmtest {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  COLORREF At(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return RGB(p[0], p[1], p[2]);
  }
  bool Dark(int x, int y) const {
    const COLORREF c = At(x, y);
    return GetRValue(c) + GetGValue(c) + GetBValue(c) < 200;
  }
};

// The root window as the X server shows it (ImageMagick's import); false when it cannot be read.
inline bool Screenshot(Picture* pic) {
  const std::string path = "/tmp/qm_gui_" + std::to_string(getpid()) + ".ppm";
  if (std::system(("import -window root -depth 8 ppm:" + path + " 2>/dev/null").c_str()) != 0) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  int maxval = 0;
  const bool header = std::fscanf(f, "P6 %d %d %d", &pic->width, &pic->height, &maxval) == 3;
  std::fgetc(f);
  pic->rgb.resize(static_cast<size_t>(pic->width) * pic->height * 3);
  const bool body = header && std::fread(pic->rgb.data(), 1, pic->rgb.size(), f) == pic->rgb.size();
  std::fclose(f);
  std::remove(path.c_str());
  return body && maxval == 255;
}

// Dispatches this thread's messages (a quit message is left undispatched) until `done` holds; false
// when timeoutMs passes first.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  MSG msg;
  while (!done()) {
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message != WM_QUIT) DispatchMessage(&msg);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    WaitMessageTimeout(10);
  }
  return true;
}

// The labels (static texts) of a shown window whose text does not fit its widget in the view's font,
// each as "id 'text' WxH in WxH"; empty when all fit. False when the view does not show the window.
inline bool LabelsThatDoNotFit(HWND window, std::vector<std::string>* clipped) {
  std::vector<UiViewControl> controls;
  if (!UiViewControls(window, &controls)) return false;
  clipped->clear();
  for (const UiViewControl& c : controls) {
    UiControlInfo info;
    if (!UiGetControlInfo(c.control, &info) || info.kind != UiControlInfo::kStatic) continue;
    const int w = c.rect.right - c.rect.left, h = c.rect.bottom - c.rect.top;
    if (c.textWidth <= w && c.textHeight <= h) continue;
    clipped->push_back(std::to_string(GetDlgCtrlID(c.control)) + " '" + GetWindowTextString(c.control) + "' " +
                       std::to_string(c.textWidth) + "x" + std::to_string(c.textHeight) + " in " + std::to_string(w) +
                       "x" + std::to_string(h));
  }
  return true;
}

// Presses a key with the pointer at screen (x, y): without a window manager the X server gives the
// keyboard to the window under the pointer. False when xdotool could not send it.
inline bool PressKeyAt(int x, int y, const char* key) {
  const std::string cmd = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " key " + key +
                          " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace qmtest
