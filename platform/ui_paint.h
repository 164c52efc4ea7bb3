// Painting in the window layer: every window has a 24-bit framebuffer of its client area.
// Invalidation makes one coalesced WM_PAINT; BeginPaint/EndPaint, fills, a built-in bitmap font,
// pixels and StretchDIBits of 24-bit bottom-up rows draw into it. Views copy the framebuffers out.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui_types.h"

struct UiDC;
struct UiBrush;
using HDC = UiDC*;
using HBRUSH = UiBrush*;

struct PAINTSTRUCT {
  HDC hdc = nullptr;
  bool fErase = false;
  RECT rcPaint;
};

struct TEXTMETRIC {
  int32_t tmHeight = 0;
  int32_t tmAscent = 0;
  int32_t tmDescent = 0;
  int32_t tmAveCharWidth = 0;
  int32_t tmMaxCharWidth = 0;
  int32_t tmExternalLeading = 0;
};

struct SIZE {
  int32_t cx = 0;
  int32_t cy = 0;
};

struct BITMAPINFOHEADER {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // positive: bottom-up rows
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 24;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
};

bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase);
bool ValidateRect(HWND hwnd, const RECT* rect);
bool UpdateWindow(HWND hwnd);  // sends WM_PAINT at once when the window is invalid

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
bool EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);

HBRUSH CreateSolidBrush(COLORREF colour);
HBRUSH GetSysColorBrush(int index);
COLORREF GetSysColor(int index);
bool DeleteObject(void* object);
// The built-in variable-pitch bitmap font in a cell of that height (its 7-row glyphs scaled by whole
// numbers to fit: as they are up to 19, doubled from 20).
HFONT CreateFontByHeight(int height);
HFONT GetStockFont();  // the variable-pitch system font (8 rows)
void* SelectObject(HDC hdc, void* object);  // a font or a brush; returns the previous one
bool GetTextMetrics(HDC hdc, TEXTMETRIC* tm);
bool GetTextExtentPoint32(HDC hdc, const char* text, int length, SIZE* size);

COLORREF SetTextColor(HDC hdc, COLORREF colour);
COLORREF SetBkColor(HDC hdc, COLORREF colour);
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
int SetBkMode(HDC hdc, int mode);

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
inline constexpr uint32_t PATCOPY = 0x00F00021;
inline constexpr uint32_t BLACKNESS = 0x00000042;
inline constexpr uint32_t WHITENESS = 0x00FF0062;
bool PatBlt(HDC hdc, int x, int y, int width, int height, uint32_t rop);
inline constexpr UINT ETO_OPAQUE = 0x0002;
inline constexpr UINT ETO_CLIPPED = 0x0004;
// Draws text with the selected font: glyph pixels in the text colour; with ETO_OPAQUE (or an opaque
// background mode) the cells, and the rectangle when given, in the background colour.
bool ExtTextOut(HDC hdc, int x, int y, UINT options, const RECT* rect, const char* text, int length);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF colour);
COLORREF GetPixel(HDC hdc, int x, int y);  // CLR_INVALID outside the window
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
inline constexpr uint32_t SRCCOPY = 0x00CC0020;
inline constexpr UINT DIB_RGB_COLORS = 0;
// Nearest-neighbour copy of 24-bit bottom-up rows (each row padded to 4 bytes). Returns the number
// of destination rows written.
int StretchDIBits(HDC hdc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                  const void* bits, const BITMAPINFO* info, UINT usage, uint32_t rop);

int GetSystemMetrics(int index);
bool GetWorkArea(RECT* rect);
bool GetCursorPos(POINT* pt);
// The view reports the screen size and the pointer; tests may set them too.
void UiSetScreenSize(int width, int height);
void UiSetCursorPos(int x, int y);

// A copy of the window's framebuffer (B, G, R per pixel, top-down); false for no window.
bool UiCopyFramebuffer(HWND hwnd, std::vector<uint8_t>* pixels, int* width, int* height);
