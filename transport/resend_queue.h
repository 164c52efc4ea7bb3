// The resend queue and the back channel. The decoder names packets it missed by sequence number;
// they are copied from the send ring into a first-in first-out queue that the sender serves before
// the ring. Any other back-channel message goes to the IP monitor. All of it works only while the
// record the open session opened with had the IP monitor enabled ("Enable IP Monitor":
// NetSession::ipMonitor). The queue, its budget and the decoders' addresses belong to the open session
// of the net layer (transport/net_session.h); their access is under gNetLayerLock.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "transport/resend_buffer.h"

inline constexpr int kResendRequestSize = 7;  // 251, u16 first, u16 count, u16 request id
// A packet is resent at most this many times after it left, at most once in this interval, and only
// while its latency has not passed since it was handed over (a decoder that asks on a path losing a
// fifth both ways needs more than three tries now and then). All resends together take what the pacer
// has to spare beside the stream (its pace less the stream's own rate), at most a quarter of the pace:
// the rest of a request is dropped.
inline constexpr int kMaxResendsPerPacket = 8;
inline constexpr uint32_t kResendIntervalMs = 100;
// Other back-channel messages reach the IP monitor only from a decoder, at most this many a second.
inline constexpr int kMonitorMessagesPerSecond = 100;

// Replaces the resend queue by a new empty one (packets waiting in the old one are lost).
void Net_Layer_NewResendQueue();
// Creates the queue when none exists yet (the net layer's opening in every mode).
void Net_Layer_EnsureResendQueue();
// Empties the queue (the bytes it held no longer count in the session's waiting bytes) and fills the resend
// and monitor budgets again; the close calls it.
void Net_Layer_ClearResendQueue();
// Appends one packet to the queue and counts it as waiting; called under gNetLayerLock.
void Net_Layer_PushResend(const uint8_t* packet, int length);
// The sender's take of the oldest entry (takes gNetLayerLock). 1 when dst was filled.
int Net_Layer_PopResend(uint8_t* dst, int32_t* length);
// Queues the ring's packet with this sequence number; 1 when queued. Only a packet that has left is
// served, within the limits above: 0 when it is not served, -1 when resends are over their share
// (the caller drops the rest of its request).
int Net_Layer_Resend(uint16_t sequence);

// One back-channel message. `from` is the sender's address on a datagram transport; null when the
// link itself is bound to the decoder (TCP connection, T1/E1 line). Resend requests and messages for
// the IP monitor are taken only from the decoders' addresses given to Net_Layer_SetDecoderAddresses.
void Net_Layer_OnBackChannel(const uint8_t* message, int length, const sockaddr_in* from);
// The decoders' addresses (either may be null) from which resend requests are accepted.
void Net_Layer_SetDecoderAddresses(const sockaddr_in* first, const sockaddr_in* second);

// The open session's IP monitor socket (NetSession::monitor): opened by Net_Layer_Open when the
// session's record enables the monitor, closed with the session (or by Net_Layer_CloseIpMonitor). 0 /
// nothing while the net layer is closed.
int Net_Layer_OpenIpMonitor();
void Net_Layer_CloseIpMonitor();
int Net_Layer_IpMonitorOpen();
