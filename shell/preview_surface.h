// The preview's display surface: one YUY2 surface of the picture size, stretched over the main
// window's client area by a blit to the primary surface or shown as an overlay keyed on the window's
// background colour RGB(13, 13, 13). Also the 8x8 bitmap-font writer for messages in a luma plane.
// Diagnostics go to standard output.
#pragma once

#include <cstdint>

#include "platform/ui_surface.h"
#include "platform/ui_types.h"

extern DdObject* gDirectDraw;
extern DdSurface* gPrimarySurface;
extern DdSurface* gPreviewSurface;
extern DdSurface* gOverlaySurface;  // gPreviewSurface when it is an overlay, else null

// 256 glyphs of 8 rows, one byte a row from the top, bit 0 the leftmost pixel. Codes 33 to 126 are
// the printable ASCII shapes, 127 a checkerboard; every other code is blank.
extern uint8_t gFont8x8[256 * 8];

// 1 when the preview surface is ready, 0 (everything released) when not.
int InitDirectDrawPreview(HWND hwnd, int width, int height);
// Writes one planar picture (colour space 0: 4:2:0, else 4:2:2) and presents it. Returns the
// presentation's result, 0 when the surface could not be locked (a restored lost surface skips that
// frame), and -1 when the surface failed for good: it is then released and the caller draws another
// way.
HRESULT DrawPreviewOverlay(HWND hwnd, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height,
                           int colourSpace);
HRESULT PresentPreviewSurface(HWND hwnd);
// Releases the surfaces and the display object and clears their pointers. Safe at any time.
void ReleaseDirectDrawPreviewSurfaces();
COLORREF GetOverlayColorKey();
// Writes text into an 8-bit plane: glyph pixels 240 with a shadow of 16 one pixel right and down.
void DrawText8x8(const char* text, uint8_t* plane, int x, int y, int stride);

// Internal steps, exposed for tests.
struct PreviewLock {
  uint8_t* memory = nullptr;
  int failed = 0;  // the surface failed for good (not just a skipped frame)
};
PreviewLock LockPreviewSurface();
int UnlockPreviewSurface();
uint32_t MatchSurfaceColor(COLORREF colour, DdSurface* surface);
void DrawGlyph8x8(unsigned char c, uint8_t* dst, int stride, uint8_t value);
