// The window layer: window classes with a procedure, windows owned by the thread that made them,
// one message queue per thread, sent and posted messages, window timers and accelerator tables.
// The model is headless: tests drive it directly, and a view (when a display is present) shows it.
//
// Cross-thread rules: SendMessage to a window of another thread waits for its result and meanwhile
// serves messages sent to the waiting thread. Every other change of a window (text, visibility,
// enable state, control values) is made at once under the layer's lock from any thread and marks
// the window for repaint; nothing but SendMessage ever waits for another thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui_types.h"
#include "platform/ui_window_basics.h"

struct WNDCLASS {
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  COLORREF background = RGB(255, 255, 255);
  const char* lpszClassName = nullptr;
  int menuResource = 0;  // a menu registered under this number becomes each window's menu bar
};

// Class styles (kept for the record; the model does not redraw differently for them).
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_BYTEALIGNWINDOW = 0x2000;

// Registers a class by name; false when the name is taken or the procedure is missing.
bool RegisterClass(const WNDCLASS* wc);
bool UnregisterClass(const char* className);

// Creates a window of a registered (or built-in control) class. For a child window (WS_CHILD) the
// menu argument carries the child id. Sends WM_CREATE; a result of -1 destroys the window again.
HWND CreateWindowEx(uint32_t exStyle, const char* className, const char* title, uint32_t style, int x, int y,
                    int width, int height, HWND parent, HMENU menuOrId, void* param);
// Sends WM_DESTROY to the window and then to its children, and frees them. Only the owning thread
// may destroy a window; false otherwise or for a handle that is no longer a window.
bool DestroyWindow(HWND hwnd);
HWND GetParent(HWND hwnd);
HWND GetDlgItem(HWND parent, int id);
int GetDlgCtrlID(HWND hwnd);
// The first top-level window whose class and title match (either null matches any).
HWND FindWindow(const char* className, const char* title);

bool SetWindowText(HWND hwnd, const char* text);
int GetWindowText(HWND hwnd, char* buffer, int size);
std::string GetWindowTextString(HWND hwnd);
bool ShowWindow(HWND hwnd, int command);
bool IsWindowVisible(HWND hwnd);
bool EnableWindow(HWND hwnd, bool enable);  // returns true when the window was disabled before
bool IsWindowEnabled(HWND hwnd);
// A top-level window's rectangle holds its menu bar, kUiMenuBarHeight high along its top edge when it
// has a menu; the client area is the rest (as a framed window's client area lies inside its frame).
inline constexpr int kUiMenuBarHeight = 25;
bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint);
bool GetWindowRect(HWND hwnd, RECT* rect);  // screen coordinates, the menu bar included
bool ScreenToClient(HWND hwnd, POINT* pt);
bool ClientToScreen(HWND hwnd, POINT* pt);
uint32_t GetWindowStyle(HWND hwnd);
HWND SetFocus(HWND hwnd);  // returns the previous focus of the window's thread
HWND GetFocus();
intptr_t SetWindowUserData(HWND hwnd, intptr_t value);  // returns the previous value
intptr_t GetWindowUserData(HWND hwnd);
bool SetMenu(HWND hwnd, HMENU menu);
bool DrawMenuBar(HWND hwnd);  // tells the view that the menu bar changed
bool AnimateWindow(HWND hwnd, uint32_t timeMs, uint32_t flags);  // shows, or hides with AW_HIDE
inline constexpr uint32_t AW_HIDE = 0x00010000;
void MessageBeep(UINT type);

// Messages (SendMessage and PostMessage are in platform/ui_window_basics.h).
// SendMessage that waits at most timeoutMs for the window's thread: false when it did not answer in
// time (the message is still handled later) or cannot answer (the window or its thread is gone).
bool SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs, LRESULT* result);
bool PostThreadMessage(uint64_t threadId, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Whether WM_QUIT waits in the calling thread's queue (a loop nested in another sees the program end).
bool UiQuitPending();
// Serves messages sent to this thread, then looks for a posted message, WM_QUIT, WM_PAINT and
// WM_TIMER in that order. hwnd filters by window (null: all); min/max by number (0, 0: all).
bool PeekMessage(MSG* msg, HWND hwnd, UINT minMsg, UINT maxMsg, UINT removeFlags);
// Waits for the next message; 0 for WM_QUIT, else 1.
int GetMessage(MSG* msg, HWND hwnd, UINT minMsg, UINT maxMsg);
// Waits until the thread has something to take (serving sent messages meanwhile).
void WaitMessage();
// Like WaitMessage, at most timeoutMs of real time; true when something is there.
bool WaitMessageTimeout(uint32_t timeoutMs);
bool TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
uint64_t GetCurrentThreadId();
uint64_t GetWindowThreadId(HWND hwnd);
// Runs fn on the calling thread's queue while waiting for done() to hold: serves sent messages and
// dispatches posted ones, so a thread waiting for another that may SendMessage to it cannot lock.
void WaitServingMessages(bool (*done)(void*), void* arg, uint32_t timeoutMs);

// Window timers: WM_TIMER is made when the thread's queue is empty and the period has passed, at
// most one pending per timer. Time is the layer's millisecond source (the monotonic clock of
// platform/sync, which tests can replace).
uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT periodMs, TIMERPROC proc);
bool KillTimer(HWND hwnd, uintptr_t id);
uint32_t UiNowMs();

// Key messages carry the virtual key in wParam and these modifier bits in lParam's high word.
inline constexpr uint32_t kKeyCtrl = 0x1;
inline constexpr uint32_t kKeyShift = 0x2;
inline constexpr uint32_t kKeyAlt = 0x4;

struct ACCEL {
  uint8_t fVirt = 0;  // FCONTROL, FSHIFT, FALT (FVIRTKEY implied)
  uint16_t key = 0;
  uint16_t cmd = 0;
};
inline constexpr uint8_t FVIRTKEY = 0x01;
inline constexpr uint8_t FSHIFT = 0x04;
inline constexpr uint8_t FCONTROL = 0x08;
inline constexpr uint8_t FALT = 0x10;
struct UiAccelTable;
using HACCEL = UiAccelTable*;
// Accelerator tables are data registered by number (the resources register theirs at start-up).
void RegisterAcceleratorTable(int resourceId, const ACCEL* entries, int count);
HACCEL LoadAccelerators(int resourceId);
// A WM_KEYDOWN matching an entry becomes WM_COMMAND (wParam = MAKEWPARAM(cmd, 1)) sent to hwnd.
int TranslateAccelerator(HWND hwnd, HACCEL table, const MSG* msg);

// The view and the tests: a counter that moves on every change of the model the view shows, and a
// function called after each change (the view wakes its loop with it). It is called without the
// layer's lock held and must not call back into the layer.
uint64_t UiModelRevision();
void SetUiChangeListener(void (*listener)());
// Top-level windows in creation order, and a window's children in creation order, for the view.
int UiTopLevelWindows(HWND* out, int max);
int UiChildWindows(HWND parent, HWND* out, int max);
// A window's number, never given to another window (0 for no window): a handle freed and given to a
// new window has a new number, so a view never takes the new window for the old one.
uint64_t UiWindowSerial(HWND hwnd);
// The class name a window was made with.
std::string UiWindowClassName(HWND hwnd);
// The layer's diagnostic lines (message boxes answered without a view and the like). Default:
// standard error. The program installs its log.
void SetUiLogSink(void (*sink)(const char* line));
using UiLogSinkFn = void (*)(const char* line);
UiLogSinkFn GetUiLogSink();  // null until installed
void UiLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// SIGINT and SIGTERM post WM_CLOSE to the registered main window; one that comes before a main window
// is registered is kept and posted to the window when it is registered.
void UiRegisterMainWindow(HWND hwnd);
HWND UiMainWindow();
// True while a close signal waits for a main window.
bool UiCloseRequested();
// Catches SIGINT and SIGTERM into the close pipe, without the thread that reads it: it makes only the
// pipe and the handlers, so a program may call it before the C++ runtime and its libraries initialise
// (a signal caught then waits in the pipe). False when they could not be made. Idempotent.
bool UiCatchCloseSignals();
// Catches them (UiCatchCloseSignals) and starts the thread that posts them to the main window.
bool UiInstallCloseSignals();
