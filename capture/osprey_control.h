// The Osprey card's own functions, reached through its installable driver: the card model, the video
// standard and input, the colour bypass, the driver flags, the picture-adjustment (procamp) record
// handed to the driver, and the line-21 captions the driver delivers to a callback. Without a driver
// every operation does nothing and the model is 0.
#pragma once

#include <cstdint>

// The picture adjustments the driver reads through the address it was given (8 bytes, little-endian).
#pragma pack(push, 1)
struct OspreyProcAmp {
  uint16_t contrast = 214;     // "wContrast"
  uint16_t saturationU = 255;  // "wSatU"
  uint16_t saturationV = 180;  // saturation U x 180 / 254
  uint8_t brightness = 0;      // "cBrightness"
  uint8_t hue = 0;             // "cHue"
};
#pragma pack(pop)
static_assert(sizeof(OspreyProcAmp) == 8);

// The record the driver was given; the A/V panel writes it.
extern OspreyProcAmp gOspreyProcAmp;

// Opens the control driver (closing it first when open), hands it the procamp record and sets the
// driver flags 4 off, 32 off, 16 on. 1 when the driver opened, else 0.
int Osprey_Open();
// Opens the first driver present with a 24-byte open record and notes the model (200, 540 or 0).
// Answers the handle, null when none opened.
void* Osprey_OpenDriver(const uint32_t* openRecord);
void Osprey_Close();
// Each capture start: empties the caption buffer and opens the caption driver (closing it first when
// open); with both drivers open, registers the caption callback. Answers 0.
int Osprey_OpenCaptions();
void Osprey_CloseCaptions();
void Osprey_SetFlag(uint32_t mask, int on);
void Osprey_SetVideoStandard(int standard);
void Osprey_SetVideoInput(int input);
void Osprey_SetBypassColor(int on);
int Osprey_GetModel();
// The driver's callback for each field: appends the field's caption pair while encoding.
void Osprey_CaptionCallback(const void* record);

