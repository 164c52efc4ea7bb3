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
#include <X11/Xlib.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/ui_dialog.h"
#include "platform/ui_menu.h"
#include "platform/ui_paint.h"
#include "platform/ui_view.h"
#include "platform/ui_window.h"

namespace {

constexpr int kMenuBarHeight = 25;
// Dialog controls are laid out in small units, as the templates' sizes expect: their texts use this
// size (the menu bar's titles the next one), so that every label fits its control.
constexpr int kControlTextSize = 11;
constexpr int kMenuTextSize = 12;

std::atomic<bool> gRunning{false};
std::atomic<bool> gStop{false};
std::thread gThread;
std::mutex gStartLock;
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

class ModelMenuBar : public Fl_Menu_Bar {
 public:
  ModelMenuBar(HWND hwnd, int x, int y, int w, int h) : Fl_Menu_Bar(x, y, w, h), hwnd_(hwnd) {}
  int handle(int event) override {
    if (event == FL_PUSH) {
      // Opening a popup tells the window first, as the program expects before it shows.
      const int index = TitleAt(Fl::event_x());
      if (index >= 0) {
        HMENU bar = GetMenu(hwnd_);
        PostMessage(hwnd_, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
        PostMessage(hwnd_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(GetSubMenu(bar, index)), index);
      }
    }
    return Fl_Menu_Bar::handle(event);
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

 private:
  HWND hwnd_;
};

struct ViewWindow {
  HWND hwnd = nullptr;
  Fl_Double_Window* window = nullptr;
  ModelMenuBar* bar = nullptr;
  FramebufferBox* client = nullptr;
  std::map<HWND, Fl_Widget*> children;
  std::map<HWND, UiControlInfo::Kind> childKinds;  // the kind of control each child's widget was made for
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
    return Fl_Double_Window::handle(event);
  }

 private:
  HWND hwnd_;
};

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
}

Fl_Widget* MakeControl(HWND control, const UiControlInfo& info, int x, int y, int w, int h) {
  Fl_Widget* widget = nullptr;
  switch (info.kind) {
    case UiControlInfo::kStatic: {
      auto* box = new Fl_Box(x, y, w, h);
      box->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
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
      auto* input = static_cast<Fl_Input*>(widget);
      std::string shown = text;
      if (info.kind == UiControlInfo::kAddress) {
        shown = std::to_string(info.address >> 24) + "." + std::to_string((info.address >> 16) & 255) + "." +
                std::to_string((info.address >> 8) & 255) + "." + std::to_string(info.address & 255);
      }
      if (shown != input->value()) input->value(shown.c_str());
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
  if (v->window->x() != r.left || v->window->y() != r.top || v->window->w() != w ||
      v->window->h() != h + v->barHeight) {
    v->window->resize(r.left, r.top, w, h + v->barHeight);
  }
  // The client box follows the model's size itself: a window resize does not always carry it along
  // (one the X server answers with an older size leaves the box at that size).
  if (v->client->x() != 0 || v->client->y() != v->barHeight || v->client->w() != w || v->client->h() != h) {
    v->client->resize(0, v->barHeight, w, h);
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
    const int ky = kr.top - r.top + v->barHeight;
    const int kw = std::max<int>(1, kr.right - kr.left);
    const int kh = std::max<int>(1, kr.bottom - kr.top);
    UiControlInfo info;
    UiGetControlInfo(kid, &info);
    auto it = v->children.find(kid);
    // A handle freed and given to a new control of another kind between two passes (a dialog closed
    // and the next one opened) must not keep the widget made for the old control.
    if (it != v->children.end() && v->childKinds[kid] != info.kind) {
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
      it = v->children.erase(it);
    } else {
      ++it;
    }
  }
}

ViewWindow* MakeView(HWND hwnd) {
  auto* v = new ViewWindow;
  v->hwnd = hwnd;
  RECT r;
  GetWindowRect(hwnd, &r);
  const int w = std::max<int>(1, r.right - r.left);
  const int h = std::max<int>(1, r.bottom - r.top);
  v->barHeight = GetMenu(hwnd) != nullptr ? kMenuBarHeight : 0;
  v->window = new TopWindow(hwnd, r.left, r.top, w, h + v->barHeight, nullptr);
  v->window->begin();
  v->client = new FramebufferBox(hwnd, 0, v->barHeight, w, h);
  if (v->barHeight > 0) {
    v->bar = new ModelMenuBar(hwnd, 0, 0, w, kMenuBarHeight);
    v->bar->user_data(hwnd);
    v->bar->textsize(kMenuTextSize);
  }
  v->window->end();
  v->window->callback(CloseCallback, hwnd);
  v->window->show();
  return v;
}

void DropView(ViewWindow* v) {
  v->window->hide();
  Fl::delete_widget(v->window);
  delete v;
}

void Sync() {
  const uint64_t revision = UiModelRevision();
  HWND tops[256];
  const int n = UiTopLevelWindows(tops, 256);
  std::set<HWND> shown;
  for (int i = 0; i < n; ++i) {
    if (!IsWindowVisible(tops[i])) continue;
    shown.insert(tops[i]);
    auto it = gViews.find(tops[i]);
    if (it == gViews.end()) it = gViews.emplace(tops[i], MakeView(tops[i])).first;
    SyncWindow(it->second);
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

// ---- message boxes and choosers, answered on the view thread ------------------------------------

struct Request {
  std::function<void(Request*)> run;
  std::atomic<bool> done{false};
  int answer = 0;
};

void RunRequest(void* data) {
  auto* r = static_cast<Request*>(data);
  r->run(r);
}

// Hands the request to the view thread and waits, serving the caller's messages meanwhile.
int Ask(Request& r) {
  Fl::awake(RunRequest, &r);
  WaitServingMessages([](void* arg) { return static_cast<Request*>(arg)->done.load(); }, &r, UINT32_MAX);
  return r.answer;
}

int ViewMessageBox(HWND, const char* text, const char* caption, UINT type) {
  Request r;
  const std::string body = text != nullptr ? text : "";
  const std::string title = caption != nullptr ? caption : "";
  r.run = [body, title, type](Request* req) {
    fl_message_title(title.c_str());
    int answer = IDOK;
    if ((type & 0xF) == MB_YESNO) {
      answer = fl_choice("%s", "No", "Yes", nullptr, body.c_str()) == 1 ? IDYES : IDNO;
    } else if ((type & 0xF) == MB_OKCANCEL) {
      answer = fl_choice("%s", "Cancel", "OK", nullptr, body.c_str()) == 1 ? IDOK : IDCANCEL;
    } else {
      fl_message("%s", body.c_str());
    }
    req->answer = answer;
    req->done = true;
  };
  return Ask(r);
}

int ViewSaveFile(HWND, const char* title, const char* extension, std::string* path) {
  Request r;
  std::string chosen;
  const std::string pattern = std::string("*.") + (extension != nullptr ? extension : "*");
  const std::string heading = title != nullptr ? title : "Save";
  r.run = [&chosen, pattern, heading](Request* req) {
    const char* file = fl_file_chooser(heading.c_str(), pattern.c_str(), nullptr);
    int answer = 0;
    if (file != nullptr) {
      struct stat st {};
      answer = 1;
      if (stat(file, &st) == 0 && fl_choice("%s already exists. Replace it?", "No", "Yes", nullptr, file) != 1)
        answer = 0;
      if (answer) chosen = file;
    }
    req->answer = answer;
    req->done = true;
  };
  const int answer = Ask(r);
  if (answer && path != nullptr) *path = chosen;
  return answer;
}

int ViewAudioFormat(HWND, UiAudioFormat* format) {
  Request r;
  UiAudioFormat chosen = format != nullptr ? *format : UiAudioFormat{};
  r.run = [&chosen](Request* req) {
    const int rate = fl_choice("Sample rate", "32000", "44100", "48000");
    chosen.samplesPerSec = rate == 0 ? 32000 : rate == 1 ? 44100 : 48000;
    const int channels = fl_choice("Channels", "Mono", "Stereo", nullptr);
    chosen.channels = channels == 0 ? 1 : 2;
    req->answer = 1;
    req->done = true;
  };
  const int answer = Ask(r);
  if (answer && format != nullptr) *format = chosen;
  return answer;
}

const UiDialogView kDialogView{[](HWND) { Wake(); }, ViewMessageBox, ViewSaveFile, ViewAudioFormat};

bool DisplayReachable() {
  const char* display = std::getenv("DISPLAY");
  if (std::getenv("QM_HEADLESS") != nullptr || display == nullptr || *display == '\0') return false;
  Display* d = XOpenDisplay(display);
  if (d == nullptr) return false;
  XCloseDisplay(d);
  return true;
}

void ViewLoop(std::atomic<int>* started) {
  Fl::lock();  // FLTK's lock: held by this thread except while it waits for events
  Fl::visual(FL_RGB);
  fl_open_display();
  started->store(1);
  uint64_t shown = UINT64_MAX;
  while (!gStop.load()) {
    Fl::wait(0.05);
    if (UiModelRevision() != shown) {
      shown = UiModelRevision();
      Sync();
    } else {
      std::lock_guard<std::mutex> lk(gSyncLock);
      gSyncedRevision = shown;
      gSyncCv.notify_all();
    }
  }
  for (auto& [hwnd, v] : gViews) DropView(v);
  gViews.clear();
  Fl::wait(0);
  Fl::unlock();
}

}  // namespace

bool UiStartView() {
  std::lock_guard<std::mutex> lk(gStartLock);
  if (gRunning) return true;
  if (!DisplayReachable()) return false;
  gStop = false;
  std::atomic<int> started{0};
  gThread = std::thread(ViewLoop, &started);
  while (started.load() == 0) std::this_thread::yield();
  SetUiChangeListener(Wake);
  SetUiDialogView(&kDialogView);
  gRunning = true;
  return true;
}

void UiStopView() {
  std::lock_guard<std::mutex> lk(gStartLock);
  if (!gRunning) return;
  SetUiDialogView(nullptr);
  SetUiChangeListener(nullptr);
  gStop = true;
  Fl::awake();
  gThread.join();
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
      if (widget->label() != nullptr && widget->label()[0] != '\0') {
        fl_font(widget->labelfont(), widget->labelsize());
        fl_measure(widget->label(), c.textWidth, c.textHeight, 0);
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
