// The net layer: stands between the encoding pipeline and the transports. Each payload handed to
// Net_Layer_Send gets its stream-packet header, is stored in a 16384-slot send ring (where it stays
// after it was sent, to serve resends), is fed to the packet FEC, written to the record file while one
// is open, and waits there for the sender thread, which paces it out through the open transport's Send.
//
// Each opening runs as one session (transport::NetSession, transport/net_session.h) that
// Net_Layer_Open builds and Net_Layer_Close destroys; the sender thread is handed it.
//
// Locking: gNetLayerLock guards the open session (which one it is, its ring, indexes and buffer
// delay, its waiting packets and bytes, its stream-description buffer, its FEC coder and its resend
// queue). It is created once per process and never destroyed. It is never held while a
// transport sends, nor while a transport opens or starts its threads (MPUDP's flows ask for the ring's
// waiting packets while they hold their own locks). The pipeline's send lock is taken before it, never
// after it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "transport/net_layer_state.h"
#include "transport/transport.h"

// ---- operations ---------------------------------------------------------------------------------
// Opens the net layer over one transport: the opening's own transport object (MakeTransport, of the
// kind TransportKindFor picked; transport/transport.h), not yet open and not null, which the opening's
// session owns from here on. It stays the net layer's open transport (Net_Layer_OpenTransport) until
// Net_Layer_Close closes it and lets it go with the session. A session still open from an opening before
// is ended first: its sender stops and its transport closes. 1 on success; 0 on failure, with
// everything this opening opened closed again (a close after it is harmless). settled, when given,
// receives the settings the transport's opening settled on (Transport::SettledSettings), whether it
// opened or not: after a failure the transport is gone with its session. failure, when given, receives
// why an opening that failed did not open, in words for the operator (the transport's reason, or the
// net layer's own: a packet capacity it cannot live with, the IP monitor's socket); "" when it opened or
// no reason is known.
int Net_Layer_Open(std::unique_ptr<Transport> transport, const NET_LAYER_CONFIG& config,
                   std::vector<SettledSetting>* settled = nullptr, std::string* failure = nullptr);
// The same with a new transport of a mode (kNetMode...), in the IP mode MPUDP as the published record's
// "UseMPUDP" says: Net_Layer_Open(MakeTransport({mode, mpudp}), config). For tests and benchmarks.
int Net_Layer_Init(int mode, const NET_LAYER_CONFIG& config);
// Lets the sender send what waits (up to 1 s, and only while it makes progress), then stops it,
// closes the transport, empties the resend queue and frees the ring. Returns 1; safe when closed.
int Net_Layer_Close();
