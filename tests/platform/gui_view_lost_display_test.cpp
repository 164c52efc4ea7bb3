// The view on an X server that ends while the view is drawing a busy window: the view stops with its
// log line and the process runs on (Xlib goes on taking drawing requests for a dead connection until
// the view's loop sees the loss; they must not overflow its request buffer).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ui_dialog.h"
#include "platform/ui_view.h"
#include "platform/ui_window.h"
#include "tests/support/gui_screen.h"
#include "tests/support/x_server.h"

namespace {

using qmtest::PumpUntil;

constexpr int kBusyTemplate = 7300;
constexpr int kColumns = 24;
constexpr int kRows = 20;

intptr_t BusyDialogProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

void RegisterBusyDialog() {
  DialogTemplate t;
  t.id = kBusyTemplate;
  t.title = "busy";
  t.style = WS_VISIBLE;
  t.width = kColumns * 40;
  t.height = kRows * 30;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      DialogControlTemplate b;
      b.className = "BUTTON";
      b.text = "0";
      b.id = 100 + r * kColumns + c;
      b.style = WS_VISIBLE;
      b.x = c * 40;
      b.y = r * 30;
      b.width = 38;
      b.height = 28;
      t.controls.push_back(b);
    }
  RegisterDialogTemplate(t);
}

// Changes every button's label, so that the view redraws the whole window.
void Relabel(HWND dialog, int step) {
  const std::string text = std::to_string(step % 1000);
  for (int i = 0; i < kColumns * kRows; ++i) SetDlgItemText(dialog, 100 + i, text.c_str());
}

std::string gLog;
void KeepLog(const char* line) { gLog += line; gLog += '\n'; }

// Runs in a process of its own: a lost display stays lost for the rest of the process.
void LoseTheDisplayWhileDrawing() {
  SetUiLogSink(KeepLog);
  qmtest::PrivateXServer x;
  std::string why;
  if (!x.Start(&why)) {
    std::fprintf(stderr, "no X server: %s\n", why.c_str());
    std::exit(2);
  }
  {
    qmtest::ScopedDisplay display(x.Display());
    if (!UiStartView()) std::exit(3);
  }
  RegisterBusyDialog();
  HWND dialog = CreateDialogParam(kBusyTemplate, nullptr, BusyDialogProc, 0);
  if (dialog == nullptr) std::exit(4);
  int step = 0;
  // Shown and redrawn a few times over.
  for (; step < 5; ++step) {
    Relabel(dialog, step);
    PumpUntil([] { return false; }, 20);
    if (!UiViewSync(10000)) std::exit(5);
  }
  // The server ends while the view keeps redrawing; the labels go on changing until the view has
  // stopped, and a while after.
  bool stopped = false;
  for (int after = 0; after < 200; ++step) {
    Relabel(dialog, step);
    PumpUntil([] { return false; }, 1);
    if (step == 8) x.Stop();
    if (step > 8 && !UiViewRunning()) stopped = true;
    if (stopped) ++after;
    if (step > 20000) std::exit(6);
  }
  if (gLog.find("The window's display was lost") == std::string::npos) std::exit(7);
  std::exit(0);
}

TEST(GuiViewLostDisplay, AServerEndingWhileTheViewDrawsStopsTheViewAndNotTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LoseTheDisplayWhileDrawing(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
