#include "shell/ip_config_dialog.h"

#include <string>

#include "platform/ui_dialog.h"
#include "platform/ui_window.h"
#include "shell/shell_globals.h"
#include "shell/system_error.h"

IpAdapterList* gIpConfigAdapterList = nullptr;
const IP_ADAPTER_INFO* gIpConfigAdapter = nullptr;

namespace {

constexpr int kAddressTextLimit = 99;
constexpr int kCloseCommand = 8;

std::string Field(HWND dialog, int id) {
  char text[kAddressTextLimit + 1] = "";
  GetDlgItemText(dialog, id, text, sizeof text);
  return text;
}

void ClearFields(HWND dialog) {
  for (int id : {kIpConfigAddressEdit, kIpConfigMaskEdit, kIpConfigGatewayEdit}) SetDlgItemText(dialog, id, "");
}

void ShowError(HWND dialog, const char* text) { MessageBox(dialog, text, "Error", MB_OK); }

// Ends the dialog after the adapter list is freed.
void Finish(HWND dialog, intptr_t result) {
  FreeAdapterList();
  EndDialog(dialog, result);
}

void ApplyStatic(HWND dialog) {
  if (gIpConfigAdapter == nullptr) return;
  const std::string address = Field(dialog, kIpConfigAddressEdit), mask = Field(dialog, kIpConfigMaskEdit);
  const std::string gateway = Field(dialog, kIpConfigGatewayEdit);
  uint32_t m = 0;
  if (!ParseDottedQuad(address.c_str()) || !ParseDottedQuad(mask.c_str(), &m) || MaskPrefixLength(m) < 0 ||
      (!gateway.empty() && !ParseDottedQuad(gateway.c_str()))) {
    ShowError(dialog, kIpConfigInvalidText);
    return;
  }
  const std::string name = gIpConfigAdapter->adapterName;
  if (SetAdapterStaticIp(0, name.c_str(), address.c_str(), mask.c_str(), gateway.c_str()) == 0) {
    ShowError(dialog, GetIpConfigError());
    return;
  }
  Finish(dialog, 1);
}

void ApplyDhcp(HWND dialog) {
  if (gIpConfigAdapter == nullptr) return;
  const std::string name = gIpConfigAdapter->adapterName;
  if (SetAdapterDhcp(0, name.c_str()) == 0) {
    ShowError(dialog, GetIpConfigError());
    return;
  }
  Finish(dialog, 1);
}

}  // namespace

void FillAdapterList(HWND dialog) {
  SendDlgItemMessage(dialog, kIpConfigAdapterCombo, CB_RESETCONTENT, 0, 0);
  FreeAdapterList();
  gIpConfigAdapterList = new IpAdapterList;
  if (!ReadIpAdapterList(gIpConfigAdapterList)) return;
  for (size_t k = 0; k < gIpConfigAdapterList->size(); ++k) {
    const std::string& text = (*gIpConfigAdapterList)[k].description;
    const LRESULT item =
        SendDlgItemMessage(dialog, kIpConfigAdapterCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (item >= 0)
      SendDlgItemMessage(dialog, kIpConfigAdapterCombo, CB_SETITEMDATA, static_cast<WPARAM>(item),
                         static_cast<LPARAM>(k));
  }
}

void FreeAdapterList() {
  gIpConfigAdapter = nullptr;
  delete gIpConfigAdapterList;
  gIpConfigAdapterList = nullptr;
}

void ShowAdapterConfig(HWND dialog, int index) {
  gIpConfigAdapter = nullptr;
  const LRESULT data =
      index < 0 ? CB_ERR : SendDlgItemMessage(dialog, kIpConfigAdapterCombo, CB_GETITEMDATA, static_cast<WPARAM>(index), 0);
  if (data < 0 || gIpConfigAdapterList == nullptr || static_cast<size_t>(data) >= gIpConfigAdapterList->size()) return;
  gIpConfigAdapter = &(*gIpConfigAdapterList)[static_cast<size_t>(data)];
  std::string address, mask, gateway;
  GetAdapterIpConfig(*gIpConfigAdapter, nullptr, &address, &mask, &gateway);
  SetDlgItemText(dialog, kIpConfigAddressEdit, address.c_str());
  SetDlgItemText(dialog, kIpConfigMaskEdit, mask.c_str());
  SetDlgItemText(dialog, kIpConfigGatewayEdit, gateway.c_str());
  const bool dhcp = gIpConfigAdapter->dhcpEnabled != 0;
  SetDlgItemText(dialog, kIpConfigStaticButton, dhcp ? "Set Static" : "Change Static");
  EnableWindow(GetDlgItem(dialog, kIpConfigDhcpButton), !dhcp);
}

intptr_t IpConfigDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) {
    FillAdapterList(dialog);
    SendDlgItemMessage(dialog, kIpConfigAdapterCombo, CB_SETCURSEL, 0, 0);
    ShowAdapterConfig(dialog, 0);
    return 1;
  }
  if (msg != WM_COMMAND) return 0;
  const int id = LOWORD(wParam);
  switch (id) {
    case kIpConfigAdapterCombo:
      if (HIWORD(wParam) == CBN_SELCHANGE) {
        ClearFields(dialog);
        const LRESULT item = SendDlgItemMessage(dialog, kIpConfigAdapterCombo, CB_GETCURSEL, 0, 0);
        if (item >= 0) {
          ShowAdapterConfig(dialog, static_cast<int>(item));
        } else {
          gIpConfigAdapter = nullptr;
        }
      }
      break;
    case kIpConfigStaticButton:
      ApplyStatic(dialog);
      break;
    case kIpConfigDhcpButton:
      ApplyDhcp(dialog);
      break;
    case IDCANCEL:
    case kCloseCommand:
      Finish(dialog, 0);
      break;
    default:
      break;
  }
  return 1;
}

intptr_t ShowIpConfigDialog() {
  const intptr_t result = ShowModalDialog(gMainWindow.load(), kIpConfigDialog, &IpConfigDlgProc, 0);
  FreeAdapterList();  // also when the dialog ended some other way
  return result;
}
