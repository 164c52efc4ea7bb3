/*
 * Reports errors to the user and runs modal dialogs. ShowSystemError blocks its caller until the
 * box is closed, while ShowCodecErrorBox hands its box to a detached thread and returns at once.
 */
#include "shell/system_error.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "core/log.h"
#include "platform/ui_dialog.h"
#include "shell/shell_globals.h"
#include "transport/transport_links.h"

char gSystemErrorText[220];
std::atomic<int> gErrorBoxIdle{1};

namespace {
std::mutex gSystemErrorMutex;
}  // namespace

int ShowSystemError(const char* format, ...) {
  // Each call formats into its own buffer, so the panel, log and box do not depend on the shared
  // copy, which another thread may overwrite.
  char text[sizeof gSystemErrorText];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Two threads may report at once: the later text wins, each box shows its own.
  {
    std::lock_guard<std::mutex> lock(gSystemErrorMutex);
    snprintf(gSystemErrorText, sizeof gSystemErrorText, "%s", text);
  }
  gErrorBoxIdle = 0;
  TransportStatusLine(1, "SYS ERROR");
  TransportStatusLine(2, "%s", text);
  LogPrintf("System error: %s", text);
  MessageBox(gMainWindow.load(), text, nullptr, MB_ICONWARNING);
  gErrorBoxIdle = 1;
  return 0;
}

// Passed as an argument to "%s", so a percent sign in the text is not taken as a format.
void ShowSystemErrorText(const char* text) { ShowSystemError("%s", text != nullptr ? text : ""); }

void ShowCodecErrorBox(const char* title, const char* text) {
  // Both texts are copied into the thread, because the caller's pointers may be gone before the
  // box is shown.
  std::thread([caption = std::string(title != nullptr ? title : ""), body = std::string(text != nullptr ? text : "")] {
    MessageBox(nullptr, body.c_str(), caption.c_str(), MB_OK);
  }).detach();
}

intptr_t ShowModalDialog(HWND parent, int templateId, DLGPROC proc, LPARAM param) {
  const intptr_t result = DialogBoxParam(templateId, parent, proc, param);
  if (result == -1) {
    LogPrintf("Dialog %d could not be shown", templateId);
    return 0;
  }
  return result;
}
