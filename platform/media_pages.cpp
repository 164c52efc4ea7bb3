// Property pages of capture objects, shown as a generic modal dialog of the window layer: a label and
// an edit field per property, applied on OK (an entry that is no whole number, or one outside the
// property's range, is refused with the reason and nothing is set).
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/media_interfaces.h"
#include "platform/ui_dialog.h"
#include "platform/ui_window.h"

namespace {

constexpr int kLabelBase = 100;
constexpr int kEditBase = 200;

struct PageContext {
  ISpecifyPropertyPages* pages;
  std::vector<MediaProperty> properties;
};

// A whole number as typed: blanks around an optional sign and decimal digits, nothing else.
bool WholeNumber(const std::string& text, long* value) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  const size_t last = text.find_last_not_of(" \t");
  const std::string number = text.substr(first, last - first + 1);
  size_t digits = number[0] == '-' || number[0] == '+' ? 1 : 0;
  if (digits == number.size() || number.find_first_not_of("0123456789", digits) != std::string::npos) return false;
  errno = 0;
  *value = std::strtol(number.c_str(), nullptr, 10);
  return errno == 0;
}

intptr_t PageProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* ctx = reinterpret_cast<PageContext*>(GetWindowUserData(dialog));
  if (msg == WM_INITDIALOG) {
    ctx = reinterpret_cast<PageContext*>(lParam);
    SetWindowUserData(dialog, lParam);
    for (size_t i = 0; i < ctx->properties.size(); ++i)
      SetDlgItemInt(dialog, kEditBase + static_cast<int>(i), static_cast<UINT>(ctx->properties[i].value), true);
    return 1;
  }
  if (msg == WM_COMMAND && ctx) {
    int id = LOWORD(wParam);
    if (id == IDOK) {
      // Every field first: one that holds no whole number ("abc", "12abc") or a number outside the
      // property's range is refused with the reason before any property is set, and the page stays open.
      std::vector<long> values;
      for (size_t i = 0; i < ctx->properties.size(); ++i) {
        const MediaProperty& p = ctx->properties[i];
        const std::string text = GetDlgItemTextString(dialog, kEditBase + static_cast<int>(i));
        long v = 0;
        if (!WholeNumber(text, &v)) {
          const std::string why = p.name + " \"" + text + "\" is not a whole number within " +
                                  std::to_string(p.minimum) + ".." + std::to_string(p.maximum);
          MessageBox(dialog, why.c_str(), "Error", MB_OK | MB_ICONERROR);
          return 1;
        }
        // Out of the property's range: refused as well, rather than set to the nearer end unsaid.
        if (v < p.minimum || v > p.maximum) {
          const std::string why = p.name + " " + std::to_string(v) + " is not within " + std::to_string(p.minimum) +
                                  ".." + std::to_string(p.maximum);
          MessageBox(dialog, why.c_str(), "Error", MB_OK | MB_ICONERROR);
          return 1;
        }
        values.push_back(v);
      }
      for (size_t i = 0; i < ctx->properties.size(); ++i)
        if (values[i] != ctx->properties[i].value) ctx->pages->SetProperty(ctx->properties[i].name.c_str(), values[i]);
      EndDialog(dialog, 1);
      return 1;
    }
    if (id == IDCANCEL) {
      EndDialog(dialog, 0);
      return 1;
    }
  }
  return 0;
}

}  // namespace

HRESULT ShowPropertyPages(HWND owner, const char* caption, IUnknown* object) {
  MediaPtr<ISpecifyPropertyPages> pages;
  if (FAILED(QueryTo<ISpecifyPropertyPages>(object, &pages))) return E_NOINTERFACE;
  int count = 0;
  if (FAILED(pages->GetPages(&count)) || count <= 0) return E_NOINTERFACE;
  PageContext ctx{pages.get(), {}};
  pages->GetProperties(&ctx.properties);
  DialogTemplate t;
  t.id = kPropertyPageDialogId;
  t.title = caption ? caption : "Properties";
  int rows = static_cast<int>(ctx.properties.size());
  t.width = 220;
  t.height = 40 + 16 * rows;
  for (int i = 0; i < rows; ++i) {
    t.controls.push_back({kClassStatic, ctx.properties[static_cast<size_t>(i)].name, kLabelBase + i, 0, 8, 8 + 16 * i, 100, 12});
    t.controls.push_back({kClassEdit, "", kEditBase + i, ES_NUMBER, 112, 8 + 16 * i, 60, 12});
  }
  t.controls.push_back({kClassButton, "OK", IDOK, BS_DEFPUSHBUTTON, 60, 16 + 16 * rows, 50, 14});
  t.controls.push_back({kClassButton, "Cancel", IDCANCEL, BS_PUSHBUTTON, 116, 16 + 16 * rows, 50, 14});
  RegisterDialogTemplate(t);
  intptr_t r = DialogBoxParam(kPropertyPageDialogId, owner, PageProc, reinterpret_cast<LPARAM>(&ctx));
  return r == 1 ? S_OK : (r < 0 ? E_FAIL : S_FALSE);
}
