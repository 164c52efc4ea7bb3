/*
 * Implements a Win32-style window layer: window classes, windows, per-thread message queues,
 * timers, accelerators and close signals. A window belongs to the thread that created it, and that
 * thread's queue carries its posted messages, messages sent from other threads, timers and quit
 * state. A message loop pulls from the queue through PeekMessage and hands work to
 * DispatchMessage, which ends in CallProc. Window state is guarded by the recursive Lock() and
 * queue state by each queue's own mutex. Where both are held, Lock() is taken first, and window
 * procedures are called by CallProc after it has released its own hold on the lock.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "platform/sync.h"
#include "platform/test_access.h"
#include "platform/ui_internal.h"
#include "platform/ui_menu.h"
#include "platform/ui_paint.h"
#include "platform/ui_window.h"

namespace ui_detail {

// One cross-thread SendMessage in flight. The target's queue and the waiting sender share
// ownership, so a sender that times out can leave while the target still holds a valid object to
// write its answer into.
struct SentMessage {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
  bool done = false;  // guarded by the sender's queue lock
  // Keeps the sender's queue alive until the answer is written, even if the sending thread has
  // ended by then.
  std::shared_ptr<ThreadQueue> sender;
};

// Times are in the wrapping 32-bit milliseconds of UiNowMs, so due must be compared through
// TimerDue and not with a plain less-than.
struct TimerEntry {
  HWND hwnd = nullptr;
  uintptr_t id = 0;
  uint32_t period = 0;
  uint32_t due = 0;
  TIMERPROC proc = nullptr;
};

// Shared by the thread itself, the windows it owns and messages waiting for answers, so it can
// outlive its thread. The running flag tells the others that nobody serves it any more.
struct ThreadQueue {
  uint64_t threadId = 0;
  std::mutex m;
  std::condition_variable cv;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<TimerEntry> timers;
  bool quit = false;
  int quitCode = 0;
  // A waiter notes this number, looks for work with the mutex released, then sleeps only while the
  // number is unchanged. A change that lands between the look and the sleep is therefore not
  // missed.
  uint64_t pokes = 0;  // moves on every change a waiting thread must look at
  std::atomic<bool> running{true};
  HWND focus = nullptr;  // guarded by the layer's lock
};

namespace {

// Process-wide tables, read and written under Lock(). The queues are held weakly, so an entry here
// does not keep an ended thread's queue alive.
struct Registry {
  std::set<HWND> alive;
  std::vector<HWND> topLevel;
  std::map<std::string, WNDCLASS> classes;
  std::map<std::string, std::string> classNames;  // keeps the names the WNDCLASS copies point to
  std::map<int, std::vector<ACCEL>> accelerators;
  std::map<uint64_t, std::weak_ptr<ThreadQueue>> queues;
};

Registry& Reg() {
  static auto* r = new Registry;  // lives for the whole process
  return *r;
}

std::atomic<uint64_t> gRevision{0};
std::atomic<void (*)()> gListener{nullptr};
std::atomic<void (*)(const char*)> gLogSink{nullptr};
std::atomic<int> gBeeps{0};
std::atomic<HWND> gMainWindow{nullptr};
// Starts at 1, which leaves 0 free as the answer GetWindowThreadId gives for a window that is
// gone.
std::atomic<uint64_t> gNextThreadId{1};
// Serials are not reused, unlike window addresses, so a new window at an old address can be told
// from the one before it.
std::atomic<uint64_t> gNextWindowSerial{1};

// Ends a thread's queue with the thread: senders waiting on it stop waiting.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> q;
  ~QueueHolder() {
    if (!q) return;
    // Cleared before the mutex is taken. A sender that queued its message earlier under the mutex
    // is found by the swap below, and one that takes the mutex afterwards sees running false and
    // gives up, so no message is stranded between the two.
    q->running = false;
    std::deque<std::shared_ptr<SentMessage>> pending;
    {
      std::lock_guard<std::mutex> lk(q->m);
      pending.swap(q->sent);
    }
    // Marked done with result left at 0, so a blocked SendWithin returns 0 to its caller instead
    // of waiting. Only the sender's mutex is held here, since q's was released after the swap.
    for (auto& s : pending) {
      std::lock_guard<std::mutex> lk(s->sender->m);
      s->done = true;
      s->sender->pokes++;
      s->sender->cv.notify_all();
    }
  }
};

void Wake(const std::shared_ptr<ThreadQueue>& q) {
  if (!q) return;
  std::lock_guard<std::mutex> lk(q->m);
  q->pokes++;
  q->cv.notify_all();
}

// Returns the queue by shared pointer after dropping the layer's lock, so callers can lock the
// queue without holding both. Null means the window is gone.
std::shared_ptr<ThreadQueue> OwnerOf(HWND hwnd) {
  Guard g(Lock());
  if (!Alive(hwnd)) return nullptr;
  return hwnd->owner;
}

bool IsSelfOrChild(HWND parent, HWND w) {
  for (HWND p = w; p != nullptr; p = p->parent)
    if (p == parent) return true;
  return false;
}

// Calls the window's procedure (or the built-in one) without holding the lock.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  bool dialog = false;
  bool control = false;
  {
    Guard g(Lock());
    if (!Alive(hwnd)) return 0;
    dialog = hwnd->dialog != nullptr;
    control = IsBuiltinControl(hwnd);
    proc = hwnd->proc;
  }
  // A dialog takes precedence over a built-in control, and both take precedence over the class
  // procedure. A window with none of these gets the default handling.
  if (dialog) return DialogWindowProc(hwnd, msg, wParam, lParam);
  if (control) return ControlMessage(hwnd, msg, wParam, lParam);
  if (proc == nullptr) return DefWindowProc(hwnd, msg, wParam, lParam);
  return proc(hwnd, msg, wParam, lParam);
}

// Handles every message sent to this thread. Returns true when it handled at least one.
bool ServeSent(const std::shared_ptr<ThreadQueue>& q) {
  bool any = false;
  for (;;) {
    std::shared_ptr<SentMessage> s;
    {
      std::lock_guard<std::mutex> lk(q->m);
      if (q->sent.empty()) return any;
      // Popped before the call, with the queue unlocked, so a procedure that sends messages itself
      // and serves this queue again neither deadlocks nor handles the same message twice.
      s = q->sent.front();
      q->sent.pop_front();
    }
    any = true;
    const LRESULT r = CallProc(s->hwnd, s->msg, s->wParam, s->lParam);
    // The answer is published under the sender's mutex because the sender tests done under it.
    // Writing result before done in the same critical section means a sender that sees done also
    // sees the result.
    std::lock_guard<std::mutex> lk(s->sender->m);
    s->result = r;
    s->done = true;
    s->sender->pokes++;
    s->sender->cv.notify_all();
  }
}

// Finds a visible, invalid window owned by this thread, limited to filter and its descendants when
// filter is given. The set is ordered by handle value, so the order in which windows are painted
// is not the order of creation.
HWND FindPaintTarget(const std::shared_ptr<ThreadQueue>& q, HWND filter) {
  Guard g(Lock());
  for (HWND w : Reg().alive) {
    if (w->owner == q && w->invalid && (w->style & WS_VISIBLE) && (filter == nullptr || IsSelfOrChild(filter, w)))
      return w;
  }
  return nullptr;
}

// A range of 0 to 0 means no filter, as in Win32. Otherwise both ends are included.
bool InRange(UINT msg, UINT minMsg, UINT maxMsg) {
  if (minMsg == 0 && maxMsg == 0) return true;
  return msg >= minMsg && msg <= maxMsg;
}

// Puts a posted message into a thread's queue and wakes the thread.
bool Enqueue(const std::shared_ptr<ThreadQueue>& q, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  MSG m;
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = static_cast<uint32_t>(platform::MonotonicNs() / 1000000ull);
  std::lock_guard<std::mutex> lk(q->m);
  // Checked under the mutex, so a message aimed at a thread that has ended is refused and the
  // caller gets false.
  if (!q->running) return false;
  q->posted.push_back(m);
  q->pokes++;
  q->cv.notify_all();
  return true;
}

// The signed difference keeps working when the 32-bit clock wraps. With due at 0xFFFFFFFB and now
// at 5, now - due is 10, so the timer is due; with now at 0xFFFFFFF0 it is -11, so it is not.
bool TimerDue(const TimerEntry& t, uint32_t now) { return static_cast<int32_t>(now - t.due) >= 0; }

// Whether the thread has something to take; call with q->m held.
bool HasQueued(const ThreadQueue& q, uint32_t now) {
  if (!q.posted.empty() || !q.sent.empty() || q.quit) return true;
  for (const TimerEntry& t : q.timers)
    if (TimerDue(t, now)) return true;
  return false;
}

// Called with the lock held: children first, then the window itself. A top-level window's menu is
// handed back in *menus rather than freed here: the view thread walks menus under the menu lock and
// asks for a window's menu under this lock, so menus are freed only after this lock is released.
void DestroyTree(HWND w, std::vector<HMENU>* menus) {
  for (HWND c : std::vector<HWND>(w->children)) DestroyTree(c, menus);
  Reg().alive.erase(w);
  auto& top = Reg().topLevel;
  top.erase(std::remove(top.begin(), top.end(), w), top.end());
  // Timers and focus are cleared before the window is freed, so the queue keeps no pointer to it.
  // The queue's mutex is taken inside the layer's lock, which is the required order.
  if (w->owner) {
    std::lock_guard<std::mutex> lk(w->owner->m);
    auto& timers = w->owner->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(), [w](const TimerEntry& t) { return t.hwnd == w; }),
                 timers.end());
    if (w->owner->focus == w) w->owner->focus = nullptr;
  }
  if (w->menu != nullptr && w->parent == nullptr) menus->push_back(w->menu);
  delete w;
}

// Tells the parent first, then its children, while the whole tree still exists. The child list is
// copied after the parent's handler has run, and each handle is checked again on its turn, because
// a handler may destroy windows itself.
void SendDestroy(HWND w) {
  CallProc(w, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    Guard g(Lock());
    if (!Alive(w)) return;
    children = w->children;
  }
  for (HWND c : children) SendDestroy(c);
}

}  // namespace

// Recursive because functions that hold it call others that take it again: CreateWindowEx calls
// CurrentQueue under it, and SetFocus does the same.
std::recursive_mutex& Lock() {
  static auto* lock = new std::recursive_mutex;  // lives for the whole process
  return *lock;
}

// Looks the pointer up without dereferencing it, so it may be asked about a freed handle. Call it
// with Lock() held, and keep the lock for as long as the answer is relied on.
bool Alive(HWND hwnd) { return hwnd != nullptr && Reg().alive.count(hwnd) != 0; }

// Height of the menu bar at the top of the window, or 0 without one. A WS_CHILD window with a
// parent has no bar, even though its menu field may be set.
int NonClientTop(const UiWindow* w) {
  const bool topLevel = w->parent == nullptr || !(w->style & WS_CHILD);
  return topLevel && w->menu != nullptr ? kUiMenuBarHeight : 0;
}

// Bumps the revision, then runs the listener on the calling thread. Callers in this file release
// their lock first, so the listener is not run under a hold taken by the function that made the
// change.
void Changed() {
  gRevision.fetch_add(1, std::memory_order_relaxed);
  if (auto listener = gListener.load()) listener();
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
  // Created on the thread's first call and closed by the holder's destructor at thread exit. A
  // thread needs no set-up call before using the layer.
  thread_local QueueHolder holder;
  if (!holder.q) {
    holder.q = std::make_shared<ThreadQueue>();
    holder.q->threadId = gNextThreadId.fetch_add(1);
    Guard g(Lock());
    Reg().queues[holder.q->threadId] = holder.q;
  }
  return holder.q;
}

void WakeOwner(HWND hwnd) { Wake(OwnerOf(hwnd)); }

// Call with Lock() held. It only sets flags; if the window may belong to another thread, that
// thread must be woken as well so that it looks for a paint target.
void InvalidateWhole(UiWindow* w) {
  w->invalid = true;
  w->erase = true;
}

}  // namespace ui_detail

using namespace ui_detail;

bool RegisterClass(const WNDCLASS* wc) {
  if (wc == nullptr || wc->lpszClassName == nullptr || wc->lpfnWndProc == nullptr) return false;
  Guard g(Lock());
  const std::string name = wc->lpszClassName;
  if (Reg().classes.count(name) != 0) return false;
  // The caller's name string may not outlive the call, so the stored WNDCLASS points at this copy.
  // UnregisterClass leaves the copy in place.
  Reg().classNames[name] = name;
  WNDCLASS copy = *wc;
  copy.lpszClassName = Reg().classNames[name].c_str();
  Reg().classes[name] = copy;
  return true;
}

// Existing windows go on working because CreateWindowEx copied the procedure and background into
// them. Only new windows are affected.
bool UnregisterClass(const char* className) {
  Guard g(Lock());
  return className != nullptr && Reg().classes.erase(className) != 0;
}

HWND CreateWindowEx(uint32_t exStyle, const char* className, const char* title, uint32_t style, int x, int y,
                    int width, int height, HWND parent, HMENU menuOrId, void* param) {
  if (className == nullptr) return nullptr;
  auto* w = new UiWindow;
  w->serial = gNextWindowSerial.fetch_add(1);
  {
    Guard g(Lock());
    if (parent != nullptr && !Alive(parent)) {
      delete w;
      return nullptr;
    }
    const std::string name = className;
    // Set even when a class was registered under the same name. The registered class then supplies
    // the procedure and background, and only a name that is neither registered nor built in makes
    // the creation fail.
    w->control.kind = ControlKindForClass(name, style);
    auto it = Reg().classes.find(name);
    if (it != Reg().classes.end()) {
      w->proc = it->second.lpfnWndProc;
      w->background = it->second.background;
      if (it->second.menuResource != 0 && !(style & WS_CHILD)) w->menu = LoadMenu(it->second.menuResource);
    } else if (w->control.kind == ControlKind::kNone) {
      delete w;
      return nullptr;
    } else {
      w->background = GetSysColor(COLOR_BTNFACE);
    }
    w->className = name;
    w->style = style;
    w->exStyle = exStyle;
    w->text = title != nullptr ? title : "";
    if (x == CW_USEDEFAULT) x = 40;
    if (y == CW_USEDEFAULT) y = 40;
    w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    w->owner = CurrentQueue();
    // One parameter carries two meanings, chosen by style: the control id for a WS_CHILD window, a
    // menu handle for any other.
    if (style & WS_CHILD) {
      w->id = static_cast<int>(reinterpret_cast<intptr_t>(menuOrId));
    } else if (menuOrId != nullptr) {
      w->menu = menuOrId;
    }
    w->parent = parent;
    // A window with a parent but without WS_CHILD goes into both lists. It is destroyed along with
    // its parent, yet is listed among the top-level windows, and UiChildWindows leaves it out.
    if (parent != nullptr) parent->children.push_back(w);
    if (parent == nullptr || !(style & WS_CHILD)) Reg().topLevel.push_back(w);
    Reg().alive.insert(w);
    SizeFramebuffer(w);
    InvalidateWhole(w);
  }
  // Sent once the window is fully linked in, because CallProc ignores windows that are not alive
  // and the handler may look itself up or create children. An answer of -1 cancels the creation.
  if (CallProc(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
    DestroyWindow(w);
    return nullptr;
  }
  Changed();
  return w;
}

bool DestroyWindow(HWND hwnd) {
  {
    Guard g(Lock());
    // Only the owning thread may destroy a window. The destroying flag makes a second call from
    // inside a WM_DESTROY handler return false instead of starting over.
    if (!Alive(hwnd) || hwnd->owner != CurrentQueue() || hwnd->destroying) return false;
    hwnd->destroying = true;
  }
  SendDestroy(hwnd);
  std::vector<HMENU> menus;
  {
    Guard g(Lock());
    // A handler may have destroyed an ancestor, and this window with it. The goal is then already
    // reached.
    if (!Alive(hwnd)) return true;
    // Only the root has to be unlinked from its parent. The descendants' parents are freed along
    // with them.
    if (hwnd->parent != nullptr) {
      auto& siblings = hwnd->parent->children;
      siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
    }
    DestroyTree(hwnd, &menus);
  }
  for (HMENU m : menus) platform::DestroyMenu(m);
  // With the main window cleared, a later close signal stays pending until another window is
  // registered.
  if (gMainWindow.load() == hwnd) gMainWindow = nullptr;
  Changed();
  return true;
}

bool IsWindow(HWND hwnd) {
  Guard g(Lock());
  return Alive(hwnd);
}

HWND GetParent(HWND hwnd) {
  Guard g(Lock());
  return Alive(hwnd) ? hwnd->parent : nullptr;
}

HWND GetDlgItem(HWND parent, int id) {
  Guard g(Lock());
  if (!Alive(parent)) return nullptr;
  for (HWND c : parent->children)
    if (c->id == id) return c;
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  Guard g(Lock());
  return Alive(hwnd) ? hwnd->id : 0;
}

HWND FindWindow(const char* className, const char* title) {
  Guard g(Lock());
  for (HWND w : Reg().topLevel) {
    if (className != nullptr && w->className != className) continue;
    if (title != nullptr && w->text != title) continue;
    return w;
  }
  return nullptr;
}

bool SetWindowText(HWND hwnd, const char* text) {
  {
    Guard g(Lock());
    if (!Alive(hwnd)) return false;
    hwnd->text = text != nullptr ? text : "";
    InvalidateWhole(hwnd);
  }
  Wake(OwnerOf(hwnd));
  Changed();
  return true;
}

std::string GetWindowTextString(HWND hwnd) {
  Guard g(Lock());
  return Alive(hwnd) ? hwnd->text : std::string();
}

int GetWindowText(HWND hwnd, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  const std::string text = GetWindowTextString(hwnd);
  // Leaves room for the terminator: "Hello" with size 4 copies 3 characters, stores "Hel" and
  // returns 3.
  const int n = std::min(static_cast<int>(text.size()), size - 1);
  std::memcpy(buffer, text.data(), static_cast<size_t>(n));
  buffer[n] = '\0';
  return n;
}

bool ShowWindow(HWND hwnd, int command) {
  bool wasVisible = false;
  {
    Guard g(Lock());
    if (!Alive(hwnd)) return false;
    wasVisible = (hwnd->style & WS_VISIBLE) != 0;
    if (command == SW_HIDE) {
      hwnd->style &= ~WS_VISIBLE;
    } else {
      hwnd->style |= WS_VISIBLE;
      InvalidateWhole(hwnd);
    }
  }
  Wake(OwnerOf(hwnd));
  Changed();
  return wasVisible;
}

bool IsWindowVisible(HWND hwnd) {
  Guard g(Lock());
  for (HWND w = hwnd; w != nullptr; w = w->parent) {
    if (!Alive(w) || !(w->style & WS_VISIBLE)) return false;
    // Visibility is inherited only through WS_CHILD links. A non-child window counts as visible by
    // its own flag, whatever its owner shows.
    if (!(w->style & WS_CHILD)) break;
  }
  return hwnd != nullptr;
}

bool EnableWindow(HWND hwnd, bool enable) {
  bool wasDisabled = false;
  {
    Guard g(Lock());
    if (!Alive(hwnd)) return false;
    wasDisabled = (hwnd->style & WS_DISABLED) != 0;
    if (enable)
      hwnd->style &= ~WS_DISABLED;
    else
      hwnd->style |= WS_DISABLED;
    // Only the state changes: what the window painted stays (a modal dialog disables its owner, and
    // the picture the owner shows must not be wiped for as long as the dialog is open). The view
    // shows a control's new state at its next pass.
  }
  Wake(OwnerOf(hwnd));
  Changed();
  return wasDisabled;
}

bool IsWindowEnabled(HWND hwnd) {
  Guard g(Lock());
  return Alive(hwnd) && !(hwnd->style & WS_DISABLED);
}

bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint) {
  {
    Guard g(Lock());
    if (!Alive(hwnd)) return false;
    hwnd->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    SizeFramebuffer(hwnd);
    if (repaint) InvalidateWhole(hwnd);
  }
  RECT client;
  GetClientRect(hwnd, &client);
  // Sent after the lock is released, since the owner may be another thread that needs the lock to
  // answer. It carries the client size, so the height is without the menu bar, and it is sent
  // whether or not repaint was asked for.
  SendMessage(hwnd, WM_SIZE, 0, MAKELPARAM(static_cast<unsigned>(client.right), static_cast<unsigned>(client.bottom)));
  Wake(OwnerOf(hwnd));
  Changed();
  return true;
}

bool GetWindowRect(HWND hwnd, RECT* rect) {
  if (rect == nullptr) return false;
  Guard g(Lock());
  if (!Alive(hwnd)) return false;
  RECT r = hwnd->rect;
  // A child's rectangle is in its parent's client area, which lies below the parent's menu bar.
  for (HWND p = (hwnd->style & WS_CHILD) ? hwnd->parent : nullptr; p != nullptr;
       p = (p->style & WS_CHILD) ? p->parent : nullptr) {
    const int top = p->rect.top + NonClientTop(p);
    r.left += p->rect.left;
    r.right += p->rect.left;
    r.top += top;
    r.bottom += top;
  }
  *rect = r;
  return true;
}

bool GetClientRect(HWND hwnd, RECT* rect) {
  if (rect == nullptr) return false;
  Guard g(Lock());
  if (!Alive(hwnd)) return false;
  *rect = RECT{0, 0, hwnd->rect.right - hwnd->rect.left,
               std::max(0, static_cast<int>(hwnd->rect.bottom - hwnd->rect.top) - NonClientTop(hwnd))};
  return true;
}

namespace {
// The screen position of the window's client area.
bool ClientOrigin(HWND hwnd, POINT* origin) {
  RECT r;
  if (!GetWindowRect(hwnd, &r)) return false;
  Guard g(Lock());
  if (!Alive(hwnd)) return false;
  *origin = POINT{r.left, r.top + NonClientTop(hwnd)};
  return true;
}
}  // namespace

bool ScreenToClient(HWND hwnd, POINT* pt) {
  POINT o;
  if (pt == nullptr || !ClientOrigin(hwnd, &o)) return false;
  pt->x -= o.x;
  pt->y -= o.y;
  return true;
}

bool ClientToScreen(HWND hwnd, POINT* pt) {
  POINT o;
  if (pt == nullptr || !ClientOrigin(hwnd, &o)) return false;
  pt->x += o.x;
  pt->y += o.y;
  return true;
}

uint32_t GetWindowStyle(HWND hwnd) {
  Guard g(Lock());
  return Alive(hwnd) ? hwnd->style : 0;
}

// Focus is kept per thread, in the owner's queue. Null clears the calling thread's focus, while a
// handle that is no longer alive changes nothing; either way the previous focus is returned. No
// message is sent.
HWND SetFocus(HWND hwnd) {
  Guard g(Lock());
  auto q = Alive(hwnd) ? hwnd->owner : CurrentQueue();
  HWND previous = q->focus;
  if (hwnd == nullptr || Alive(hwnd)) q->focus = hwnd;
  return previous;
}

HWND GetFocus() {
  Guard g(Lock());
  return CurrentQueue()->focus;
}

intptr_t SetWindowUserData(HWND hwnd, intptr_t value) {
  Guard g(Lock());
  if (!Alive(hwnd)) return 0;
  const intptr_t previous = hwnd->userData;
  hwnd->userData = value;
  return previous;
}

intptr_t GetWindowUserData(HWND hwnd) {
  Guard g(Lock());
  return Alive(hwnd) ? hwnd->userData : 0;
}

HMENU GetMenu(HWND hwnd) {
  Guard g(Lock());
  return Alive(hwnd) ? hwnd->menu : nullptr;
}

bool SetMenu(HWND hwnd, HMENU menu) {
  {
    Guard g(Lock());
    if (!Alive(hwnd)) return false;
    hwnd->menu = menu;
    SizeFramebuffer(hwnd);  // a bar that comes or goes takes the client area's top rows or gives them back
  }
  Changed();
  return true;
}

bool DrawMenuBar(HWND hwnd) {
  if (!IsWindow(hwnd)) return false;
  Changed();
  return true;
}

bool AnimateWindow(HWND hwnd, uint32_t, uint32_t flags) {
  if (!IsWindow(hwnd)) return false;
  ShowWindow(hwnd, (flags & AW_HIDE) ? SW_HIDE : SW_SHOW);
  return true;
}

void MessageBeep(UINT) { gBeeps.fetch_add(1); }
int GetMessageBeepCountForTest() { return gBeeps.load(); }

uint64_t GetCurrentThreadId() { return CurrentQueue()->threadId; }

uint64_t GetWindowThreadId(HWND hwnd) {
  Guard g(Lock());
  return Alive(hwnd) ? hwnd->owner->threadId : 0;
}

namespace {

// SendMessage with an optional limit: false (and *result 0) when the window's thread did not answer
// within timeoutMs (UINT32_MAX: no limit) or will never answer.
bool SendWithin(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs, LRESULT* result) {
  *result = 0;
  std::shared_ptr<ThreadQueue> target;
  bool control = false;
  {
    Guard g(Lock());
    if (!Alive(hwnd)) return false;
    target = hwnd->owner;
    control = IsBuiltinControl(hwnd);
  }
  auto me = CurrentQueue();
  // Built-in controls are handled directly on the calling thread, even when another thread owns
  // them. Only windows with other handlers need the owner's queue.
  if (target == me || control) {
    *result = CallProc(hwnd, msg, wParam, lParam);
    return true;
  }
  auto s = std::make_shared<SentMessage>();
  s->hwnd = hwnd;
  s->msg = msg;
  s->wParam = wParam;
  s->lParam = lParam;
  s->sender = me;
  {
    std::lock_guard<std::mutex> lk(target->m);
    // Tested under the target's mutex, so the message is either refused here or found by the
    // target's shutdown code.
    if (!target->running) return false;
    target->sent.push_back(s);
    target->pokes++;
    target->cv.notify_all();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Serving our own incoming messages while we wait is what keeps two threads that send to each
    // other from blocking forever.
    ServeSent(me);
    std::unique_lock<std::mutex> lk(me->m);
    if (s->done) {
      *result = s->result;
      return true;
    }
    // A message may have arrived after ServeSent returned. It is handled before sleeping, because
    // its sender may be the very thread we wait for.
    if (!me->sent.empty()) continue;
    // Destroying the target window does not wake this thread, so the wait is cut into slices of at
    // most 50 ms and the window is checked after each.
    auto wait = std::chrono::milliseconds(50);
    if (timeoutMs != UINT32_MAX) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Given up: the message stays queued and is handled later; its answer goes nowhere.
      if (left.count() <= 0) return false;
      wait = std::min(wait, left);
    }
    me->cv.wait_for(lk, wait, [&] { return s->done || !me->sent.empty(); });
    if (s->done) {
      *result = s->result;
      return true;
    }
    lk.unlock();
    // The target thread ended or the window went away: nobody will answer.
    if (!target->running || !IsWindow(hwnd)) return false;
  }
}

}  // namespace

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  SendWithin(hwnd, msg, wParam, lParam, UINT32_MAX, &result);
  return result;
}

bool SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs, LRESULT* result) {
  LRESULT local = 0;
  return SendWithin(hwnd, msg, wParam, lParam, timeoutMs, result != nullptr ? result : &local);
}

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<ThreadQueue> q;
  // With no window, the message goes to the calling thread's own queue.
  if (hwnd == nullptr) {
    q = CurrentQueue();
  } else {
    q = OwnerOf(hwnd);
    if (!q) return false;
  }
  return Enqueue(q, hwnd, msg, wParam, lParam);
}

bool PostThreadMessage(uint64_t threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<ThreadQueue> q;
  {
    Guard g(Lock());
    auto it = Reg().queues.find(threadId);
    // The weak pointer is empty once the queue is gone. If windows still hold the queue of an
    // ended thread, Enqueue refuses the message instead.
    if (it != Reg().queues.end()) q = it->second.lock();
  }
  return q && Enqueue(q, nullptr, msg, wParam, lParam);
}

bool UiQuitPending() {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> lk(q->m);
  return q->quit;
}

// Sets a flag rather than queueing a message, so already posted messages that pass the filter come
// out first. It needs no notify because a thread can only quit itself, and so is not asleep at
// this moment.
void PostQuitMessage(int exitCode) {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> lk(q->m);
  q->quit = true;
  q->quitCode = exitCode;
  q->pokes++;
}

// Order of service: messages sent from other threads, posted messages, quit, painting, then
// timers. Painting and timers are worked out on demand, so they are reached only when nothing
// posted matches the filter.
bool PeekMessage(MSG* msg, HWND hwnd, UINT minMsg, UINT maxMsg, UINT removeFlags) {
  auto q = CurrentQueue();
  ServeSent(q);
  const bool remove = (removeFlags & PM_REMOVE) != 0;
  const uint32_t now = UiNowMs();
  {
    // The layer's lock comes before a queue's lock wherever both are held.
    std::unique_lock<std::recursive_mutex> modelLock(Lock(), std::defer_lock);
    if (hwnd != nullptr) modelLock.lock();
    std::lock_guard<std::mutex> lk(q->m);
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
      // With a window filter, only messages for that window or its descendants match. Thread
      // messages have a null handle, fail the Alive test and stay queued.
      if (hwnd != nullptr && (!Alive(it->hwnd) || !IsSelfOrChild(hwnd, it->hwnd))) continue;
      if (!InRange(it->message, minMsg, maxMsg)) continue;
      if (msg != nullptr) *msg = *it;
      if (remove) q->posted.erase(it);
      return true;
    }
    if (q->quit && InRange(WM_QUIT, minMsg, maxMsg)) {
      if (msg != nullptr) {
        *msg = MSG{};
        msg->message = WM_QUIT;
        msg->wParam = static_cast<WPARAM>(q->quitCode);
      }
      if (remove) q->quit = false;
      return true;
    }
  }
  if (InRange(WM_PAINT, minMsg, maxMsg)) {
    // There is no stored message to remove: WM_PAINT is reported again on each call for as long as
    // the window stays invalid, so a handler has to validate it.
    if (HWND target = FindPaintTarget(q, hwnd)) {
      if (msg != nullptr) {
        *msg = MSG{};
        msg->hwnd = target;
        msg->message = WM_PAINT;
        msg->time = now;
      }
      return true;
    }
  }
  if (InRange(WM_TIMER, minMsg, maxMsg)) {
    std::lock_guard<std::mutex> lk(q->m);
    for (TimerEntry& t : q->timers) {
      if (!TimerDue(t, now)) continue;
      if (hwnd != nullptr && t.hwnd != hwnd) continue;
      if (msg != nullptr) {
        *msg = MSG{};
        msg->hwnd = t.hwnd;
        msg->message = WM_TIMER;
        msg->wParam = t.id;
        msg->lParam = reinterpret_cast<LPARAM>(t.proc);
        msg->time = now;
      }
      // One WM_TIMER however long the thread was busy; the next one a period from now.
      if (remove) t.due = now + t.period;
      return true;
    }
  }
  return false;
}

bool WaitMessageTimeout(uint32_t timeoutMs) {
  auto q = CurrentQueue();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    uint64_t seen = 0;
    {
      std::lock_guard<std::mutex> lk(q->m);
      if (HasQueued(*q, UiNowMs())) return true;
      // Taken under the mutex before the paint check, which needs the layer's lock and so must run
      // with the mutex released. A window invalidated and woken in between changes pokes and ends
      // the wait below at once.
      seen = q->pokes;
    }
    if (FindPaintTarget(q, nullptr) != nullptr) return true;
    std::unique_lock<std::mutex> lk(q->m);
    // Until the next timer is due (every change that matters sooner pokes the queue); with a clock a
    // test replaced, whose time moves without a poke, at most 10 ms at a time.
    const int32_t longest = platform::MonotonicSourceReplaced() ? 10 : 1000;
    auto wait = std::chrono::milliseconds(timeoutMs == UINT32_MAX ? 1000 : longest);
    if (!q->timers.empty()) {
      int32_t soonest = INT32_MAX;
      const uint32_t now = UiNowMs();
      for (const TimerEntry& t : q->timers) soonest = std::min(soonest, static_cast<int32_t>(t.due - now));
      // An overdue timer gives a negative value, which is clamped to 0. A timer due in 30 ms under
      // a 20 ms time limit first gives 30, and the limit below cuts it to at most 20.
      wait = std::chrono::milliseconds(std::clamp(soonest, 0, longest));
    }
    if (timeoutMs != UINT32_MAX) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait = std::min(wait, left);
    }
    q->cv.wait_for(lk, wait, [&] { return q->pokes != seen; });
    lk.unlock();
    // Sent messages are served here because the wait may have been ended by one. If any were
    // served, the loop goes round once more to see what their handlers left behind, even past the
    // deadline.
    if (!ServeSent(q) && timeoutMs != UINT32_MAX && std::chrono::steady_clock::now() >= deadline) {
      std::lock_guard<std::mutex> lk2(q->m);
      return HasQueued(*q, UiNowMs());
    }
  }
}

void WaitMessage() { WaitMessageTimeout(UINT32_MAX); }

// Returns 0 for WM_QUIT, with the exit code in wParam, and 1 for everything else, so a plain while
// loop ends on quit.
int GetMessage(MSG* msg, HWND hwnd, UINT minMsg, UINT maxMsg) {
  MSG local;
  MSG* out = msg != nullptr ? msg : &local;
  while (!PeekMessage(out, hwnd, minMsg, maxMsg, PM_REMOVE)) WaitMessage();
  return out->message == WM_QUIT ? 0 : 1;
}

bool TranslateMessage(const MSG* msg) { return msg != nullptr && msg->message == WM_KEYDOWN; }

LRESULT DispatchMessage(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  // A timer set with a callback bypasses the window procedure; PeekMessage put the callback into
  // lParam.
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(hwnd, &r);
      COLORREF colour = 0;
      {
        Guard g(Lock());
        if (!Alive(hwnd)) return 0;
        colour = hwnd->background;
      }
      // Painting happens outside the lock with a copy of the colour, and the brush is released
      // again right after use.
      HBRUSH brush = CreateSolidBrush(colour);
      FillRect(reinterpret_cast<HDC>(wParam), &r, brush);
      DeleteObject(brush);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // An empty begin and end pair accepts the paint request without drawing anything of its own.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_SETTEXT:
      return SetWindowText(hwnd, reinterpret_cast<const char*>(lParam)) ? 1 : 0;
    case WM_GETTEXT:
      return GetWindowText(hwnd, reinterpret_cast<char*>(lParam), static_cast<int>(wParam));
    default:
      return 0;
  }
}

// Keeps the thread responsive while it waits for done. The limit is looked at only when the queue
// has been drained, and nothing is returned, so a caller has to test its condition again to tell
// success from a timeout.
void WaitServingMessages(bool (*done)(void*), void* arg, uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done(arg)) {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));  // left for the loop that owns it
        break;
      }
      DispatchMessage(&msg);
      if (done(arg)) return;
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
    WaitMessageTimeout(5);
  }
}

uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT periodMs, TIMERPROC proc) {
  std::shared_ptr<ThreadQueue> q = hwnd != nullptr ? OwnerOf(hwnd) : CurrentQueue();
  if (!q) return 0;
  // At least 1 ms, since with a period of 0 the timer would be due again the moment it was taken
  // and would keep the queue busy.
  const uint32_t period = std::max<UINT>(periodMs, 1);
  {
    std::lock_guard<std::mutex> lk(q->m);
    for (TimerEntry& t : q->timers) {
      // Setting a timer with the same window and id restarts the existing one with the new period
      // and callback instead of adding a second. The poke makes the owner recompute how long it
      // may sleep.
      if (t.hwnd == hwnd && t.id == id) {
        t.period = period;
        t.due = UiNowMs() + period;
        t.proc = proc;
        q->pokes++;
        q->cv.notify_all();
        return id;
      }
    }
    q->timers.push_back(TimerEntry{hwnd, id, period, UiNowMs() + period, proc});
    q->pokes++;
    q->cv.notify_all();
  }
  return id == 0 ? 1 : id;
}

bool KillTimer(HWND hwnd, uintptr_t id) {
  std::shared_ptr<ThreadQueue> q = hwnd != nullptr ? OwnerOf(hwnd) : CurrentQueue();
  if (!q) return false;
  std::lock_guard<std::mutex> lk(q->m);
  const auto before = q->timers.size();
  q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(),
                                 [&](const TimerEntry& t) { return t.hwnd == hwnd && t.id == id; }),
                  q->timers.end());
  return q->timers.size() != before;
}

uint32_t UiNowMs() { return static_cast<uint32_t>(platform::MonotonicNs() / 1000000ull); }

void RegisterAcceleratorTable(int resourceId, const ACCEL* entries, int count) {
  Guard g(Lock());
  Reg().accelerators[resourceId].assign(entries, entries + std::max(0, count));
}

HACCEL LoadAccelerators(int resourceId) {
  Guard g(Lock());
  auto it = Reg().accelerators.find(resourceId);
  if (it == Reg().accelerators.end()) return nullptr;
  // The handle is the address of the vector inside the map, which stays put as other tables are
  // added. Registering the same id again changes the contents behind handles already given out.
  return reinterpret_cast<HACCEL>(&it->second);
}

int TranslateAccelerator(HWND hwnd, HACCEL table, const MSG* msg) {
  if (table == nullptr || msg == nullptr || msg->message != WM_KEYDOWN) return 0;
  // In this layer the modifier state travels in the high word of a key message's lParam.
  const uint32_t mods = HIWORD(static_cast<uintptr_t>(msg->lParam)) & (kKeyCtrl | kKeyShift | kKeyAlt);
  uint16_t cmd = 0;
  bool found = false;
  {
    Guard g(Lock());
    for (const ACCEL& a : *reinterpret_cast<std::vector<ACCEL>*>(table)) {
      uint32_t want = 0;
      if (a.fVirt & FCONTROL) want |= kKeyCtrl;
      if (a.fVirt & FSHIFT) want |= kKeyShift;
      if (a.fVirt & FALT) want |= kKeyAlt;
      // Modifiers must match exactly: an entry for Ctrl+S does not fire on Ctrl+Shift+S. The first
      // matching entry wins.
      if (a.key == msg->wParam && want == mods) {
        cmd = a.cmd;
        found = true;
        break;
      }
    }
  }
  if (!found || !IsWindow(hwnd)) return 0;
  // Sent only after the table's lock is released, because the handler can run arbitrary code. The
  // 1 in the high word marks the command as coming from an accelerator, as in Win32.
  SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(cmd, 1), 0);
  return 1;
}

uint64_t UiModelRevision() { return gRevision.load(std::memory_order_relaxed); }
void SetUiChangeListener(void (*listener)()) { gListener = listener; }

// Writes at most max handles, in creation order, and returns how many were written, not how many
// exist. The handles may die as soon as the lock is released.
int UiTopLevelWindows(HWND* out, int max) {
  Guard g(Lock());
  int n = 0;
  for (HWND w : Reg().topLevel) {
    if (n >= max) break;
    out[n++] = w;
  }
  return n;
}

int UiChildWindows(HWND parent, HWND* out, int max) {
  Guard g(Lock());
  if (!Alive(parent)) return 0;
  int n = 0;
  for (HWND w : parent->children) {
    if (n >= max) break;
    if (w->style & WS_CHILD) out[n++] = w;
  }
  return n;
}

uint64_t UiWindowSerial(HWND hwnd) {
  Guard g(Lock());
  return Alive(hwnd) ? hwnd->serial : 0;
}

std::string UiWindowClassName(HWND hwnd) {
  Guard g(Lock());
  return Alive(hwnd) ? hwnd->className : std::string();
}

void SetUiLogSink(void (*sink)(const char* line)) { gLogSink = sink; }
UiLogSinkFn GetUiLogSink() { return gLogSink.load(); }

void UiLog(const char* format, ...) {
  // Longer lines are cut to 511 characters plus the terminator. The sink gets the line without a
  // newline, and the buffer lives only for the duration of the call.
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (auto sink = gLogSink.load()) {
    sink(line);
  } else {
    std::fprintf(stderr, "%s\n", line);
  }
}

namespace {
// A close signal that came while no main window was registered (during start-up, say) waits here
// for the window: a SIGTERM sent to a program still starting must not be lost.
std::atomic<bool> gCloseRequested{false};

void PostPendingClose() {
  HWND main = gMainWindow.load();
  // The exchange lets only one caller consume the request, so the watcher and a registering thread
  // cannot both post WM_CLOSE for it. With no main window the flag is left set.
  if (main != nullptr && gCloseRequested.exchange(false)) PostMessage(main, WM_CLOSE, 0, 0);
}
}  // namespace

void UiRegisterMainWindow(HWND hwnd) {
  // The window is stored before the flag is read, while the watcher sets the flag before reading
  // the window. Whichever comes second sees both, so a signal arriving during registration is
  // delivered.
  gMainWindow = hwnd;
  PostPendingClose();
}
bool UiCloseRequested() { return gCloseRequested.load(); }
HWND UiMainWindow() { return gMainWindow.load(); }

namespace {
int gSignalPipe[2] = {-1, -1};

// A signal handler may not take locks or allocate memory, both of which posting a message does. It
// only writes a byte, and SignalWatcher does the rest on an ordinary thread.
void OnCloseSignal(int) {
  const char byte = 1;
  const ssize_t n = write(gSignalPipe[1], &byte, 1);  // async-signal-safe
  (void)n;
}

void SignalWatcher() {
  char byte = 0;
  while (read(gSignalPipe[0], &byte, 1) > 0) {
    gCloseRequested = true;
    PostPendingClose();
  }
}
}  // namespace

bool UiCatchCloseSignals() {
  // Only system calls and constant-initialised state: this may run before any initialisation.
  static int caught = 0;  // 1 caught, -1 failed
  if (caught != 0) return caught > 0;
  // Recorded as failed up front, so that any early return below is remembered and later calls do
  // not try again.
  caught = -1;
  if (pipe2(gSignalPipe, O_CLOEXEC) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = OnCloseSignal;
  sigemptyset(&sa.sa_mask);
  // Restarts system calls that the signal interrupts, including the watcher's blocking read, whose
  // loop would end on an error.
  sa.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &sa, nullptr) != 0 || sigaction(SIGTERM, &sa, nullptr) != 0) return false;
  caught = 1;
  return true;
}

// Adds the watcher thread to the handlers. Signals caught earlier by UiCatchCloseSignals wait as
// bytes in the pipe until this thread reads them. It is detached because it blocks in read for the
// life of the process.
bool UiInstallCloseSignals() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    if (!UiCatchCloseSignals()) return;
    std::thread(SignalWatcher).detach();
    ok = true;
  });
  return ok;
}
