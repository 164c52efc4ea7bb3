// The settings dialogs with more than one field or an address: quality preference, decoder and
// monitor addresses, and the capture graph's frame rate and time limit.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture/capture_graph.h"
#include "core/settings_store.h"
#include "core/settings_values.h"
#include "core/shared_settings.h"
#include "core/video_geometry.h"
#include "platform/ui_dialog.h"
#include "shell/settings_dialogs.h"
#include "shell/shell_globals.h"
#include "shell/system_error.h"

int gDecoderIpIndex = 0;

namespace {

constexpr int kAddressLimit = 131;
constexpr int kFrameRateLimit = 31;

// Shared ending of every procedure: Cancel ends with 0; OK runs accept (which may keep the dialog
// open by answering false) and ends with 1; other messages are not handled.
template <typename Init, typename Accept>
intptr_t Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam, Init init, Accept accept) {
  if (msg == WM_INITDIALOG) {
    init(dialog, lParam);
    return 1;
  }
  if (msg != WM_COMMAND) return 0;
  const int id = LOWORD(wParam);
  if (id == IDCANCEL) EndDialog(dialog, 0);
  if (id == IDOK && accept(dialog)) EndDialog(dialog, 1);
  return 1;
}

// The field's entry as a whole number of the setting, checked against the setting's row.
bool FieldNumber(HWND dialog, int id, const char* key, int32_t* value, std::string* why) {
  const std::string text = GetDlgItemTextString(dialog, id).substr(0, kAddressLimit);
  return CheckEnteredSetting(key, text, why) && ParseWholeNumber(text, value);
}

std::string Cut(const char* text) { return std::string(text != nullptr ? text : "").substr(0, kAddressLimit); }

// A frame rate as the capture profile keeps it, to two decimals without trailing zeros ("29.97",
// "25"): shown whole, so that OK on the unchanged field keeps the rate (cut to "29", it set 29 fps).
std::string FrameRateText(double rate) {
  char text[32];
  snprintf(text, sizeof text, "%.2f", rate);
  std::string shown(text);
  while (shown.back() == '0') shown.pop_back();
  if (shown.back() == '.') shown.pop_back();
  return shown;
}

}  // namespace

intptr_t PreferQualityDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  return Proc(
      dialog, msg, wParam, lParam,
      [](HWND d, LPARAM) {
        gPreferQuality = ReadSettingInt("codecPreferQuality", 0);
        CheckDlgButton(d, kPreferQualityCheck, gPreferQuality.load() != 0 ? 1 : 0);
        SetDlgItemInt(d, kPreferQualityIEdit, static_cast<UINT>(ReadSettingInt("codecPreferQualityI", 40)), true);
        SetDlgItemInt(d, kPreferQualityPEdit, static_cast<UINT>(ReadSettingInt("codecPreferQualityP", 40)), true);
      },
      [](HWND d) {
        int32_t i = 0, p = 0;
        std::string why;
        if (!FieldNumber(d, kPreferQualityIEdit, "codecPreferQualityI", &i, &why) ||
            !FieldNumber(d, kPreferQualityPEdit, "codecPreferQualityP", &p, &why)) {
          RefuseEntry(d, why);
          return false;
        }
        gPreferQuality = IsDlgButtonChecked(d, kPreferQualityCheck) != 0 ? 1 : 0;
        WriteSettingInt("codecPreferQuality", gPreferQuality.load());
        WriteSettingInt("codecPreferQualityI", i);
        WriteSettingInt("codecPreferQualityP", p);
        return true;
      });
}

intptr_t DecoderIpDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  return Proc(
      dialog, msg, wParam, lParam,
      [](HWND d, LPARAM index) {
        gDecoderIpIndex = index != 0 ? 1 : 0;
        SetDlgItemText(d, kAddressControl, Cut(GetDecoderIP(gDecoderIpIndex)).c_str());
      },
      [](HWND d) {
        const std::string text = Cut(GetDlgItemTextString(d, kAddressControl).c_str());
        std::string why;
        if (!CheckSettingText(gDecoderIpIndex == 0 ? "DecoderIP" : "DecoderIP2", text, &why)) {
          RefuseEntry(d, why);
          return false;
        }
        SetDecoderIP(gDecoderIpIndex, text.c_str());
        return true;
      });
}

intptr_t MonitorIpDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  return Proc(
      dialog, msg, wParam, lParam,
      [](HWND d, LPARAM) { SetDlgItemText(d, kAddressControl, Cut(GetMonitorIP()).c_str()); },
      [](HWND d) {
        const std::string text = Cut(GetDlgItemTextString(d, kAddressControl).c_str());
        std::string why;
        if (!CheckSettingText("MonitorIP", text, &why)) {
          RefuseEntry(d, why);
          return false;
        }
        SetMonitorIP(text.c_str());
        return true;
      });
}

intptr_t FrameRateDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  return Proc(
      dialog, msg, wParam, lParam,
      [](HWND d, LPARAM) {
        CCaptureGraph* g = gCaptureGraph;
        SetDlgItemText(d, kFrameRateEdit, FrameRateText(g != nullptr ? g->frameRate : 0).c_str());
        CheckDlgButton(d, kUseFrameRateCheck, g != nullptr && g->useFrameRate != 0 ? 1 : 0);
      },
      [](HWND d) {
        // The whole entry is the number: "5abc" or "inf" is not a frame rate.
        double rate = 0;
        if (!ParseReal(GetDlgItemTextString(d, kFrameRateEdit).substr(0, kFrameRateLimit), &rate) || !(rate > 0)) {
          ShowSystemError("%s", "018,Invalid frame rate.");
          return false;
        }
        if (CCaptureGraph* g = gCaptureGraph) {
          g->frameRate = rate;
          g->useFrameRate = IsDlgButtonChecked(d, kUseFrameRateCheck) != 0 ? 1 : 0;
        }
        return true;
      });
}

// The capture time limit as stored ("TimeLimit", "UseTimeLimit"): what the capture graph took at
// start-up and what OK writes, so that the dialog shows what the settings file holds.
intptr_t TimeLimitDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  return Proc(
      dialog, msg, wParam, lParam,
      [](HWND d, LPARAM) {
        char text[32];
        snprintf(text, sizeof text, "%d", ReadSettingInt("TimeLimit", 0));
        SetDlgItemText(d, kTimeLimitEdit, text);
        CheckDlgButton(d, kUseTimeLimitCheck, ReadSettingInt("UseTimeLimit", 0) != 0 ? 1 : 0);
      },
      [](HWND d) {
        int32_t seconds = 0;
        std::string why;
        if (!FieldNumber(d, kTimeLimitEdit, "TimeLimit", &seconds, &why)) {
          RefuseEntry(d, why);
          return false;
        }
        const int32_t use = IsDlgButtonChecked(d, kUseTimeLimitCheck) != 0 ? 1 : 0;
        if (WriteSettingInt("TimeLimit", seconds) == 0 || WriteSettingInt("UseTimeLimit", use) == 0) {
          RefuseEntry(d, "The time limit could not be written to the settings file");
          return false;
        }
        if (CCaptureGraph* g = gCaptureGraph) {
          g->timeLimitSeconds = seconds;
          g->useTimeLimit = use;
        }
        return true;
      });
}

intptr_t ShowPreferQualityDialog() {
  return ShowModalDialog(gMainWindow.load(), kPreferQualityDialog, &PreferQualityDlgProc, 0);
}
intptr_t ShowDecoderIpDialog(int index) {
  return ShowModalDialog(gMainWindow.load(), kDecoderIpDialog, &DecoderIpDlgProc, index);
}
intptr_t ShowMonitorIpDialog() { return ShowModalDialog(gMainWindow.load(), kMonitorIpDialog, &MonitorIpDlgProc, 0); }
