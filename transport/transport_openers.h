// The transports' openers and closers that their Transport objects call (transport/transport.cpp).
// Each transport defines its own; until a transport is built, its *_placeholder.cpp stands in (the
// opener fails, the closer returns 1) and is removed by the transport's implementation.
#pragma once

// Plain IP (UDP/TCP): on success sets gPacketCapacity (Net_Layer_CapacityForPackSize, the same
// figure MPUDP uses), reports the decoders' addresses with Net_Layer_SetDecoderAddresses, so that
// resend requests are taken only from them, and installs gNetSendHook last, once everything it sends
// through is in place. On failure it closes what it opened.
int IP_Init(const char* decoderIP, const char* decoderIP2, int port);
int IP_Close();

// MPUDP.
int IP_E_MPUDP_InitSocket(const char* decoderIP, const char* decoderIP2, int port);
int IP_E_MPUDP_Close();
void IP_E_MPUDP_WakeUp();  // releases a sender blocked in the MPUDP send hook
int IP_E_MPUDP_IsIdle();   // 1 while MPUDP has nothing in flight (the sender's smart stuffing)
// While on (the close flushes the ring), the send hook queues packets without waiting for the window,
// and a sender waiting in it is released to do so.
void IP_E_MPUDP_Flush(int on);
// Bytes MPUDP has seen time out and not yet acknowledged (0 with no machine).
int64_t IP_E_MPUDP_BacklogBytes();
// How long the decoder has answered nothing (-1: no answer yet since the opening, or no machine), and
// the smoothed round trip above its least on the best path in use (-1: none measured yet).
void IP_E_MPUDP_PathFigures(int32_t* silentMs, int32_t* queueDelayMs);

// T1/E1 lines.
int T1E1_Init(int telco, int lineBitrate, int lineBuildOut);
int T1E1_Close();

// DVB-ASI output.
int ASI_Init(int targetKbps);
int ASI_Close();
