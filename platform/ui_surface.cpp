/*
 * Emulates a small DirectDraw-style API in software, on top of the window layer's framebuffers. A
 * caller creates a display object, gives it a window, creates a primary surface and a YUY2
 * surface, fills the latter between DdLock and DdUnlock, then shows it with DdBlt or
 * DdUpdateOverlay. Both drawing paths check the source rectangle, map the destination to client
 * coordinates and convert the sampled pixels straight into the window's framebuffer under the
 * window layer's lock. The primary surface holds no screen image, only a small pixel store reached
 * through its lock and its device context. A lost surface refuses locks and drawing until
 * DdRestore, which also wipes it, so its picture has to be written again.
 */
#include "platform/ui_surface.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/ui_internal.h"
#include "platform/ui_window.h"

using ui_detail::Guard;
using ui_detail::Lock;

struct DdObject {
  int refs = 1;
  HWND window = nullptr;  // the cooperative-level window
};

struct DdClipper {
  int refs = 1;
  HWND window = nullptr;
};

// What an overlay wrote into a window's framebuffer at its last update: those pixels still show the
// colour key underneath, so the next update may replace them again.
struct OverlayTrace {
  // The positions mean something only for this window's framebuffer, so DdUpdateOverlay ignores
  // the trace when its target is another window.
  HWND window = nullptr;
  std::vector<int32_t> positions;  // pixel indexes in the framebuffer
  // Runs parallel to positions: entry i owns bytes i*3 to i*3+2, so the two vectors must be
  // cleared and extended together.
  std::vector<uint8_t> written;    // B, G, R per position
};

struct DdSurface {
  int refs = 1;
  // A borrowed pointer: creating the surface takes no reference on the display object, and
  // TargetWindow and DdUpdateOverlay read the window through it.
  DdObject* owner = nullptr;
  bool primary = false;
  bool overlay = false;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t pitch = 0;
  // Sized once at creation and never reallocated, so the pointer DdLock hands out stays valid
  // until the surface is deleted.
  std::vector<uint8_t> memory;  // YUY2 rows; for the primary surface its corner's 32-bit pixels
  bool locked = false;
  bool lost = false;
  DdClipper* clipper = nullptr;
  OverlayTrace trace;
};

struct DdDC {
  DdSurface* surface = nullptr;
};

namespace {

constexpr uint32_t kCornerSize = 16;  // the primary surface's pixel store: a 16 x 16 corner, XRGB

// Read only when a surface is created; changing it leaves existing surfaces working.
std::atomic<int> gSupport{static_cast<int>(DdYuy2Support::kOffscreenAndOverlay)};
std::atomic<int> gLiveObjects{0};
std::mutex gFaultLock;
// These three one-shot faults are guarded by gFaultLock; DD_OK in gLockFailure means none is
// armed.
bool gLoseNext = false;
bool gRestoreFails = false;
HRESULT gLockFailure = DD_OK;

// Reads and clears the flag in one locked step, so one injected fault hits exactly one call.
bool TakeFlag(bool* flag) {
  std::lock_guard<std::mutex> lk(gFaultLock);
  const bool was = *flag;
  *flag = false;
  return was;
}

// A clipper with a window wins over the cooperative-level window. The result may be null when
// neither is set.
HWND TargetWindow(const DdSurface* primary) {
  if (primary->clipper != nullptr && primary->clipper->window != nullptr) return primary->clipper->window;
  return primary->owner != nullptr ? primary->owner->window : nullptr;
}

// The destination rectangle in the window's client coordinates; false when it is empty.
bool ClientRect(HWND hwnd, const RECT* dstRect, RECT* out) {
  if (!IsWindow(hwnd)) return false;
  if (dstRect == nullptr) {
    GetClientRect(hwnd, out);
  } else {
    // Both corners are converted separately, and an inverted rectangle then fails the test at the
    // end just as an empty one does.
    POINT a{dstRect->left, dstRect->top}, b{dstRect->right, dstRect->bottom};
    ScreenToClient(hwnd, &a);
    ScreenToClient(hwnd, &b);
    *out = RECT{a.x, a.y, b.x, b.y};
  }
  return out->right > out->left && out->bottom > out->top;
}

// Calls fn(framebuffer pixel index, B G R of the source pixel) for each destination pixel of the
// stretch of the YUY2 source rectangle over the client rectangle that lies inside the window's
// framebuffer. Only the source pixels sampled are converted.
template <typename Fn>
void ForEachStretched(UiWindow* w, const RECT& dst, const DdSurface* s, const RECT& src, Fn fn) {
  // Both callers have passed ClientRect and ValidSource first, so all four extents are above zero
  // and the divisions below are defined.
  const int dw = dst.right - dst.left, dh = dst.bottom - dst.top;
  const int sw = src.right - src.left, sh = src.bottom - src.top;
  // Only the loop range is clipped. The scale still uses the full destination, so a window edge
  // cuts the picture off instead of squeezing it.
  const int x0 = std::max(0, static_cast<int>(dst.left)), x1 = std::min(w->fbWidth, static_cast<int>(dst.right));
  const int y0 = std::max(0, static_cast<int>(dst.top)), y1 = std::min(w->fbHeight, static_cast<int>(dst.bottom));
  if (x0 >= x1 || y0 >= y1) return;
  // The column mapping is the same for every row, so it is computed once. The buffer is kept per
  // thread to reuse its allocation, which means fn must not call this function again.
  thread_local std::vector<int> columns;
  columns.resize(static_cast<size_t>(x1 - x0));
  for (int x = x0; x < x1; ++x) {
    // Rounds down, so the result stays below src.right. With a source 4 wide from 0 and a
    // destination 8 wide from 0, x = 5 gives 5 * 4 / 8 = column 2. The 64-bit product keeps large
    // stretches from overflowing.
    columns[x - x0] = src.left + static_cast<int>(static_cast<int64_t>(x - dst.left) * sw / dw);
  }
  uint8_t bgr[3];
  for (int y = y0; y < y1; ++y) {
    const int sy = src.top + static_cast<int>(static_cast<int64_t>(y - dst.top) * sh / dh);
    const uint8_t* row = s->memory.data() + static_cast<size_t>(sy) * s->pitch;
    const size_t base = static_cast<size_t>(y) * w->fbWidth;
    for (int x = x0; x < x1; ++x) {
      const int sx = columns[x - x0];
      // Two pixels share four bytes, so the column is rounded down to even to find its group.
      // Column 3 starts at byte 4 and takes Y from byte 6, U from byte 5 and V from byte 7.
      const uint8_t* pair = row + static_cast<size_t>(sx & ~1) * 2;  // Y0 U Y1 V
      DdYuvToRgb(pair[(sx & 1) * 2], pair[1], pair[3], &bgr[2], &bgr[1], &bgr[0]);
      fn(static_cast<int32_t>(base + x), bgr);
    }
  }
}

// Rejects a rectangle that leaves the surface instead of clipping it; ForEachStretched relies on
// this, as it indexes the source memory without further checks.
bool ValidSource(const DdSurface* s, const RECT* srcRect, RECT* out) {
  *out = srcRect != nullptr ? *srcRect : RECT{0, 0, static_cast<int32_t>(s->width), static_cast<int32_t>(s->height)};
  return out->left >= 0 && out->top >= 0 && out->right <= static_cast<int32_t>(s->width) &&
         out->bottom <= static_cast<int32_t>(s->height) && out->right > out->left && out->bottom > out->top;
}

}  // namespace

void DdYuvToRgb(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b) {
  // Fixed-point arithmetic with factors scaled by 256, undone by the shift. Sums may go negative
  // or pass 255, hence the clamp. For Y 81, U 90, V 240, l is 19305 and red is (19305 + 45696) >>
  // 8 = 253, while green and blue fall below zero and become 0.
  const int32_t l = 297 * (y - 16);
  auto clip = [](int32_t x) { return static_cast<uint8_t>(std::clamp(x, 0, 255)); };
  *r = clip((l + 408 * (v - 128)) >> 8);
  *g = clip((l - 100 * (u - 128) - 208 * (v - 128)) >> 8);
  *b = clip((l + 516 * (u - 128)) >> 8);
}

void DdSetYuy2Support(DdYuy2Support support) { gSupport = static_cast<int>(support); }
DdYuy2Support DdGetYuy2Support() { return static_cast<DdYuy2Support>(gSupport.load()); }

void DdInjectSurfaceLost() {
  std::lock_guard<std::mutex> lk(gFaultLock);
  gLoseNext = true;
}
void DdInjectRestoreFailure() {
  std::lock_guard<std::mutex> lk(gFaultLock);
  gRestoreFails = true;
}
void DdInjectLockFailure(HRESULT result) {
  std::lock_guard<std::mutex> lk(gFaultLock);
  gLockFailure = result;
}
void DdClearInjectedFaults() {
  std::lock_guard<std::mutex> lk(gFaultLock);
  gLoseNext = gRestoreFails = false;
  gLockFailure = DD_OK;
}
int DdLiveObjectCount() { return gLiveObjects.load(); }

HRESULT DirectDrawCreateEx(DdObject** out) {
  if (out == nullptr) return DDERR_INVALIDPARAMS;
  *out = new DdObject;
  ++gLiveObjects;
  return DD_OK;
}

HRESULT DdSetCooperativeLevel(DdObject* dd, HWND hwnd, uint32_t flags) {
  if (dd == nullptr || flags != DDSCL_NORMAL || (hwnd != nullptr && !IsWindow(hwnd))) return DDERR_INVALIDPARAMS;
  dd->window = hwnd;
  return DD_OK;
}

HRESULT DdCreateSurface(DdObject* dd, const DDSURFACEDESC2* desc, DdSurface** out) {
  // These early failures leave *out untouched; later refusals leave it null.
  if (dd == nullptr || desc == nullptr || out == nullptr || (desc->dwFlags & DDSD_CAPS) == 0) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  auto* s = new DdSurface;
  s->owner = dd;
  if ((desc->dwCaps & DDSCAPS_PRIMARYSURFACE) != 0) {
    s->primary = true;
    s->width = s->height = kCornerSize;
    s->pitch = kCornerSize * 4;
  } else {
    const bool wantOverlay = (desc->dwCaps & DDSCAPS_OVERLAY) != 0;
    const bool wantPlain = (desc->dwCaps & DDSCAPS_OFFSCREENPLAIN) != 0;
    const uint32_t need = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    const DdYuy2Support support = DdGetYuy2Support();
    HRESULT refusal = DD_OK;
    // Equality of the two flags rejects a request for both kinds as well as for neither.
    if ((desc->dwFlags & need) != need || desc->dwWidth == 0 || desc->dwHeight == 0 || desc->dwWidth > 8192 ||
        desc->dwHeight > 8192 || wantOverlay == wantPlain) {
      refusal = DDERR_INVALIDPARAMS;
    } else if ((desc->ddpfPixelFormat.dwFlags & DDPF_FOURCC) == 0 || desc->ddpfPixelFormat.dwFourCC != kFourccYuy2) {
      refusal = DDERR_INVALIDPIXELFORMAT;
    } else if (wantPlain && support != DdYuy2Support::kOffscreenAndOverlay) {
      refusal = DDERR_INVALIDPIXELFORMAT;
    } else if (wantOverlay && support == DdYuy2Support::kNone) {
      refusal = DDERR_NOOVERLAYHW;
    }
    if (refusal != DD_OK) {
      // The surface has not been counted yet, so a refusal must not lower gLiveObjects.
      delete s;
      return refusal;
    }
    s->overlay = wantOverlay;
    s->width = desc->dwWidth;
    s->height = desc->dwHeight;
    // Rounds the row up to 16 bytes: width 100 needs 200 and gets 208. The padding also holds the
    // second half of the last pixel pair when the width is odd: width 5 uses bytes 8 to 11 of a
    // 16-byte row for its last pair.
    s->pitch = static_cast<int32_t>((desc->dwWidth * 2 + 15) & ~15u);
  }
  s->memory.assign(static_cast<size_t>(s->pitch) * s->height, 0);
  ++gLiveObjects;
  *out = s;
  return DD_OK;
}

HRESULT DdCreateClipper(DdObject* dd, DdClipper** out) {
  if (dd == nullptr || out == nullptr) return DDERR_INVALIDPARAMS;
  *out = new DdClipper;
  ++gLiveObjects;
  return DD_OK;
}

HRESULT DdClipperSetHWnd(DdClipper* clipper, uint32_t, HWND hwnd) {
  if (clipper == nullptr || !IsWindow(hwnd)) return DDERR_INVALIDPARAMS;
  clipper->window = hwnd;
  return DD_OK;
}

HRESULT DdSurfaceSetClipper(DdSurface* surface, DdClipper* clipper) {
  if (surface == nullptr) return DDERR_INVALIDPARAMS;
  // The new reference is taken before the old one is dropped, so setting the same clipper again
  // cannot delete it in between. A null clipper just detaches the current one.
  if (clipper != nullptr) ++clipper->refs;
  if (surface->clipper != nullptr) DdRelease(surface->clipper);
  surface->clipper = clipper;
  return DD_OK;
}

void DdRelease(DdObject* dd) {
  if (dd != nullptr && --dd->refs == 0) {
    delete dd;
    --gLiveObjects;
  }
}
void DdRelease(DdClipper* clipper) {
  if (clipper != nullptr && --clipper->refs == 0) {
    delete clipper;
    --gLiveObjects;
  }
}
void DdRelease(DdSurface* surface) {
  if (surface == nullptr || --surface->refs != 0) return;
  // Gives back the reference taken in DdSurfaceSetClipper; a null clipper is accepted.
  DdRelease(surface->clipper);
  delete surface;
  --gLiveObjects;
}

HRESULT DdLock(DdSurface* s, const RECT* rect, DDSURFACEDESC2* desc, uint32_t) {
  if (s == nullptr || desc == nullptr || rect != nullptr) return DDERR_INVALIDPARAMS;
  if (!s->primary) {
    // Losing the surface is sticky: the flag is used up here, but every later lock fails until
    // DdRestore. A lock failure armed at the same time stays pending, because this path returns
    // before reaching it.
    if (TakeFlag(&gLoseNext)) s->lost = true;
    if (s->lost) return DDERR_SURFACELOST;
    std::lock_guard<std::mutex> lk(gFaultLock);
    if (gLockFailure != DD_OK) {
      const HRESULT r = gLockFailure;
      gLockFailure = DD_OK;
      return r;
    }
  }
  if (s->locked) return DDERR_SURFACEBUSY;
  s->locked = true;
  // DdGetSurfaceDesc refuses any other size, so setting it here lets callers pass an unset dwSize
  // and makes the ignored result always a success.
  desc->dwSize = 124;
  DdGetSurfaceDesc(s, desc);
  desc->dwFlags |= DDSD_LPSURFACE;
  desc->lpSurface = s->memory.data();
  return DD_OK;
}

HRESULT DdUnlock(DdSurface* s, const RECT*) {
  if (s == nullptr) return DDERR_INVALIDPARAMS;
  if (!s->locked) return DDERR_NOTLOCKED;
  s->locked = false;
  return DD_OK;
}

HRESULT DdGetSurfaceDesc(DdSurface* s, DDSURFACEDESC2* desc) {
  if (s == nullptr || desc == nullptr || desc->dwSize != 124) return DDERR_INVALIDPARAMS;
  // Overwrites the caller's flags, which is why DdLock adds DDSD_LPSURFACE only afterwards.
  desc->dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_CAPS;
  desc->dwWidth = s->width;
  desc->dwHeight = s->height;
  desc->lPitch = s->pitch;
  desc->ddpfPixelFormat = DDPIXELFORMAT{};
  if (s->primary) {
    desc->ddpfPixelFormat.dwFlags = DDPF_RGB;
    desc->ddpfPixelFormat.dwRGBBitCount = 32;
    desc->ddpfPixelFormat.dwRBitMask = 0x00FF0000;
    desc->ddpfPixelFormat.dwGBitMask = 0x0000FF00;
    desc->ddpfPixelFormat.dwBBitMask = 0x000000FF;
    desc->dwCaps = DDSCAPS_PRIMARYSURFACE;
  } else {
    desc->ddpfPixelFormat.dwFlags = DDPF_FOURCC;
    desc->ddpfPixelFormat.dwFourCC = kFourccYuy2;
    desc->ddpfPixelFormat.dwRGBBitCount = 16;
    desc->dwCaps = s->overlay ? DDSCAPS_OVERLAY : DDSCAPS_OFFSCREENPLAIN;
  }
  return DD_OK;
}

HRESULT DdRestore(DdSurface* s) {
  if (s == nullptr) return DDERR_INVALIDPARAMS;
  // A failed restore leaves the surface lost and its memory as it was; the fault is used up, so a
  // retry can succeed.
  if (TakeFlag(&gRestoreFails)) return DDERR_GENERIC;
  s->lost = false;
  // Zero bytes are not black in YUY2: Y, U and V of 0 convert to RGB (0, 135, 0), so an unfilled
  // surface shows green.
  std::fill(s->memory.begin(), s->memory.end(), 0);  // a restored surface's contents are undefined
  return DD_OK;
}

HRESULT DdBlt(DdSurface* primary, const RECT* dstRect, DdSurface* src, const RECT* srcRect, uint32_t) {
  if (primary == nullptr || src == nullptr || !primary->primary || src->primary) return DDERR_INVALIDPARAMS;
  if (src->lost) return DDERR_SURFACELOST;
  if (src->locked) return DDERR_SURFACEBUSY;
  RECT from, to;
  if (!ValidSource(src, srcRect, &from)) return DDERR_INVALIDPARAMS;
  const HWND hwnd = TargetWindow(primary);
  if (!ClientRect(hwnd, dstRect, &to)) return DD_OK;  // nothing of the window to draw on
  {
    Guard g(Lock());
    // The window was looked up before the lock was taken and may have gone since, so it is checked
    // again before its pixels are touched.
    if (!ui_detail::Alive(hwnd)) return DD_OK;
    std::vector<uint8_t>& fb = hwnd->pixels;
    ForEachStretched(hwnd, to, src, from, [&](int32_t pos, const uint8_t* px) {
      std::memcpy(&fb[static_cast<size_t>(pos) * 3], px, 3);
    });
  }
  ui_detail::Changed();
  return DD_OK;
}

HRESULT DdUpdateOverlay(DdSurface* overlay, const RECT* srcRect, DdSurface* primary, const RECT* dstRect, uint32_t flags,
                        const DDOVERLAYFX* fx) {
  if (overlay == nullptr || primary == nullptr || !overlay->overlay || !primary->primary) return DDERR_INVALIDPARAMS;
  // A destination key needs the effects structure, whose dwSize is compared with a fixed 56 and
  // not with sizeof.
  if ((flags & DDOVER_KEYDESTOVERRIDE) != 0 && (fx == nullptr || fx->dwSize != 56)) return DDERR_INVALIDPARAMS;
  if (overlay->lost) return DDERR_SURFACELOST;
  // Without DDOVER_SHOW nothing is drawn or erased, and the trace of the last update is kept.
  if ((flags & DDOVER_SHOW) == 0) return DD_OK;
  RECT from, to;
  if (!ValidSource(overlay, srcRect, &from)) return DDERR_INVALIDPARAMS;
  // Unlike DdBlt, an overlay goes to the cooperative-level window and ignores the clipper.
  const HWND hwnd = primary->owner != nullptr ? primary->owner->window : nullptr;
  if (!ClientRect(hwnd, dstRect, &to)) return DD_OK;
  const uint32_t key = fx != nullptr ? fx->dckDestColorkey.dwColorSpaceLowValue & 0xFFFFFF : 0;
  const bool keyed = (flags & DDOVER_KEYDESTOVERRIDE) != 0;
  {
    Guard g(Lock());
    if (!ui_detail::Alive(hwnd)) return DD_OK;
    std::vector<uint8_t>& fb = hwnd->pixels;
    // Pixels the last update wrote, and that nothing has drawn over since, still show the key.
    std::vector<uint8_t> stillKey(static_cast<size_t>(hwnd->fbWidth) * hwnd->fbHeight, 0);
    OverlayTrace& t = overlay->trace;
    if (t.window == hwnd) {
      for (size_t i = 0; i < t.positions.size(); ++i) {
        const size_t at = static_cast<size_t>(t.positions[i]) * 3;
        // The overlay replaced the key colour with video, so a plain colour test would reject its
        // own pixels on the next frame. A pixel still holding exactly the bytes written last time
        // counts as key; one the window has repainted must match the key again. The size test
        // drops positions beyond a framebuffer that has shrunk.
        if (at + 3 <= fb.size() && std::memcmp(&fb[at], &t.written[i * 3], 3) == 0) stillKey[t.positions[i]] = 1;
      }
    }
    // The old trace may be dropped only now that stillKey has been built from it; the loop below
    // records the new one.
    t.window = hwnd;
    t.positions.clear();
    t.written.clear();
    ForEachStretched(hwnd, to, overlay, from, [&](int32_t pos, const uint8_t* px) {
      uint8_t* d = &fb[static_cast<size_t>(pos) * 3];
      // Builds red, green, blue from high to low byte to match the key's layout: framebuffer bytes
      // 1, 2, 3 give 0x030201.
      const uint32_t value = (static_cast<uint32_t>(d[2]) << 16) | (static_cast<uint32_t>(d[1]) << 8) | d[0];
      if (keyed && value != key && stillKey[pos] == 0) return;
      std::memcpy(d, px, 3);
      t.positions.push_back(pos);
      t.written.insert(t.written.end(), px, px + 3);
    });
  }
  ui_detail::Changed();
  return DD_OK;
}

HRESULT DdGetDC(DdSurface* s, DdDC** dc) {
  if (s == nullptr || dc == nullptr || !s->primary) return DDERR_INVALIDPARAMS;
  *dc = new DdDC{s};
  return DD_OK;
}

HRESULT DdReleaseDC(DdSurface* s, DdDC* dc) {
  if (s == nullptr || dc == nullptr || dc->surface != s) return DDERR_INVALIDPARAMS;
  delete dc;
  return DD_OK;
}

COLORREF DdSetPixel(DdDC* dc, int x, int y, COLORREF colour) {
  if (dc == nullptr || x < 0 || y < 0 || x >= static_cast<int>(kCornerSize) || y >= static_cast<int>(kCornerSize))
    return CLR_INVALID;
  // The store keeps red in the high colour byte, matching the masks DdGetSurfaceDesc reports, so
  // RGB(1, 2, 3) is stored as 0x010203. DdLock on the primary surface exposes the same word.
  const uint32_t word = (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
  std::memcpy(&dc->surface->memory[static_cast<size_t>(y) * dc->surface->pitch + x * 4], &word, 4);
  return colour;
}

COLORREF DdGetPixel(DdDC* dc, int x, int y) {
  if (dc == nullptr || x < 0 || y < 0 || x >= static_cast<int>(kCornerSize) || y >= static_cast<int>(kCornerSize))
    return CLR_INVALID;
  uint32_t word = 0;
  std::memcpy(&word, &dc->surface->memory[static_cast<size_t>(y) * dc->surface->pitch + x * 4], 4);
  // Reverses the packing in DdSetPixel. Blits and overlay updates never touch this store, so it
  // returns what was last set or written through a lock, and 0 at first.
  return RGB((word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF);
}
