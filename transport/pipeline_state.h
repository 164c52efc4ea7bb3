// Pipeline state that the net layer reads. The encoding pipeline owns and sets these, and so do the
// layers above that stop and start encoding and sending (the capture control and A/V panel, the
// bandwidth negotiation and latency search, the shut-down, the program's start); they live here because
// the transport is the lowest library that reads them. None of them belongs to one opening of the net
// layer: they are switches and figures of the program that an opening reads as it finds them (sending
// on, encoding on, the recording, the time of the last restart the stream description carries), so no
// opening or close resets them. The transport's calls to the pipeline (the coder's delay, the figures
// of MPUDP's status text) are links: transport/transport_links.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

// Streaming switched on: packets go to the transport (else the sender drains and drops them).
extern std::atomic<int32_t> EnableNetworkSend;
// Captured data is being queued and encoded.
extern std::atomic<int32_t> gEncodingEnabled;
// The open record file, or null. Replace it only through Net_Layer_SwapRecordFile, so that no
// record is half written when the file closes.
extern std::atomic<FILE*> gRecordFile;
// Millisecond tick of the last encoder restart.
extern std::atomic<uint32_t> gLastRestartTime;
