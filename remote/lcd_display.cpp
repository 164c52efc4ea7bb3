/*
 * Turns line texts, cursor moves, glyph rows and key polls into short serial transfers, each made
 * by Encoder_LCD_Write under the port lock. Status texts take a second path: a setter on any
 * thread only stores its text, and Encoder_LCD_PumpStatus later takes and draws it. Opening and
 * closing take the start lock first and the port lock second, and new code must keep that order.
 * The running flag gates the status lines but not the transfers, which depend only on the port
 * being open.
 */
#include "remote/lcd_display.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "platform/serial_port.h"
#include "platform/sync.h"

std::atomic<int> gLcdRunning{0};
std::atomic<int> gLcdStatusMode{1};
std::atomic<int> gLcdNewKeypad{0};

namespace {

// Both locks are made once per process and never destroyed: status-line setters on any thread may
// take gLcdLock at any moment, before a start and after a stop.
platform::CriticalSection& LcdLock() {
  static auto* lock = new platform::CriticalSection;
  return *lock;
}

platform::SerialPort gLcdPort;  // under LcdLock for transfers, under both locks for open and close
// Mirrors gLcdPort.IsOpen() so that callers can test for a port without waiting behind a transfer.
std::atomic<bool> gLcdPortOpen{false};

char gLcdStatusLine1[1024];  // pending status texts, under LcdLock
char gLcdStatusLine2[1024];

constexpr uint32_t kQueueWaitMs = 1000;

// printf-style text cut to 511 characters and padded with blanks to at least 17.
void FormatPadded(char (&out)[512], const char* format, va_list args) {
  vsnprintf(out, sizeof out, format, args);
  size_t n = strlen(out);
  while (n < 17) out[n++] = ' ';
  // The padding gives WriteLine its 16 characters and blanks out a longer previous text: "OK"
  // becomes two letters and 15 blanks.
  out[n] = '\0';
}

// Reads exactly 16 characters without looking for a terminator, so the text must come from
// FormatPadded. The lock is taken per transfer, not for the whole line.
void WriteLine(uint8_t position, const char* text) {
  Encoder_LCD_Command(0x02);
  Encoder_LCD_Command(position);
  for (int i = 0; i < 16; ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    Encoder_LCD_Write(&c, 1, 0);
  }
}

void SetStatusLine(char* pending, const char* format, va_list args) {
  char text[512];
  FormatPadded(text, format, args);
  if (!gLcdRunning.load()) return;
  std::lock_guard<platform::CriticalSection> lk(LcdLock());
  if (!gLcdRunning.load()) return;  // the stop came while this thread waited for the lock
  // A newer text replaces one not yet drawn. An empty text arrives here as 17 blanks, so it still
  // counts as pending and clears the display line.
  snprintf(pending, 1024, "%s", text);
}

}  // namespace

platform::CriticalSection& Encoder_LCD_StartLock() {
  static auto* lock = new platform::CriticalSection;
  return *lock;
}

void Encoder_LCD_SetRunning(bool running) {
  std::lock_guard<platform::CriticalSection> lk(LcdLock());
  gLcdRunning.store(running ? 1 : 0);
  if (!running) return;
  gLcdStatusLine1[0] = '\0';
  gLcdStatusLine2[0] = '\0';
}

void Encoder_LCD_ShowStatusLine(int line, const char* text) {
  if (line == 1) {
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    Encoder_LCD_SetStatusLine1("%s", text);
  } else if (line == 2) {
    Encoder_LCD_SetStatusLine2("%s", text);
  }
}

const uint8_t kLcdGlyphs[8][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x1F, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},
    {0x1F, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x1F}, {0x1F, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1F},
    {0x1F, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1F}, {0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F},
    {0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10},
};

int Encoder_LCD_OpenPort(const char* name) {
  std::lock_guard<platform::CriticalSection> start(Encoder_LCD_StartLock());
  // Closing comes before the name is checked, so an empty name still closes the old port. It takes
  // the start lock a second time, which works because that lock is recursive.
  Encoder_LCD_ClosePort();
  if (name == nullptr || name[0] == '\0') return 0;
  if (platform::IsSystemConsolePort(name)) {
    // Often the first serial port carries the system console: it counts as absent.
    LogPrintf("LCD port %s is the system console: not used", name);
    return 1;
  }
  std::lock_guard<platform::CriticalSection> lk(LcdLock());
  const int rc = gLcdPort.Open(name);
  gLcdPortOpen.store(gLcdPort.IsOpen());
  return rc;
}

void Encoder_LCD_ClosePort() {
  std::lock_guard<platform::CriticalSection> start(Encoder_LCD_StartLock());
  std::lock_guard<platform::CriticalSection> lk(LcdLock());
  gLcdPort.Close();
  gLcdPortOpen.store(false);
}

bool Encoder_LCD_IsPortOpen() { return gLcdPortOpen.load(); }

int Encoder_LCD_Write(const uint8_t* bytes, int count, int wantReply) {
  if (!gLcdPortOpen.load() || count < 0) return 0;
  uint8_t reply[2] = {0, 0};
  int got = 0;
  {
    std::lock_guard<platform::CriticalSection> lk(LcdLock());
    // The first test ran without the lock, and the port may have been closed while this thread
    // waited for it.
    if (!gLcdPort.IsOpen()) return 0;
    // Lets the bytes of the previous transfer leave before the purge, which could otherwise
    // discard them.
    gLcdPort.WaitOutputEmpty(kQueueWaitMs);
    if (!gLcdPort.Purge(true, true)) {
      printf("cannot PurgeComm!\n");
      return -127;
    }
    const int n = static_cast<int>(count);
    const int written = gLcdPort.Write(bytes, static_cast<size_t>(n), static_cast<uint32_t>(2 * n + 20));
    if (written < 0) {
      printf("cannot WriteFile!\n");
      return -126;
    }
    if (written != n) {
      printf("invalid number %d!=%d\n", written, n);
      return -125;
    }
    if (!wantReply) return 0;
    got = gLcdPort.Read(reply, 2, 2 * 2 + 50, 20);
  }
  if (got < 0) {
    // The pause comes after the lock is released, so other threads can use the port meanwhile. A
    // failed read then counts as no key.
    platform::SleepMs(10);
    return 0;
  }
  return Encoder_LCD_DecodeKey(reply, got, gLcdNewKeypad.load());
}

LcdKeyCode Encoder_LCD_DecodeKey(const uint8_t* reply, int length, int newKeypad) {
  if (length < 2 || reply[0] != 0xFD) return kLcdNoKey;
  static constexpr uint8_t kOld[5] = {0x4F, 0x4E, 0x4B, 0x4D, 0x47};
  static constexpr uint8_t kNew[5] = {0xBF, 0xB7, 0xBB, 0xBE, 0xBD};
  const uint8_t* set = newKeypad ? kNew : kOld;
  // The table index is the key code, so the order of both tables must follow LcdKeyCode. Index 0
  // is skipped because 0 means no key. In the old set, the reply FD 4B matches index 2, kLcdEnter.
  for (int k = 1; k < 5; ++k) {
    if (reply[1] == set[k]) return static_cast<LcdKeyCode>(k);
  }
  return kLcdNoKey;
}

void Encoder_LCD_Command(uint8_t command) {
  const uint8_t bytes[2] = {0xFE, command};
  Encoder_LCD_Write(bytes, 2, 0);
}

LcdKeyCode Encoder_LCD_PollKey() {
  const uint8_t bytes[2] = {0xFE, 0x06};
  const int key = Encoder_LCD_Write(bytes, 2, 1);
  // The negative write errors of the transfer end up as no key here.
  return key > 0 ? static_cast<LcdKeyCode>(key) : kLcdNoKey;
}

void Encoder_LCD_WriteLine1(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  FormatPadded(text, format, args);
  va_end(args);
  WriteLine(0x80, text);
}

void Encoder_LCD_WriteLine2(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  FormatPadded(text, format, args);
  va_end(args);
  WriteLine(0xC0, text);
}

void Encoder_LCD_SetCursor(int column) {
  // Columns count from 0 on the second line: column 5 gives 0xC5.
  Encoder_LCD_Command(static_cast<uint8_t>(0xC0 + column));
  Encoder_LCD_Command(0x0D);
}

void Encoder_LCD_LoadGlyphs() {
  for (int i = 0; i < 64; ++i) {
    // Each glyph row has its own address: i = 10 is row 2 of glyph 1, sent to 0x4A.
    const uint8_t bytes[3] = {0xFE, static_cast<uint8_t>(0x40 + i), kLcdGlyphs[i / 8][i % 8]};
    Encoder_LCD_Write(bytes, 3, 0);
  }
}

void Encoder_LCD_SetStatusLine1(const char* format, ...) {
  va_list args;
  va_start(args, format);
  SetStatusLine(gLcdStatusLine1, format, args);
  va_end(args);
}

void Encoder_LCD_SetStatusLine2(const char* format, ...) {
  va_list args;
  va_start(args, format);
  SetStatusLine(gLcdStatusLine2, format, args);
  va_end(args);
}

bool Encoder_LCD_PumpStatus() {
  // Outside status mode the texts stay pending, and the latest one is drawn once the mode returns.
  if (!gLcdRunning.load() || !gLcdStatusMode.load()) return false;
  char line[2][1024];
  {
    std::lock_guard<platform::CriticalSection> lk(LcdLock());
    snprintf(line[0], sizeof line[0], "%s", gLcdStatusLine1);
    snprintf(line[1], sizeof line[1], "%s", gLcdStatusLine2);
    // Copying and clearing under one lock means a text set during the drawing below is kept for
    // the next call, and setters do not wait for the whole drawing.
    gLcdStatusLine1[0] = '\0';
    gLcdStatusLine2[0] = '\0';
  }
  if (line[0][0] != '\0') Encoder_LCD_WriteLine1("%s", line[0]);
  if (line[1][0] != '\0') Encoder_LCD_WriteLine2("%s", line[1]);
  return line[0][0] != '\0' || line[1][0] != '\0';
}
