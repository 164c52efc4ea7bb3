// The transports' openers, send functions and closers that their Transport objects call
// (transport/transport.cpp). Each transport defines its own in its own files. A send function takes
// one whole stream packet and returns the bytes it took; the Transport object calls it only between a
// successful opening and the close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "transport/net_layer_state.h"

// Plain IP (UDP/TCP): on success sizes the link's payload capacity (IP_PacketCapacity:
// Net_Layer_CapacityForPackSize, the same
// figure MPUDP uses, with room for the parity of fecMode: the FEC mode of the opening's layout) and
// reports the decoders' addresses with Net_Layer_SetDecoderAddresses, so that resend requests are
// taken only from them. On failure it closes what it opened. multiplex: the opening's spreading over
// the two decoders (NET_LAYER_CONFIG::multiplex; 2, the first only, opens no second socket), which
// the opening hands to every IP_SendPacket.
// The state of the opening is `link` (ip_transport.h), which the transport object makes for it and
// destroys after IP_Close.
struct IpLink;
std::shared_ptr<IpLink> IP_NewLink();
int IP_Init(IpLink& link, const char* decoderIP, const char* decoderIP2, int port, int fecMode, int multiplex);
// Returns the bytes taken (the length when the whole packet went), else 0 or -1.
int IP_SendPacket(IpLink& link, const uint8_t* packet, int length, int multiplex);
int IP_Close(IpLink& link);
// The local address the opening chose for interface `which` (0 or 1), "" when none; and the
// millisecond tick of its last send attempt (0: none). Any thread, while the link is held.
std::string IP_LocalAddress(IpLink& link, int which);
uint32_t IP_LastSendMs(const IpLink& link);
// Whether the packets of a TCP opening reach no decoder: none of the decoders they go to with this
// spreading (multiplex, as for IP_SendPacket) is connected, each one still awaited (its connection is
// tried again until it accepts) or its connection lost. False over UDP. Any thread, while the link is
// held.
bool IP_NoDecoderConnected(const IpLink& link, int multiplex);
// The largest payload per stream packet IP_Init sized the link for (0 before).
int32_t IP_PacketCapacity(const IpLink& link);
// Why IP_Init returned 0, in words for the operator ("" when it opened, or gave no reason).
std::string IP_OpenFailure(const IpLink& link);

// The window and time-outs an MPUDP opening settled on (in the automatic mode worked out from the
// latency); valid once the opening got as far as choosing them, which it does before it resolves the
// decoder. The restart writes them back to "MPUDP_ACK_TO", "MPUDP_CWND" and "MPUDP_SND_TO" after the
// opening, so that the dialogs and the next start see what ran; the opening itself publishes them in
// the settings record at once, for the threads that start with it.
struct MpudpSettled {
  bool valid = false;
  int32_t ackTo = 0, cwnd = 0, sndTo = 0;
};
// MPUDP. IP_E_MPUDP_InitSocket makes the machine of one opening and starts it (null: nothing opened,
// nothing left open); the transport object holds it until IP_E_MPUDP_Close has stopped it. Its packet
// capacity leaves room for the parity of fecMode (the opening's FEC mode). settled, when given,
// receives the window and time-outs the opening chose.
class MPUDP_MACHINE1;
std::shared_ptr<MPUDP_MACHINE1> IP_E_MPUDP_InitSocket(const char* decoderIP, const char* decoderIP2, int port,
                                                      int fecMode = 0, MpudpSettled* settled = nullptr);
// The length taken, -2 with no free buffer, -3 when refused. Waits until the machine is idle (or
// woken).
int IP_E_MPUDP_Send(MPUDP_MACHINE1& m, const uint8_t* packet, int length);
// Sends what was sent on its way (within the latency budget) and stops the machine; 1.
int IP_E_MPUDP_Close(MPUDP_MACHINE1& m);
// Stops the machine at once, whatever is in flight (an opening that replaces it).
void IP_E_MPUDP_Stop(MPUDP_MACHINE1& m);
// The largest payload per stream packet the opening sized the machine's datagrams for.
int32_t IP_E_MPUDP_PacketCapacity(const MPUDP_MACHINE1& m);
void IP_E_MPUDP_WakeUp(MPUDP_MACHINE1& m);  // releases a sender blocked in IP_E_MPUDP_Send
// 1 while the host has no IPv4 address but loopback, so that the machine has no flow to send on.
int IP_E_MPUDP_NoLocalAddress(MPUDP_MACHINE1& m);
int IP_E_MPUDP_IsIdle(MPUDP_MACHINE1& m);  // 1 while nothing is in flight (the sender's smart stuffing)
// While on (the close flushes the ring), IP_E_MPUDP_Send queues packets without waiting for the window,
// and a sender waiting in it is released to do so.
void IP_E_MPUDP_Flush(MPUDP_MACHINE1& m, int on);
// Bytes the machine has seen time out and not yet acknowledged.
int64_t IP_E_MPUDP_BacklogBytes(const MPUDP_MACHINE1& m);
// How long the decoder has answered nothing (-1: no answer yet since the opening), and the smoothed
// round trip above its least on the best path in use (-1: none measured yet).
void IP_E_MPUDP_PathFigures(MPUDP_MACHINE1& m, int32_t* silentMs, int32_t* queueDelayMs);
// The send function's status line "Q(%d,%d),FR(%d) HQ(%d),%s LE~%d" of the opening ("" before its first
// packet and after its close).
void IP_E_MPUDP_StatusText(MPUDP_MACHINE1& m, char* out, size_t size);
// The machine of the open session's MPUDP transport, held for the caller (the opening's state lives as
// long as someone holds it); null while no MPUDP transport is open or being closed. Any thread that
// holds none of the machine's locks: it takes gNetLayerLock (HoldTransportNetSession), then the
// transport's own.
std::shared_ptr<MPUDP_MACHINE1> OpenMpudpMachine();

// T1/E1 lines. T1E1_Init opens the lines of one opening (lines: made with the opening's spreading mode
// and IP monitor switch) through the interface the presence test found; 1 when a writer line opened.
// What it opened stays open until T1E1_Close, also when it returns 0. T1E1_SendPacket sends through
// the interface the opening opened.
// The lines of one opening, made with its spreading mode and IP monitor switch; the Transport object
// holds them from Open to Close (t1e1_lines.h has their layout).
struct T1E1Lines;
struct T1E1LinesDeleter {
  void operator()(T1E1Lines* lines) const;
};
using T1E1LinesPtr = std::unique_ptr<T1E1Lines, T1E1LinesDeleter>;
T1E1LinesPtr T1E1_NewLines(int multiplex, bool ipMonitor);
int T1E1_Init(T1E1Lines& lines, int telco, int lineBitrate, int lineBuildOut);
int T1E1_SendPacket(T1E1Lines& lines, const uint8_t* packet, int length);
int T1E1_Close(T1E1Lines& lines);
// The payload rate (bit/s) the open writer lines carry together: one line's rate, twice that when the
// packets alternate over two open lines; 0 when no writer line is open.
int64_t T1E1_PayloadBitsPerSecond(const T1E1Lines& lines);
// The largest payload per stream packet of the interface the opening opened (0 before it opened one).
int32_t T1E1_PacketCapacity(const T1E1Lines& lines);

// DVB-ASI output. ASI_NewOutput makes the state of one opening (asi_output.h), which the ASI transport
// holds from its Open until after its Close; ASI_Init opens the card on it and starts its writer (1; 0:
// nothing opened, nothing left open); ASI_SendPacket returns the bytes taken (all of them, or 0 when
// the staging is full or the card closed); ASI_Close ends the opening (0 when it was not open).
struct AsiOutput;
std::shared_ptr<AsiOutput> ASI_NewOutput();
int ASI_Init(AsiOutput& out, int targetKbps);
int ASI_SendPacket(AsiOutput& out, const uint8_t* packet, int length);
int ASI_Close(AsiOutput& out);
// What the open card's rate carries of stream packets, counted as the net layer counts them (payload
// and the packet overhead: the card's framing, kAsiPacketOverhead, and the stream-packet header): full
// packets of kAsiPacketCapacity (asi_output.h) fill seven transport-stream packets. 0 before the writer
// opened the card.
int64_t ASI_PayloadBitsPerSecond(const AsiOutput& out);
// The card's packet size: the largest payload per stream packet (kAsiPacketCapacity) and the wire bytes
// its framing adds (kAsiPacketOverhead).
int32_t ASI_PacketCapacity();
int32_t ASI_PacketOverhead();
// The bytes staged for the opening's writer now.
int ASI_StagedBytes(const AsiOutput& out);
// The output of the ASI transport's opening, held for the caller: from before its opening starts the
// writer until after its close; null otherwise. Any thread; takes the transport's own lock.
std::shared_ptr<AsiOutput> OpenAsiOutput();
