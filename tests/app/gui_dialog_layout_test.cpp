// Every dialog and panel the program registers, shown by the view on a display: no control covers
// another or leaves the dialog, every label is shown whole in the font the view draws it with, and
// no static text shows a mnemonic's "&". A screenshot of each is written to $QM_GUI_SHOTS when set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/test_access.h"
#include "platform/ui_dialog.h"
#include "platform/ui_view.h"
#include "platform/ui_window.h"
#include "presets/metadata_dialog.h"
#include "presets/preset_dialog.h"
#include "resources/capture_dialogs.h"
#include "resources/panel_dialogs.h"
#include "resources/resources.h"
#include "shell/ip_config_dialog.h"
#include "shell/system_error.h"
#include "tests/support/gui_screen.h"
#include "tests/support/temp_settings.h"

namespace gui_dialog_layout_test {

namespace {


intptr_t PlainDialogProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG ? 1 : 0; }

// Dialogs whose texts their procedure writes when they open are shown with it.
struct OwnProc {
  DLGPROC proc;
  LPARAM param;
};

bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

std::string Describe(HWND control, const RECT& r) {
  return std::to_string(GetDlgCtrlID(control)) + " '" + GetWindowTextString(control) + "' (" + std::to_string(r.left) +
         "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) +
         ")";
}

// What is wrong with the shown dialog's layout; empty when nothing is.
std::vector<std::string> LayoutFaults(HWND dialog) {
  std::vector<std::string> faults;
  std::vector<UiViewControl> controls;
  // The controls' places are read on the screen: the X server may still move the window just after
  // showing it, so they are taken while the window stands where it stood before and after.
  POINT origin{}, after{};
  for (int attempt = 0;; ++attempt) {
    if (!UiViewClientOrigin(dialog, &origin) || !UiViewControls(dialog, &controls) ||
        !UiViewClientOrigin(dialog, &after))
      return {"the view does not show the dialog"};
    if (origin.x == after.x && origin.y == after.y) break;
    if (attempt == 50) return {"the dialog does not stand still on the screen"};
    qmtest::PumpUntil([] { return false; }, 20);
  }
  RECT client{};
  GetClientRect(dialog, &client);
  for (size_t i = 0; i < controls.size(); ++i) {
    const UiViewControl& c = controls[i];
    if (!IsWindowVisible(c.control)) continue;
    const RECT& r = c.rect;
    if (r.left < origin.x || r.top < origin.y || r.right > origin.x + client.right || r.bottom > origin.y + client.bottom)
      faults.push_back("outside the dialog: " + Describe(c.control, r));
    for (size_t j = i + 1; j < controls.size(); ++j)
      if (IsWindowVisible(controls[j].control) && Overlap(r, controls[j].rect))
        faults.push_back("overlap: " + Describe(c.control, r) + " and " + Describe(controls[j].control, controls[j].rect));
    UiControlInfo info;
    UiGetControlInfo(c.control, &info);
    const int w = r.right - r.left, h = r.bottom - r.top;
    // The room a label has: a check box or a radio button draws its mark left of the text.
    int room = w;
    if (info.kind == UiControlInfo::kCheck || info.kind == UiControlInfo::kRadio) room = w - 18;
    if (info.kind == UiControlInfo::kButton) room = w - 4;
    // A default button draws its return arrow, as wide as the button is high (at most a third of it),
    // right of the text.
    if (info.kind == UiControlInfo::kButton && info.defaultButton) room = w - std::min(h, w / 3) - 2;
    const bool labelled = info.kind == UiControlInfo::kStatic || info.kind == UiControlInfo::kButton ||
                          info.kind == UiControlInfo::kCheck || info.kind == UiControlInfo::kRadio;
    if (labelled && !c.label.empty() && c.textWidth > room)
      faults.push_back("label cut at the right: " + Describe(c.control, r) + " needs " + std::to_string(c.textWidth));
    if (info.kind == UiControlInfo::kStatic && !c.label.empty() && c.textHeight > h)
      faults.push_back("label cut at the bottom: " + Describe(c.control, r) + " needs " + std::to_string(c.textHeight));
    if (info.kind == UiControlInfo::kStatic && c.label.find('&') != std::string::npos &&
        GetWindowTextString(c.control).find("&&") == std::string::npos)
      faults.push_back("a mnemonic's & is shown: " + Describe(c.control, r));
  }
  return faults;
}

class DialogLayout : public TempSettingsTest {
 protected:
  void SetUp() override {
    TempSettingsTest::SetUp();
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (the test command runs this under xvfb-run)";
    RegisterShellResources();
    RegisterCaptureDialogs();
    RegisterPanelDialogs();
    RegisterSavePresetDialog();
    RegisterMetadataDialogs();
    ASSERT_TRUE(UiStartView()) << UiViewStartFailure();
  }
  void TearDown() override {
    ClearDialogTestHooks();
    UiStopView();
    TempSettingsTest::TearDown();
  }
};

TEST_F(DialogLayout, EveryDialogShowsEachControlWholeAndApart) {
  static const char* const kAdapter = "eth0";
  const std::map<int, OwnProc> ownProcs = {
      {kAboutDialog, {&AboutDlgProc, 0}},
      {kKeepSettingsDialog, {&KeepSettingsDlgProc, reinterpret_cast<LPARAM>(kAdapter)}},
  };
  const std::vector<int> ids = DialogTemplateIdsForTest();
  ASSERT_GE(ids.size(), 20u);
  const char* shots = std::getenv("QM_GUI_SHOTS");
  for (int id : ids) {
    SCOPED_TRACE("dialog " + std::to_string(id));
    std::vector<std::string> faults;
    bool shown = false;
    SetDialogTestHook(id, [&](HWND dialog) {
      // The view shows the dialog with every control before it is measured.
      for (int attempt = 0; attempt < 100 && !shown; ++attempt) {
        std::vector<UiViewControl> controls;
        HWND kids[256];
        shown = UiViewSync(2000) && UiViewControls(dialog, &controls) &&
                controls.size() == static_cast<size_t>(UiChildWindows(dialog, kids, 256));
        if (!shown) qmtest::PumpUntil([] { return false; }, 20);
      }
      if (shown) faults = LayoutFaults(dialog);
      if (shown && shots != nullptr) {
        qmtest::PumpUntil([] { return false; }, 300);  // the X server draws it
        std::system(("import -window root " + std::string(shots) + "/dialog_" + std::to_string(id) + ".png").c_str());
      }
      EndDialog(dialog, 0);
    });
    const auto own = ownProcs.find(id);
    DialogBoxParam(id, nullptr, own != ownProcs.end() ? own->second.proc : &PlainDialogProc,
                   own != ownProcs.end() ? own->second.param : 0);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
  }
}

}  // namespace

}  // namespace gui_dialog_layout_test
