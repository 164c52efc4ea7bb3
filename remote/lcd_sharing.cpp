#include "remote/lcd_sharing.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/profile.h"
#include "platform/sync.h"
#include "platform/sync_named.h"
#include "platform/ui_window.h"
#include "remote/lcd_link.h"
#include "remote/lcd_menu.h"
#include "remote/test_access.h"
#include "remote/web_interface.h"
#include "shell/test_access.h"

platform::NamedEvent* gLcdOwnEvent = nullptr;
std::atomic<platform::NamedEvent*> gLcdAppEvents[kLcdMaxApps];
std::atomic<int> gLcdSharedCount{0};
std::atomic<platform::Thread*> gLcdWatcher{nullptr};
std::atomic<int> gLcdSelectedApp{-1};

namespace {

// The watcher's thread handle, kept for the join at the program's end after gLcdWatcher is cleared.
platform::Thread* gWatcherThread = nullptr;
std::mutex gShareLock;  // registration, the watcher's handle and the switch threads

std::mutex gSwitchLock;
std::vector<platform::Thread*> gSwitchThreads;

// SWITCH LCD TO actions started so far; a switch thread holds gHandOverLock while it stops the panel
// and hands it over, and the watcher while it decides to start the panel and starts it.
std::atomic<unsigned> gSwitchesStarted{0};
std::mutex gHandOverLock;

bool ThreadEnded(void* t) { return platform::WaitForThread(static_cast<platform::Thread*>(t), 0) == platform::kWaitObject0; }

// Waits for a thread, serving messages sent to the calling thread meanwhile (the thread may be in a
// synchronous send to it), then releases the handle.
void JoinServing(platform::Thread* t) {
  if (t == nullptr || platform::IsCurrentThread(t)) return;
  while (!ThreadEnded(t)) WaitServingMessages(&ThreadEnded, t, 1000);
  platform::CloseThread(t);
}

void CloseAllEvents() {
  platform::CloseNamedEvent(gLcdOwnEvent);
  gLcdOwnEvent = nullptr;
  for (auto& e : gLcdAppEvents) platform::CloseNamedEvent(e.exchange(nullptr));
}

// Marks the watcher stopped and wakes it; waiting for its end keeps its close of the events from
// running past the program's end.
void StopWatcher() {
  platform::Thread* watcher = nullptr;
  {
    std::lock_guard<std::mutex> lk(gShareLock);
    if (gLcdWatcher.exchange(nullptr) != nullptr) platform::SetNamedEvent(gLcdOwnEvent);
    watcher = gWatcherThread;
    gWatcherThread = nullptr;
  }
  JoinServing(watcher);
}

unsigned SwitchThread(void*) {
  std::lock_guard<std::mutex> handOver(gHandOverLock);
  Encoder_LCD_Close(1, 0);
  return 0;
}

}  // namespace

int Encoder_LCD_RegisterApp(const char* ownName) {
  std::lock_guard<std::mutex> lk(gShareLock);
  if (gLcdSharedCount.load() != 0) return gLcdSharedCount.load();
  platform::SleepMs(200);
  InitLCD();

  char name[128];
  // The rows as the list now stands (an earlier registration may have removed some).
  LcdListReadGuard reading;
  LCD_MENU_ITEM* const rows = LcdCurrentList(gLcdAppList);
  for (int r = 0; rows[r].label != nullptr; ++r) {
    if (strcmp(rows[r].label, ownName) != 0) continue;
    snprintf(name, sizeof name, "%s_LCD", ownName);
    platform::CloseNamedEvent(gLcdOwnEvent);
    gLcdOwnEvent = platform::CreateNamedEvent(name, true);
    break;
  }
  int count = 0;
  if (gLcdOwnEvent != nullptr) {
    std::vector<int> removed;
    for (int r = 0; rows[r].label != nullptr; ++r) {
      const LCD_MENU_ITEM& row = rows[r];
      bool keep = false;
      const int position = row.action - 10000;
      if (strcmp(row.label, ownName) != 0 && position >= 0 && position < kLcdMaxApps) {
        snprintf(name, sizeof name, "%s_LCD", row.label);
        char value[100];
        platform::ProfileGetString("morla", name, "", value, sizeof value);
        if (value[0] != '\0') {
          platform::NamedEvent* e = platform::CreateNamedEvent(name, false);
          if (e != nullptr) {
            platform::CloseNamedEvent(gLcdAppEvents[position].exchange(e));
            keep = true;
            ++count;
          }
        }
      }
      if (!keep) removed.push_back(row.action);
    }
    for (int action : removed) Encoder_LCD_RemoveMenuItem(gLcdAppList, action);
  }
  gLcdSharedCount.store(count);
  if (count == 0) {
    platform::CloseNamedEvent(gLcdOwnEvent);
    gLcdOwnEvent = nullptr;
  } else {
    gWatcherThread = platform::StartThread(&LcdOwnerWatcherThread, nullptr, 0, "lcd owner watcher");
    gLcdWatcher.store(gWatcherThread);
  }
  return count;
}

int Encoder_LCD_SelectApp(int action) {
  if (action < 10000 || action > 10004) return 0;
  gLcdSelectedApp.store(action - 10000);
  return 1;
}

int Encoder_LCD_HandOver(int final) {
  if (gLcdSharedCount.load() <= 0) return 0;
  const int position = gLcdSelectedApp.load() <= 0 ? 0 : gLcdSelectedApp.load();
  platform::NamedEvent* target = gLcdAppEvents[position].load();
  if (target != nullptr) {
    platform::SetNamedEvent(target);
    if (!final) {
      for (int i = 0; i < 200; ++i) {
        if (!platform::IsNamedEventSet(target)) return 1;  // the other application took the panel
        platform::SleepMs(10);
      }
      // Nobody took it: the panel comes back here through this program's watcher.
      platform::ResetNamedEvent(target);
      platform::SetNamedEvent(gLcdOwnEvent);
      return 1;
    }
  } else if (!final) {
    return 1;
  }
  StopWatcher();
  return 1;
}

unsigned LcdOwnerWatcherThread(void*) {
  // The registration publishes gLcdWatcher under gShareLock only after this thread has started: seen
  // before that, a null would end the watcher at once and close every event with it.
  { std::lock_guard<std::mutex> published(gShareLock); }
  while (gLcdWatcher.load() != nullptr) {
    if (platform::WaitForNamedEvent(gLcdOwnEvent, 500) != platform::kWaitObject0) continue;
    const unsigned switches = gSwitchesStarted.load();
    platform::ResetNamedEvent(gLcdOwnEvent);
    platform::SleepMs(100);
    if (gLcdWatcher.load() == nullptr) break;
    // A SWITCH LCD TO chosen after the request outdates it (for one, the own event's initial state
    // seen late): the panel goes to the chosen application, and the hand-over's fallback brings it back
    // when nobody takes it. The lock keeps a switch from stopping the panel while this decides.
    std::lock_guard<std::mutex> handOver(gHandOverLock);
    if (gSwitchesStarted.load() != switches) continue;
    if (Encoder_LCD_IsPortOpen()) continue;
    InitLCD();
  }
  CloseAllEvents();
  return 1;
}

void Encoder_LCD_SwitchTo(int action) {
  if (!Encoder_LCD_SelectApp(action)) return;
  gSwitchesStarted.fetch_add(1);
  std::lock_guard<std::mutex> lk(gSwitchLock);
  // Switches that have ended are released; running ones are left to the program's end.
  for (auto it = gSwitchThreads.begin(); it != gSwitchThreads.end();) {
    if (ThreadEnded(*it)) {
      platform::CloseThread(*it);
      it = gSwitchThreads.erase(it);
    } else {
      ++it;
    }
  }
  if (platform::Thread* t = platform::StartThread(&SwitchThread, nullptr, 0, "lcd switch")) gSwitchThreads.push_back(t);
}

void Encoder_LCD_JoinSwitches() {
  std::vector<platform::Thread*> threads;
  {
    std::lock_guard<std::mutex> lk(gSwitchLock);
    threads.swap(gSwitchThreads);
  }
  for (platform::Thread* t : threads) JoinServing(t);
}

void Encoder_LCD_ResetSharingForTest() {
  Encoder_LCD_JoinSwitches();
  gLcdSelectedApp.store(-1);
  StopWatcher();
  std::lock_guard<std::mutex> lk(gShareLock);
  CloseAllEvents();
  gLcdSharedCount.store(0);
  // The rows come back with the lists' first versions (the panel's roots with SWITCH LCD TO too).
  ResetLcdListVersionsForTest();
}

int Encoder_LCD_Close(int handOver, int final) {
  // At the program's end a SWITCH LCD TO still closing the panel finishes first.
  if (final) Encoder_LCD_JoinSwitches();
  Encoder_LCD_Stop(&Encoder_LCD_ShowShutdown);
  // Only the program's end stops the web command interface: after a retry or a hand-over it must
  // keep answering, and InitLCD starts it only once.
  if (final && gLcdWebStarted.exchange(0)) StopPHPInterface();
  if (handOver) Encoder_LCD_HandOver(final);
  return 1;
}
