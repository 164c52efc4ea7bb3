// The user-visible error path (message box, front panel, log), the modal dialog runner, the main
// window's title and the About box.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/ui_types.h"

extern char gSystemErrorText[220];     // the last system error text (written under a lock)
extern std::atomic<int> gErrorBoxIdle;  // 0 while ShowSystemError shows its box, else 1

// Formats the text (at most 219 characters), shows "SYS ERROR" and the text on the front panel, logs
// "System error: %s" and shows a warning box on the main window. Returns 0 once the box is closed.
int ShowSystemError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for a finished text (the restart's link).
void ShowSystemErrorText(const char* text);
// The codec's error notification: a message box with the title and text (no owner window, OK only),
// shown on a thread of its own so that the reporting thread never waits for the person.
void ShowCodecErrorBox(const char* title, const char* text);

// Runs the dialog template modally over the parent. The dialog's result; 0 (Cancel, logged) when the
// dialog cannot be made, so that no caller takes a missing dialog for a confirmation.
intptr_t ShowModalDialog(HWND parent, int templateId, DLGPROC proc, LPARAM param);

namespace shell {
// Sets the main window's title from the configuration (without waiting for the window's thread).
void UpdateWindowTitle();
}  // namespace shell
// "Quillmark " + product + " [" + size + capture marks + "] " + transport.
void BuildWindowTitle(char* out, size_t size);

// The About box, dialog 600.
intptr_t AboutDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// The About box's model text ("Version ...\nQRX5-...").
void BuildAboutText(char* out, size_t size);
