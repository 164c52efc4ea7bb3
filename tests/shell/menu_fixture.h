// A started shell with the menu builders installed and an A/V controls dialog open, so that the
// rebuilt popups and the dialog's information fields can be read back; the transport's cached line
// presence and the local addresses are set by the test and put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "capture/av_panel_ids.h"
#include "pipeline/pipeline_links.h"
#include "platform/net_addresses.h"
#include "platform/test_access.h"
#include "platform/ui_dialog.h"
#include "platform/ui_menu.h"
#include "resources/panel_dialogs.h"
#include "shell/menu_builders.h"
#include "tests/shell/shell_fixture.h"
#include "transport/ip_transport.h"
#include "transport/t1e1_lines.h"
#include "transport/test_access.h"

namespace shelltest {

inline std::atomic<HWND> gTestAVControls{nullptr};

class MenuTest : public ShellTest {
 protected:
  void BeforeStart() override {
    savedLinks_ = GetPipelineLinks();
    // The pipeline's menu calls reach the shell's builders, as the program's wiring connects them.
    PipelineLinks links = GetPipelineLinks();
    links.setUpPresetsMenu = &BuildPresetsMenu;
    links.setUpNetworkMenu = &BuildNetworkMenu;
    links.refreshMainMenus = &BuildMainMenus;
    SetPipelineLinks(links);
    gShellEntries.setUpMetadataMenu = &BuildMetadataMenu;
    RegisterPanelDialogs();
    gTestAVControls = CreateDialogParam(kAVControlsDialog, nullptr, nullptr, 0);
    gShellEntries.avControlsWindow = [] { return gTestAVControls.load(); };
  }
  void TearDown() override {
    if (HWND controls = gTestAVControls.exchange(nullptr)) DestroyWindow(controls);
    ShellTest::TearDown();
    SetPipelineLinks(savedLinks_);
    gT1E1.present = -1;
    gT1E1.secondPresent = -1;
    platform::SetLocalIPv4AddressesForTest(nullptr);
  }

 public:
  // The local addresses as the host lists them; with no transport open the menus show the ones an
  // opening would choose (GetEncoderIP).
  static void SetLocalAddresses(const std::vector<std::string>& addresses) {
    platform::SetLocalIPv4AddressesForTest(&addresses);
  }

 protected:
  HMENU Popup(int position) { return GetSubMenu(GetMenu(main_), position); }
  // An item's text anywhere in the popup or its sub-popups ("" when absent).
  static std::string Text(HMENU m, UINT id) {
    char text[1200] = "";
    if (GetMenuString(m, id, text, sizeof text, MF_BYCOMMAND) > 0) return text;
    for (int i = 0; i < GetMenuItemCount(m); ++i)
      if (HMENU sub = GetSubMenu(m, i)) {
        const std::string t = Text(sub, id);
        if (!t.empty()) return t;
      }
    return "";
  }
  static bool Checked(HMENU m, UINT id) { return (GetMenuState(m, id, MF_BYCOMMAND) & MF_CHECKED) != 0; }
  static bool Grayed(HMENU m, UINT id) { return (GetMenuState(m, id, MF_BYCOMMAND) & MF_GRAYED) != 0; }
  // One row per item: "id text", "---" for a separator, "> text" for a popup, then " [x]" when
  // checked and " [g]" when grayed.
  static std::vector<std::string> Rows(HMENU m) {
    std::vector<std::string> rows;
    for (int i = 0; i < GetMenuItemCount(m); ++i) {
      const UINT state = GetMenuState(m, static_cast<UINT>(i), MF_BYPOSITION);
      if ((state & MF_SEPARATOR) != 0) {
        rows.emplace_back("---");
        continue;
      }
      char text[1200] = "";
      GetMenuString(m, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
      std::string row = GetSubMenu(m, i) != nullptr ? std::string("> ") + text
                                                    : std::to_string(GetMenuItemID(m, i)) + " " + text;
      if ((state & MF_CHECKED) != 0) row += " [x]";
      if ((state & MF_GRAYED) != 0) row += " [g]";
      rows.push_back(row);
    }
    return rows;
  }
  static std::string FieldText(int id) { return GetDlgItemTextString(gTestAVControls.load(), id); }

  PipelineLinks savedLinks_;
};

}  // namespace shelltest
