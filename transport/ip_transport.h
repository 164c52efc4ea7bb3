// The plain IP transport: stream packets to one or two decoders over UDP (one packet per datagram) or
// over TCP (each packet preceded by its length, u16 low byte first), and a receive thread that passes
// the decoder's back-channel messages to the net layer.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/sync.h"
#include "platform/thread_annotations.h"
#include "transport/transport_openers.h"

// A TCP decoder that did not accept the connection at the opening (nothing listens yet, or it does not
// answer) is tried again by the receive thread every kTcpRetryMs until it accepts or the transport
// closes; its packets are dropped meanwhile, so the encoder streams on. The failures are logged at the
// first and then at most once every kTcpRetryLogMs.
struct TcpRetry {
  std::atomic<bool> awaiting{false};
  // Set by IP_Init before the receive thread starts, then the thread's own.
  std::string local, decoder;
  int port = 0;
  uint32_t lastTryMs = 0, lastLogMs = 0;
  int tries = 0;
};

// The plain IP transport's working state, shared by its opening and closing (the restart's thread),
// its send function (the sender thread) and its receive thread. One record, owned by this transport
// (gIpTransport); the opening sets up what the threads read before it starts them. Sockets are 0
// while not open.
struct IP_TRANSPORT {
  std::atomic<int> gUseTcp{0};           // setting "TCP", read at each opening
  std::atomic<int> gIpSocket1{0};        // socket to the first decoder
  std::atomic<int> gIpSocket2{0};        // socket to the second decoder
  sockaddr_in gIpDest1{};                // the decoders' addresses: set by the opening before the
  sockaddr_in gIpDest2{};                // threads that read them start
  // Local addresses chosen for interface 0 and 1 ("" when none). IP_Init rewrites them under
  // encoderIpLock; other threads read them through GetEncoderIP.
  platform::CriticalSection encoderIpLock;
  char gEncoderIP1[1024] GUARDED_BY(encoderIpLock) = "";
  char gEncoderIP2[1024] GUARDED_BY(encoderIpLock) = "";
  std::atomic<int32_t> gLocalPortBase{7770};    // local UDP port of interface 0 (7770 at start)
  std::atomic<uint32_t> gIpToggle{0};           // alternation state of the alternate mode
  std::atomic<bool> gBackChannelRun{false};     // the receive thread runs while set
  platform::Thread* gBackChannelThread = nullptr;  // touched by the opening and closing thread only
  // How long a TCP opening waits for the decoder to accept (5000 ms): a decoder that never answers
  // must not hold the encoder restart for the system's two-minute connect time-out.
  std::atomic<int32_t> gTcpConnectTimeoutMs{5000};
  // A TCP send that makes no progress for this long (5000 ms) counts as a lost connection.
  std::atomic<int32_t> gTcpSendTimeoutMs{5000};
  // Set when a TCP connection broke (error, time-out or the decoder closed it); later packets to that
  // decoder are dropped until the next opening.
  std::atomic<bool> gTcpLost[2] = {false, false};
  TcpRetry gTcpRetry[2];
};
extern IP_TRANSPORT gIpTransport;

extern std::atomic<uint32_t> gLastIpSendTime;  // millisecond tick of the last send attempt

// IP_Init, IP_SendPacket and IP_Close are declared with the other transports' openers
// (transport_openers.h).
// Opens the socket to one decoder and fills dest; returns the socket, or 0 on failure.
int IP_OpenSocket(int index, const char* localIp, const char* decoderIp, int port, sockaddr_in* dest);
unsigned IP_BackChannelThread(void* arg);

// Number of the host's IPv4 addresses (up, not loopback).
int GetLocalIPCount();
// Address text for display; lives in a buffer of the calling thread, overwritten by its next call.
const char* GetEncoderIP(int n);
