// The preview surface over the window layer: the blit that fills the client area, the keyed overlay,
// the fall-back to GDI when the display offers no YUY2 surface, restarts that change the surface kind,
// lost surfaces and lock failures, the colour match and the 8x8 text writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/pipeline_links.h"
#include "platform/ui_paint.h"
#include "shell/test_access.h"
#include "tests/shell/preview_fixture.h"

namespace shelltest {
namespace preview_surface_test {
namespace {

constexpr int kW = 352, kH = 288;

struct Framebuffer {
  std::vector<uint8_t> px;
  int width = 0, height = 0;
  std::array<int, 3> Rgb(int x, int y) const {
    const uint8_t* p = &px[(static_cast<size_t>(y) * width + x) * 3];
    return {p[2], p[1], p[0]};
  }
};

Framebuffer Grab(HWND hwnd) {
  Framebuffer f;
  EXPECT_TRUE(UiCopyFramebuffer(hwnd, &f.px, &f.width, &f.height));
  return f;
}

void Fill(HWND hwnd, const RECT& r, COLORREF colour) {
  HDC dc = GetDC(hwnd);
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  ReleaseDC(hwnd, dc);
}

class PreviewSurface : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    bars_ = MakeBars(kW, kH, 0);
  }
  HRESULT Draw() { return DrawPreviewOverlay(main_, bars_.Y(), bars_.U(), bars_.V(), kW, kH, 0); }
  Planes bars_;
};

TEST_F(PreviewSurface, OffscreenSurfaceIsBlittedOverTheWholeClientAreaAtAnySize) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(InitDirectDrawPreview(main_, kW, kH), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DirectX-YUY2 enabled.\n");
  EXPECT_EQ(gOverlaySurface, nullptr);
  for (const SIZE size : {SIZE{500, 400}, SIZE{300, 260}, SIZE{900, 600}}) {
    RECT r;
    GetWindowRect(main_, &r);
    MoveWindow(main_, r.left, r.top, size.cx, size.cy, false);
    ASSERT_EQ(Draw(), DD_OK);
    const Framebuffer f = Grab(main_);
    RECT client;
    GetClientRect(main_, &client);
    ASSERT_EQ(f.width, client.right);
    SCOPED_TRACE(testing::Message() << f.width << "x" << f.height);
    ExpectBars([&](int x, int y) { return f.Rgb(x, y); }, f.width, f.height, 3);
    // The corners are picture too: white at the left, black at the right.
    EXPECT_NEAR(f.Rgb(0, 0)[0], 191, 3);
    EXPECT_NEAR(f.Rgb(f.width - 1, f.height - 1)[0], 0, 3);
  }
  ReleaseDirectDrawPreviewSurfaces();
  EXPECT_EQ(DdLiveObjectCount(), 0);
}

TEST_F(PreviewSurface, OverlayReplacesOnlyTheKeyColouredPixels) {
  DdSetYuy2Support(DdYuy2Support::kOverlayOnly);
  RECT client;
  GetClientRect(main_, &client);
  Fill(main_, client, GetOverlayColorKey());
  const RECT square{10, 10, 60, 60};
  Fill(main_, square, RGB(200, 0, 0));  // something the window drew over its background
  testing::internal::CaptureStdout();
  ASSERT_EQ(InitDirectDrawPreview(main_, kW, kH), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DirectX-YUY2 enabled.\n");
  ASSERT_NE(gOverlaySurface, nullptr);
  EXPECT_EQ(MatchSurfaceColor(GetOverlayColorKey(), gPrimarySurface), 0x000D0D0Du);
  for (int frame = 0; frame < 2; ++frame) {  // later frames still show where the key is
    ASSERT_EQ(Draw(), DD_OK);
    const Framebuffer f = Grab(main_);
    for (int y = 0; y < f.height; y += 7) {
      for (int x = 0; x < f.width; x += 7) {
        const auto c = f.Rgb(x, y);
        const bool inSquare = x >= 10 && x < 60 && y >= 10 && y < 60;
        if (inSquare) {
          ASSERT_EQ(c, (std::array<int, 3>{200, 0, 0})) << x << "," << y;
        } else {
          ASSERT_NE(c, (std::array<int, 3>{13, 13, 13})) << x << "," << y;
        }
      }
    }
    ExpectBars([&](int x, int y) { return f.Rgb(x, y); }, f.width, f.height, 3);
  }
}

TEST_F(PreviewSurface, NoYuy2SurfaceLeavesThePreviewToGdi) {
  DdSetYuy2Support(DdYuy2Support::kNone);
  testing::internal::CaptureStdout();
  EXPECT_EQ(InitDirectDrawPreview(main_, kW, kH), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Can't create overlay surface ! 0x", 0), 0u) << out;
  EXPECT_EQ(out.size(), std::string("Can't create overlay surface ! 0x12345678\n").size());
  EXPECT_EQ(DdLiveObjectCount(), 0);
  EXPECT_EQ(gDirectDraw, nullptr);
  // Through the paint: GDI draws the bars, and keeps doing so after the display would offer surfaces.
  Queue(bars_, bars_, 0);
  gPreviewOriginal = 1;
  testing::internal::CaptureStdout();
  Paint();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(gPreviewUseGdi.load(), 1);
  DdSetYuy2Support(DdYuy2Support::kOffscreenAndOverlay);
  ReleaseDirectDrawPreview();
  Paint();
  EXPECT_EQ(gPreviewUseGdi.load(), 1);
  EXPECT_EQ(gPreviewSurface, nullptr);
  const Framebuffer f = Grab(main_);
  ExpectBars([&](int x, int y) { return f.Rgb(x, y); }, f.width, f.height, 3);
}

TEST_F(PreviewSurface, ARestartThatBringsTheOtherSurfaceKindPresentsThroughIt) {
  testing::internal::CaptureStdout();
  DdSetYuy2Support(DdYuy2Support::kOverlayOnly);
  ASSERT_EQ(InitDirectDrawPreview(main_, kW, kH), 1);
  ASSERT_NE(gOverlaySurface, nullptr);
  ReleaseDirectDrawPreview();
  EXPECT_EQ(gOverlaySurface, nullptr);
  EXPECT_EQ(gPreviewSurface, nullptr);
  DdSetYuy2Support(DdYuy2Support::kOffscreenAndOverlay);
  ASSERT_EQ(InitDirectDrawPreview(main_, kW, kH), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(gOverlaySurface, nullptr);
  RECT client;
  GetClientRect(main_, &client);
  Fill(main_, client, RGB(40, 40, 40));  // no key anywhere: only a blit can show the picture
  ASSERT_EQ(Draw(), DD_OK);
  const Framebuffer f = Grab(main_);
  ExpectBars([&](int x, int y) { return f.Rgb(x, y); }, f.width, f.height, 3);
}

TEST_F(PreviewSurface, ALostSurfaceIsRestoredAndThatFrameSkipped) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(InitDirectDrawPreview(main_, kW, kH), 1);
  testing::internal::GetCapturedStdout();
  RECT client;
  GetClientRect(main_, &client);
  Fill(main_, client, RGB(40, 40, 40));
  DdInjectSurfaceLost();
  EXPECT_EQ(Draw(), 0);
  EXPECT_EQ(Grab(main_).Rgb(client.right / 2, client.bottom / 2), (std::array<int, 3>{40, 40, 40}));
  ASSERT_NE(gPreviewSurface, nullptr);
  EXPECT_EQ(Draw(), DD_OK);
  const Framebuffer f = Grab(main_);
  ExpectBars([&](int x, int y) { return f.Rgb(x, y); }, f.width, f.height, 3);
}

TEST_F(PreviewSurface, LockFailuresFallBackToGdiAndTheProgramGoesOn) {
  struct Case {
    bool lost;  // a lost surface whose restore fails, else another lock failure
    const char* text;
  };
  for (const Case c : {Case{false, "lock failed -32768\n"}, Case{true, "restore failed 0\n"}}) {
    ResetPreviewForTest();
    Queue(bars_, bars_, 0);
    gPreviewOriginal = 1;
    testing::internal::CaptureStdout();
    Paint();  // sets the surface up and draws through it
    ASSERT_NE(gPreviewSurface, nullptr);
    RECT client;
    GetClientRect(main_, &client);
    Fill(main_, client, RGB(40, 40, 40));
    if (c.lost) {
      DdInjectSurfaceLost();
      DdInjectRestoreFailure();
    } else {
      DdInjectLockFailure(static_cast<HRESULT>(0x88768000u));
    }
    gLivePreviewRepaint = 10;
    Paint();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    EXPECT_EQ(gPreviewUseGdi.load(), 1);
    EXPECT_EQ(gPreviewSurface, nullptr);
    EXPECT_EQ(DdLiveObjectCount(), 0);
    EXPECT_EQ(gEncodingEnabled.load(), 1);
    const Framebuffer f = Grab(main_);
    ExpectBars([&](int x, int y) { return f.Rgb(x, y); }, f.width, f.height, 3);
  }
}

TEST_F(PreviewSurface, TextWriterChangesOnlyGlyphPixels) {
  constexpr int kStride = 64;
  std::vector<uint8_t> plane(kStride * 16, 100);
  DrawText8x8("A B", plane.data(), 2, 2, kStride);
  std::vector<uint8_t> expected(kStride * 16, 100);
  // Shadow first at (x, y), then the bright glyph one pixel up and left; the blank only advances.
  for (const auto& [c, x] : {std::pair{'A', 2}, std::pair{'B', 20}}) {
    for (int r = 0; r < 8; ++r) {
      for (int b = 0; b < 8; ++b) {
        if ((gFont8x8[static_cast<unsigned char>(c) * 8 + r] >> b) & 1) expected[(2 + r) * kStride + x + b] = 16;
      }
    }
    for (int r = 0; r < 8; ++r) {
      for (int b = 0; b < 8; ++b) {
        if ((gFont8x8[static_cast<unsigned char>(c) * 8 + r] >> b) & 1) expected[(1 + r) * kStride + x - 1 + b] = 240;
      }
    }
  }
  EXPECT_EQ(plane, expected);
  // Glyph table: blank and control codes draw nothing, 127 is a checkerboard, printable codes draw.
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(gFont8x8[' ' * 8 + r], 0);
    EXPECT_EQ(gFont8x8[10 * 8 + r], 0);
    EXPECT_EQ(gFont8x8[127 * 8 + r], (r & 1) != 0 ? 0xAA : 0x55);
  }
  for (int c = 33; c < 127; ++c) {
    int bits = 0;
    for (int r = 0; r < 8; ++r) bits += gFont8x8[c * 8 + r] != 0;
    EXPECT_GT(bits, 0) << c;
  }
}

}  // namespace
}  // namespace preview_surface_test
}  // namespace shelltest
