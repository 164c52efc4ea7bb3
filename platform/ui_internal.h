// Shared insides of the window layer: the window record, the per-thread queue and the layer's one
// lock. Only the ui_*.cpp files include this.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui_types.h"

namespace ui_detail {

// One recursive lock guards the whole model: windows, menus, controls and framebuffers are small
// and touched rarely, and views read them all at once.
std::recursive_mutex& Lock();
using Guard = std::lock_guard<std::recursive_mutex>;

struct ThreadQueue;

enum class ControlKind { kNone, kStatic, kEdit, kButton, kCheck, kRadio, kCombo, kList, kProgress, kAddress, kDialog };

struct ListEntry {
  std::string text;
  intptr_t data = 0;
};

struct ControlState {
  ControlKind kind = ControlKind::kNone;
  bool defaultButton = false;
  int check = 0;
  std::vector<ListEntry> entries;
  int selection = -1;
  int rangeMin = 0;
  int rangeMax = 100;
  int position = 0;
  COLORREF barColour = RGB(0, 0, 128);
  COLORREF backColour = RGB(192, 192, 192);
  intptr_t image = 0;
};

struct DialogState {
  DLGPROC proc = nullptr;
  bool ended = false;
  intptr_t result = 0;
  int templateId = 0;
  bool panel = false;
};

}  // namespace ui_detail

struct UiWindow {
  uint64_t serial = 0;  // the window's number, never given twice (a freed handle may come back)
  std::string className;
  WNDPROC proc = nullptr;
  COLORREF background = RGB(255, 255, 255);
  uint32_t style = 0;
  uint32_t exStyle = 0;
  std::string text;
  RECT rect;  // relative to the parent's client area, or the screen for a top-level window
  UiWindow* parent = nullptr;
  std::vector<UiWindow*> children;
  int id = 0;
  std::shared_ptr<ui_detail::ThreadQueue> owner;
  HMENU menu = nullptr;
  intptr_t userData = 0;
  bool destroying = false;
  // Painting: a 24-bit framebuffer of the client area (B, G, R per pixel, top-down rows).
  std::vector<uint8_t> pixels;
  int fbWidth = 0;
  int fbHeight = 0;
  bool invalid = false;
  bool erase = false;
  HFONT font = nullptr;
  ui_detail::ControlState control;
  std::unique_ptr<ui_detail::DialogState> dialog;
};

namespace ui_detail {

// Rows of the window's rectangle above its client area: the menu bar of a top-level window with a
// menu. Call with the lock held.
int NonClientTop(const UiWindow* w);
// Valid windows; every use of a handle checks here under the lock.
bool Alive(HWND hwnd);
// Marks the model changed and calls the view's listener (outside the lock).
void Changed();
// Resizes the framebuffer to the client rectangle, keeping what fits.
void SizeFramebuffer(UiWindow* w);
// Invalidation of a whole window (with erase).
void InvalidateWhole(UiWindow* w);
// Wakes the thread that owns the window, so a waiting loop looks at it again.
void WakeOwner(HWND hwnd);
// The calling thread's queue, made on first use.
std::shared_ptr<ThreadQueue> CurrentQueue();
// Built-in control classes answer their own messages on the caller's thread (they run no program
// code), so control values never wait for the owner thread.
bool IsBuiltinControl(const UiWindow* w);
LRESULT ControlMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
ControlKind ControlKindForClass(const std::string& className, uint32_t style);
// The dialog window class's procedure.
LRESULT DialogWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace ui_detail
