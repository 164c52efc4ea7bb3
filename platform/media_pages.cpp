// Property pages of capture objects, shown as a generic modal dialog of the window layer: a label and
// an edit field per property, applied on OK with each value kept within its range.
#include <cstdlib>
#include <string>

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
      for (size_t i = 0; i < ctx->properties.size(); ++i) {
        const MediaProperty& p = ctx->properties[i];
        std::string text = GetDlgItemTextString(dialog, kEditBase + static_cast<int>(i));
        long v = std::strtol(text.c_str(), nullptr, 10);
        v = v < p.minimum ? p.minimum : (v > p.maximum ? p.maximum : v);
        if (v != p.value) ctx->pages->SetProperty(p.name.c_str(), v);
      }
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
