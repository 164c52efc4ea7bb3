/*
 * Turns planar pictures into YUY2 in one display surface and shows that surface over a window's
 * client area. InitDirectDrawPreview must succeed first; it creates the display object, the
 * primary surface and the picture surface, which the file-level pointers hold until they are
 * released. Each picture then goes through DrawPreviewOverlay, which locks the surface, converts
 * into its memory, unlocks it and presents it. Presentation is a stretching blit, or an overlay
 * update when gOverlaySurface is set. The text writer is independent of all this and needs just
 * the font table, filled at start-up.
 */
#include "shell/preview_surface.h"

#include <algorithm>
#include <cstdio>

#include "codec/common/codec_kernels.h"
#include "platform/ui_font.h"
#include "platform/ui_paint.h"
#include "platform/ui_window.h"

DdObject* gDirectDraw = nullptr;
DdSurface* gPrimarySurface = nullptr;
DdSurface* gPreviewSurface = nullptr;
DdSurface* gOverlaySurface = nullptr;
uint8_t gFont8x8[256 * 8];

namespace {

constexpr COLORREF kOverlayKey = RGB(13, 13, 13);

RECT gSourceRect{};
uint32_t gOverlayFlags = 0;
DDOVERLAYFX gOverlayFx;

// The printable shapes come from the window layer's 5x7 font, set one column in from the left of
// the 8x8 cell; 127 is a checkerboard.
bool FillFont() {
  for (int c = 33; c < 127; ++c) {
    for (int r = 0; r < 8; ++r) {
      uint8_t bits = 0;
      for (int col = 0; col < 5; ++col) {
        // Font column 0 lands in bit 1, so bit 0 stays clear as the left margin. Row 7 has no
        // source row in the 7-high font and stays blank.
        if (r < 7 && UiGlyphPixel(static_cast<char>(c), col, r)) bits |= static_cast<uint8_t>(1u << (col + 1));
      }
      gFont8x8[c * 8 + r] = bits;
    }
  }
  for (int r = 0; r < 8; ++r) gFont8x8[127 * 8 + r] = (r & 1) != 0 ? 0xAA : 0x55;
  return true;
}
// Initialising this constant runs FillFont once during static initialisation. Codes it does not
// fill keep the zeros of static storage and draw nothing.
const bool kFontFilled = FillFont();

// Surfaces go before the display object that created them. gOverlaySurface is an alias of
// gPreviewSurface, so it is cleared but not released, which would drop the same surface twice.
// Clearing the pointers makes a repeated call do nothing.
void ReleaseAll() {
  if (gPreviewSurface != nullptr) DdRelease(gPreviewSurface);
  if (gPrimarySurface != nullptr) DdRelease(gPrimarySurface);
  if (gDirectDraw != nullptr) DdRelease(gDirectDraw);
  gPreviewSurface = gOverlaySurface = gPrimarySurface = nullptr;
  gDirectDraw = nullptr;
}

// Going through uint32_t stops sign extension where unsigned long has 64 bits: a result of -1
// prints as ffffffff, not as sixteen f digits.
unsigned long Hex(HRESULT r) { return static_cast<unsigned long>(static_cast<uint32_t>(r)); }

// The window keeps its frame, gets 50 x 100 pixels smaller and stays inside the work area.
void AdjustWindow(HWND hwnd) {
  RECT outer, work;
  if (!GetWindowRect(hwnd, &outer)) return;
  int x = outer.left, y = outer.top;
  if (GetWorkArea(&work)) {
    x = std::max(x, static_cast<int>(work.left));
    y = std::max(y, static_cast<int>(work.top));
  }
  // The smaller outer rectangle is taken as a client area and given the window's frame again.
  RECT client{};
  GetClientRect(hwnd, &client);
  const int outerW = outer.right - outer.left, outerH = outer.bottom - outer.top;
  // The frame's width is outerW minus the client width, added to outerW - 50. With an outer width
  // of 816 and a client width of 800, the result is 2 * 816 - 50 - 800 = 782, which is 766 plus
  // the 16 of the frame.
  const int w = std::max(1, 2 * outerW - 50 - static_cast<int>(client.right));
  const int h = std::max(1, 2 * outerH - 100 - static_cast<int>(client.bottom));
  MoveWindow(hwnd, x, y, w, h, true);
}

}  // namespace

COLORREF GetOverlayColorKey() { return kOverlayKey; }

// Writes set bits only, so the picture shows through between the strokes. The caller must leave 8
// columns and 8 rows of room at dst.
void DrawGlyph8x8(unsigned char c, uint8_t* dst, int stride, uint8_t value) {
  for (int r = 0; r < 8; ++r) {
    const uint8_t bits = gFont8x8[c * 8 + r];
    for (int b = 0; b < 8; ++b) {
      if ((bits >> b) & 1) dst[r * stride + b] = value;
    }
  }
}

void DrawText8x8(const char* text, uint8_t* plane, int x, int y, int stride) {
  (void)kFontFilled;
  uint8_t* p = plane + static_cast<ptrdiff_t>(y) * stride + x;
  // The bright copy sits one row up and one column left of (x, y), so x and y must be at least 1.
  // It is drawn after the shadow so that it wins where the two overlap.
  uint8_t* q = p - stride - 1;
  for (; *text != '\0'; ++text) {
    const auto c = static_cast<unsigned char>(*text);
    DrawGlyph8x8(c, p, stride, 16);
    DrawGlyph8x8(c, q, stride, 240);
    // Cells are 9 pixels apart: the third character's shadow cell starts at x + 18.
    p += 9;
    q += 9;
  }
}

// Finds the raw pixel value the surface uses for a colour by writing it at (0, 0), reading the
// memory back and restoring the old pixel. Given CLR_INVALID it writes nothing and returns the
// pixel already there. A failed lock returns CLR_INVALID.
uint32_t MatchSurfaceColor(COLORREF colour, DdSurface* surface) {
  COLORREF saved = CLR_INVALID;
  DdDC* dc = nullptr;
  if (colour != CLR_INVALID && DdGetDC(surface, &dc) == DD_OK) {
    saved = DdGetPixel(dc, 0, 0);
    DdSetPixel(dc, 0, 0, colour);
    DdReleaseDC(surface, dc);
  }
  uint32_t value = CLR_INVALID;
  DDSURFACEDESC2 desc;
  if (DdLock(surface, nullptr, &desc, DDLOCK_WAIT) == DD_OK) {
    value = *static_cast<const uint32_t*>(desc.lpSurface);
    const uint32_t bits = desc.ddpfPixelFormat.dwRGBBitCount;
    // The read takes 32 bits, so a narrower format also picks up neighbouring pixels; at 16 bits
    // the mask is 0xFFFF. The test on 32 avoids a shift by the full width, which is undefined.
    if (bits < 32) value &= (1u << bits) - 1;
    DdUnlock(surface, nullptr);
  }
  if (colour != CLR_INVALID && DdGetDC(surface, &dc) == DD_OK) {
    DdSetPixel(dc, 0, 0, saved);
    DdReleaseDC(surface, dc);
  }
  return value;
}

int InitDirectDrawPreview(HWND hwnd, int width, int height) {
  // A repeated set-up starts by dropping the earlier surfaces, so their pointers are not
  // overwritten while still owned.
  ReleaseAll();
  HRESULT r = DirectDrawCreateEx(&gDirectDraw);
  if (r < 0) {
    std::printf("Can't initialise DirectDraw ! 0x%08lx\n", Hex(r));
    gDirectDraw = nullptr;
    return 0;
  }
  r = DdSetCooperativeLevel(gDirectDraw, hwnd, DDSCL_NORMAL);
  if (r < 0) {
    std::printf("Can't set DirectDraw cooperative level ! 0x%08lx\n", Hex(r));
    ReleaseAll();
    return 0;
  }
  AdjustWindow(hwnd);
  DDSURFACEDESC2 primary;
  primary.dwFlags = DDSD_CAPS;
  primary.dwCaps = DDSCAPS_PRIMARYSURFACE;
  r = DdCreateSurface(gDirectDraw, &primary, &gPrimarySurface);
  if (r < 0) {
    std::printf("Can't create primary surface ! 0x%08lx\n", Hex(r));
    ReleaseAll();
    return 0;
  }
  DDSURFACEDESC2 desc;
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  desc.dwWidth = static_cast<uint32_t>(width);
  desc.dwHeight = static_cast<uint32_t>(height);
  desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
  desc.ddpfPixelFormat.dwFourCC = kFourccYuy2;
  desc.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  gSourceRect = RECT{0, 0, width, height};
  r = DdCreateSurface(gDirectDraw, &desc, &gPreviewSurface);
  // A plain off-screen surface is tried first, and an overlay is the fallback when YUY2 is refused
  // there.
  if (r < 0) {
    desc.dwCaps = DDSCAPS_OVERLAY;
    r = DdCreateSurface(gDirectDraw, &desc, &gPreviewSurface);
    if (r >= 0) {
      gOverlaySurface = gPreviewSurface;
      gOverlayFx = DDOVERLAYFX{};
      // The key is compared with raw pixels of the primary surface, so the colour has to be
      // converted to that surface's format first.
      const uint32_t key = MatchSurfaceColor(GetOverlayColorKey(), gPrimarySurface);
      gOverlayFx.dckDestColorkey.dwColorSpaceLowValue = key;
      gOverlayFx.dckDestColorkey.dwColorSpaceHighValue = key;
      gOverlayFlags = DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE | DDOVER_DDFX;
      // Showing the overlay at once tests whether it can be displayed. The alias, source
      // rectangle, key and flags must be set by now because the call uses them, and a failure here
      // counts as a failed creation.
      r = PresentPreviewSurface(hwnd);
    }
    if (r < 0) {
      std::printf("Can't create overlay surface ! 0x%08lx\n", Hex(r));
      ReleaseAll();
      return 0;
    }
  }
  std::printf("DirectX-YUY2 enabled.\n");
  DdClipper* clipper = nullptr;
  r = DdCreateClipper(gDirectDraw, &clipper);
  // The clipper confines blits to the visible part of the window. Without one the preview still
  // counts as ready: the failure is printed and the function returns 1.
  if (r >= 0) {
    DdClipperSetHWnd(clipper, 0, hwnd);
    DdSurfaceSetClipper(gPrimarySurface, clipper);
    DdRelease(clipper);
  } else {
    std::printf("Can't create DirectDraw clipper ! 0x%08lx\n", Hex(r));
  }
  std::fflush(stdout);
  return 1;
}

// Three outcomes: memory set means locked and due an unlock; null with failed 0 means no surface
// or one just restored, so the frame is skipped; null with failed 1 means the surface is unusable.
PreviewLock LockPreviewSurface() {
  PreviewLock result;
  if (gPreviewSurface == nullptr) return result;
  DDSURFACEDESC2 desc;
  const HRESULT r = DdLock(gPreviewSurface, nullptr, &desc, DDLOCK_WAIT | DDLOCK_WRITEONLY);
  if (r == DD_OK) {
    result.memory = static_cast<uint8_t*>(desc.lpSurface);
    return result;
  }
  // A restored surface is locked again at the next frame: memory from before the loss is not used.
  if (r == DDERR_SURFACELOST) {
    if (DdRestore(gPreviewSurface) == DD_OK) return result;
    std::printf("restore failed %d\n", 0);
  } else {
    std::printf("lock failed %hi\n", static_cast<short>(r & 0xFFFF));
  }
  std::fflush(stdout);
  result.failed = 1;
  return result;
}

int UnlockPreviewSurface() {
  if (gPreviewSurface == nullptr || DdUnlock(gPreviewSurface, nullptr) != DD_OK) {
    std::printf("unlock failed %d\n", 0);
    std::fflush(stdout);
    return 0;
  }
  return 1;
}

HRESULT PresentPreviewSurface(HWND hwnd) {
  if (gPrimarySurface == nullptr || gPreviewSurface == nullptr) return DDERR_GENERIC;
  RECT client;
  GetClientRect(hwnd, &client);
  POINT a{client.left, client.top}, b{client.right, client.bottom};
  // The primary surface covers the screen, so the client corners are converted to screen
  // coordinates. This is repeated for each picture and so follows a moved or resized window.
  ClientToScreen(hwnd, &a);
  ClientToScreen(hwnd, &b);
  const RECT dst{a.x, a.y, b.x, b.y};
  if (gOverlaySurface != nullptr) {
    return DdUpdateOverlay(gOverlaySurface, &gSourceRect, gPrimarySurface, &dst, gOverlayFlags, &gOverlayFx);
  }
  // The null source rectangle takes the whole preview surface, and the blit scales it to dst.
  return DdBlt(gPrimarySurface, &dst, gPreviewSurface, nullptr, DDBLT_WAIT);
}

// The picture must have the size given to InitDirectDrawPreview, since the surface has just that
// much room. After a return of -1 the pointers are null and later calls return 0, so the caller
// has to remember the failure.
HRESULT DrawPreviewOverlay(HWND hwnd, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                           int colourSpace) {
  const PreviewLock lock = LockPreviewSurface();
  if (lock.memory == nullptr) {
    if (lock.failed != 0) {
      ReleaseAll();
      return -1;
    }
    return 0;
  }
  DDSURFACEDESC2 desc;
  // Rows are written at the surface's own pitch, which can exceed the pixel data: a 720-pixel YUY2
  // row holds 1440 bytes, but the next may start further on.
  DdGetSurfaceDesc(gPreviewSurface, &desc);
  if (colourSpace == 0) {
    gCodecKernels.YUV420ToYUY2(y, u, v, lock.memory, width, height, width, height, desc.lPitch);
  } else {
    gCodecKernels.YUV422ToYUY2(y, u, v, lock.memory, width, height, width, height, desc.lPitch);
  }
  // The unlock comes before presenting because DirectDraw refuses to blit from a locked surface.
  UnlockPreviewSurface();
  return PresentPreviewSurface(hwnd);
}

void ReleaseDirectDrawPreviewSurfaces() { ReleaseAll(); }
