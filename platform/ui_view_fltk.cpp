#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Round_Button.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui_dialog.h"
#include "platform/ui_menu.h"
#include "platform/ui_paint.h"
#include "platform/ui_view.h"
#include "platform/ui_window.h"

// Xlib's internal view of a display (its request buffer), read after the connection is lost. It
// defines min and max as macros, which the standard library's names must not meet.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

constexpr int kMenuBarHeight = kUiMenuBarHeight;  // the model's windows hold their bar
// Dialog controls are laid out in small units, as the templates' sizes expect: their texts use this
// size (the menu bar's titles the next one), so that every label fits its control.
constexpr int kControlTextSize = 11;
constexpr int kMenuTextSize = 12;
// A drop-down list's template height includes its open list: the closed box shows one line.
constexpr int kComboLineHeight = 22;
// How long a popup waits for the window's thread to bring its menu up to date before it opens with
// what the menu holds (a thread that is busy longer than this would hold the view still).
constexpr uint32_t kMenuInitWaitMs = 5000;
// While a menu or a message box holds the view in a loop of its own, the pictures still move: the
// painted windows are redrawn at this period.
constexpr double kNestedRefreshSeconds = 0.05;

std::atomic<bool> gRunning{false};
std::atomic<bool> gStop{false};
// The view thread. Never destroyed: a process that ends (exit() from anywhere) while the view still
// runs must not abort on a joinable std::thread's destructor.
std::thread* gThread = nullptr;
std::mutex gStartLock;
std::string gStartFailure;  // guarded by gStartLock
// The X server went away (or the connection broke): the view stops and the program runs on without it.
std::atomic<bool> gDisplayLost{false};
// Depth of the menu loops running in the view thread (a popup held open).
std::atomic<int> gMenuLoops{0};  // changed by the view thread only
std::mutex gSyncLock;
std::condition_variable gSyncCv;
uint64_t gSyncedRevision = 0;  // guarded by gSyncLock

void Wake() { Fl::awake(); }

// A child (or the client area) shown from the window's framebuffer.
class FramebufferBox : public Fl_Widget {
 public:
  FramebufferBox(HWND hwnd, int x, int y, int w, int h) : Fl_Widget(x, y, w, h), hwnd_(hwnd) {}
  void draw() override {
    std::vector<uint8_t> bgr;
    int width = 0;
    int height = 0;
    if (!UiCopyFramebuffer(hwnd_, &bgr, &width, &height) || width <= 0 || height <= 0) return;
    rgb_.resize(bgr.size());
    for (size_t i = 0; i + 2 < bgr.size(); i += 3) {
      rgb_[i] = bgr[i + 2];
      rgb_[i + 1] = bgr[i + 1];
      rgb_[i + 2] = bgr[i];
    }
    fl_draw_image(rgb_.data(), x(), y(), std::min(width, w()), std::min(height, h()), 3, width * 3);
  }
  HWND hwnd() const { return hwnd_; }

 private:
  HWND hwnd_;
  std::vector<uint8_t> rgb_;
};

struct ViewWindow;
void SyncMenu(ViewWindow* v);
void PrepareMenus(HWND hwnd, ViewWindow* v, int index);

class ModelMenuBar : public Fl_Menu_Bar {
 public:
  ModelMenuBar(HWND hwnd, int x, int y, int w, int h) : Fl_Menu_Bar(x, y, w, h), hwnd_(hwnd) {}
  int handle(int event) override {
    // A disabled window (the owner of an open modal dialog) opens no popup: a command from its menu
    // would run inside the dialog's loop, behind the dialog's back.
    if ((event == FL_PUSH || event == FL_SHORTCUT) && !IsWindowEnabled(hwnd_)) return event == FL_PUSH ? 1 : 0;
    // A popup about to open (a click on a title, or Alt and a title's letter): the window brings its
    // menu up to date first, and the popup shows what the window made of it.
    int index = -1;
    if (event == FL_PUSH) {
      index = TitleAt(Fl::event_x());
    } else if (event == FL_SHORTCUT && visible_r() && menu() != nullptr) {
      int at = -1;
      const Fl_Menu_Item* item = menu()->find_shortcut(&at, true);
      if (item != nullptr && item->submenu()) index = at;
    }
    if (index >= 0 && view != nullptr) PrepareMenus(hwnd_, view, index);
    // A press or a title's letter runs the popup's loop inside the handling.
    const bool opens = event == FL_PUSH || index >= 0;
    if (opens) ++gMenuLoops;
    const int handled = Fl_Menu_Bar::handle(event);
    if (opens) --gMenuLoops;
    return handled;
  }
  // The title under window x, as Fl_Menu_Bar lays them out (from x + 6, label width + 16 each).
  int TitleAt(int ex) const {
    int x0 = x() + 6;
    const Fl_Menu_Item* m = menu();
    for (int i = 0; m != nullptr && m->label() != nullptr; m = m->next(), ++i) {
      const int w = m->measure(nullptr, this) + 16;
      if (ex >= x0 && ex < x0 + w) return i;
      x0 += w;
    }
    return -1;
  }
  std::vector<std::pair<std::string, RECT>> Titles() const {
    std::vector<std::pair<std::string, RECT>> out;
    int x0 = x() + 6;
    for (const Fl_Menu_Item* m = menu(); m != nullptr && m->label() != nullptr; m = m->next()) {
      const int w = m->measure(nullptr, this) + 16;
      std::string label;
      for (const char* p = m->label(); *p; ++p)
        if (*p != '&') label.push_back(*p);
      out.push_back({label, RECT{x0, y(), x0 + w, y() + h()}});
      x0 += w;
    }
    return out;
  }
  std::string signature;
  std::deque<std::string> labels;  // the strings the items point to
  std::vector<Fl_Menu_Item> items;
  ViewWindow* view = nullptr;

 private:
  HWND hwnd_;
};

struct ViewWindow {
  HWND hwnd = nullptr;
  uint64_t serial = 0;  // of the model's window the view was made for
  Fl_Double_Window* window = nullptr;
  ModelMenuBar* bar = nullptr;
  FramebufferBox* client = nullptr;
  std::map<HWND, Fl_Widget*> children;
  std::map<HWND, UiControlInfo::Kind> childKinds;  // the kind of control each child's widget was made for
  std::map<HWND, uint64_t> childSerials;           // the window each child's widget was made for
  int barHeight = 0;
};

std::map<HWND, ViewWindow*> gViews;  // view thread only (or under Fl::lock)

HWND DialogOf(HWND control) { return GetParent(control); }

// A drop-down combo box has an edit field besides its list; a drop-down list has none.
bool IsEditableCombo(HWND control) { return (GetWindowStyle(control) & 0x3) == CBS_DROPDOWN; }

void ControlCallback(Fl_Widget* widget, void* data) {
  auto control = static_cast<HWND>(data);
  HWND dialog = DialogOf(control);
  const int id = GetDlgCtrlID(control);
  UiControlInfo info;
  if (!UiGetControlInfo(control, &info)) return;
  switch (info.kind) {
    case UiControlInfo::kButton:
    case UiControlInfo::kCheck:
    case UiControlInfo::kRadio:
      UiPostButtonClick(dialog, id);
      break;
    case UiControlInfo::kEdit:
    case UiControlInfo::kAddress:
      SetWindowText(control, static_cast<Fl_Input*>(widget)->value());
      PostMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), static_cast<unsigned>(EN_CHANGE)),
                  reinterpret_cast<LPARAM>(control));
      break;
    case UiControlInfo::kCombo:
      if (auto* combo = dynamic_cast<Fl_Input_Choice*>(widget)) {
        // Typing and picking both set the edit field, which is the combo box's text.
        SetWindowText(control, combo->value());
        PostMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), static_cast<unsigned>(CBN_EDITCHANGE)),
                    reinterpret_cast<LPARAM>(control));
        break;
      }
      [[fallthrough]];
    case UiControlInfo::kList: {
      const int index = info.kind == UiControlInfo::kCombo ? static_cast<Fl_Choice*>(widget)->value()
                                                           : static_cast<Fl_Hold_Browser*>(widget)->value() - 1;
      SendMessage(control, info.kind == UiControlInfo::kCombo ? CB_SETCURSEL : LB_SETCURSEL,
                  static_cast<WPARAM>(index), 0);
      PostMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), static_cast<unsigned>(CBN_SELCHANGE)),
                  reinterpret_cast<LPARAM>(control));
      break;
    }
    default:
      break;
  }
}

void MenuCallback(Fl_Widget* widget, void* data) {
  auto* bar = static_cast<Fl_Menu_Bar*>(widget);
  UiChooseMenuItem(static_cast<HWND>(bar->user_data()), static_cast<UINT>(reinterpret_cast<uintptr_t>(data)));
}

// FLTK calls a window's callback for its close box and for Escape. Escape cancels a dialog (as its
// Cancel button) and does nothing to any other window: closing the encoder stays a deliberate act
// (the close box or File > Exit).
void CloseCallback(Fl_Widget*, void* data) {
  HWND hwnd = static_cast<HWND>(data);
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
    UiControlInfo info;
    if (UiGetControlInfo(hwnd, &info) && info.kind == UiControlInfo::kDialog)
      PostMessage(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return;
  }
  PostMessage(hwnd, WM_CLOSE, 0, 0);
}

class TopWindow : public Fl_Double_Window {
 public:
  TopWindow(HWND hwnd, int x, int y, int w, int h, const char* title) : Fl_Double_Window(x, y, w, h, title), hwnd_(hwnd) {}
  int handle(int event) override {
    if (event == FL_KEYDOWN) {
      const int key = Fl::event_key();
      WPARAM vk = 0;
      if (key >= 'a' && key <= 'z') vk = static_cast<WPARAM>(key - 'a' + 'A');
      if (key >= '0' && key <= '9') vk = static_cast<WPARAM>(key);
      if (key >= FL_F + 1 && key <= FL_F + 12) vk = static_cast<WPARAM>(0x70 + key - FL_F - 1);
      if (key == FL_Enter) vk = 0x0D;
      if (key == FL_Escape) vk = 0x1B;
      if (vk != 0) {
        uint32_t mods = 0;
        if (Fl::event_state(FL_CTRL)) mods |= kKeyCtrl;
        if (Fl::event_state(FL_SHIFT)) mods |= kKeyShift;
        if (Fl::event_state(FL_ALT)) mods |= kKeyAlt;
        PostMessage(hwnd_, WM_KEYDOWN, vk, MAKELPARAM(0, mods));
      }
    }
    if (event == FL_MOVE || event == FL_DRAG) UiSetCursorPos(Fl::event_x_root(), Fl::event_y_root());
    if (event == FL_PUSH) {
      // The window hears of the press with the cursor where it was pressed (the status bar's OneClick
      // pane reads it there).
      UiSetCursorPos(Fl::event_x_root(), Fl::event_y_root());
      PostMessage(hwnd_, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(hwnd_), MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
      // A disabled window (the owner of an open modal dialog) takes no press. FLTK raises a window
      // whose widgets leave a press unhandled, which would bury the dialog under its owner and leave
      // a window that answers nothing: the windows it owns come to the front instead.
      if (!IsWindowEnabled(hwnd_)) {
        RaiseOwnedWindows(hwnd_);
        return 1;
      }
    }
    return Fl_Double_Window::handle(event);
  }

 private:
  // Raises the shown windows the owner owns, and theirs after them, so that the innermost is in front.
  static void RaiseOwnedWindows(HWND owner) {
    std::vector<HWND> owned;
    for (const auto& [hwnd, view] : gViews)
      if (GetParent(hwnd) == owner && view->window->shown()) owned.push_back(hwnd);
    for (HWND hwnd : owned) {
      gViews[hwnd]->window->show();
      RaiseOwnedWindows(hwnd);
    }
  }

  HWND hwnd_;
};

// A static control's text as it is shown: "&" marks the next letter as the control's mnemonic and is
// not drawn ("&&" draws one "&").
std::string StaticLabel(const std::string& text) {
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    shown.push_back(text[i]);
  }
  return shown;
}

// The height a control's widget takes of its template height.
int WidgetHeight(const UiControlInfo& info, int h) {
  return info.kind == UiControlInfo::kCombo ? std::min(h, kComboLineHeight) : h;
}

// The menu model as FLTK items; a signature tells when it changed.
void AppendItems(ModelMenuBar* bar, HMENU menu, std::string* signature) {
  const int count = platform::GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    platform::MenuItem item;
    if (!platform::GetMenuItem(menu, i, &item)) continue;
    *signature += item.text + "|" + std::to_string(item.id) + "|" + std::to_string(item.flags) + ";";
    if (item.flags & MF_SEPARATOR) {
      if (!bar->items.empty()) bar->items.back().flags |= FL_MENU_DIVIDER;
      continue;
    }
    bar->labels.push_back(item.text);
    Fl_Menu_Item m{};
    m.text = bar->labels.back().c_str();
    if (item.flags & (MF_GRAYED | MF_DISABLED)) m.flags |= FL_MENU_INACTIVE;
    if (item.submenu != nullptr) {
      m.flags |= FL_SUBMENU;
      bar->items.push_back(m);
      *signature += "{";
      AppendItems(bar, item.submenu, signature);
      *signature += "}";
      bar->items.push_back(Fl_Menu_Item{});
      continue;
    }
    if (item.flags & MF_CHECKED) m.flags |= FL_MENU_TOGGLE | FL_MENU_VALUE;
    m.callback_ = MenuCallback;
    m.user_data_ = reinterpret_cast<void*>(static_cast<uintptr_t>(item.id));
    bar->items.push_back(m);
  }
}

// The width each window's menu bar needs to show all its titles, as the view last laid them out.
std::mutex gMenuBarWidthLock;
std::map<HWND, int> gMenuBarWidths;

void SyncMenu(ViewWindow* v) {
  if (v->bar == nullptr) return;
  std::string signature;
  ModelMenuBar scratch(nullptr, 0, 0, 0, 0);
  {
    // The menu lock is held from asking for the window's menu to the end of the walk: a window
    // closed meanwhile frees its menu only after the walk (or hands back no menu at all).
    std::lock_guard<std::recursive_mutex> lk(platform::MenuLockForLayer());
    AppendItems(&scratch, GetMenu(v->hwnd), &signature);
  }
  if (signature == v->bar->signature) return;
  v->bar->labels.swap(scratch.labels);
  v->bar->items.swap(scratch.items);
  v->bar->items.push_back(Fl_Menu_Item{});
  v->bar->signature = signature;
  v->bar->menu(v->bar->items.data());
  v->bar->redraw();
  // The width the titles take on their one row, for the window to keep (UiViewMenuBarWidth); a window
  // narrower than that is told to look again.
  const std::vector<std::pair<std::string, RECT>> titles = v->bar->Titles();
  const int width = titles.empty() ? 0 : static_cast<int>(titles.back().second.right) - v->bar->x() + 6;
  bool grew = false;
  {
    std::lock_guard<std::mutex> lk(gMenuBarWidthLock);
    int& known = gMenuBarWidths[v->hwnd];
    grew = width > known;
    known = width;
  }
  if (grew && width > v->window->w()) PostMessage(v->hwnd, WM_SIZE, 0, 0);
}

Fl_Widget* MakeControl(HWND control, const UiControlInfo& info, int x, int y, int w, int h) {
  Fl_Widget* widget = nullptr;
  switch (info.kind) {
    case UiControlInfo::kStatic: {
      auto* box = new Fl_Box(x, y, w, h);
      // A static text breaks its lines at the control's width, as a dialog's labels do.
      box->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
      widget = box;
      break;
    }
    case UiControlInfo::kEdit:
    case UiControlInfo::kAddress: {
      auto* input = new Fl_Input(x, y, w, h);
      input->when(FL_WHEN_CHANGED);
      widget = input;
      break;
    }
    case UiControlInfo::kButton:
      widget = info.defaultButton ? new Fl_Return_Button(x, y, w, h) : new Fl_Button(x, y, w, h);
      break;
    case UiControlInfo::kCheck:
      widget = new Fl_Check_Button(x, y, w, h);
      break;
    case UiControlInfo::kRadio:
      widget = new Fl_Round_Button(x, y, w, h);
      break;
    case UiControlInfo::kCombo:
      if (IsEditableCombo(control)) {
        auto* combo = new Fl_Input_Choice(x, y, w, h);
        combo->when(FL_WHEN_CHANGED);
        widget = combo;
      } else {
        widget = new Fl_Choice(x, y, w, h);
      }
      break;
    case UiControlInfo::kList:
      widget = new Fl_Hold_Browser(x, y, w, h);
      break;
    case UiControlInfo::kProgress:
      widget = new Fl_Progress(x, y, w, h);
      break;
    default:
      return nullptr;
  }
  widget->labelsize(kControlTextSize);
  if (auto* input = dynamic_cast<Fl_Input_*>(widget)) input->textsize(kControlTextSize);
  if (auto* choice = dynamic_cast<Fl_Menu_*>(widget)) choice->textsize(kControlTextSize);
  if (auto* combo = dynamic_cast<Fl_Input_Choice*>(widget)) combo->textsize(kControlTextSize);
  if (auto* list = dynamic_cast<Fl_Browser_*>(widget)) list->textsize(kControlTextSize);
  widget->callback(ControlCallback, control);
  return widget;
}

void UpdateControl(Fl_Widget* widget, HWND control, const UiControlInfo& info) {
  const std::string text = GetWindowTextString(control);
  switch (info.kind) {
    case UiControlInfo::kEdit:
    case UiControlInfo::kAddress: {
      // An address control shows its text too: the address set, or what is being typed.
      auto* input = static_cast<Fl_Input*>(widget);
      if (text != input->value()) input->value(text.c_str());
      break;
    }
    case UiControlInfo::kCheck:
    case UiControlInfo::kRadio:
      static_cast<Fl_Button*>(widget)->value(info.check ? 1 : 0);
      if (widget->label() == nullptr || text != widget->label()) widget->copy_label(text.c_str());
      break;
    case UiControlInfo::kCombo: {
      // The widget made for the control decides (its style may have changed since it was made).
      if (auto* combo = dynamic_cast<Fl_Input_Choice*>(widget)) {
        combo->clear();
        for (const std::string& e : info.entries) combo->add(e.c_str());
        if (text != combo->value()) combo->value(text.c_str());
        break;
      }
      auto* choice = dynamic_cast<Fl_Choice*>(widget);
      if (choice == nullptr) break;
      choice->clear();
      for (const std::string& e : info.entries) choice->add(e.c_str(), 0, nullptr, nullptr, 0);
      if (info.selection >= 0) choice->value(info.selection);
      break;
    }
    case UiControlInfo::kList: {
      auto* list = static_cast<Fl_Hold_Browser*>(widget);
      list->clear();
      for (const std::string& e : info.entries) list->add(e.c_str());
      if (info.selection >= 0) list->value(info.selection + 1);
      break;
    }
    case UiControlInfo::kProgress: {
      auto* progress = static_cast<Fl_Progress*>(widget);
      progress->minimum(static_cast<float>(info.rangeMin));
      progress->maximum(static_cast<float>(info.rangeMax));
      progress->value(static_cast<float>(info.position));
      progress->selection_color(fl_rgb_color(static_cast<uchar>(GetRValue(info.barColour)),
                                             static_cast<uchar>(GetGValue(info.barColour)),
                                             static_cast<uchar>(GetBValue(info.barColour))));
      break;
    }
    case UiControlInfo::kStatic: {
      const std::string shown = StaticLabel(text);
      if (widget->label() == nullptr || shown != widget->label()) widget->copy_label(shown.c_str());
      break;
    }
    default:
      if (widget->label() == nullptr || text != widget->label()) widget->copy_label(text.c_str());
      break;
  }
  if (IsWindowEnabled(control))
    widget->activate();
  else
    widget->deactivate();
  if (IsWindowVisible(control))
    widget->show();
  else
    widget->hide();
  widget->redraw();
}

void SyncWindow(ViewWindow* v) {
  RECT r;
  GetWindowRect(v->hwnd, &r);
  const int w = std::max<int>(1, r.right - r.left);
  const int h = std::max<int>(1, r.bottom - r.top);
  const std::string title = GetWindowTextString(v->hwnd);
  if (v->window->label() == nullptr || title != v->window->label()) v->window->copy_label(title.c_str());
  if (v->window->x() != r.left || v->window->y() != r.top || v->window->w() != w || v->window->h() != h) {
    v->window->resize(r.left, r.top, w, h);
  }
  // The client box follows the model's size itself: a window resize does not always carry it along
  // (one the X server answers with an older size leaves the box at that size).
  const int ch = std::max(1, h - v->barHeight);
  if (v->client->x() != 0 || v->client->y() != v->barHeight || v->client->w() != w || v->client->h() != ch) {
    v->client->resize(0, v->barHeight, w, ch);
  }
  // The menu bar spans the whole window: one left at its first width leaves the titles past it dead.
  if (v->bar != nullptr && (v->bar->x() != 0 || v->bar->y() != 0 || v->bar->w() != w))
    v->bar->resize(0, 0, w, v->barHeight);
  SyncMenu(v);
  v->client->redraw();
  // Every descendant, each after its parent, so that a child's child (a status bar's panes) is drawn
  // over its parent.
  HWND kids[256];
  int n = UiChildWindows(v->hwnd, kids, 256);
  for (int i = 0; i < n && n < 256; ++i) n += UiChildWindows(kids[i], kids + n, 256 - n);
  std::set<HWND> seen;
  for (int i = 0; i < n; ++i) {
    HWND kid = kids[i];
    seen.insert(kid);
    RECT kr;
    GetWindowRect(kid, &kr);
    const int kx = kr.left - r.left;
    const int ky = kr.top - r.top;  // a child's rectangle lies below its window's menu bar
    const int kw = std::max<int>(1, kr.right - kr.left);
    UiControlInfo info;
    UiGetControlInfo(kid, &info);
    const int kh = std::max<int>(1, WidgetHeight(info, kr.bottom - kr.top));
    auto it = v->children.find(kid);
    // A handle freed and given to a new control between two passes (a dialog closed and the next one
    // opened) must not keep the widget made for the old control.
    const uint64_t serial = UiWindowSerial(kid);
    if (it != v->children.end() && (v->childKinds[kid] != info.kind || v->childSerials[kid] != serial)) {
      v->window->remove(it->second);
      Fl::delete_widget(it->second);
      v->children.erase(it);
      it = v->children.end();
    }
    if (it == v->children.end()) {
      v->window->begin();
      Fl_Widget* widget = info.kind == UiControlInfo::kNone ? new FramebufferBox(kid, kx, ky, kw, kh)
                                                             : MakeControl(kid, info, kx, ky, kw, kh);
      v->window->end();
      if (widget == nullptr) continue;
      it = v->children.emplace(kid, widget).first;
      v->childKinds[kid] = info.kind;
      v->childSerials[kid] = serial;
    }
    Fl_Widget* widget = it->second;
    if (widget->x() != kx || widget->y() != ky || widget->w() != kw || widget->h() != kh) widget->resize(kx, ky, kw, kh);
    if (info.kind == UiControlInfo::kNone) {
      if (IsWindowVisible(kid))
        widget->show();
      else
        widget->hide();
      widget->redraw();
    } else {
      UpdateControl(widget, kid, info);
    }
  }
  for (auto it = v->children.begin(); it != v->children.end();) {
    if (seen.count(it->first) == 0) {
      v->window->remove(it->second);
      Fl::delete_widget(it->second);
      v->childKinds.erase(it->first);
      v->childSerials.erase(it->first);
      it = v->children.erase(it);
    } else {
      ++it;
    }
  }
}

ViewWindow* MakeView(HWND hwnd) {
  auto* v = new ViewWindow;
  v->hwnd = hwnd;
  v->serial = UiWindowSerial(hwnd);
  RECT r;
  GetWindowRect(hwnd, &r);
  const int w = std::max<int>(1, r.right - r.left);
  const int h = std::max<int>(1, r.bottom - r.top);
  v->barHeight = GetMenu(hwnd) != nullptr ? kMenuBarHeight : 0;
  // The model's rectangle holds the menu bar: the client area is the rest.
  v->window = new TopWindow(hwnd, r.left, r.top, w, h, nullptr);
  v->window->begin();
  v->client = new FramebufferBox(hwnd, 0, v->barHeight, w, std::max(1, h - v->barHeight));
  if (v->barHeight > 0) {
    v->bar = new ModelMenuBar(hwnd, 0, 0, w, kMenuBarHeight);
    v->bar->user_data(hwnd);
    v->bar->view = v;
    v->bar->textsize(kMenuTextSize);
  }
  v->window->end();
  v->window->callback(CloseCallback, hwnd);
  v->window->show();
  return v;
}

void DropView(ViewWindow* v) {
  {
    std::lock_guard<std::mutex> lk(gMenuBarWidthLock);
    gMenuBarWidths.erase(v->hwnd);
  }
  v->window->hide();
  Fl::delete_widget(v->window);
  delete v;
}

void Sync() {
  const uint64_t revision = UiModelRevision();
  HWND tops[256];
  const int n = UiTopLevelWindows(tops, 256);
  std::set<HWND> shown;
  bool made = false;
  for (int i = 0; i < n; ++i) {
    if (!IsWindowVisible(tops[i])) continue;
    shown.insert(tops[i]);
    auto it = gViews.find(tops[i]);
    // A window closed and another opened at the same handle since the last pass: a fresh view.
    if (it != gViews.end() && it->second->serial != UiWindowSerial(tops[i])) {
      DropView(it->second);
      gViews.erase(it);
      it = gViews.end();
    }
    if (it == gViews.end()) {
      it = gViews.emplace(tops[i], MakeView(tops[i])).first;
      made = true;
    }
    SyncWindow(it->second);
  }
  // A window shown above its owner stays above it (no window manager keeps a dialog over the window
  // it belongs to): once a window was shown in this pass, each owned window is raised again, in the
  // order the windows were made, owners before the windows they own.
  if (made) {
    for (int i = 0; i < n; ++i) {
      HWND owner = GetParent(tops[i]);
      auto it = gViews.find(tops[i]);
      if (owner != nullptr && shown.count(owner) != 0 && it != gViews.end()) it->second->window->show();
    }
  }
  for (auto it = gViews.begin(); it != gViews.end();) {
    if (shown.count(it->first) == 0) {
      DropView(it->second);
      it = gViews.erase(it);
    } else {
      ++it;
    }
  }
  UiSetScreenSize(Fl::w(), Fl::h());
  {
    std::lock_guard<std::mutex> lk(gSyncLock);
    gSyncedRevision = revision;
  }
  gSyncCv.notify_all();
}

// ---- the view inside loops of its own ----------------------------------------------------------

// Brings the window's menu up to date before a popup opens: WM_INITMENU, then WM_INITMENUPOPUP for
// the popup under the pointer and, since the pointer may slide over to the others while the menu is
// open, for each other popup of the bar; then the view's items are made from the menu as it is now.
void PrepareMenus(HWND hwnd, ViewWindow* v, int index) {
  HMENU bar = GetMenu(hwnd);
  if (bar == nullptr) return;
  const int count = platform::GetMenuItemCount(bar);
  // The view's lock is given up while the window's thread answers, so that a thread asking the view
  // something meanwhile is not held up (the view thread itself waits here and changes nothing).
  Fl::unlock();
  LRESULT result = 0;
  if (SendMessageTimeout(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0, kMenuInitWaitMs, &result)) {
    for (int k = 0; k < count; ++k) {
      const int position = k == 0 ? index : (k <= index ? k - 1 : k);
      HMENU popup = GetSubMenu(bar, position);
      if (popup == nullptr) continue;
      if (!SendMessageTimeout(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), position, kMenuInitWaitMs,
                              &result))
        break;
    }
  }
  Fl::lock();
  SyncMenu(v);
}

// Redraws the painted windows and the values of the controls of a shown window, without making or
// dropping anything (a popup's items and the windows' set stay as they are while a loop of the view's
// own runs).
void RefreshContents(ViewWindow* v) {
  v->client->redraw();
  for (auto& [kid, widget] : v->children) {
    UiControlInfo info;
    if (!UiGetControlInfo(kid, &info) || info.kind != v->childKinds[kid]) continue;
    if (info.kind == UiControlInfo::kNone) {
      widget->redraw();
    } else if (info.kind != UiControlInfo::kList && info.kind != UiControlInfo::kCombo) {
      UpdateControl(widget, kid, info);
    }
  }
}

int gRequestsRunning = 0;  // view thread only: message boxes and choosers open
uint64_t gNestedShown = 0;  // view thread only

// Hides every window the view did not make for the model's windows: the message boxes, choosers and
// their own boxes, whose loops then end.
void HideForeignWindows() {
  for (bool again = true; again;) {
    again = false;
    for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w)) {
      bool ours = false;
      for (const auto& [hwnd, v] : gViews) ours = ours || v->window == w;
      if (!ours && w->shown()) {
        w->hide();
        again = true;
        break;
      }
    }
  }
}

// Runs in every loop of the view thread, the nested ones included: keeps the pictures moving while a
// popup or a box holds the view in its own loop, and ends those loops once the display is gone.
void NestedTick(void*) {
  if (gDisplayLost.load()) {
    HideForeignWindows();
    return;
  }
  if ((gMenuLoops > 0 || gRequestsRunning > 0) && UiModelRevision() != gNestedShown) {
    gNestedShown = UiModelRevision();
    for (auto& [hwnd, v] : gViews) RefreshContents(v);
  }
  Fl::repeat_timeout(kNestedRefreshSeconds, NestedTick);
}

// ---- message boxes and choosers, answered on the view thread ------------------------------------

// One question handed to the view thread. Shared with the view: a caller that gives up (the program
// ends, the view went away) leaves it to the view thread safely.
struct Request {
  std::function<int(Request&)> run;  // on the view thread; returns the answer
  int cancelAnswer = 0;              // the answer when the question is withdrawn
  std::atomic<bool> cancelled{false};
  bool done = false;  // guarded by gRequestLock
  int answer = 0;     // guarded by gRequestLock
  std::string text;   // a chosen path (view thread until done)
};

std::mutex gRequestLock;
std::condition_variable gRequestCv;
std::map<uint64_t, std::shared_ptr<Request>> gRequests;  // handed to the view, not answered yet
uint64_t gNextRequest = 0;
bool gRequestsOpen = false;  // the view takes questions

void Answer(Request& r, int answer) {
  {
    std::lock_guard<std::mutex> lk(gRequestLock);
    if (r.done) return;
    r.answer = answer;
    r.done = true;
  }
  gRequestCv.notify_all();
}

// The view stops: every question not answered is answered as withdrawn, and no new one is taken.
void CloseRequests() {
  std::map<uint64_t, std::shared_ptr<Request>> left;
  {
    std::lock_guard<std::mutex> lk(gRequestLock);
    gRequestsOpen = false;
    left.swap(gRequests);
    for (auto& [id, r] : left) {
      if (!r->done) r->answer = r->cancelAnswer;
      r->done = true;
    }
  }
  gRequestCv.notify_all();
}

// The view thread takes a question by its number (a number left over from a question withdrawn, or
// from an earlier view, finds nothing).
void RunRequest(void* data) {
  const auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
  std::shared_ptr<Request> r;
  {
    std::lock_guard<std::mutex> lk(gRequestLock);
    auto it = gRequests.find(id);
    if (it == gRequests.end()) return;
    r = it->second;
  }
  int answer = r->cancelAnswer;
  if (!r->cancelled.load()) {
    ++gRequestsRunning;
    answer = r->run(*r);
    --gRequestsRunning;
  }
  Answer(*r, r->cancelled.load() ? r->cancelAnswer : answer);
  std::lock_guard<std::mutex> lk(gRequestLock);
  gRequests.erase(id);
}

void WithdrawOpenQuestions(void*) { HideForeignWindows(); }

bool AnsweredOrQuitting(void* arg) {
  auto* r = static_cast<Request*>(arg);
  {
    std::lock_guard<std::mutex> lk(gRequestLock);
    if (r->done) return true;
  }
  return UiQuitPending();
}

// Hands the question to the view thread and waits, serving the caller's messages meanwhile. When the
// caller's thread is told to quit (SIGINT or SIGTERM closed the program) the question is withdrawn:
// the view closes its box or chooser and the withdrawn answer comes back, so that no open box keeps
// the program from ending.
int Ask(const std::shared_ptr<Request>& r) {
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lk(gRequestLock);
    if (!gRequestsOpen) return r->cancelAnswer;
    id = ++gNextRequest;
    gRequests[id] = r;
  }
  if (Fl::awake(RunRequest, reinterpret_cast<void*>(static_cast<uintptr_t>(id))) != 0) {
    std::lock_guard<std::mutex> lk(gRequestLock);
    gRequests.erase(id);
    return r->cancelAnswer;
  }
  WaitServingMessages(&AnsweredOrQuitting, r.get(), UINT32_MAX);
  std::unique_lock<std::mutex> lk(gRequestLock);
  if (r->done) return r->answer;
  r->cancelled = true;
  lk.unlock();
  Fl::awake(WithdrawOpenQuestions, nullptr);
  lk.lock();
  // The view closes its windows at once; a view that does not (its display gone) is not waited for.
  if (!gRequestCv.wait_for(lk, std::chrono::seconds(5), [&] { return r->done; })) {
    gRequests.erase(id);
    return r->cancelAnswer;
  }
  return r->cancelAnswer;
}

// Shows a modal window the caller filled (end() not called yet) and serves it until one of its two
// buttons or its close box (Escape) ends it, with `focus` taking the keyboard first. True only when
// `accept` was pressed.
bool RunTwoButtonWindow(Fl_Double_Window& window, Fl_Button* accept, Fl_Button* refuse, Fl_Widget* focus) {
  struct Outcome {
    Fl_Button* accept;
    bool accepted = false;
  } outcome{accept};
  const auto press = [](Fl_Widget* widget, void* data) {
    auto* o = static_cast<Outcome*>(data);
    o->accepted = widget == o->accept;
    widget->window()->hide();
  };
  accept->callback(press, &outcome);
  refuse->callback(press, &outcome);
  window.callback([](Fl_Widget* widget, void* data) {
    static_cast<Outcome*>(data)->accepted = false;
    widget->hide();
  }, &outcome);
  window.end();
  window.set_modal();
  window.show();
  focus->take_focus();
  while (window.shown()) Fl::wait();
  return outcome.accepted;
}

// A yes-or-no question whose default is No: Enter and Escape answer No, only Yes itself (a click, or
// Tab to it and Space) answers Yes. For a question whose Yes is the unsafe answer.
int AskDefaultNo(const std::string& title, const std::string& body) {
  fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
  int textW = 420, textH = 0;
  fl_measure(body.c_str(), textW, textH, 0);
  textW = std::max(textW, 200);
  const int buttonW = 90, buttonH = 25, margin = 12;
  const int w = textW + 2 * margin, h = textH + buttonH + 3 * margin;
  Fl_Double_Window window(w, h, title.c_str());
  auto* text = new Fl_Box(margin, margin, textW, textH);
  text->copy_label(body.c_str());
  text->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_TOP | FL_ALIGN_WRAP);
  auto* yes = new Fl_Button(w - margin - 2 * buttonW - 8, h - margin - buttonH, buttonW, buttonH, "Yes");
  auto* no = new Fl_Return_Button(w - margin - buttonW, h - margin - buttonH, buttonW, buttonH, "No");
  return RunTwoButtonWindow(window, yes, no, no) ? IDYES : IDNO;
}

int ViewMessageBox(HWND, const char* text, const char* caption, UINT type) {
  auto r = std::make_shared<Request>();
  const std::string body = text != nullptr ? text : "";
  const std::string title = caption != nullptr ? caption : "";
  const UINT buttons = type & 0xF;
  r->cancelAnswer = buttons == MB_YESNO ? IDNO : buttons == MB_OKCANCEL ? IDCANCEL : IDOK;
  const bool defaultNo = (type & MB_DEFBUTTON2) != 0;
  r->run = [body, title, buttons, defaultNo](Request&) {
    if (buttons == MB_YESNO && defaultNo) return AskDefaultNo(title, body);
    fl_message_title(title.c_str());
    if (buttons == MB_YESNO) return fl_choice("%s", "No", "Yes", nullptr, body.c_str()) == 1 ? IDYES : IDNO;
    if (buttons == MB_OKCANCEL) return fl_choice("%s", "Cancel", "OK", nullptr, body.c_str()) == 1 ? IDOK : IDCANCEL;
    fl_message("%s", body.c_str());
    return IDOK;
  };
  return Ask(r);
}

int ViewSaveFile(HWND, const char* title, const char* extension, std::string* path) {
  auto r = std::make_shared<Request>();
  const std::string pattern = std::string("*.") + (extension != nullptr ? extension : "*");
  const std::string heading = title != nullptr ? title : "Save";
  r->run = [pattern, heading](Request& req) {
    const char* file = fl_file_chooser(heading.c_str(), pattern.c_str(), nullptr);
    if (file == nullptr || req.cancelled.load()) return 0;
    struct stat st {};
    fl_message_title(heading.c_str());
    if (stat(file, &st) == 0 && fl_choice("%s already exists. Replace it?", "No", "Yes", nullptr, file) != 1) return 0;
    if (req.cancelled.load()) return 0;
    req.text = file;
    return 1;
  };
  const int answer = Ask(r);
  if (answer == 1 && path != nullptr) *path = r->text;
  return answer;
}

// The audio format chooser: the sample rate and the channels, each shown at the pin's current value,
// with OK (Enter) and Cancel (Escape, the close box). Only OK hands a format back: a chooser that is
// closed or cancelled changes nothing. A value the list does not hold (the pin's own) is offered too.
int ChooseAudioFormatWindow(UiAudioFormat* chosen) {
  std::vector<int> rates = {32000, 44100, 48000};
  if (std::find(rates.begin(), rates.end(), chosen->samplesPerSec) == rates.end() && chosen->samplesPerSec > 0)
    rates.push_back(chosen->samplesPerSec);
  std::vector<int> channels = {1, 2};
  if (std::find(channels.begin(), channels.end(), chosen->channels) == channels.end() && chosen->channels > 0)
    channels.push_back(chosen->channels);
  const int margin = 12, labelW = 100, fieldW = 120, rowH = 25, buttonW = 90;
  const int w = 2 * margin + labelW + fieldW, h = 4 * margin + 3 * rowH;
  Fl_Double_Window window(w, h, "Audio format");
  auto* rate = new Fl_Choice(margin + labelW, margin, fieldW, rowH, "Sample rate:");
  for (int r : rates) rate->add(std::to_string(r).c_str());
  rate->value(static_cast<int>(std::find(rates.begin(), rates.end(), chosen->samplesPerSec) - rates.begin()) %
              static_cast<int>(rates.size()));
  auto* count = new Fl_Choice(margin + labelW, 2 * margin + rowH, fieldW, rowH, "Channels:");
  for (int c : channels) count->add(c == 1 ? "Mono" : c == 2 ? "Stereo" : (std::to_string(c) + " channels").c_str());
  count->value(static_cast<int>(std::find(channels.begin(), channels.end(), chosen->channels) - channels.begin()) %
               static_cast<int>(channels.size()));
  auto* cancel = new Fl_Button(w - margin - 2 * buttonW - 8, h - margin - rowH, buttonW, rowH, "Cancel");
  auto* ok = new Fl_Return_Button(w - margin - buttonW, h - margin - rowH, buttonW, rowH, "OK");
  const int answer = RunTwoButtonWindow(window, ok, cancel, ok) ? 1 : 0;
  if (answer == 1) {
    chosen->samplesPerSec = rates[static_cast<size_t>(std::max(rate->value(), 0))];
    chosen->channels = channels[static_cast<size_t>(std::max(count->value(), 0))];
  }
  return answer;
}

int ViewAudioFormat(HWND, UiAudioFormat* format) {
  auto r = std::make_shared<Request>();
  auto chosen = std::make_shared<UiAudioFormat>(format != nullptr ? *format : UiAudioFormat{});
  r->run = [chosen](Request& req) {
    const int answer = ChooseAudioFormatWindow(chosen.get());
    return req.cancelled.load() ? 0 : answer;
  };
  const int answer = Ask(r);
  if (answer == 1 && format != nullptr) *format = *chosen;
  return answer;
}

const UiDialogView kDialogView{[](HWND) { Wake(); }, ViewMessageBox, ViewSaveFile, ViewAudioFormat};

// ---- the display ----------------------------------------------------------------------------------

// A broken connection (the server ended or reset) is not the end of the program: the view stops and
// the encoder runs on without a window. Xlib calls the first handler, then the exit handler, which
// returns instead of ending the process.
//
// Xlib keeps taking requests for the dead connection (FLTK finishes the drawing it is in before the
// view's loop sees the loss), but no longer sends them: its request buffer would fill, and the
// request that does not fit is handed to its caller as a null pointer, which the caller writes
// through. After the loss, every request's after-function empties the buffer instead.
const xReq kNoRequest{};  // what the buffer's "last request" points at: nothing to merge with
int DiscardRequestsToLostDisplay(Display* d) {
  if ((d->flags & XlibDisplayIOError) != 0) {
    d->bufptr = d->buffer;
    d->last_req = const_cast<char*>(reinterpret_cast<const char*>(&kNoRequest));
  }
  return 0;
}
int OnDisplayIoError(Display*) {
  gDisplayLost = true;
  return 0;
}
void OnDisplayIoErrorExit(Display* d, void*) {
  gDisplayLost = true;
  XSetAfterFunction(d, &DiscardRequestsToLostDisplay);
  DiscardRequestsToLostDisplay(d);
}
// A refused request (a window already gone and the like) is reported, not fatal.
int OnDisplayError(Display* d, XErrorEvent* e) {
  char text[160] = "";
  XGetErrorText(d, e->error_code, text, sizeof text);
  UiLog("Window view: X error %d (%s), request %d", e->error_code, text, e->request_code);
  return 0;
}

// The display of the view: opened by the first view and kept for the whole run, so that the same
// connection serves every view of the process (a probe closed before the view connects would let an
// idle server reset under the view, and FLTK keeps what it learnt of its first display).
Display* gDisplay = nullptr;  // guarded by gStartLock

// Opens the display once; null with the reason when there is none to open.
Display* OpenDisplay(std::string* why) {
  if (gDisplay != nullptr) return gDisplay;
  const char* display = std::getenv("DISPLAY");
  if (std::getenv("QM_HEADLESS") != nullptr) {
    *why = "QM_HEADLESS is set";
    return nullptr;
  }
  if (display == nullptr || *display == '\0') {
    *why = "DISPLAY is not set";
    return nullptr;
  }
  XSetIOErrorHandler(&OnDisplayIoError);
  XSetErrorHandler(&OnDisplayError);
  Display* d = XOpenDisplay(display);
  if (d == nullptr) {
    *why = std::string("the X display \"") + display +
           "\" cannot be opened (no X server answers there, or it refused the connection)";
    return nullptr;
  }
  XSetIOErrorExitHandler(d, &OnDisplayIoErrorExit, nullptr);
  gDisplay = d;
  return d;
}

void ViewLoop(Display* display, std::atomic<int>* started) {
  // Xlib writes to the server's socket from this thread without asking the kernel to spare the
  // process: a server that has gone would end the process with SIGPIPE. Blocked here, the write
  // fails instead and Xlib reports the lost display.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  Fl::lock();  // FLTK's lock: held by this thread except while it waits for events
  if (fl_display == nullptr) {
    XSetLocaleModifiers("@im=");
    fl_open_display(display);
  }
  Fl::visual(FL_RGB);
  Fl::add_timeout(kNestedRefreshSeconds, NestedTick);
  started->store(1);
  uint64_t shown = UINT64_MAX;
  while (!gStop.load() && !gDisplayLost.load()) {
    Fl::wait(0.05);
    if (gDisplayLost.load()) break;
    if (UiModelRevision() != shown) {
      shown = UiModelRevision();
      Sync();
    } else {
      std::lock_guard<std::mutex> lk(gSyncLock);
      gSyncedRevision = shown;
      gSyncCv.notify_all();
    }
  }
  // No question waits for a view that has stopped.
  SetUiDialogView(nullptr);
  SetUiChangeListener(nullptr);
  CloseRequests();
  if (gDisplayLost.load()) {
    // The connection is gone: the windows cannot be taken down through it; they are left as they are
    // (FLTK keeps them), and only the view's own records of them go.
    UiLog("The window's display was lost (the X server ended or broke the connection): the encoder runs on without a window");
    for (auto& [hwnd, v] : gViews) delete v;
    gViews.clear();
    gRunning = false;
    Fl::unlock();
    return;
  }
  Fl::remove_timeout(NestedTick);
  for (auto& [hwnd, v] : gViews) DropView(v);
  gViews.clear();
  Fl::wait(0);
  Fl::unlock();
}

}  // namespace

bool UiStartView() {
  std::lock_guard<std::mutex> lk(gStartLock);
  if (gRunning) return true;
  // A view whose display was lost has ended its thread; one stopped has been joined.
  if (gThread != nullptr) {
    if (gThread->joinable()) gThread->join();
    delete gThread;
    gThread = nullptr;
  }
  if (gDisplayLost.load()) {
    gStartFailure = "the window's display was lost";
    return false;
  }
  Display* display = OpenDisplay(&gStartFailure);
  if (display == nullptr) return false;
  gStartFailure.clear();
  gStop = false;
  {
    std::lock_guard<std::mutex> rk(gRequestLock);
    gRequestsOpen = true;
  }
  // Installed before the thread runs: a view that ends at once (its display lost) takes them away.
  SetUiChangeListener(Wake);
  SetUiDialogView(&kDialogView);
  gRunning = true;
  std::atomic<int> started{0};
  try {
    gThread = new std::thread(ViewLoop, display, &started);
  } catch (const std::system_error& e) {
    SetUiDialogView(nullptr);
    SetUiChangeListener(nullptr);
    CloseRequests();
    gRunning = false;
    gStartFailure = std::string("the view's thread cannot be started (") + e.what() + ")";
    return false;
  }
  while (started.load() == 0) std::this_thread::yield();
  return true;
}

std::string UiViewStartFailure() {
  std::lock_guard<std::mutex> lk(gStartLock);
  return gStartFailure;
}

void UiStopView() {
  std::lock_guard<std::mutex> lk(gStartLock);
  if (gThread == nullptr) return;
  gStop = true;
  Fl::awake();
  if (gThread->joinable()) gThread->join();
  delete gThread;
  gThread = nullptr;
  gRunning = false;
}

bool UiViewRunning() { return gRunning.load(); }

bool UiViewSync(uint32_t timeoutMs) {
  if (!gRunning) return false;
  const uint64_t want = UiModelRevision();
  Fl::awake();
  std::unique_lock<std::mutex> lk(gSyncLock);
  return gSyncCv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return gSyncedRevision >= want; });
}

int UiViewMenuBarWidth(HWND hwnd) {
  std::lock_guard<std::mutex> lk(gMenuBarWidthLock);
  auto it = gMenuBarWidths.find(hwnd);
  return it != gMenuBarWidths.end() ? it->second : 0;
}

bool UiViewMenuTitles(HWND hwnd, std::vector<UiViewMenuTitle>* titles) {
  if (!gRunning || titles == nullptr) return false;
  Fl::lock();
  bool ok = false;
  auto it = gViews.find(hwnd);
  if (it != gViews.end() && it->second->bar != nullptr) {
    titles->clear();
    for (auto& [label, rect] : it->second->bar->Titles()) {
      RECT screen{rect.left + it->second->window->x(), rect.top + it->second->window->y(),
                  rect.right + it->second->window->x(), rect.bottom + it->second->window->y()};
      titles->push_back(UiViewMenuTitle{label, screen});
    }
    ok = true;
  }
  Fl::unlock();
  return ok;
}

bool UiViewClientOrigin(HWND hwnd, POINT* origin) {
  if (!gRunning || origin == nullptr) return false;
  Fl::lock();
  bool ok = false;
  auto it = gViews.find(hwnd);
  if (it != gViews.end()) {
    origin->x = it->second->window->x();
    origin->y = it->second->window->y() + it->second->barHeight;
    ok = true;
  }
  Fl::unlock();
  return ok;
}

bool UiViewWindowRects(HWND hwnd, RECT* window, RECT* bar) {
  if (!gRunning || window == nullptr || bar == nullptr) return false;
  Fl::lock();
  bool ok = false;
  auto it = gViews.find(hwnd);
  if (it != gViews.end()) {
    const Fl_Window* win = it->second->window;
    *window = RECT{win->x(), win->y(), win->x() + win->w(), win->y() + win->h()};
    *bar = RECT{win->x(), win->y(), win->x(), win->y()};
    if (const Fl_Widget* b = it->second->bar)
      *bar = RECT{win->x() + b->x(), win->y() + b->y(), win->x() + b->x() + b->w(), win->y() + b->y() + b->h()};
    ok = true;
  }
  Fl::unlock();
  return ok;
}

bool UiViewControls(HWND window, std::vector<UiViewControl>* controls) {
  if (!gRunning || controls == nullptr) return false;
  Fl::lock();
  bool ok = false;
  auto it = gViews.find(window);
  if (it != gViews.end()) {
    controls->clear();
    for (const auto& [hwnd, widget] : it->second->children) {
      UiViewControl c;
      c.control = hwnd;
      const int x = it->second->window->x() + widget->x(), y = it->second->window->y() + widget->y();
      c.rect = RECT{x, y, x + widget->w(), y + widget->h()};
      if (const auto* input = dynamic_cast<const Fl_Input_*>(widget)) c.value = input->value();
      if (widget->label() != nullptr && widget->label()[0] != '\0') {
        c.label = widget->label();
        fl_font(widget->labelfont(), widget->labelsize());
        // A label that breaks its lines is measured at the widget's width (a word longer than that
        // still shows as wider).
        // FLTK keeps a label aligned left or right 3 pixels from each side of a widget wider than 11.
        const bool inset = (widget->align() & (FL_ALIGN_LEFT | FL_ALIGN_RIGHT)) != 0 && widget->w() > 11;
        c.textWidth = (widget->align() & FL_ALIGN_WRAP) != 0 ? widget->w() - (inset ? 6 : 0) : 0;
        fl_measure(widget->label(), c.textWidth, c.textHeight, 0);
        if (inset) c.textWidth += 6;
      }
      controls->push_back(c);
    }
    ok = true;
  }
  Fl::unlock();
  return ok;
}

bool UiViewControlRect(HWND dialog, int id, RECT* rect) {
  if (!gRunning || rect == nullptr) return false;
  HWND control = GetDlgItem(dialog, id);
  Fl::lock();
  bool ok = false;
  auto it = gViews.find(dialog);
  if (it != gViews.end()) {
    auto c = it->second->children.find(control);
    if (c != it->second->children.end()) {
      const int x = it->second->window->x() + c->second->x();
      const int y = it->second->window->y() + c->second->y();
      *rect = RECT{x, y, x + c->second->w(), y + c->second->h()};
      ok = true;
    }
  }
  Fl::unlock();
  return ok;
}

bool UiViewMenuItemStates(HWND hwnd, std::vector<std::pair<UINT, UINT>>* states) {
  if (!gRunning || states == nullptr) return false;
  Fl::lock();
  bool ok = false;
  auto it = gViews.find(hwnd);
  if (it != gViews.end() && it->second->bar != nullptr) {
    states->clear();
    for (const Fl_Menu_Item& m : it->second->bar->items) {
      if (m.text == nullptr || m.callback_ == nullptr) continue;
      UINT flags = 0;
      if ((m.flags & FL_MENU_INACTIVE) != 0) flags |= MF_GRAYED;
      if ((m.flags & FL_MENU_VALUE) != 0) flags |= MF_CHECKED;
      states->push_back({static_cast<UINT>(reinterpret_cast<uintptr_t>(m.user_data_)), flags});
    }
    ok = true;
  }
  Fl::unlock();
  return ok;
}

bool UiViewMenuOpen() { return gRunning.load() && gMenuLoops.load() > 0; }
