// The latency search of a negotiation over the multi-path transport: streams at the maximum bitrate
// with stuffing on, restarts the encoder once per pass with that pass's transport tuning (TVKR
// settings from the latency file "oneclick.xml"), watches the send rate and the transport latency
// once a second, accepts the first pass whose latency stays within its class's limit, and finishes by
// setting the target bitrate, recording the accepted buffer length in "ABN_VBR" and restoring or
// keeping the tuning.
#pragma once

#include <cstdint>

// What the search takes from the running system once a second and per pass. Tests install scripted
// series on a virtual clock; a null member keeps its default.
struct LatencySearchSeam {
  uint32_t (*tickMs)() = nullptr;           // the pass clock in ms (default: monotonic)
  void (*sleepMs)(uint32_t ms) = nullptr;   // the once-a-second sleep
  float (*sendRate)() = nullptr;            // Net_Layer_SendRateKbps, kbit/s
  int32_t (*latency)() = nullptr;           // MpudpLatencyMs, ms
  int (*restartEncoder)(int net) = nullptr; // RestartVideoEncoder
};
void SetLatencySearchSeam(const LatencySearchSeam& seam);

// The latency search, a step of ABNWorkerThread after its claim. 1, or 0 when cancelled.
int ABNLatencySearch(int mode);

// The latency class a mode starts from: 1 -> 1, 2 and 3 -> 2, 4 -> 5, 7 -> 7, any other -> 0.
int ABNLatencyClassOfMode(int mode);
// "ABN_AVG" (default 5) limited to 2..60.
int ABNAverageSeconds();
