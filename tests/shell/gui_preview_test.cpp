// The program's main window on a display: the live preview of the synthetic bars lands in the window
// through the preview surface and the view shows it on the screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui_view.h"
#include "shell/main_window.h"
#include "tests/shell/preview_fixture.h"

namespace shelltest {
namespace {

struct Screen {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::array<int, 3> Rgb(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// The X server's root window through ImageMagick's import, as a PPM.
bool Screenshot(Screen* s) {
  const std::string path = "/tmp/qm_preview_gui_" + std::to_string(getpid()) + ".ppm";
  if (std::system(("import -window root -depth 8 ppm:" + path + " 2>/dev/null").c_str()) != 0) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  int maxval = 0;
  const bool header = std::fscanf(f, "P6 %d %d %d", &s->width, &s->height, &maxval) == 3;
  std::fgetc(f);
  s->rgb.resize(static_cast<size_t>(s->width) * s->height * 3);
  const bool body = header && std::fread(s->rgb.data(), 1, s->rgb.size(), f) == s->rgb.size();
  std::fclose(f);
  std::remove(path.c_str());
  return body && maxval == 255;
}

class GuiPreview : public PreviewTest {
 protected:
  void BeforeStart() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (the test command runs this under xvfb-run)";
    ASSERT_TRUE(UiStartView());
  }
  void TearDown() override {
    PreviewTest::TearDown();
    UiStopView();
  }
  // Serves the window's messages until done() or the time is up.
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      Drain();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      WaitMessageTimeout(10);
    }
    return true;
  }
};

TEST_F(GuiPreview, TheMainWindowShowsTheLivePreviewOfTheBars) {
  constexpr int kW = 352, kH = 288;
  ShowWindow(main_, SW_SHOW);
  MoveWindow(main_, 20, 20, 640, 480, true);
  Queue(MakeBars(kW, kH, 0), MakeBars(kW, kH, 0), 0);
  gLivePreview = 1;
  // Timer ticks ask for paints until the window's framebuffer holds the picture (a resize or the view's
  // first show may erase it once more, and the next paint draws it again).
  const HWND window = main_;
  ASSERT_TRUE(PumpUntil(
      [window] {
        HandOverPreviewPicture(RunningEncoderSession());  // the encoder's picture, once the paint asked for one
        std::vector<uint8_t> px;
        int fw = 0, fh = 0;
        if (UiCopyFramebuffer(window, &px, &fw, &fh) && fw > 16 && fh > 2) {
          const uint8_t* p = &px[(static_cast<size_t>(fh / 2) * fw + fw / 16) * 3];
          if (p[0] > 150 && p[1] > 150 && p[2] > 150) return true;  // the white bar
        }
        MainWindowTimerTick(GetTimeMs());
        WaitMessageTimeout(99);
        return false;
      },
      10000));
  ASSERT_TRUE(PumpUntil([] { return !PeekMessage(nullptr, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE); }, 5000));
  ASSERT_TRUE(UiViewSync(5000));
  POINT origin;
  ASSERT_TRUE(UiViewClientOrigin(main_, &origin));
  RECT client;
  GetClientRect(main_, &client);
  // Half-way down the client area (the status bar covers only its bottom) the screen row holds the
  // eight bars left to right, each about an eighth of the client width wide and within 6 of its colour.
  // The row is searched, so a view that places the window a few pixels off still passes.
  const int barWidth = client.right / 8;
  auto barsOnRow = [&](const Screen& screen, int y) {
    if (y < 0 || y >= screen.height) return false;
    int x = 0;
    for (const auto& colour : kBarsRgb) {
      int run = 0;
      for (; x < screen.width && run < barWidth - 4; ++x) {
        const auto c = screen.Rgb(x, y);
        bool near = true;
        for (int k = 0; k < 3; ++k) near = near && std::abs(c[k] - colour[k]) <= 6;
        run = near ? run + 1 : 0;
      }
      if (run < barWidth - 4) return false;
    }
    return true;
  };
  bool shown = false;
  Screen screen;
  for (int attempt = 0; attempt < 50 && !shown; ++attempt) {
    ASSERT_TRUE(Screenshot(&screen));
    shown = barsOnRow(screen, origin.y + client.bottom / 2);
    if (!shown) PumpUntil([] { return false; }, 100);
  }
  EXPECT_TRUE(shown);
  if (!shown && std::getenv("QM_GUI_DEBUG") != nullptr) {
    std::printf("client origin %d,%d size %dx%d\n", origin.x, origin.y, client.right, client.bottom);
    std::system("import -window root /tmp/qm_preview_gui_debug.png");
  }
  gLivePreview = 0;
}

}  // namespace
}  // namespace shelltest
