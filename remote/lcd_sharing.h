// Sharing the one front panel with the other applications of the appliance. Only one process can hold
// the panel's serial port, so the applications pass the panel on through named events (the
// platform's, across processes): each application owns the manual-reset event of its name followed by
// "_LCD", and setting it asks that application to take the panel. The win.ini section "morla" names
// the applications installed: a non-empty value of the key "<name>_LCD" marks one.
//
// gLcdAppList (remote/lcd_menu.h) is the SWITCH LCD TO list and the table of applications; row r has
// the action id 10000 + r:
//   0 "ENCODER"   this program
//   1 "DECODER"   the appliance's stream decoder
//   2 "RECORDER"  the recorder
//   3 "PLAYER"    the file player
//   4 "MONITOR"   the line monitor
// Registration removes this program's row and the rows of the applications not installed.
#pragma once

#include <atomic>

namespace platform {
struct NamedEvent;
struct Thread;
}

inline constexpr int kLcdMaxApps = 6;
extern platform::NamedEvent* gLcdOwnEvent;  // ENCODER_LCD, while the panel is shared
extern std::atomic<platform::NamedEvent*> gLcdAppEvents[kLcdMaxApps];  // by row of the full table
extern std::atomic<int> gLcdSharedCount;    // other applications present; 0: not shared
extern std::atomic<platform::Thread*> gLcdWatcher;  // the watcher while it runs, else null
extern std::atomic<int> gLcdSelectedApp;    // row of the last SWITCH LCD TO, initially -1

// Registers for sharing and starts the panel; returns the number of other applications present.
// Once that number is above 0, further calls return it and do nothing.
int Encoder_LCD_RegisterApp(const char* ownName);
// 1 and gLcdSelectedApp := action - 10000 for an action of 10000 to 10004, else 0.
int Encoder_LCD_SelectApp(int action);
// Stops the panel with the shutdown screen; with handOver hands the panel on; the final close (1, 1)
// also stops the web command interface. Returns 1.
int Encoder_LCD_Close(int handOver, int final);
// Hands the panel (already stopped) to the selected application; final 1 at the program's end also
// stops the watcher.
int Encoder_LCD_HandOver(int final);
// Waits for this application's event and takes the panel back when it is set.
unsigned LcdOwnerWatcherThread(void* arg);

// The SWITCH LCD TO action: selects the application and closes the panel with a hand-over on a
// short-lived thread of its own, so that it returns at once on any thread (the close waits for the
// keypad/display thread, which may be the caller).
void Encoder_LCD_SwitchTo(int action);
// Waits for the switch threads still running (the program's end), serving messages meanwhile.
void Encoder_LCD_JoinSwitches();

