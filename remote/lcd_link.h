// The front panel's serial link and display: a two-line, 16-character display with four keys on a
// serial port. Opening the port, the display's byte protocol and key poll, the glyphs, the line
// writers, the status lines every subsystem writes, the keypad/display thread, and the panel's start
// and stop.
#pragma once

#include <atomic>
#include <cstdint>

// Key codes as the key poll returns them.
enum LcdKeyCode : int { kLcdNoKey = 0, kLcdBack = 1, kLcdEnter = 2, kLcdUp = 3, kLcdDown = 4 };

extern std::atomic<int> gLcdRunning;     // set by InitLCD, cleared by the stop
extern std::atomic<int> gLcdKeypadRun;   // run flag of LcdKeypadThread
extern std::atomic<int> gLcdStatusMode;  // 1 while the status screen is shown (initially 1)
extern std::atomic<int> gLcdNewKeypad;   // key code set, from setting "NEWLCD"
extern std::atomic<int> gLcdWebStarted;  // InitLCD has started the web command interface

// Starts the panel; returns 1.
int InitLCD();
// Closes any open port, then opens and configures the named one. 0 on success or for an empty or
// missing name (nothing opens), else the step that failed (1 open .. 6 timeouts or purge). A port that
// is the system console is never opened (1).
int Encoder_LCD_OpenPort(const char* name);
void Encoder_LCD_ClosePort();
bool Encoder_LCD_IsPortOpen();
// One transfer: the key code when a reply was asked for and understood, else 0; -125, -126 or -127
// on a write failure. Nothing is sent when no port is open (0).
int Encoder_LCD_Write(const uint8_t* bytes, int count, int wantReply);
void Encoder_LCD_Command(uint8_t command);
LcdKeyCode Encoder_LCD_PollKey();
// The key code of a two-byte reply in the given code set (0 for anything not understood).
LcdKeyCode Encoder_LCD_DecodeKey(const uint8_t* reply, int length, int newKeypad);
void Encoder_LCD_WriteLine1(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Encoder_LCD_WriteLine2(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Encoder_LCD_SetCursor(int column);
void Encoder_LCD_LoadGlyphs();
// The glyph table: eight glyphs of eight rows.
extern const uint8_t kLcdGlyphs[8][8];
void Encoder_LCD_SetStatusLine1(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Encoder_LCD_SetStatusLine2(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Status line 1 or 2 as the transports and the pipeline report it (their status-line sink, which the
// program's wiring points here).
void Encoder_LCD_ShowStatusLine(int line, const char* text);
// Draws the pending status lines while the status screen is shown; true when something was drawn.
bool Encoder_LCD_PumpStatus();
unsigned LcdKeypadThread(void* arg);
// Stops the panel: returns the shutdown step's result, or 1.
int Encoder_LCD_Stop(int (*shutdownStep)());
// Stops the panel with the shutdown screen; with handOver hands the panel on; the final close (1, 1)
// also stops the web command interface. Returns 1.
int Encoder_LCD_Close(int handOver, int final);
int Encoder_LCD_ShowShutdown();

// True on the keypad/display thread (the only thread the entry editors run on).
bool Encoder_LCD_OnPanelThread();
// Set while the panel is being stopped: the entry editors give up.
bool Encoder_LCD_StopRequested();
