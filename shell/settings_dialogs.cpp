#include "shell/settings_dialogs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "core/command_ids.h"
#include "core/log.h"
#include "core/settings_values.h"
#include "core/shared_settings.h"
#include "platform/ui_dialog.h"
#include "shell/ip_config_dialog.h"
#include "shell/shell_globals.h"
#include "shell/system_error.h"

namespace {

constexpr int kFieldLimit = 131;

// One edit-field dialog: how its value is shown, and how an entry is checked and stored. accept
// stores the entry and answers true, or stores nothing and answers false with the reason in *why.
struct EditDialog {
  void (*show)(char* out, size_t size);
  bool (*accept)(const char* text, std::string* why);
};

void ShowInt(char* out, size_t size, int32_t v) { snprintf(out, size, "%d", v); }

// The entry as a whole number of the setting: the check the settings table gives its row (the one
// the command port applies), so "abc", "12x" and a value out of range are refused with the reason.
bool WholeNumberFor(const char* key, const char* text, int32_t* value, std::string* why) {
  if (!CheckEnteredSetting(key, text, why)) return false;
  return ParseWholeNumber(text, value);
}

bool AcceptKeyFrame(const char* text, std::string* why) {
  int32_t v = 0;
  if (!WholeNumberFor("codecMAXIFrameDistance", text, &v, why)) return false;
  SetMaxIFrameDistance(v);
  return true;
}

bool AcceptTtl(const char* text, std::string* why) {
  int32_t v = 0;
  if (!WholeNumberFor("TTL", text, &v, why)) return false;
  SetTTL(v);
  return true;
}

// The transport cuts its packets in steps of 16 bytes: a size between two steps is refused with the
// steps beside it (CheckEnteredSetting), rather than stored as the step below without a word.
bool AcceptPacketSize(const char* text, std::string* why) {
  int32_t v = 0;
  if (!WholeNumberFor("IP_PackSize", text, &v, why)) return false;
  SetIPPackSize(v);
  return true;
}

bool AcceptUdpPort(const char* text, std::string* why) {
  int32_t v = 0;
  if (!WholeNumberFor("udp_port", text, &v, why)) return false;
  SetUdpPort(v);
  return true;
}

// The buffer is kept in tenths of a second: an entry with a finer part ("0.15") is refused
// (CheckEnteredSetting), rather than stored rounded without a word.
bool AcceptVbrBuffer(const char* text, std::string* why) {
  double seconds = 0;
  if (!CheckEnteredSetting("BufferSuze", text, why) || !ParseReal(text, &seconds)) return false;
  SetBufferSize(static_cast<float>(std::round(seconds * 10.0) / 10.0));
  return true;
}

bool AcceptTargetBitrate(const char* text, std::string* why) {
  int32_t kbps = 0;
  if (!BitrateTextToKbps(text, &kbps)) {
    // The reason as the table words it for a text that is no number at all.
    CheckSettingText("TargetBitrate", text, why);
    return false;
  }
  if (!CheckSettingInt("TargetBitrate", kbps, why)) return false;
  const int32_t line = ClampTargetBitrate(kbps, CurrentEncoderConfig()->Network);
  if (line != kbps) {
    *why = "TargetBitrate " + std::to_string(kbps) + " cannot be used: the T1/E1 line sends " +
           std::to_string(line) + " kbit/s";
    return false;
  }
  SetTargetBitrate(kbps);
  return true;
}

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
    std::string why;
    if (!d.accept(text, &why)) {
      RefuseEntry(dialog, why);
      return 1;
    }
    EndDialog(dialog, 1);
  }
  return 1;
}

const EditDialog kKeyFrame{[](char* o, size_t n) { ShowInt(o, n, GetMaxIFrameDistance()); }, &AcceptKeyFrame};
const EditDialog kTtl{[](char* o, size_t n) { ShowInt(o, n, GetTTL()); }, &AcceptTtl};
const EditDialog kPacketSize{[](char* o, size_t n) { ShowInt(o, n, GetIPPackSize()); }, &AcceptPacketSize};
const EditDialog kUdpPort{[](char* o, size_t n) { ShowInt(o, n, GetUdpPort()); }, &AcceptUdpPort};
const EditDialog kVbrBuffer{[](char* o, size_t n) { snprintf(o, n, "%2.1f", static_cast<double>(LatencySecondsShown())); },
                            &AcceptVbrBuffer};
const EditDialog kTargetBitrate{[](char* o, size_t n) { ShowInt(o, n, GetTargetBitrate()); }, &AcceptTargetBitrate};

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

void RefuseEntry(HWND dialog, const std::string& why) {
  LogPrintf("Settings dialog: %s; nothing was stored", why.c_str());
  MessageBox(dialog, why.c_str(), "Error", MB_OK | MB_ICONERROR);
}

bool BitrateTextToKbps(const char* text, int32_t* kbps) {
  if (text == nullptr) return false;
  std::string number(text);
  const size_t last = number.find_last_not_of(" \t");
  if (last == std::string::npos) return false;
  number.erase(last + 1);
  const bool kilo = number.size() >= 2 && (number.back() == 'k' || number.back() == 'K');
  if (!kilo) return ParseWholeNumber(number, kbps);
  number.pop_back();
  // Decimal notation only, as an operator types it: "2.5k", not "0x1p4k" or "1e3k".
  const size_t first = number.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  number.erase(0, first);
  if (number.find_first_not_of("0123456789.+-") != std::string::npos) return false;
  char* end = nullptr;
  const double v = strtod(number.c_str(), &end) * 1024.0;
  if (end == number.c_str() || *end != '\0' || !std::isfinite(v)) return false;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()) ||
      v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return false;
  // "1.3k" is 1331.2 kbit/s: no whole rate, so no rate of the setting (not 1331 without a word).
  if (v != std::trunc(v)) return false;
  *kbps = static_cast<int32_t>(v);
  return true;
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

