/*
 * Runs dialogs and their built-in controls on top of the window layer, with entry points shaped
 * like the Win32 ones. Registered templates become windows in CreateDialogParam; DialogBoxParam
 * adds the modal part, a message loop that runs until EndDialog marks the dialog as ended. Control
 * messages change a ControlState or the window's text in ControlMessage, while dialog messages go
 * to the caller's DLGPROC through DialogWindowProc. What the user would answer comes from an
 * installed view, from a test hook or answer function, or from a fixed default. Shared state is
 * used under the UI lock, and procedures, hooks, answers and view functions are copied or loaded
 * first and called after this code's own guard has ended.
 */
#include "platform/ui_dialog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include <strings.h>

#include "platform/test_access.h"
#include "platform/ui_internal.h"
#include "platform/ui_window.h"

namespace ui_detail {

namespace {

// Shared by the functions below and guarded by the UI lock: take a Guard before calling Dialogs()
// and copy out what must outlive it.
struct DialogRegistry {
  std::map<int, DialogTemplate> templates;
  // DialogBoxParam adds its dialog before entering the loop and takes it out before destroying the
  // window; SetUiDialogView uses the set to find dialogs that need cancelling.
  std::set<HWND> modal;  // dialogs in DialogBoxParam's loop that are not panels
  std::map<int, DialogHook> hooks;
  MessageBoxAnswer messageBox;
  std::function<int(std::string*)> saveFile;
  std::function<int(UiAudioFormat*)> audioFormat;
};

// The registry is created on first use and never deleted, so templates can be registered during
// static initialization and code running at process exit still finds it.
DialogRegistry& Dialogs() {
  static auto* r = new DialogRegistry;  // lives for the whole process
  return *r;
}

// Holds only the pointer, read without the UI lock. The view object is not copied, so it has to
// stay valid for as long as it is installed and calls into it may be running.
std::atomic<const UiDialogView*> gView{nullptr};

// Null for a control that keeps no list, which the callers turn into CB_ERR. The pointer leads
// into the window's own state, so it is good only while the lock is held and the window is alive.
std::vector<ListEntry>* Entries(HWND hwnd) {
  if (hwnd->control.kind != ControlKind::kCombo && hwnd->control.kind != ControlKind::kList) return nullptr;
  return &hwnd->control.entries;
}

// Returns the length without the terminator. With out == 0 nothing is copied, so a caller can ask
// for the length first; otherwise the buffer must hold length + 1 bytes, as no size is passed. A
// negative index arrives as a huge unsigned value and is refused by the range test.
LRESULT CopyEntryText(const std::vector<ListEntry>& entries, WPARAM index, LPARAM out) {
  if (index >= entries.size()) return CB_ERR;
  const std::string& text = entries[index].text;
  if (out != 0) std::memcpy(reinterpret_cast<char*>(out), text.c_str(), text.size() + 1);
  return static_cast<LRESULT>(text.size());
}

std::string DottedAddress(uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) +
         "." + std::to_string(v & 255);
}

// Four decimal numbers of 0..255 separated by points, nothing else.
bool ParseAddressText(const std::string& text, uint32_t* value) {
  uint32_t v = 0;
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    // Each part but the first must be preceded by a point, which this test also steps over. A
    // fourth digit in a part is left unread by the loop below and therefore fails here, or at the
    // end-of-text test after the last part.
    if (part > 0 && (at >= text.size() || text[at++] != '.')) return false;
    const size_t first = at;
    unsigned n = 0;
    while (at < text.size() && at - first < 3 && text[at] >= '0' && text[at] <= '9') n = n * 10 + (text[at++] - '0');
    // Rejects an empty part, as in "1..2.3", and one above 255. With three digits at most, n
    // cannot exceed 999, so it does not overflow.
    if (at == first || n > 255) return false;
    v = (v << 8) | n;
  }
  if (at != text.size()) return false;
  *value = v;
  return true;
}

// A dialog whose window is already destroyed counts as ended too, so loops and checks stop without
// touching its state. Takes the lock itself for each call.
bool IsEnded(HWND dlg) {
  Guard g(Lock());
  return !Alive(dlg) || dlg->dialog == nullptr || dlg->dialog->ended;
}

}  // namespace

// Maps a window class name to the kind of control that ControlMessage works on. Only for buttons
// does the style matter: its low four bits hold the button type, and types other than the check
// and radio ones listed become push buttons. An unknown class gives kNone.
ControlKind ControlKindForClass(const std::string& name, uint32_t style) {
  if (name == kClassStatic) return ControlKind::kStatic;
  if (name == kClassEdit) return ControlKind::kEdit;
  if (name == kClassCombo) return ControlKind::kCombo;
  if (name == kClassList) return ControlKind::kList;
  if (name == kClassProgress) return ControlKind::kProgress;
  if (name == kClassAddress) return ControlKind::kAddress;
  if (name == kClassDialog) return ControlKind::kDialog;
  if (name == kClassButton) {
    switch (style & 0xF) {
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX:
        return ControlKind::kCheck;
      case BS_RADIOBUTTON:
      case BS_AUTORADIOBUTTON:
        return ControlKind::kRadio;
      default:
        return ControlKind::kButton;
    }
  }
  return ControlKind::kNone;
}

// Dialogs are left out because their messages belong to DialogWindowProc, not ControlMessage.
bool IsBuiltinControl(const UiWindow* w) {
  return w->control.kind != ControlKind::kNone && w->control.kind != ControlKind::kDialog;
}

// Carries out one control message under the lock. Cases that change what is shown leave the switch
// with break and so reach the redraw and Changed() at the end; queries and refused requests return
// from inside it. CB_ERR serves list boxes as well as combo boxes.
LRESULT ControlMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT || msg == WM_CLOSE || msg == WM_ERASEBKGND || msg == WM_SETTEXT || msg == WM_GETTEXT)
    return DefWindowProc(hwnd, msg, wParam, lParam);
  LRESULT result = 0;
  {
    Guard g(Lock());
    if (!Alive(hwnd)) return 0;
    ControlState& c = hwnd->control;
    std::vector<ListEntry>* entries = Entries(hwnd);
    const bool combo = c.kind == ControlKind::kCombo;
    switch (msg) {
      case BM_GETCHECK:
        return c.check;
      case BM_SETCHECK:
        c.check = static_cast<int>(wParam);
        break;
      case BM_SETIMAGE:
        result = c.image;
        c.image = lParam;
        break;
      case CB_ADDSTRING:
      case LB_ADDSTRING:
        // The adding and deleting messages must match the kind of control: LB_ADDSTRING sent to a
        // combo box is refused. The other list messages accept either form.
        if (entries == nullptr || (msg == CB_ADDSTRING) != combo) return CB_ERR;
      {
        ListEntry entry{lParam != 0 ? reinterpret_cast<const char*>(lParam) : "", 0};
        auto at = entries->end();
        // Without the sort style the entry goes to the end. With it, upper_bound finds the place
        // after entries that compare equal, ignoring case: adding "beta" to "alpha", "Beta" puts
        // it at index 2. This relies on the list already being in that order.
        if ((hwnd->style & (combo ? CBS_SORT : LBS_SORT)) != 0)
          at = std::upper_bound(entries->begin(), entries->end(), entry, [](const ListEntry& a, const ListEntry& b) {
            return strcasecmp(a.text.c_str(), b.text.c_str()) < 0;
          });
        at = entries->insert(at, std::move(entry));
        result = static_cast<LRESULT>(at - entries->begin());
        // Keeps the same entry selected after the insertion: with entry 1 selected, inserting at 0
        // moves the selection to 2. No selection is -1, which is below any result and stays as it
        // is.
        if (c.selection >= result) ++c.selection;
        break;
      }
      case CB_DELETESTRING:
      case LB_DELETESTRING:
        if (entries == nullptr || (msg == CB_DELETESTRING) != combo || wParam >= entries->size()) return CB_ERR;
        entries->erase(entries->begin() + static_cast<ptrdiff_t>(wParam));
        // Deleting the selected entry leaves none selected; deleting one before it moves the index
        // down, so selection 3 becomes 2 when entry 1 goes. The result is the number of entries
        // left.
        if (c.selection == static_cast<int>(wParam))
          c.selection = -1;
        else if (c.selection > static_cast<int>(wParam))
          --c.selection;
        result = static_cast<LRESULT>(entries->size());
        break;
      case CB_RESETCONTENT:
      case LB_RESETCONTENT:
        if (entries == nullptr) return CB_ERR;
        entries->clear();
        c.selection = -1;
        break;
      case CB_GETCOUNT:
      case LB_GETCOUNT:
        return entries == nullptr ? CB_ERR : static_cast<LRESULT>(entries->size());
      case CB_SETCURSEL:
      case LB_SETCURSEL:
        if (entries == nullptr) return CB_ERR;
        if (static_cast<intptr_t>(wParam) < 0 || wParam >= entries->size()) {
          c.selection = -1;
          return CB_ERR;
        }
        c.selection = static_cast<int>(wParam);
        result = c.selection;
        // A drop-down combo box shows the chosen entry in its edit field.
        if (combo && (hwnd->style & 0x3) == CBS_DROPDOWN) hwnd->text = (*entries)[wParam].text;
        break;
      case CB_GETCURSEL:
      case LB_GETCURSEL:
        return entries == nullptr ? CB_ERR : c.selection;
      case CB_GETLBTEXT:
      case LB_GETTEXT:
        return entries == nullptr ? CB_ERR : CopyEntryText(*entries, wParam, lParam);
      case CB_SETITEMDATA:
      case LB_SETITEMDATA:
        if (entries == nullptr || wParam >= entries->size()) return CB_ERR;
        (*entries)[wParam].data = lParam;
        return 1;
      case CB_GETITEMDATA:
      case LB_GETITEMDATA:
        if (entries == nullptr || wParam >= entries->size()) return CB_ERR;
        return (*entries)[wParam].data;
      case PBM_SETRANGE:
        // The answer is the previous range, packed as the new one arrives: minimum in the low 16
        // bits, maximum in the high 16 bits. Both ends are thus 0 to 65535 here; PBM_SETRANGE32
        // takes full integers.
        result = MAKELPARAM(static_cast<unsigned>(c.rangeMin), static_cast<unsigned>(c.rangeMax));
        c.rangeMin = LOWORD(static_cast<uintptr_t>(lParam));
        c.rangeMax = HIWORD(static_cast<uintptr_t>(lParam));
        break;
      case PBM_SETRANGE32:
        c.rangeMin = static_cast<int>(wParam);
        c.rangeMax = static_cast<int>(lParam);
        break;
      case PBM_SETPOS:
        result = c.position;
        // std::clamp needs its lower bound first, so the ends are put in order for a reversed
        // range: with 100 to 0, a position of 150 becomes 100. The answer is the position before
        // the change.
        c.position = std::clamp(static_cast<int>(wParam), std::min(c.rangeMin, c.rangeMax),
                                std::max(c.rangeMin, c.rangeMax));
        break;
      case PBM_GETPOS:
        return c.position;
      case PBM_SETBARCOLOR:
        result = c.barColour;
        c.barColour = static_cast<COLORREF>(lParam);
        break;
      case PBM_SETBKCOLOR:
        result = c.backColour;
        c.backColour = static_cast<COLORREF>(lParam);
        break;
      // The address control holds its address as its text, so that the text set, the address set
      // and what is typed are one value, shown as it is.
      case IPM_SETADDRESS:
        hwnd->text = DottedAddress(static_cast<uint32_t>(lParam));
        break;
      case IPM_CLEARADDRESS:
        hwnd->text.clear();
        break;
      case IPM_GETADDRESS: {
        uint32_t value = 0;
        const bool whole = ParseAddressText(hwnd->text, &value);
        if (lParam != 0) *reinterpret_cast<uint32_t*>(lParam) = whole ? value : 0;
        return whole ? 4 : 0;
      }
      default:
        return 0;
    }
    InvalidateWhole(hwnd);
  }
  // Called once the guard's block has ended, so this function no longer holds the lock at that
  // point.
  Changed();
  return result;
}

// Passes a message to the dialog's own procedure first; a nonzero answer is final and becomes the
// result. Otherwise closing turns into a Cancel command, painting goes to DefWindowProc, and the
// rest is answered with 0. Before CreateDialogParam has attached the dialog state, messages are
// answered with 0 without reaching the procedure.
LRESULT DialogWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  DLGPROC proc = nullptr;
  {
    Guard g(Lock());
    if (!Alive(hwnd) || hwnd->dialog == nullptr) return 0;
    // Only the pointer is fetched under the lock. The procedure may send messages, open another
    // dialog or run for long, so it is called after the guard is gone.
    proc = hwnd->dialog->proc;
  }
  const intptr_t handled = proc != nullptr ? proc(hwnd, msg, wParam, lParam) : 0;
  if (handled != 0) return handled;
  // Recurses only once: the second call carries WM_COMMAND, which falls through to 0 when the
  // procedure does not handle it.
  if (msg == WM_CLOSE) return DialogWindowProc(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  if (msg == WM_PAINT || msg == WM_ERASEBKGND) return DefWindowProc(hwnd, msg, wParam, lParam);
  return 0;
}

}  // namespace ui_detail

using namespace ui_detail;

// Stores a copy under its number; registering the same number again replaces the earlier template
// for dialogs created afterwards.
void RegisterDialogTemplate(const DialogTemplate& t) {
  Guard g(Lock());
  Dialogs().templates[t.id] = t;
}

std::vector<int> DialogTemplateIdsForTest() {
  Guard g(Lock());
  std::vector<int> ids;
  for (const auto& [id, t] : Dialogs().templates) ids.push_back(id);
  return ids;
}

bool HasDialogTemplate(int id) {
  Guard g(Lock());
  return Dialogs().templates.count(id) != 0;
}

// Builds the window, attaches the dialog state, creates the controls and then sends WM_INITDIALOG.
// Returns null for an unknown template or a window that cannot be made. It runs no loop: the
// caller destroys the dialog, as DialogBoxParam does.
HWND CreateDialogParam(int templateId, HWND owner, DLGPROC proc, LPARAM param) {
  DialogTemplate t;
  {
    Guard g(Lock());
    auto it = Dialogs().templates.find(templateId);
    if (it == Dialogs().templates.end()) return nullptr;
    // A copy, so that windows can be created without the lock while the registry may change.
    t = it->second;
  }
  // A dialog is always a top-level popup, whatever its template says: WS_CHILD is removed and
  // WS_POPUP added.
  HWND dlg = CreateWindowEx(0, kClassDialog, t.title.c_str(), (t.style & ~WS_CHILD) | WS_POPUP, t.x, t.y, t.width,
                            t.height, owner, nullptr, nullptr);
  if (dlg == nullptr) return nullptr;
  {
    Guard g(Lock());
    dlg->dialog = std::make_unique<DialogState>();
    dlg->dialog->proc = proc;
    dlg->dialog->templateId = templateId;
    dlg->dialog->panel = t.panel;
    dlg->style |= WS_VISIBLE;
  }
  for (const DialogControlTemplate& c : t.controls) {
    HWND control = CreateWindowEx(0, c.className.c_str(), c.text.c_str(), c.style | WS_CHILD | WS_VISIBLE, c.x, c.y,
                                  c.width, c.height, dlg, reinterpret_cast<HMENU>(static_cast<intptr_t>(c.id)),
                                  nullptr);
    if (control == nullptr) {
      // A dialog with a control missing is not handed out: the whole window is destroyed and the
      // caller gets null.
      DestroyWindow(dlg);
      return nullptr;
    }
    Guard g(Lock());
    // The class has to be checked as well, because the low style bits mean something else in other
    // classes, such as the drop-down type of a combo box.
    if ((c.style & 0xF) == BS_DEFPUSHBUTTON && c.className == kClassButton) control->control.defaultButton = true;
  }
  // Sent after the last control exists, so the procedure can find and fill each of them. Its
  // answer is not used.
  DialogWindowProc(dlg, WM_INITDIALOG, 0, param);
  Changed();
  return dlg;
}

// Marks the dialog as ended, keeps the result and hides it, but does not destroy it: the loop in
// DialogBoxParam sees the mark, reads the result and destroys the window. Calling it again
// replaces the result. False when the window is gone or is not a dialog.
bool EndDialog(HWND dialog, intptr_t result) {
  std::shared_ptr<ThreadQueue> owner;
  {
    Guard g(Lock());
    if (!Alive(dialog) || dialog->dialog == nullptr) return false;
    dialog->dialog->ended = true;
    dialog->dialog->result = result;
    dialog->style &= ~WS_VISIBLE;
    owner = dialog->owner;
  }
  // Wake the dialog's loop: it may be waiting for its next message.
  PostMessage(dialog, WM_NULL, 0, 0);
  Changed();
  return true;
}

// Shows a dialog and returns the result given to EndDialog, or -1 when it could not be created.
// The procedure, the view or a hook may end the dialog before the loop starts, hence the IsEnded
// test before each stage; the loop is then skipped and the result still read.
intptr_t DialogBoxParam(int templateId, HWND owner, DLGPROC proc, LPARAM param) {
  HWND dlg = CreateDialogParam(templateId, owner, proc, param);
  if (dlg == nullptr) return -1;
  // EnableWindow reports whether the window was disabled before. An owner already disabled, for
  // example by an outer dialog, is then left disabled at the end.
  const bool ownerWasDisabled = owner != nullptr && EnableWindow(owner, false);
  const UiDialogView* view = gView.load();
  DialogHook hook;
  bool panel = false;
  {
    Guard g(Lock());
    auto it = Dialogs().hooks.find(templateId);
    if (it != Dialogs().hooks.end()) hook = it->second;
    panel = dlg->dialog->panel;
  }
  if (view != nullptr && view->showDialog != nullptr && !IsEnded(dlg)) view->showDialog(dlg);
  // The hook runs before the test for a missing view, so it can answer the dialog with its own
  // result instead of the automatic Cancel.
  if (hook && !IsEnded(dlg)) hook(dlg);
  if (!IsEnded(dlg) && !panel && view == nullptr) {
    // Nobody can answer this dialog: it ends as if Cancel were pressed.
    DialogWindowProc(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    // The procedure may ignore Cancel; ending the dialog here keeps the loop below from waiting
    // for an answer that nobody can give.
    if (!IsEnded(dlg)) EndDialog(dlg, 0);
  }
  if (!panel) {
    Guard g(Lock());
    Dialogs().modal.insert(dlg);
  }
  while (!IsEnded(dlg)) {
    MSG msg;
    // No window filter is given, so messages for the thread's other windows are handled here as
    // well while the dialog is open. GetMessage returns false for WM_QUIT, which this loop has
    // then consumed: it is posted again with its exit code so that the outer loop stops too.
    if (!GetMessage(&msg, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside
      EndDialog(dlg, 0);
      break;
    }
    DispatchMessage(&msg);
  }
  intptr_t result = 0;
  {
    Guard g(Lock());
    Dialogs().modal.erase(dlg);
    // The window may have been destroyed while the loop ran; its result is lost then and 0 is
    // returned.
    if (Alive(dlg) && dlg->dialog) result = dlg->dialog->result;
  }
  DestroyWindow(dlg);
  if (owner != nullptr && !ownerWasDisabled) EnableWindow(owner, true);
  return result;
}

bool SetDlgItemText(HWND dialog, int id, const char* text) { return SetWindowText(GetDlgItem(dialog, id), text); }

std::string GetDlgItemTextString(HWND dialog, int id) { return GetWindowTextString(GetDlgItem(dialog, id)); }

int GetDlgItemText(HWND dialog, int id, char* buffer, int size) {
  return GetWindowText(GetDlgItem(dialog, id), buffer, size);
}

bool SetDlgItemInt(HWND dialog, int id, UINT value, bool isSigned) {
  // Room enough for 32-bit values: "-2147483648" takes 11 characters and the terminator.
  char text[16];
  if (isSigned)
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  else
    std::snprintf(text, sizeof text, "%u", value);
  return SetDlgItemText(dialog, id, text);
}

// Reads a whole decimal number, with spaces allowed around it. Empty text, other characters, a '+'
// or a value out of range give 0 with *ok false, so only *ok tells a failure from a typed 0.
UINT GetDlgItemInt(HWND dialog, int id, bool* ok, bool isSigned) {
  if (ok != nullptr) *ok = false;
  if (GetDlgItem(dialog, id) == nullptr) return 0;
  const std::string text = GetDlgItemTextString(dialog, id);
  const char* p = text.c_str();
  while (*p == ' ') ++p;
  bool negative = false;
  if (isSigned && *p == '-') {
    negative = true;
    ++p;
  }
  if (*p < '0' || *p > '9') return 0;
  uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Tested after each digit, so value stays small enough for the next multiplication. The limit
    // is 4294967295 unsigned, 2147483647 signed, and one more after a minus sign so that
    // -2147483648 is accepted.
    if (value > (isSigned ? static_cast<uint64_t>(INT_MAX) + (negative ? 1 : 0) : UINT_MAX)) return 0;
  }
  while (*p == ' ') ++p;
  if (*p != '\0') return 0;
  if (ok != nullptr) *ok = true;
  // A negative number comes back in two's complement: "-5" gives 4294967291, which the caller
  // casts to int to get -5.
  return negative ? static_cast<UINT>(-static_cast<int64_t>(value)) : static_cast<UINT>(value);
}

// A missing control gives 0, the same as many real answers; IsDlgButtonChecked therefore reports a
// missing button as unchecked.
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND control = GetDlgItem(dialog, id);
  return control == nullptr ? 0 : SendMessage(control, msg, wParam, lParam);
}

bool CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return false;
  SendMessage(control, BM_SETCHECK, check, 0);
  return true;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  return static_cast<UINT>(SendDlgItemMessage(dialog, id, BM_GETCHECK, 0, 0));
}

// Goes through the whole range of numbers, both ends included. Numbers without a control are
// passed over, and a checkId outside the range leaves the range unchecked.
bool CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId) {
  for (int id = firstId; id <= lastId; ++id) CheckDlgButton(dialog, id, id == checkId ? BST_CHECKED : BST_UNCHECKED);
  return true;
}

// Acts as a user typing: the text is in place before EN_CHANGE is sent, so the dialog procedure
// reads the new text when it handles the notice.
void UiTypeText(HWND dialog, int id, const char* text) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return;
  SetWindowText(control, text);
  SendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), static_cast<unsigned>(EN_CHANGE)),
              reinterpret_cast<LPARAM>(control));
}

namespace {
// A press changes an automatic check box or radio button first; false when the button cannot be pressed.
bool ApplyPress(HWND dialog, HWND control) {
  if (control == nullptr || !IsWindowEnabled(control)) return false;
  {
    Guard g(Lock());
    ControlState& c = control->control;
    // Only the automatic types change by themselves. For BS_CHECKBOX and BS_RADIOBUTTON the dialog
    // procedure has to set the check when the click reaches it.
    if (c.kind == ControlKind::kCheck && (control->style & 0xF) == BS_AUTOCHECKBOX) c.check = c.check ? 0 : 1;
    if (c.kind == ControlKind::kRadio && (control->style & 0xF) == BS_AUTORADIOBUTTON) {
      // The radio buttons directly in the dialog act as one group: pressing an automatic one
      // clears the others.
      for (HWND sibling : dialog->children)
        if (sibling->control.kind == ControlKind::kRadio) sibling->control.check = sibling == control ? 1 : 0;
    }
  }
  Changed();
  return true;
}
}  // namespace

// The click is sent, not posted: this returns only after the dialog procedure has handled it,
// including a modal dialog that the procedure opens.
void UiPressButton(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  if (!ApplyPress(dialog, control)) return;
  SendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), BN_CLICKED),
              reinterpret_cast<LPARAM>(control));
}

// The check state changes at once, but the click waits in the queue until the dialog's message
// loop takes it, so the caller is not held up by the procedure.
void UiPostButtonClick(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  if (!ApplyPress(dialog, control)) return;
  PostMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), BN_CLICKED),
              reinterpret_cast<LPARAM>(control));
}

bool UiGetControlInfo(HWND control, UiControlInfo* info) {
  Guard g(Lock());
  if (!Alive(control) || info == nullptr) return false;
  const ControlState& c = control->control;
  // Converts by number, so UiControlInfo::Kind and ControlKind must keep the same values in the
  // same order.
  info->kind = static_cast<UiControlInfo::Kind>(static_cast<int>(c.kind));
  info->defaultButton = c.defaultButton;
  info->check = c.check;
  info->entries.clear();
  for (const ListEntry& e : c.entries) info->entries.push_back(e.text);
  info->selection = c.selection;
  info->rangeMin = c.rangeMin;
  info->rangeMax = c.rangeMax;
  info->position = c.position;
  info->barColour = c.barColour;
  info->backColour = c.backColour;
  return true;
}

void UiSelectItem(HWND dialog, int id, int index) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return;
  bool combo = false;
  {
    Guard g(Lock());
    combo = control->control.kind == ControlKind::kCombo;
  }
  // CB_SETCURSEL and LB_SETCURSEL change the selection without telling the dialog, so the notice
  // is sent separately, after the new selection is in place. The same CBN_SELCHANGE code is used
  // for list boxes.
  SendMessage(control, combo ? CB_SETCURSEL : LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  SendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), static_cast<unsigned>(CBN_SELCHANGE)),
              reinterpret_cast<LPARAM>(control));
}

void SetDialogTestHook(int templateId, DialogHook hook) {
  Guard g(Lock());
  Dialogs().hooks[templateId] = std::move(hook);
}

// Removes the answer functions along with the hooks; registered templates stay.
void ClearDialogTestHooks() {
  Guard g(Lock());
  Dialogs().hooks.clear();
  Dialogs().messageBox = nullptr;
  Dialogs().saveFile = nullptr;
  Dialogs().audioFormat = nullptr;
}

// Asks the test answer first, then the view; with neither, the text is logged and the box counts
// as confirmed with IDOK. The answer is copied under the lock and called without it, so it may use
// the UI functions itself.
int MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  MessageBoxAnswer answer;
  {
    Guard g(Lock());
    answer = Dialogs().messageBox;
  }
  if (answer) return answer(text != nullptr ? text : "", caption != nullptr ? caption : "", type);
  const UiDialogView* view = gView.load();
  if (view != nullptr && view->messageBox != nullptr) return view->messageBox(owner, text, caption, type);
  UiLog("Message box \"%s\": %s", caption != nullptr ? caption : "", text != nullptr ? text : "");
  return IDOK;
}

void SetMessageBoxAnswerForTest(MessageBoxAnswer answer) {
  Guard g(Lock());
  Dialogs().messageBox = std::move(answer);
}

int GetSaveFileName(HWND owner, const char* title, const char* extension, std::string* path) {
  std::function<int(std::string*)> answer;
  {
    Guard g(Lock());
    answer = Dialogs().saveFile;
  }
  if (answer) return answer(path);
  const UiDialogView* view = gView.load();
  if (view != nullptr && view->saveFile != nullptr) return view->saveFile(owner, title, extension, path);
  // With nobody to choose, the answer is 0 and *path is left untouched.
  return 0;
}

void SetSaveFileAnswerForTest(std::function<int(std::string* path)> answer) {
  Guard g(Lock());
  Dialogs().saveFile = std::move(answer);
}

int ChooseAudioFormat(HWND owner, UiAudioFormat* format) {
  std::function<int(UiAudioFormat*)> answer;
  {
    Guard g(Lock());
    answer = Dialogs().audioFormat;
  }
  if (answer) return answer(format);
  const UiDialogView* view = gView.load();
  if (view != nullptr && view->audioFormat != nullptr) return view->audioFormat(owner, format);
  return 0;
}

void SetAudioFormatAnswerForTest(std::function<int(UiAudioFormat* format)> answer) {
  Guard g(Lock());
  Dialogs().audioFormat = std::move(answer);
}

void SetUiDialogView(const UiDialogView* view) {
  const UiDialogView* before = gView.exchange(view);
  // Only the step from a view to none needs work; a first view, or one replacing another, leaves
  // open dialogs running.
  if (before == nullptr || view != nullptr) return;
  // The view went away: a dialog it showed can no longer be answered by anyone, and ends as if Cancel
  // were pressed (a panel runs on: it ends itself).
  std::set<HWND> open;
  {
    Guard g(Lock());
    open = Dialogs().modal;
  }
  // Posted rather than sent, so each dialog's own loop runs its procedure. The set was copied
  // because a dialog may leave the registry in the meantime.
  for (HWND dlg : open) PostMessage(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}
bool UiHasView() { return gView.load() != nullptr; }
