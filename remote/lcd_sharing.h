// Sharing the one front panel with the other applications of the appliance. Only the registration's
// start of the panel exists yet: no other application is looked for, so the panel is never shared.
#pragma once

// Starts the panel and returns the number of other applications present (always 0 for now).
int Encoder_LCD_RegisterApp(const char* ownName);
int Encoder_LCD_HandOver(int final);
