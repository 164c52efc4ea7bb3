// The sender thread (SendPacketsThread) that hands the ring's packets to the open transport. The net
// layer starts it at each opening when none runs and stops it at close; the thread itself lives in
// the sender's own files.
//
// It sends through the transport it was started with (the one the net layer opened), which stays the
// same until the close has stopped the thread.
//
// What the sender reads of the net layer: net_layer_state.h (ring, indexes, gRingEvent, gNetLayerLock,
// gPacketCapacity, gPacketOverhead, gBucketSize/gBucketLevel, gShuffleGroup/Pos, gStreamInfoSent,
// gStuffingForRateControl, gLastPacketTimestamp, gLastSubmitTimestamp), the published layout
// (Net_Layer_Layout), resend_queue.h (Net_Layer_PopResend), stream_info.h (the stream-description buffer
// for stuffing), and pipeline_state.h / presets_state.h for EnableNetworkSend, gEncodingEnabled and
// gABNState. Its settings (the configured rate it paces at, stuffing and smart stuffing) come from one
// settings record per pass (core/encoder_config.h). The transports' openers and closers are declared
// in transport_openers.h.
#pragma once

class Transport;

// Clears the stop flag and starts SendPacketsThread over the open `transport` when no sender thread
// exists (highest priority when the transport asks for it). Returns 1 when a sender runs afterwards, 0
// when it could not start. The transport must stay open until the thread has been stopped.
int StartSenderThread(Transport& transport);
// While on, the sender sends an incomplete interleaving window at once (the close sets it).
void SetSenderFlush(bool on);
// Sets the sender's stop flag.
void RequestSenderStop();
// 1 while the sender thread has not yet marked itself ended.
int IsSenderThreadRunning();
// Called after the thread has ended: releases (joins) its handle.
void ReleaseSenderThread();
