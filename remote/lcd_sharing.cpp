#include "remote/lcd_sharing.h"

#include "platform/sync.h"
#include "remote/lcd_link.h"

int Encoder_LCD_RegisterApp(const char*) {
  platform::SleepMs(200);
  InitLCD();
  return 0;
}

int Encoder_LCD_HandOver(int) { return 0; }
