// Starting negotiations: the start guard, the plain start, the start that turns a successful
// negotiation into codec settings (visual preset, stream start, encoder restart), and the test run.
// Entry points for the web commands and the mode dialog; the program's wiring connects them.
#pragma once

#include "presets/abn_worker.h"

// Starts ABNWorkerThread (mode) on a detached thread unless the guard refuses.
void StartABNThread(ABNMode mode);
// Starts ABNVbrThread (mode) on a detached thread unless the guard refuses.
void StartABNVbrThread(ABNMode mode);
// Runs the negotiation on the calling thread, then applies the visual preset of the mode, starts
// streaming and requests an encoder restart; after a cancel, a refusal, a speed test that found no
// decoder or mode -1 it keeps the settings and puts the stream back as it was (a stream that was sent
// is started again). Returns 0.
int ABNVbrThread(ABNMode mode);
// With "UseMPUDP" 0: StartABNThread (-1), a speed test that changes only the negotiation's bit rate. Otherwise nothing.
void ToggleABNTest();

// Negotiation threads started by StartABNThread and StartABNVbrThread that have ended (their whole
// body, the visual-preset step included). Threads run detached: this is how one learns they are done.
uint64_t ABNThreadsFinished();

// The (delay, motion) classes of a mode's visual preset; false for modes without one.
bool ABNVisualPresetClasses(ABNMode mode, int* delayClass, int* motionClass);

