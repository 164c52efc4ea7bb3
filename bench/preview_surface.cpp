// The preview's per-frame work: one 1920 x 1088 4:2:0 picture written into the YUY2 preview surface
// and blitted over a 960 x 540 client area of a window.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "picture/picture_kernels.h"
#include "platform/ui_paint.h"
#include "platform/ui_window.h"
#include "shell/preview_surface.h"

namespace {

// Leaves every message to the default handling, as the window is there only to be drawn on.
LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return DefWindowProc(hwnd, msg, wParam, lParam); }

void BM_DrawPreviewOverlay(benchmark::State& state) {
  RegisterPictureKernels();
  const bool overlay = state.range(0) != 0;
  // Chosen before the set-up call below, so the preview is opened under the support level being
  // measured.
  DdSetYuy2Support(overlay ? DdYuy2Support::kOverlayOnly : DdYuy2Support::kOffscreenAndOverlay);
  WNDCLASS wc;
  wc.lpfnWndProc = &Proc;
  wc.lpszClassName = "QmPreviewBench";
  wc.background = GetOverlayColorKey();
  RegisterClass(&wc);
  HWND hwnd = CreateWindowEx(0, "QmPreviewBench", "bench", WS_VISIBLE, 0, 0, 960, 540, nullptr, nullptr, nullptr);
  constexpr int kW = 1920, kH = 1088;
  std::vector<uint8_t> picture(kW * kH * 3 / 2);
  // Multiplying by 7 and keeping the low byte gives a pattern that repeats every 256 bytes and
  // takes each byte value once.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
  const uint8_t* y = picture.data();
  // The planes lie one after the other: luma takes 2,088,960 bytes, so u starts there, and v
  // starts 522,240 bytes later at 2,611,200.
  const uint8_t* u = y + kW * kH;
  const uint8_t* v = u + kW * kH / 4;
  if (InitDirectDrawPreview(hwnd, kW, kH) == 0) {
    state.SkipWithError("no preview surface");
    return;
  }
  MoveWindow(hwnd, 0, 0, 960, 540, false);  // the set-up made it smaller
  RECT client;
  GetClientRect(hwnd, &client);
  for (auto _ : state) benchmark::DoNotOptimize(DrawPreviewOverlay(hwnd, y, u, v, kW, kH, 0));
  // The client rectangle starts at 0, so right and bottom are its width and height, and the report
  // shows the area really drawn over.
  state.counters["client_w"] = client.right;
  state.counters["client_h"] = client.bottom;
  // The surfaces go before the window they were set up for, and the class goes last because a
  // window still using it would keep it from being unregistered.
  ReleaseDirectDrawPreviewSurfaces();
  DestroyWindow(hwnd);
  UnregisterClass("QmPreviewBench");
}
BENCHMARK(BM_DrawPreviewOverlay)->Arg(0)->Arg(1)->ArgName("overlay")->Unit(benchmark::kMillisecond);

}  // namespace
