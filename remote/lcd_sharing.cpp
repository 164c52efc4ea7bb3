#include "remote/lcd_sharing.h"

int Encoder_LCD_HandOver(int) { return 0; }
