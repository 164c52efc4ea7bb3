// What others read of the sender thread of the open net session: its smoothed output rate and first
// send time (the pipeline's bandwidth control, the shell's sync watch, the latency search), and its
// stop flag (a transport's send function that waits for its link gives up when the sender is told to
// stop). Both figures are the open session's sender's (transport::SenderState): each opening starts
// them at 0, and while no session is open they read 0.
#pragma once

#include <cstdint>

// The open session's smoothed output rate in Kbps (1 Kbps = 1024 bit/s); 0 while closed. Any thread.
float Net_Layer_SendRateKbps();
// Millisecond tick of the open session's first send attempt since its opening or the pipeline last
// cleared it; 0 while none was made, and while closed. Any thread.
uint32_t Net_Layer_FirstSendMs();
// Marks the first send of the open session at the current tick, unless one is marked already (the
// pipeline, once a picture has been handed over). Nothing while closed.
void Net_Layer_MarkFirstSend();
// Clears the open session's smoothed output rate (the pipeline, as its buffers are set up or freed),
// and with firstSend its first send time too (the encoder's state starts afresh). Nothing while closed.
void Net_Layer_ClearSendFigures(bool firstSend);

bool SenderStopRequested();
