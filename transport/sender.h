// The sender thread (SendPacketsThread) that hands the ring's packets to the open transport. Each
// opening of the net layer starts one for its session (transport/net_session.h) and the close stops it
// before the session goes; the thread itself lives in the sender's own files.
//
// The thread is handed its session and reads what it shares with the net layer there: the ring and
// its positions, the ring event, the pacing budget and interleaving position, the published layout,
// the paces the pipeline set, whether the stream description went out, its own flags and buffers, and
// the transport it sends through, which stays open until the close has stopped the thread. Besides its
// session (whose waiting packets and bytes it lowers as it takes packets) it uses gNetLayerLock, the last packet's timestamp,
// resend_queue.h (Net_Layer_PopResend), stream_info.h (the stream-description buffer for stuffing),
// and pipeline_state.h for EnableNetworkSend and gEncodingEnabled, core/negotiation_state.h for whether a
// negotiation runs, and it
// writes, in its session, what sender_state.h shows others. Its settings (the configured rate it paces at, stuffing and
// smart stuffing, with the latency smart stuffing looks at) come from one settings record per pass
// (core/encoder_config.h). The transports' openers and
// closers are declared in transport_openers.h.
#pragma once

namespace transport {
class NetSession;
}

// Clears the session's stop flag and starts its SendPacketsThread over the session's transport when
// none exists (highest priority when the transport asks for it); the thread is handed the session.
// Returns 1 when a sender runs afterwards, 0 when it could not start. The session (and its transport)
// must stay open until the thread has been stopped.
int StartSenderThread(transport::NetSession& session);
// While on, the sender sends an incomplete interleaving window at once (the close sets it).
void SetSenderFlush(transport::NetSession& session, bool on);
// Sets the sender's stop flag and wakes it.
void RequestSenderStop(transport::NetSession& session);
// 1 while the session's sender thread has not yet marked itself ended.
int IsSenderThreadRunning(const transport::NetSession& session);
// The same for the open session's sender; 0 while closed.
int IsSenderThreadRunning();
// Called after the thread has ended: releases (joins) its handle.
void ReleaseSenderThread(transport::NetSession& session);
