// The capture card's clock, read by the program clock to choose its time source. Until a capture
// front end installs a clock there is none and AJA_GetClockSeconds answers -1. Empty in the program on
// purpose: the AJA board offers no clock to the encoder, so the program clock keeps its own.
#pragma once

using CardClockFn = double (*)();

// The card clock in seconds, or -1.0 when no card offers a clock.
double AJA_GetClockSeconds();
// Installs the card clock the capture front end provides; null removes it.
void SetCardClockSource(CardClockFn fn);
// The card clock installed, or null (the program's link check lists it).
CardClockFn GetCardClockSource();
