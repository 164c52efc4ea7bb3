// The plain IP transport: stream packets to one or two decoders over UDP (one packet per datagram) or
// over TCP (each packet preceded by its length, u16 low byte first), and a receive thread that passes
// the decoder's back-channel messages to the net layer.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "transport/transport_openers.h"

// Transport state. Sockets are 0 while not open.
extern std::atomic<int> gUseTcp;           // setting "TCP", read at each opening
extern std::atomic<int> gIpSocket1;        // socket to the first decoder
extern std::atomic<int> gIpSocket2;        // socket to the second decoder
extern sockaddr_in gIpDest1;               // the decoders' addresses
extern sockaddr_in gIpDest2;
// Local addresses chosen for interface 0 and 1 ("" when none). IP_Init rewrites them under a lock of
// its own; other threads read them through GetEncoderIP.
extern char gEncoderIP1[1024];
extern char gEncoderIP2[1024];
extern std::atomic<int32_t> gLocalPortBase;    // local UDP port of interface 0 (7770 at start)
extern std::atomic<uint32_t> gIpToggle;        // alternation state of the alternate mode
extern std::atomic<uint32_t> gLastIpSendTime;  // millisecond tick of the last send attempt
extern std::atomic<bool> gBackChannelRun;      // the receive thread runs while set
// How long a TCP opening waits for the decoder to accept (5000 ms): a decoder that never answers must
// not hold the encoder restart for the system's two-minute connect time-out.
extern std::atomic<int32_t> gTcpConnectTimeoutMs;

// A TCP send that makes no progress for this long (5000 ms) counts as a lost connection.
extern std::atomic<int32_t> gTcpSendTimeoutMs;

// IP_Init and IP_Close are declared with the other transports' openers (transport_openers.h).
// The send hook: returns the bytes taken (the length when the whole packet went), else 0 or -1.
int IP_SendPacket(const uint8_t* packet, int length);
// Opens the socket to one decoder and fills dest; returns the socket, or 0 on failure.
int IP_OpenSocket(int index, const char* localIp, const char* decoderIp, int port, sockaddr_in* dest);
unsigned IP_BackChannelThread(void* arg);

// Number of the host's IPv4 addresses (up, not loopback).
int GetLocalIPCount();
// Address text for display; lives in a buffer of the calling thread, overwritten by its next call.
const char* GetEncoderIP(int n);
