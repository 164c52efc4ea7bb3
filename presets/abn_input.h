// What the bandwidth negotiation reads of the input, each under gRestartLock so that no encoder
// restart changes the board or the geometry meanwhile.
#pragma once

// Polls the capture board's input format, then recomputes the video geometry.
void ABNUpdateVideoResLocked();
// The capture board's input format name.
const char* GetInputSignalLocked();
