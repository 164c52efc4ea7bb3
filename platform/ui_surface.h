// A software display-surface layer over the window layer's framebuffers, shaped like the small part of
// a hardware video-surface interface that a preview needs: a display object, the primary surface (the
// screen, that is the windows' framebuffers), packed YUY2 surfaces that are either plain offscreen
// surfaces or overlays, a clipper bound to a window, write-only locks with a pitch, surface
// descriptions, a stretching blit to the primary surface, overlay updates with a destination colour
// key, a surface device context with pixel read and write, and restoring a lost surface.
//
// What the "driver" offers (both surface kinds, overlays only, none) is a switch, and tests can make a
// surface lost, its restore fail or its next lock fail. Results are HRESULT codes: negative is failure.
#pragma once

#include <cstdint>

#include "platform/media_types.h"
#include "platform/ui_paint.h"
#include "platform/ui_types.h"

struct DdObject;
struct DdSurface;
struct DdClipper;
struct DdDC;

inline constexpr HRESULT DD_OK = 0;
inline constexpr HRESULT DDERR_GENERIC = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT DDERR_INVALIDPARAMS = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT DDERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT DDERR_NODIRECTDRAWHW = static_cast<HRESULT>(0x887601FFu);
inline constexpr HRESULT DDERR_NOOVERLAYHW = static_cast<HRESULT>(0x887600B4u);
inline constexpr HRESULT DDERR_INVALIDPIXELFORMAT = static_cast<HRESULT>(0x88760091u);
inline constexpr HRESULT DDERR_SURFACELOST = static_cast<HRESULT>(0x887601C2u);
inline constexpr HRESULT DDERR_NOTLOCKED = static_cast<HRESULT>(0x887601D8u);
inline constexpr HRESULT DDERR_SURFACEBUSY = static_cast<HRESULT>(0x887601CCu);

inline constexpr uint32_t DDSCL_NORMAL = 0x00000008;

inline constexpr uint32_t DDSD_CAPS = 0x00000001;
inline constexpr uint32_t DDSD_HEIGHT = 0x00000002;
inline constexpr uint32_t DDSD_WIDTH = 0x00000004;
inline constexpr uint32_t DDSD_PITCH = 0x00000008;
inline constexpr uint32_t DDSD_PIXELFORMAT = 0x00001000;
inline constexpr uint32_t DDSD_LPSURFACE = 0x00000800;

inline constexpr uint32_t DDSCAPS_OFFSCREENPLAIN = 0x00000040;
inline constexpr uint32_t DDSCAPS_OVERLAY = 0x00000080;
inline constexpr uint32_t DDSCAPS_PRIMARYSURFACE = 0x00000200;

inline constexpr uint32_t DDPF_FOURCC = 0x00000004;
inline constexpr uint32_t DDPF_RGB = 0x00000040;
inline constexpr uint32_t kFourccYuy2 = 0x32595559;  // 'Y','U','Y','2' little-endian

inline constexpr uint32_t DDLOCK_WAIT = 0x00000001;
inline constexpr uint32_t DDLOCK_WRITEONLY = 0x00000020;
inline constexpr uint32_t DDBLT_WAIT = 0x01000000;
inline constexpr uint32_t DDOVER_SHOW = 0x00004000;
inline constexpr uint32_t DDOVER_KEYDESTOVERRIDE = 0x00000800;
inline constexpr uint32_t DDOVER_DDFX = 0x00080000;

struct DDPIXELFORMAT {
  uint32_t dwSize = 32;
  uint32_t dwFlags = 0;
  uint32_t dwFourCC = 0;
  uint32_t dwRGBBitCount = 0;
  uint32_t dwRBitMask = 0;
  uint32_t dwGBitMask = 0;
  uint32_t dwBBitMask = 0;
  uint32_t dwRGBAlphaBitMask = 0;
};

struct DDSURFACEDESC2 {
  uint32_t dwSize = 124;
  uint32_t dwFlags = 0;
  uint32_t dwHeight = 0;
  uint32_t dwWidth = 0;
  int32_t lPitch = 0;
  void* lpSurface = nullptr;
  DDPIXELFORMAT ddpfPixelFormat;
  uint32_t dwCaps = 0;
};

struct DDCOLORKEY {
  uint32_t dwColorSpaceLowValue = 0;
  uint32_t dwColorSpaceHighValue = 0;
};

struct DDOVERLAYFX {
  uint32_t dwSize = 56;
  DDCOLORKEY dckDestColorkey;
  DDCOLORKEY dckSrcColorkey;
};

// Which YUY2 surfaces the display offers.
enum class DdYuy2Support { kOffscreenAndOverlay, kOverlayOnly, kNone };
void DdSetYuy2Support(DdYuy2Support support);
DdYuy2Support DdGetYuy2Support();

// Faults for tests, each taken by the next matching call: the surface's next lock reports it lost
// (until restored); the next restore fails; the next lock of any YUY2 surface fails with `result`.
void DdInjectSurfaceLost();
void DdInjectRestoreFailure();
void DdInjectLockFailure(HRESULT result);
void DdClearInjectedFaults();
// Objects alive (display objects, surfaces, clippers), for leak checks in tests.
int DdLiveObjectCount();

HRESULT DirectDrawCreateEx(DdObject** out);
HRESULT DdSetCooperativeLevel(DdObject* dd, HWND hwnd, uint32_t flags);
HRESULT DdCreateSurface(DdObject* dd, const DDSURFACEDESC2* desc, DdSurface** out);
HRESULT DdCreateClipper(DdObject* dd, DdClipper** out);
HRESULT DdClipperSetHWnd(DdClipper* clipper, uint32_t flags, HWND hwnd);
HRESULT DdSurfaceSetClipper(DdSurface* surface, DdClipper* clipper);  // the surface takes a reference
// Releases one reference; the object goes with its last one.
void DdRelease(DdObject* dd);
void DdRelease(DdSurface* surface);
void DdRelease(DdClipper* clipper);

// Lock of the whole surface (rect null): fills lpSurface and lPitch. YUY2 surfaces only hand out
// memory; the primary surface hands out the 32-bit pixel word of its top-left corner.
HRESULT DdLock(DdSurface* surface, const RECT* rect, DDSURFACEDESC2* desc, uint32_t flags);
HRESULT DdUnlock(DdSurface* surface, const RECT* rect);
HRESULT DdGetSurfaceDesc(DdSurface* surface, DDSURFACEDESC2* desc);
HRESULT DdRestore(DdSurface* surface);
// Stretches the whole of `src` (YUY2) over dstRect (screen coordinates) of the primary surface:
// BT.601 to RGB, nearest-neighbour, clipped to the clipper's window (or the cooperative window).
HRESULT DdBlt(DdSurface* primary, const RECT* dstRect, DdSurface* src, const RECT* srcRect, uint32_t flags);
// Shows the overlay's srcRect stretched over dstRect (screen coordinates) of the primary surface where
// the primary shows the destination colour key; other pixels keep what the window drew.
HRESULT DdUpdateOverlay(DdSurface* overlay, const RECT* srcRect, DdSurface* primary, const RECT* dstRect, uint32_t flags,
                        const DDOVERLAYFX* fx);
// Device context of the primary surface, reading and writing its corner pixel store.
HRESULT DdGetDC(DdSurface* surface, DdDC** dc);
HRESULT DdReleaseDC(DdSurface* surface, DdDC* dc);
COLORREF DdSetPixel(DdDC* dc, int x, int y, COLORREF colour);
COLORREF DdGetPixel(DdDC* dc, int x, int y);

// BT.601 studio-range YUV to 8-bit RGB, the arithmetic of the planar-to-RGB conversions.
void DdYuvToRgb(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b);
