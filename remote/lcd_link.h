// The front panel's keypad/display thread and the panel's start and stop: the thread polls the keys
// and drives the menu, the start opens the port a setting names and starts the web command
// interface. The serial link and the display it drives are remote/lcd_display.h; the close with the
// hand-over to another application is remote/lcd_sharing.h.
#pragma once

#include <atomic>

#include "remote/lcd_display.h"

extern std::atomic<int> gLcdKeypadRun;   // run flag of LcdKeypadThread
extern std::atomic<int> gLcdWebStarted;  // InitLCD has started the web command interface

// Starts the panel; returns 1.
int InitLCD();
unsigned LcdKeypadThread(void* arg);
// Stops the panel: returns the shutdown step's result, or 1.
int Encoder_LCD_Stop(int (*shutdownStep)());
int Encoder_LCD_ShowShutdown();

// True on the keypad/display thread (the only thread the entry editors run on).
bool Encoder_LCD_OnPanelThread();
// Set while the panel is being stopped: the entry editors give up.
bool Encoder_LCD_StopRequested();
