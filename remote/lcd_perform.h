// The front panel's performer: what a menu entry's action id does. The panel calls it when a leaf
// entry is chosen; the web command interface calls it for a set path. Returns 0.
#pragma once

int Encoder_LCD_PerfomAction(int action);
