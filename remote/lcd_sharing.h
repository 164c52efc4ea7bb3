// Sharing the one front panel with the other applications of the appliance. Only the hand-over that
// the panel's close calls exists yet; it does nothing.
#pragma once

int Encoder_LCD_HandOver(int final);
