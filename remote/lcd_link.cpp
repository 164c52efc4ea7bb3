#include "remote/lcd_link.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "core/log.h"
#include "core/log_console.h"
#include "core/settings_store.h"
#include "platform/serial_port.h"
#include "platform/sync.h"
#include "platform/ui_window.h"
#include "remote/lcd_menu.h"
#include "remote/test_access.h"
#include "remote/web_interface.h"
#include "shell/lcd_menu_links.h"
#include "transport/transport_links.h"

std::atomic<int> gLcdKeypadRun{0};
std::atomic<int> gLcdWebStarted{0};

namespace {

platform::Thread* gLcdKeypadThread = nullptr;  // under Encoder_LCD_StartLock
std::atomic<bool> gLcdStopping{false};
thread_local bool tPanelThread = false;

// Opens the port a setting names. An empty name (no panel there) is not a failure to report: *why stays
// empty; otherwise a port that does not open leaves its name and the system's reason in *why.
bool TryPortSetting(const char* key, const char* defaultName, std::string* why) {
  char name[512];
  ReadSettingString(key, name, defaultName);
  why->clear();
  if (name[0] == '\0') return false;
  errno = 0;
  const int rc = Encoder_LCD_OpenPort(name);
  const int error = errno;
  if (rc == 0 && Encoder_LCD_IsPortOpen()) return true;
  if (rc == 1 && platform::IsSystemConsolePort(name)) return false;  // logged as the system console
  const char* reason = error == EWOULDBLOCK ? "held by another program"
                       : error != 0         ? std::strerror(error)
                                            : "not usable as a serial port";
  *why = std::string(name) + ": " + reason;
  return false;
}

bool KeypadThreadEnded(void*) {
  return gLcdKeypadThread == nullptr || platform::WaitForThread(gLcdKeypadThread, 0) == platform::kWaitObject0;
}

// Waits for the keypad/display thread to end, serving messages sent to the calling thread meanwhile:
// the thread may be inside a synchronous send to this (UI) thread. Called under Encoder_LCD_StartLock.
void JoinKeypadThread() {
  if (gLcdKeypadThread == nullptr) return;
  gLcdKeypadRun.store(0);
  if (platform::IsCurrentThread(gLcdKeypadThread)) {
    // A panel action stops the panel from the keypad thread itself: it leaves its loop on return.
    platform::CloseThread(gLcdKeypadThread);
    gLcdKeypadThread = nullptr;
    return;
  }
  while (!KeypadThreadEnded(nullptr)) WaitServingMessages(&KeypadThreadEnded, nullptr, 1000);
  platform::CloseThread(gLcdKeypadThread);
  gLcdKeypadThread = nullptr;
}

}  // namespace

bool Encoder_LCD_OnPanelThread() { return tPanelThread; }
bool Encoder_LCD_StopRequested() { return gLcdStopping.load(); }
LcdPanelThreadScopeForTest::LcdPanelThreadScopeForTest() { tPanelThread = true; }
LcdPanelThreadScopeForTest::~LcdPanelThreadScopeForTest() { tPanelThread = false; }

unsigned LcdKeypadThread(void*) {
  tPanelThread = true;
  Encoder_LCD_ResetMenuPosition();
  if (!Encoder_LCD_IsPortOpen()) return 0;
  int previous = kLcdNoKey;
  uint32_t lastActivity = static_cast<uint32_t>(platform::MonotonicNs() / 1000000);
  while (gLcdKeypadRun.load()) {
    Encoder_LCD_PumpStatus();
    const int key = Encoder_LCD_PollKey();
    platform::SleepMs(5);
    const uint32_t now = static_cast<uint32_t>(platform::MonotonicNs() / 1000000);
    if (key != previous && key != kLcdNoKey) {
      Encoder_LCD_OnKey(key);
      lastActivity = now;
    }
    previous = key;
    lastActivity += 1;
    if (static_cast<uint32_t>(now - lastActivity) > 700 && !gLcdStatusMode.load()) {
      lastActivity = now;
      Encoder_LCD_DrawMenu();
    }
    if (!Encoder_LCD_IsPortOpen()) break;
  }
  return 0;
}

int InitLCD() {
  std::lock_guard<platform::CriticalSection> start(Encoder_LCD_StartLock());
  LogPrintf("<<<<<<<<<<<<<<<<<<<<<<<<< InitLCD >>>>>>>>>>>>>>>");
  gLcdNewKeypad.store(ReadSettingInt("NEWLCD", 0));
  if (gLcdNewKeypad.load() != 0) {
    LogPrintf("<<<<<<<<<<<<<<<<<<<<<<<<< NEWLCD %d >>>>>>>>>>>>>>>", gLcdNewKeypad.load());
    printf("<<<<<<<<<<<<<<<<<<<<<<<<< NEWLCD %d >>>>>>>>>>>>>>>\n", gLcdNewKeypad.load());
  }
  // A keypad thread of an earlier start (the retry, a hand-back) ends before another one starts.
  JoinKeypadThread();
  gLcdStopping.store(false);
  const bool wasRunning = gLcdRunning.load() != 0;
  Encoder_LCD_SetRunning(true);
  if (!wasRunning) StartLogConsole();

  // A port set to the empty name is deliberately absent: nothing to warn about.
  std::string why;
  bool open = TryPortSetting("LCDPort2", "/dev/ttyS1", &why);
  if (open) {
    LogPrintfRaw("LCD port #2 selected.\n");
  } else {
    if (!why.empty()) LogPrintfRaw("Warning: Cannot open port LCD port #2.\n(%s)\n", why.c_str());
    open = TryPortSetting("LCDPort1", "/dev/ttyS0", &why);
    if (open) LogPrintfRaw("LCD port #1 selected.\n");
    else if (!why.empty()) LogPrintfRaw("Cannot open port LCD port #1 (%s): no front panel\n", why.c_str());
  }
  if (open) {
    gLcdKeypadRun.store(1);
    Encoder_LCD_Command(0x28);
    Encoder_LCD_Command(0x28);
    Encoder_LCD_Command(0x01);
    Encoder_LCD_LoadGlyphs();
    Encoder_LCD_SetStatusLine1("Quillmark");
    Encoder_LCD_SetStatusLine2("Starting up...");
    gLcdKeypadThread = platform::StartThread(&LcdKeypadThread, nullptr, 0, "lcd keypad");
    if (gLcdKeypadThread == nullptr) gLcdKeypadRun.store(0);
    LogPrintfRaw("LCD interface has been initialized\n");
  }
  if (!gLcdWebStarted.load()) {
    StartPHPInterface();
    gLcdWebStarted.store(1);
  }
  return 1;
}

int Encoder_LCD_Stop(int (*shutdownStep)()) {
  std::lock_guard<platform::CriticalSection> start(Encoder_LCD_StartLock());
  if (!gLcdRunning.load()) return 1;
  gLcdStopping.store(true);
  gLcdKeypadRun.store(0);
  Encoder_LCD_SetRunning(false);
  StopLogConsole();
  JoinKeypadThread();
  gLcdStopping.store(false);  // the editors ran on the thread that has ended
  const int result = shutdownStep != nullptr ? shutdownStep() : 1;
  Encoder_LCD_ClosePort();
  return result;
}

int Encoder_LCD_ShowShutdown() {
  Encoder_LCD_WriteLine1("SHUTDOWN");
  Encoder_LCD_WriteLine2("........");
  return 1;
}
