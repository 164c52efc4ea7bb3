/*
 * Drives two panels that run as separate dialogs and share their window handles and shown flags
 * through atomics. A mode button calls SelectEncoderMode, which starts the negotiation and fills
 * and shows the other panel; that panel's timer polls ABNPanelTick and copies changes into its
 * controls. A panel's handle is null until its dialog gets WM_INITDIALOG, so it must be tested
 * before use.
 */
#include "capture/mode_panels.h"

#include "capture/av_panel_ids.h"
#include "capture/av_panel_logic.h"
#include "capture/panel_common.h"
#include "capture/test_access.h"
#include "pipeline/pipeline_links.h"
#include "platform/ui_dialog.h"
#include "platform/ui_window.h"

std::atomic<HWND> gModeButtonsWindow{nullptr};
std::atomic<HWND> gABNWindow{nullptr};
std::atomic<int> gModeButtonsShown{1};
std::atomic<int32_t> gAVControlsShown{1};

namespace {

constexpr uintptr_t kABNTimer = 1;
constexpr UINT kABNTickMs = 500;
constexpr uint32_t kSlideMs = 300;

std::atomic<int32_t> gModeHideOnce{1};
std::atomic<int32_t> gABNTimerPending{1};

// 0 means the id is not a mode button, which sends the command handler on to the other ids.
int ModeOfButton(int id) {
  switch (id) {
    case kModeLowDelayButton: return 1;
    case kModeTalkingHeadButton: return 2;
    case kModeActionButton: return 3;
    case kModeReliableButton: return 4;
    case kModeSatelliteButton: return 5;
    default: return 0;
  }
}

}  // namespace

void SelectEncoderMode(int mode) {
  HWND panel = gABNWindow.load();
  bool accept = true;
  // The negotiation starts even when the panel does not exist yet; only the display below needs
  // the window.
  const std::string text = ::SelectEncoderMode(mode, &accept);
  if (panel == nullptr) return;
  RECT main{}, own{};
  if (HWND m = gCommandWindow.load(); m != nullptr && GetWindowRect(m, &main) && GetWindowRect(panel, &own)) {
    // Half the spare room goes on each side: a main window from 100 to 900 and a panel 200 wide
    // give 100 + (800 - 200) / 2 = 400.
    const int w = own.right - own.left, h = own.bottom - own.top;
    MoveWindow(panel, main.left + (main.right - main.left - w) / 2, main.top + (main.bottom - main.top - h) / 2, w,
               h, true);
  }
  EnableWindow(GetDlgItem(panel, kAbnAcceptButton), accept);
  EnableWindow(GetDlgItem(panel, kAbnNextButton), accept);
  SetDlgItemText(panel, kAbnModeText, text.c_str());
  // The fade-in is a plain show; the panel's own tick applies gABNPanelShown as well.
  ShowWindow(panel, SW_SHOW);
}

intptr_t ModeButtonsDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM /*lParam*/) {
  // Done before the switch, so whichever message comes first hides the panel, and later ones do
  // not repeat it.
  if (gModeHideOnce.exchange(0) != 0) ShowWindow(dialog, SW_HIDE);
  switch (msg) {
    case WM_INITDIALOG:
      gModeButtonsWindow = dialog;
      return 1;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (const int mode = ModeOfButton(id); mode != 0) {
        SelectEncoderMode(mode);
      } else if (id == kModeAdvancedButton) {
        if (HWND av = gAVControlsWindow.load()) {
          // Read before the flip below, as the old state picks the direction of the slide.
          const bool shown = gAVControlsShown.load() != 0;
          AnimateWindow(av, kSlideMs, shown ? AW_HIDE : 0);
        }
        gAVControlsShown = gAVControlsShown.load() != 0 ? 0 : 1;
      } else if (id == kModeHideButton) {
        AnimateWindow(dialog, kSlideMs, AW_HIDE);
        gModeButtonsShown = 0;
      } else if (id == kAvCloseButton) {
        CloseSystem();
      } else if (id == IDOK) {
        EndDialog(dialog, 1);
      }
      return 1;
    }
    default:
      return PanelDefaultMessage(msg);
  }
}

intptr_t ABNDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM /*lParam*/) {
  switch (msg) {
    case WM_INITDIALOG:
      gABNWindow = dialog;
      // The first initialisation starts the timer and leaves the panel hidden until a tick or
      // SelectEncoderMode shows it.
      if (gABNTimerPending.exchange(0) != 0) {
        SetTimer(dialog, kABNTimer, kABNTickMs, nullptr);
        ShowWindow(dialog, SW_HIDE);
      }
      return 1;
    case WM_TIMER: {
      const ABNPanelView v = ABNPanelTick();
      if (v.visibilityChanged) ShowWindow(dialog, v.visible ? SW_SHOW : SW_HIDE);
      if (v.valuesChanged) {
        SetWindowText(dialog, v.caption.c_str());
        SetDlgItemText(dialog, kAbnBitrateText, v.bitrate.c_str());
        SetDlgItemText(dialog, kAbnLatencyText, v.latency.c_str());
        SetDlgItemText(dialog, kAbnMinBitrateText, v.minBitrate.c_str());
        SetDlgItemText(dialog, kAbnMaxLatencyText, v.maxLatency.c_str());
      }
      // Comes last so that the end of a negotiation wins over a show in the same tick.
      if (v.ended) ShowWindow(dialog, SW_HIDE);
      gPanelTicks++;
      return 1;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == kAvCloseButton) {
        CloseSystem();
      } else if (id == IDOK) {
        EndDialog(dialog, 1);
      } else {
        ABNPanelCommand(id);
        // Cancel hides the panel at once instead of waiting for a tick.
        if (id == kAbnCancelButton) ShowWindow(dialog, SW_HIDE);
      }
      return 1;
    }
    default:
      return PanelDefaultMessage(msg);
  }
}

int ModeButtonsDialogThread(HWND owner) { return RunPanelDialog(kModeButtonsDialog, owner, ModeButtonsDialogProc); }

int ABNDialogThread(HWND owner) { return RunPanelDialog(kABNDialog, owner, ABNDialogProc); }

// Also rearms the one-shot flags, so the next dialogs hide and start the timer as on a first run.
void ResetModePanelsForTest() {
  gModeButtonsWindow = nullptr;
  gABNWindow = nullptr;
  gModeButtonsShown = 1;
  gAVControlsShown = 1;
  gModeHideOnce = 1;
  gABNTimerPending = 1;
  ResetABNPanelState();
}
