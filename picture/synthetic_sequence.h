// A built-in synthetic picture sequence for the encoder's own demonstration and for tests that need
// realistic input without a camera: a textured scene that pans and carries a moving object, sensor-like
// noise on every frame, and a scene cut to a different picture at a chosen frame. Every frame is a
// pure function of its settings and index, so a sequence can be regenerated sample for sample.
#pragma once

#include <cstdint>

struct SYNTHETIC_SEQUENCE {
  int32_t width = 720;            // luma size; chroma follows colorSpace
  int32_t height = 480;
  int32_t colorSpace = 0;         // 0 4:2:0, 1 4:2:2
  int32_t sceneCutFrame = 250;    // first frame of the second scene (never cut when negative)
  int32_t noiseAmplitude = 3;     // noise of each sample, -amplitude..amplitude
  uint32_t seed = 1;              // noise pattern
};

// Chroma plane size of the sequence.
void SyntheticChromaSize(const SYNTHETIC_SEQUENCE& seq, int32_t* chromaWidth, int32_t* chromaHeight);

// Fills frame `index` into y (width x height) and u, v (chroma size), rows packed without padding.
// Returns 1, or 0 (nothing written) for a size that is not positive, a colour space other than 0 or 1,
// or a null plane.
int FillSyntheticFrame(const SYNTHETIC_SEQUENCE& seq, int32_t index, uint8_t* y, uint8_t* u, uint8_t* v);
