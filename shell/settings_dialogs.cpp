#include "shell/settings_dialogs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/command_ids.h"
#include "core/shared_settings.h"
#include "platform/ui_dialog.h"
#include "shell/ip_config_dialog.h"
#include "shell/shell_globals.h"
#include "shell/system_error.h"

namespace {

constexpr int kFieldLimit = 131;

// A decimal integer as the dialogs read it: leading blanks, a sign, digits (0 without a digit),
// saturated to the int range.
int32_t IntegerText(const char* text) {
  const long long v = strtoll(text, nullptr, 10);
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// One edit-field dialog: how its value is shown and stored.
struct EditDialog {
  void (*show)(char* out, size_t size);
  void (*store)(const char* text);
};

void ShowInt(char* out, size_t size, int32_t v) { snprintf(out, size, "%d", v); }

intptr_t EditDialogProc(const EditDialog& d, HWND dialog, UINT msg, WPARAM wParam) {
  if (msg == WM_INITDIALOG) {
    char text[64];
    d.show(text, sizeof text);
    SetDlgItemText(dialog, kSettingsValueEdit, text);
    return 1;
  }
  if (msg != WM_COMMAND) return 0;
  const int id = LOWORD(wParam);
  if (id == IDCANCEL) {
    EndDialog(dialog, 0);
  } else if (id == IDOK) {
    char text[kFieldLimit + 1] = "";
    GetDlgItemText(dialog, kSettingsValueEdit, text, sizeof text);
    d.store(text);
    EndDialog(dialog, 1);
  }
  return 1;
}

const EditDialog kKeyFrame{[](char* o, size_t n) { ShowInt(o, n, GetMaxIFrameDistance()); },
                           [](const char* t) { SetMaxIFrameDistance(RealTextToInt(t)); }};
const EditDialog kTtl{[](char* o, size_t n) { ShowInt(o, n, GetTTL()); }, [](const char* t) { SetTTL(IntegerText(t)); }};
const EditDialog kPacketSize{[](char* o, size_t n) { ShowInt(o, n, GetIPPackSize()); },
                             [](const char* t) { SetIPPackSize(IntegerText(t)); }};
const EditDialog kUdpPort{[](char* o, size_t n) { ShowInt(o, n, GetUdpPort()); },
                          [](const char* t) { SetUdpPort(IntegerText(t)); }};
const EditDialog kVbrBuffer{[](char* o, size_t n) { snprintf(o, n, "%2.1f", static_cast<double>(CheckBufferSize())); },
                            [](const char* t) { SetBufferSize(static_cast<float>(strtod(t, nullptr))); }};
const EditDialog kTargetBitrate{[](char* o, size_t n) { ShowInt(o, n, GetTargetBitrate()); },
                                [](const char* t) { SetTargetBitrate(BitrateTextToKbps(t)); }};

intptr_t Run(int templateId, DLGPROC proc) { return ShowModalDialog(gMainWindow.load(), templateId, proc, 0); }

}  // namespace

int OpenSettingsDialog(int commandId) {
  switch (commandId) {
    case kCmdKeyFrameDistance: return static_cast<int>(ShowKeyFrameDialog());
    case kCmdMulticastTtl: return static_cast<int>(ShowTtlDialog());
    case kCmdIpPacketSize: return static_cast<int>(ShowPacketSizeDialog());
    case kCmdTargetDecoderPort: return static_cast<int>(ShowUdpPortDialog());
    case kCmdVbrBufferSize: return static_cast<int>(ShowVbrBufferDialog());
    case kCmdTargetBitrate: return static_cast<int>(ShowTargetBitrateDialog());
    case kCmdPreferQuality: return static_cast<int>(ShowPreferQualityDialog());
    case kCmdTargetDecoderIp: return static_cast<int>(ShowDecoderIpDialog(0));
    case kCmdTargetDecoderIp2: return static_cast<int>(ShowDecoderIpDialog(1));
    case kCmdMonitorIpAddress: return static_cast<int>(ShowMonitorIpDialog());
    case kCmdTvkrSettings: return static_cast<int>(ShowTvkrDialog());
    case kCmdIpConfigurationDialog: return static_cast<int>(ShowIpConfigDialog());
    default: return 0;
  }
}

int32_t RealTextToInt(const char* text) {
  if (text == nullptr) return 0;
  const double v = strtod(text, nullptr);
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

int32_t BitrateTextToKbps(const char* text) {
  if (text == nullptr) return 0;
  const size_t n = strlen(text);
  if (n >= 2 && (text[n - 1] == 'k' || text[n - 1] == 'K')) {
    char number[kFieldLimit + 1];
    snprintf(number, sizeof number, "%.*s", static_cast<int>(n - 1), text);
    const double v = strtod(number, nullptr) * 1024.0;
    char scaled[64];
    snprintf(scaled, sizeof scaled, "%.17g", v);
    return RealTextToInt(scaled);
  }
  return RealTextToInt(text);
}

intptr_t KeyFrameDlgProc(HWND d, UINT m, WPARAM w, LPARAM) { return EditDialogProc(kKeyFrame, d, m, w); }
intptr_t TtlDlgProc(HWND d, UINT m, WPARAM w, LPARAM) { return EditDialogProc(kTtl, d, m, w); }
intptr_t PacketSizeDlgProc(HWND d, UINT m, WPARAM w, LPARAM) { return EditDialogProc(kPacketSize, d, m, w); }
intptr_t UdpPortDlgProc(HWND d, UINT m, WPARAM w, LPARAM) { return EditDialogProc(kUdpPort, d, m, w); }
intptr_t VbrBufferDlgProc(HWND d, UINT m, WPARAM w, LPARAM) { return EditDialogProc(kVbrBuffer, d, m, w); }
intptr_t TargetBitrateDlgProc(HWND d, UINT m, WPARAM w, LPARAM) { return EditDialogProc(kTargetBitrate, d, m, w); }

intptr_t ShowKeyFrameDialog() { return Run(kKeyFrameDialog, &KeyFrameDlgProc); }
intptr_t ShowTtlDialog() { return Run(kTtlDialog, &TtlDlgProc); }
intptr_t ShowPacketSizeDialog() { return Run(kPacketSizeDialog, &PacketSizeDlgProc); }
intptr_t ShowUdpPortDialog() { return Run(kUdpPortDialog, &UdpPortDlgProc); }
intptr_t ShowVbrBufferDialog() { return Run(kVbrBufferDialog, &VbrBufferDlgProc); }
intptr_t ShowTargetBitrateDialog() { return Run(kTargetBitrateDialog, &TargetBitrateDlgProc); }

