/*
 * Draws in software into each window's 24-bit framebuffer, and keeps the drawing objects, the
 * paint cycle and the screen figures that go with it. A program gets a DC from GetDC or
 * BeginPaint, selects a font or brush into it, draws, and hands it back through ReleaseDC or
 * EndPaint, which frees it. A call that draws checks under the layer's lock that the DC's window
 * is still alive, writes pixels clipped to the framebuffer, and announces the change after letting
 * the lock go. Invalidation is a pair of flags on the window, set by InvalidateRect and taken up
 * by BeginPaint.
 */
#include "platform/ui_paint.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/ui_font.h"
#include "platform/ui_internal.h"
#include "platform/ui_window_basics.h"

// Brushes and fonts share a tag so SelectObject can tell them apart.
struct UiGdiObject {
  // SelectObject and DeleteObject get a void pointer and read this field to learn the real type,
  // so it must be set on creation.
  enum Kind { kBrush = 1, kFont = 2 } kind;
  // Marks the shared objects handed out by GetStockFont and GetSysColorBrush, which DeleteObject
  // refuses to free.
  bool stock = false;
};

struct UiBrush : UiGdiObject {
  COLORREF colour = 0;
};

// The built-in glyphs at a whole-number scale, in a cell of the font's height (the glyph centred in
// it), each glyph as wide as its ink and one column of space: a variable-pitch font.
struct UiFont : UiGdiObject {
  int scale = 1;
  int cellHeight = kGlyphCellHeight;
};

// Drawing state only: the pixels belong to the window. The window may be destroyed while a DC
// exists, so drawing goes through Target. The brush stays null until one is selected, and the DC
// owns neither its font nor its brush.
struct UiDC {
  HWND hwnd = nullptr;
  HFONT font = nullptr;
  HBRUSH brush = nullptr;
  COLORREF text = RGB(0, 0, 0);
  COLORREF back = RGB(255, 255, 255);
  int bkMode = OPAQUE;
};

namespace ui_detail {

void SizeFramebuffer(UiWindow* w) {
  const int width = std::max(0, w->rect.right - w->rect.left);
  const int height = std::max(0, w->rect.bottom - w->rect.top - NonClientTop(w));
  if (width == w->fbWidth && height == w->fbHeight) return;
  // New area starts as zero bytes, which is black, until something paints it.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
  for (int y = 0; y < std::min(height, w->fbHeight); ++y) {
    // Copied row by row because the row length changes with the width: going from 4 to 6 pixels
    // wide, row 1 moves from byte 12 to byte 18.
    std::memcpy(&pixels[static_cast<size_t>(y) * width * 3], &w->pixels[static_cast<size_t>(y) * w->fbWidth * 3],
                static_cast<size_t>(std::min(width, w->fbWidth)) * 3);
  }
  w->pixels.swap(pixels);
  w->fbWidth = width;
  w->fbHeight = height;
}

}  // namespace ui_detail

using namespace ui_detail;

namespace {

// Atomics, so the metrics and cursor calls can read these without the layer's lock.
std::atomic<int> gScreenWidth{1024};
std::atomic<int> gScreenHeight{768};
std::atomic<int> gCursorX{0};
std::atomic<int> gCursorY{0};

UiFont* StockFont() {
  static auto* font = [] {
    auto* f = new UiFont;
    f->kind = UiGdiObject::kFont;
    f->stock = true;
    f->scale = 1;
    return f;
  }();
  return font;
}

int FontScale(HFONT font) { return font != nullptr ? font->scale : 1; }
int FontCellHeight(HFONT font) { return font != nullptr ? font->cellHeight : kGlyphCellHeight; }
// Rows above the glyph's cell within the font's cell.
int FontTopGap(HFONT font) { return (FontCellHeight(font) - kGlyphCellHeight * FontScale(font)) / 2; }

// The first inked column of a glyph and its width in columns (a blank: 0 and 2, a word's space).
void GlyphSpan(char c, int* first, int* width) {
  // Starts as an empty range, so hi is still -1 afterwards only if no pixel was set. Ink in
  // columns 1 to 3 gives a first column of 1 and a width of 3.
  int lo = 5, hi = -1;
  for (int col = 0; col < 5; ++col)
    for (int row = 0; row < 7; ++row)
      if (UiGlyphPixel(c, col, row)) {
        lo = std::min(lo, col);
        hi = std::max(hi, col);
      }
  if (hi < 0) {
    *first = 0;
    *width = 2;
    return;
  }
  *first = lo;
  *width = hi - lo + 1;
}

// The advance of a glyph in pixels: its ink and one column of space.
int GlyphAdvance(char c, int scale) {
  int first = 0, width = 0;
  GlyphSpan(c, &first, &width);
  // A glyph 3 columns wide at scale 2 advances 8 pixels; a blank at scale 1 advances 3.
  return (width + 1) * scale;
}

// Writes one pixel of a window's framebuffer; call with the lock held.
void Put(UiWindow* w, int x, int y, COLORREF c) {
  // Pixels off the framebuffer are dropped, so callers may pass coordinates that lie partly or
  // wholly outside.
  if (x < 0 || y < 0 || x >= w->fbWidth || y >= w->fbHeight) return;
  uint8_t* p = &w->pixels[(static_cast<size_t>(y) * w->fbWidth + x) * 3];
  p[0] = static_cast<uint8_t>(GetBValue(c));
  p[1] = static_cast<uint8_t>(GetGValue(c));
  p[2] = static_cast<uint8_t>(GetRValue(c));
}

void Fill(UiWindow* w, int left, int top, int right, int bottom, COLORREF c) {
  // Clamping before the loops keeps a huge rectangle from costing more than the visible part.
  // Right and bottom are exclusive, and an empty or inverted rectangle draws nothing.
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, w->fbWidth);
  bottom = std::min(bottom, w->fbHeight);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) Put(w, x, y, c);
}

// The DC's window if it is still alive (lock held).
UiWindow* Target(HDC hdc) {
  // The result is good only while the caller keeps the lock; once it is released another thread
  // may destroy the window.
  if (hdc == nullptr || !Alive(hdc->hwnd)) return nullptr;
  return hdc->hwnd;
}

// Called after the drawing block has closed its guard, because Changed runs the view's listener,
// which is meant to run outside the lock.
void Painted() { Changed(); }

}  // namespace

// The rectangle is ignored and the whole window is marked. An erase request stays until BeginPaint
// takes it: a later call with erase false does not cancel it.
bool InvalidateRect(HWND hwnd, const RECT*, bool erase) {
  std::shared_ptr<ThreadQueue> owner;
  {
    Guard g(Lock());
    if (!Alive(hwnd)) return false;
    hwnd->invalid = true;
    if (erase) hwnd->erase = true;
  }
  WakeOwner(hwnd);
  return true;
}

bool ValidateRect(HWND hwnd, const RECT*) {
  Guard g(Lock());
  if (!Alive(hwnd)) return false;
  // Only the paint request is dropped; a pending erase stays for the next BeginPaint.
  hwnd->invalid = false;
  return true;
}

bool UpdateWindow(HWND hwnd) {
  bool invalid = false;
  {
    Guard g(Lock());
    if (!Alive(hwnd)) return false;
    invalid = hwnd->invalid;
  }
  // Sent with the lock released, so a handler on another thread can take it to draw. The flag is
  // not cleared here; that is left to BeginPaint or ValidateRect in the handler.
  if (invalid) SendMessage(hwnd, WM_PAINT, 0, 0);
  return true;
}

HDC GetDC(HWND hwnd) {
  if (!IsWindow(hwnd)) return nullptr;
  // The caller must give the DC back exactly once, through ReleaseDC or EndPaint, which delete it.
  auto* dc = new UiDC;
  dc->hwnd = hwnd;
  dc->font = StockFont();
  return dc;
}

int ReleaseDC(HWND, HDC hdc) {
  delete hdc;
  Painted();
  return 1;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  HDC dc = GetDC(hwnd);
  if (dc == nullptr) return nullptr;
  bool erase = false;
  {
    // The flags are taken and cleared before any painting starts, so an InvalidateRect made during
    // the painting is kept and brings another paint.
    Guard g(Lock());
    erase = hwnd->erase;
    hwnd->erase = false;
    hwnd->invalid = false;
  }
  if (erase && SendMessage(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0) erase = true;
  if (ps != nullptr) {
    ps->hdc = dc;
    ps->fErase = erase;
    // The paint rectangle is the whole client area, in keeping with InvalidateRect, which records
    // no smaller region.
    GetClientRect(hwnd, &ps->rcPaint);
  }
  return dc;
}

bool EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (ps == nullptr) return false;
  ReleaseDC(hwnd, ps->hdc);
  return true;
}

HBRUSH CreateSolidBrush(COLORREF colour) {
  auto* b = new UiBrush;
  b->kind = UiGdiObject::kBrush;
  b->colour = colour;
  return b;
}

COLORREF GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_BTNFACE: return RGB(212, 208, 200);
    default: return RGB(192, 192, 192);
  }
}

HBRUSH GetSysColorBrush(int index) {
  // One shared brush per index, so repeated calls return the same pointer. An index outside 0 to
  // 31 is served as the button face before it can reach the array.
  static UiBrush brushes[32];
  if (index < 0 || index >= 32) index = COLOR_BTNFACE;
  Guard g(Lock());
  UiBrush& b = brushes[index];
  b.kind = UiGdiObject::kBrush;
  b.stock = true;
  b.colour = GetSysColor(index);
  return &b;
}

bool DeleteObject(void* object) {
  auto* o = static_cast<UiGdiObject*>(object);
  if (o == nullptr || o->stock) return false;
  // The base has no virtual destructor, so the object must be deleted as its real type. A DC that
  // still has it selected keeps the pointer, so select another object or release the DC first.
  if (o->kind == UiGdiObject::kBrush) {
    delete static_cast<UiBrush*>(o);
  } else {
    delete static_cast<UiFont*>(o);
  }
  return true;
}

HFONT CreateFontByHeight(int height) {
  auto* f = new UiFont;
  f->kind = UiGdiObject::kFont;
  // The 7-row glyphs are scaled by whole numbers only (a fraction would make uneven strokes): a
  // height up to 19 takes them as they are, in a cell of that height.
  f->scale = std::max(1, std::abs(height) / 10);
  // The sign of the height is ignored. Height 24 gives scale 2 and a cell of 24 rows, with the 16
  // glyph rows set 4 down; height 0 gives scale 1 and the smallest cell, 8.
  f->cellHeight = std::max(kGlyphCellHeight * f->scale, std::abs(height));
  return f;
}

HFONT GetStockFont() { return StockFont(); }

void* SelectObject(HDC hdc, void* object) {
  auto* o = static_cast<UiGdiObject*>(object);
  if (hdc == nullptr || o == nullptr) return nullptr;
  // The tag picks which slot is replaced, and the old object is returned so the caller can put it
  // back. The first brush selected returns null, and passing that null back changes nothing.
  if (o->kind == UiGdiObject::kFont) {
    HFONT previous = hdc->font;
    hdc->font = static_cast<UiFont*>(o);
    return previous;
  }
  HBRUSH previous = hdc->brush;
  hdc->brush = static_cast<UiBrush*>(o);
  return previous;
}

bool GetTextMetrics(HDC hdc, TEXTMETRIC* tm) {
  if (hdc == nullptr || tm == nullptr) return false;
  const int s = FontScale(hdc->font);
  const int cell = FontCellHeight(hdc->font), gap = FontTopGap(hdc->font);
  tm->tmHeight = cell;
  // The baseline lies under the seventh glyph row: for height 24 the ascent is 4 + 14 = 18 and the
  // descent 6.
  tm->tmAscent = gap + 7 * s;
  tm->tmDescent = cell - tm->tmAscent;
  // This is the widest advance, five columns and a space, not a true mean. Use
  // GetTextExtentPoint32 for the real width of a text.
  tm->tmAveCharWidth = kGlyphCellWidth * s;
  tm->tmMaxCharWidth = kGlyphCellWidth * s;
  tm->tmExternalLeading = 0;
  return true;
}

bool GetTextExtentPoint32(HDC hdc, const char* text, int length, SIZE* size) {
  if (hdc == nullptr || size == nullptr) return false;
  const int s = FontScale(hdc->font);
  // A negative length means up to the terminating zero. ExtTextOut differs: it takes a negative
  // length as no text.
  const int n = text == nullptr ? 0 : (length < 0 ? static_cast<int>(std::strlen(text)) : length);
  size->cx = 0;
  // Adds up the same advances that ExtTextOut steps by, so the measured width is the drawn width.
  for (int i = 0; i < n; ++i) size->cx += GlyphAdvance(text[i], s);
  size->cy = FontCellHeight(hdc->font);
  return true;
}

COLORREF SetTextColor(HDC hdc, COLORREF colour) {
  if (hdc == nullptr) return CLR_INVALID;
  return std::exchange(hdc->text, colour);
}

COLORREF SetBkColor(HDC hdc, COLORREF colour) {
  if (hdc == nullptr) return CLR_INVALID;
  return std::exchange(hdc->back, colour);
}

int SetBkMode(HDC hdc, int mode) {
  if (hdc == nullptr) return 0;
  return std::exchange(hdc->bkMode, mode);
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  if (rect == nullptr || brush == nullptr) return 0;
  {
    Guard g(Lock());
    UiWindow* w = Target(hdc);
    if (w == nullptr) return 0;
    // The brush passed in is used, not the one selected in the DC.
    Fill(w, rect->left, rect->top, rect->right, rect->bottom, brush->colour);
  }
  Painted();
  return 1;
}

bool PatBlt(HDC hdc, int x, int y, int width, int height, uint32_t rop) {
  COLORREF colour = 0;
  if (rop == WHITENESS) {
    colour = RGB(255, 255, 255);
  } else if (rop == BLACKNESS) {
    colour = RGB(0, 0, 0);
  } else if (rop == PATCOPY && hdc != nullptr && hdc->brush != nullptr) {
    colour = hdc->brush->colour;
  } else {
    return false;
  }
  // A negative size extends left or up from the start point: x 10 with width -4 fills columns 6 to
  // 9.
  if (width < 0) {
    x += width;
    width = -width;
  }
  if (height < 0) {
    y += height;
    height = -height;
  }
  {
    Guard g(Lock());
    UiWindow* w = Target(hdc);
    if (w == nullptr) return false;
    Fill(w, x, y, x + width, y + height, colour);
  }
  Painted();
  return true;
}

bool ExtTextOut(HDC hdc, int x, int y, UINT options, const RECT* rect, const char* text, int length) {
  if (hdc == nullptr) return false;
  const int s = FontScale(hdc->font);
  const int n = text == nullptr ? 0 : std::max(0, length);
  {
    Guard g(Lock());
    UiWindow* w = Target(hdc);
    if (w == nullptr) return false;
    // Starts as the whole framebuffer and can only shrink, so the clip never reaches past the
    // pixels.
    RECT clip{0, 0, w->fbWidth, w->fbHeight};
    if ((options & ETO_CLIPPED) && rect != nullptr) {
      clip.left = std::max(clip.left, rect->left);
      clip.top = std::max(clip.top, rect->top);
      clip.right = std::min(clip.right, rect->right);
      clip.bottom = std::min(clip.bottom, rect->bottom);
    }
    auto put = [&](int px, int py, COLORREF c) {
      if (px >= clip.left && px < clip.right && py >= clip.top && py < clip.bottom) Put(w, px, py, c);
    };
    // The rectangle is filled before the glyphs, which would otherwise be painted over. This
    // depends on the option alone, not on the background mode.
    if ((options & ETO_OPAQUE) && rect != nullptr) {
      for (int py = rect->top; py < rect->bottom; ++py)
        for (int px = rect->left; px < rect->right; ++px) put(px, py, hdc->back);
    }
    const int cell = FontCellHeight(hdc->font), gap = FontTopGap(hdc->font);
    int cellX = x;
    for (int i = 0; i < n; ++i) {
      int first = 0, width = 0;
      GlyphSpan(text[i], &first, &width);
      const int advance = (width + 1) * s;
      for (int row = 0; row < cell; ++row) {
        // Negative in the gap above the glyph. The test for that below must come before the
        // division: at scale 2, -1 / 2 is 0 and would draw the glyph's top row in the gap.
        const int glyphRow = row - gap;
        for (int col = 0; col < advance; ++col) {
          // At scale 2 with a first column of 1, pixels 0 and 1 show glyph column 1, and pixels 2
          // and 3 show column 2. The limit of width * s in the test below keeps the spacing column
          // free of ink.
          const int glyphCol = first + col / s;
          if (glyphRow >= 0 && col < width * s && UiGlyphPixel(text[i], glyphCol, glyphRow / s)) {
            put(cellX + col, y + row, hdc->text);
          } else if (hdc->bkMode == OPAQUE) {
            // In opaque mode the gaps and spacing are painted too, so new text fully covers old
            // text in its cells; otherwise those pixels keep what was there.
            put(cellX + col, y + row, hdc->back);
          }
        }
      }
      cellX += advance;
    }
  }
  Painted();
  return true;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF colour) {
  {
    Guard g(Lock());
    UiWindow* w = Target(hdc);
    // Tested here although Put clips as well, so that the caller learns from CLR_INVALID that
    // nothing was drawn.
    if (w == nullptr || x < 0 || y < 0 || x >= w->fbWidth || y >= w->fbHeight) return CLR_INVALID;
    Put(w, x, y, colour);
  }
  Painted();
  return colour;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  Guard g(Lock());
  UiWindow* w = Target(hdc);
  if (w == nullptr || x < 0 || y < 0 || x >= w->fbWidth || y >= w->fbHeight) return CLR_INVALID;
  const uint8_t* p = &w->pixels[(static_cast<size_t>(y) * w->fbWidth + x) * 3];
  // The bytes are stored blue first, so they are read back in reverse.
  return RGB(p[2], p[1], p[0]);
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc, int hSrc,
                  const void* bits, const BITMAPINFO* info, UINT, uint32_t) {
  // Only 24-bit pictures are taken, and mirrored (negative) sizes are refused. The last two
  // arguments are ignored: pixels are copied as they are.
  if (bits == nullptr || info == nullptr || info->bmiHeader.biBitCount != 24 || wDest <= 0 || hDest <= 0 ||
      wSrc <= 0 || hSrc <= 0)
    return 0;
  const int width = info->bmiHeader.biWidth;
  const int height = std::abs(info->bmiHeader.biHeight);
  // A positive height in the header means that the bottom row is stored first; a negative one
  // means top row first.
  const bool bottomUp = info->bmiHeader.biHeight > 0;
  // The source rectangle must lie wholly inside the picture, since the copy below does not check
  // its reads. The target may hang over the window's edges and is clipped.
  if (width <= 0 || xSrc < 0 || ySrc < 0 || xSrc + wSrc > width || ySrc + hSrc > height) return 0;
  // Rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and a stride of 16.
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
  const auto* src = static_cast<const uint8_t*>(bits);
  {
    Guard g(Lock());
    UiWindow* w = Target(hdc);
    if (w == nullptr) return 0;
    for (int dy = 0; dy < hDest; ++dy) {
      const int py = yDest + dy;
      if (py < 0 || py >= w->fbHeight) continue;
      // The source rectangle is taken in picture coordinates, row 0 at the top.
      const int sy = ySrc + static_cast<int>(static_cast<int64_t>(dy) * hSrc / hDest);
      const uint8_t* row = src + stride * static_cast<size_t>(bottomUp ? height - 1 - sy : sy);
      for (int dx = 0; dx < wDest; ++dx) {
        const int px = xDest + dx;
        if (px < 0 || px >= w->fbWidth) continue;
        // Nearest-pixel scaling: 2 source columns over 4 target ones are read as 0, 0, 1, 1. The
        // product is 64-bit so that large sizes cannot overflow, and the result stays below wSrc.
        const int sx = xSrc + static_cast<int>(static_cast<int64_t>(dx) * wSrc / wDest);
        std::memcpy(&w->pixels[(static_cast<size_t>(py) * w->fbWidth + px) * 3], row + static_cast<size_t>(sx) * 3, 3);
      }
    }
  }
  Painted();
  // The full target height is returned even when rows were clipped away.
  return hDest;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return gScreenWidth.load();
    case SM_CYSCREEN: return gScreenHeight.load();
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXMIN: return 112;
    case SM_CYMIN: return 27;
    default: return 0;
  }
}

bool GetWorkArea(RECT* rect) {
  if (rect == nullptr) return false;
  *rect = RECT{0, 0, gScreenWidth.load(), gScreenHeight.load()};
  return true;
}

bool GetCursorPos(POINT* pt) {
  if (pt == nullptr) return false;
  pt->x = gCursorX.load();
  pt->y = gCursorY.load();
  return true;
}

void UiSetScreenSize(int width, int height) {
  // Changes only the figures reported by GetSystemMetrics and GetWorkArea; no window is moved or
  // told.
  gScreenWidth = width;
  gScreenHeight = height;
}

void UiSetCursorPos(int x, int y) {
  // Sets what GetCursorPos reports and sends no mouse message.
  gCursorX = x;
  gCursorY = y;
}

bool UiCopyFramebuffer(HWND hwnd, std::vector<uint8_t>* pixels, int* width, int* height) {
  Guard g(Lock());
  if (!Alive(hwnd)) return false;
  // Pixels and size are copied under one hold of the lock, so they belong together even if another
  // thread resizes the window. Each output may be null, and none is touched when the window is
  // gone.
  if (pixels != nullptr) *pixels = hwnd->pixels;
  if (width != nullptr) *width = hwnd->fbWidth;
  if (height != nullptr) *height = hwnd->fbHeight;
  return true;
}
