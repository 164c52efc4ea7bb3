/*
 * Routes a panel's WM_CLOSE into quitting its thread and closing the command window.
 */
#include "capture/panel_common.h"

#include "pipeline/pipeline_links.h"
#include "platform/ui_window.h"

std::atomic<HWND> gAVControlsWindow{nullptr};
std::atomic<uint64_t> gPanelTicks{0};

void CloseSystem() {
  // The quit message reaches the calling thread only, so the window gets its own WM_CLOSE.
  PostQuitMessage(0);
  if (HWND main = gCommandWindow.load()) PostMessage(main, WM_CLOSE, 0, 0);
}

intptr_t PanelDefaultMessage(UINT msg) {
  if (msg != WM_CLOSE) return 0;
  CloseSystem();
  return 1;
}

int RunPanelDialog(int dialogId, HWND owner, DLGPROC proc) {
  RunModalDialog(owner, dialogId, proc, 0);
  return 0;
}
