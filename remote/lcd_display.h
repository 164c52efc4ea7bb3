// The front panel's serial link and display: a two-line, 16-character display with four keys on a
// serial port. Opening the port, the display's byte protocol and key poll, the glyphs, the line
// writers and the status lines every subsystem writes.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform { class CriticalSection; }

// Key codes as the key poll returns them.
enum LcdKeyCode : int { kLcdNoKey = 0, kLcdBack = 1, kLcdEnter = 2, kLcdUp = 3, kLcdDown = 4 };

extern std::atomic<int> gLcdRunning;     // set by InitLCD, cleared by the stop
extern std::atomic<int> gLcdStatusMode;  // 1 while the status screen is shown (initially 1)
extern std::atomic<int> gLcdNewKeypad;   // key code set, from setting "NEWLCD"

// Serialises the panel's start, stop, and the port's open and close, so two callers never run two
// keypad threads (recursive).
platform::CriticalSection& Encoder_LCD_StartLock();
// Marks the panel running (its pending status lines dropped) or stopped, under the lock the status
// lines are kept under: no status line is taken once the stop has been marked.
void Encoder_LCD_SetRunning(bool running);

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
