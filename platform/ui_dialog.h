// Dialogs of the window layer: templates held as data and found by number, the built-in controls
// (static, edit, push and default button, check box, radio button, drop-down list, list box,
// progress bar, dotted-quad address field), the modal dialog loop, message boxes, the file and
// audio-format choosers, and the hooks through which tests fill in and press a dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui_types.h"

// Built-in control class names.
inline constexpr const char* kClassStatic = "STATIC";
inline constexpr const char* kClassEdit = "EDIT";
inline constexpr const char* kClassButton = "BUTTON";
inline constexpr const char* kClassCombo = "COMBOBOX";
inline constexpr const char* kClassList = "LISTBOX";
inline constexpr const char* kClassProgress = "msctls_progress32";
inline constexpr const char* kClassAddress = "SysIPAddress32";
inline constexpr const char* kClassDialog = "#32770";

// Button styles (the low bits choose the kind).
inline constexpr uint32_t BS_PUSHBUTTON = 0x0;
inline constexpr uint32_t BS_DEFPUSHBUTTON = 0x1;
inline constexpr uint32_t BS_CHECKBOX = 0x2;
inline constexpr uint32_t BS_AUTOCHECKBOX = 0x3;
inline constexpr uint32_t BS_RADIOBUTTON = 0x4;
inline constexpr uint32_t BS_AUTORADIOBUTTON = 0x9;
inline constexpr uint32_t BS_BITMAP = 0x80;
inline constexpr uint32_t ES_NUMBER = 0x2000;
// Combo box and list box styles: a drop-down combo box has an edit field (its window text); a sorted
// box adds each new entry at its place in the order of the texts, ignoring case.
inline constexpr uint32_t CBS_DROPDOWN = 0x0002;
inline constexpr uint32_t CBS_DROPDOWNLIST = 0x0003;
inline constexpr uint32_t CBS_SORT = 0x0100;
inline constexpr uint32_t LBS_SORT = 0x0002;

// Control messages.
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr UINT BM_SETIMAGE = 0x00F7;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_DELETESTRING = 0x0144;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr UINT LB_ADDSTRING = 0x0180;
inline constexpr UINT LB_DELETESTRING = 0x0182;
inline constexpr UINT LB_RESETCONTENT = 0x0184;
inline constexpr UINT LB_SETCURSEL = 0x0186;
inline constexpr UINT LB_GETCURSEL = 0x0188;
inline constexpr UINT LB_GETTEXT = 0x0189;
inline constexpr UINT LB_GETCOUNT = 0x018B;
inline constexpr UINT LB_GETITEMDATA = 0x0199;
inline constexpr UINT LB_SETITEMDATA = 0x019A;
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;
inline constexpr UINT PBM_SETPOS = WM_USER + 2;
inline constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
inline constexpr UINT PBM_GETPOS = WM_USER + 8;
inline constexpr UINT PBM_SETBARCOLOR = WM_USER + 9;
inline constexpr UINT PBM_SETBKCOLOR = 0x2001;
inline constexpr UINT IPM_CLEARADDRESS = WM_USER + 100;
inline constexpr UINT IPM_SETADDRESS = WM_USER + 101;
inline constexpr UINT IPM_GETADDRESS = WM_USER + 102;
inline constexpr intptr_t CB_ERR = -1;

struct DialogControlTemplate {
  std::string className;
  std::string text;
  int id = 0;
  uint32_t style = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct DialogTemplate {
  int id = 0;
  std::string title;
  uint32_t style = 0;
  int x = 0;
  int y = 0;
  int width = 200;
  int height = 100;
  // A panel runs until it ends itself, even with no view and no test hook.
  bool panel = false;
  std::vector<DialogControlTemplate> controls;
};

// Templates are registered as data (the program's resources register theirs at start-up).
void RegisterDialogTemplate(const DialogTemplate& t);
bool HasDialogTemplate(int id);

// Runs the dialog modally on the calling thread with its owner disabled; the thread's other windows
// keep getting their messages. Returns the EndDialog result, or -1 for an unknown template or a
// dialog that could not be made. With neither a test hook nor a view, a dialog that is not a panel
// ends with Cancel at once.
intptr_t DialogBoxParam(int templateId, HWND owner, DLGPROC proc, LPARAM param);
// Makes the dialog without running it (a modeless dialog); null for an unknown template.
HWND CreateDialogParam(int templateId, HWND owner, DLGPROC proc, LPARAM param);
bool EndDialog(HWND dialog, intptr_t result);

bool SetDlgItemText(HWND dialog, int id, const char* text);
int GetDlgItemText(HWND dialog, int id, char* buffer, int size);
std::string GetDlgItemTextString(HWND dialog, int id);
bool SetDlgItemInt(HWND dialog, int id, UINT value, bool isSigned);
// The item's text as a number; *ok (when given) says whether the whole text was one.
UINT GetDlgItemInt(HWND dialog, int id, bool* ok, bool isSigned);
bool CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
bool CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId);
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam);

// What a person does: type into a control and press a button. A press sends WM_COMMAND
// (MAKEWPARAM(id, BN_CLICKED), control) to the dialog on its own thread and returns when the dialog
// has handled it; check boxes and radio buttons change state first.
void UiTypeText(HWND dialog, int id, const char* text);
void UiPressButton(HWND dialog, int id);
void UiSelectItem(HWND dialog, int id, int index);  // a list choice, with its selection-change note

// The same press coming from the view: the state changes at once and the notification is posted.
void UiPostButtonClick(HWND dialog, int id);

// What the view shows of a built-in control.
struct UiControlInfo {
  enum Kind { kNone, kStatic, kEdit, kButton, kCheck, kRadio, kCombo, kList, kProgress, kAddress, kDialog } kind = kNone;
  bool defaultButton = false;
  int check = 0;
  std::vector<std::string> entries;
  int selection = -1;
  int rangeMin = 0;
  int rangeMax = 100;
  int position = 0;
  COLORREF barColour = 0;
  COLORREF backColour = 0;
};
bool UiGetControlInfo(HWND control, UiControlInfo* info);

// Tests: a hook per template, run on the dialog's thread after WM_INITDIALOG. A hook that returns
// with the dialog still open leaves it to end with Cancel (panels keep running).
using DialogHook = std::function<void(HWND dialog)>;
void SetDialogTestHook(int templateId, DialogHook hook);
void ClearDialogTestHooks();

// Message boxes and choosers. With a view they are real dialogs; without one they answer at once
// (message box IDOK with a log line, choosers cancel) unless a test installed an answer.
int MessageBox(HWND owner, const char* text, const char* caption, UINT type);
using MessageBoxAnswer = std::function<int(const std::string& text, const std::string& caption, UINT type)>;
// Save-file chooser: 1 and the chosen path, 0 when cancelled. The view asks before an existing
// file is replaced.
int GetSaveFileName(HWND owner, const char* title, const char* extension, std::string* path);

struct UiAudioFormat {
  int channels = 2;
  int samplesPerSec = 48000;
  int bitsPerSample = 16;
};
int ChooseAudioFormat(HWND owner, UiAudioFormat* format);

// The view installs these to show real dialogs; each runs on the caller's thread, serving its
// messages while it waits for the person.
struct UiDialogView {
  // Called when a modal dialog starts; the view shows it and returns at once.
  void (*showDialog)(HWND dialog) = nullptr;
  int (*messageBox)(HWND owner, const char* text, const char* caption, UINT type) = nullptr;
  int (*saveFile)(HWND owner, const char* title, const char* extension, std::string* path) = nullptr;
  int (*audioFormat)(HWND owner, UiAudioFormat* format) = nullptr;
};
void SetUiDialogView(const UiDialogView* view);
bool UiHasView();
