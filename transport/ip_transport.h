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

// One opening of the plain IP transport: what its opening (IP_Init) sets up, its send function (the
// sender thread), its receive thread and its close (IP_Close) share. The transport object makes one at
// each opening and destroys it after the close, so every opening starts from a fresh record; the
// opening sets up what the threads read before it starts them. Sockets are 0 while not open.
struct IpLink {
  IpLink() = default;
  IpLink(const IpLink&) = delete;
  IpLink& operator=(const IpLink&) = delete;

  bool useTcp = false;                        // setting "TCP", as the opening read it
  int32_t packetCapacity = 0;                 // largest payload per stream packet, set by IP_Init
  std::atomic<int> socket[2] = {0, 0};        // to the first and the second decoder
  sockaddr_in dest[2] = {};                   // the decoders' addresses: set by the opening before
                                              // the threads that read them start
  // Local addresses chosen for interface 0 and 1 ("" when none): written by IP_Init, read by other
  // threads through IP_LocalAddress.
  platform::CriticalSection encoderIpLock;
  std::string encoderIp[2] GUARDED_BY(encoderIpLock);
  std::atomic<uint32_t> toggle{0};            // alternation state of the alternate mode
  std::atomic<bool> backChannelRun{false};    // the receive thread runs while set
  platform::Thread* backChannelThread = nullptr;  // touched by the opening and closing thread only
  // How long a TCP opening waits for the decoder to accept (5000 ms): a decoder that never answers
  // must not hold the encoder restart for the system's two-minute connect time-out.
  std::atomic<int32_t> tcpConnectTimeoutMs{5000};
  // A TCP send that makes no progress for this long (5000 ms) counts as a lost connection.
  std::atomic<int32_t> tcpSendTimeoutMs{5000};
  // Set when a TCP connection broke (error, time-out or the decoder closed it); later packets to that
  // decoder are dropped until the next opening.
  std::atomic<bool> tcpLost[2] = {false, false};
  TcpRetry tcpRetry[2];
  std::atomic<uint32_t> lastSendMs{0};        // millisecond tick of the last send attempt (0: none)
  // Why the opening failed, in words for the operator ("bad decoder address 0.0.0.01"): written by
  // IP_Init where it gives up, on the opening's thread, and read there once it returned.
  std::string openFailure;
};

// The local UDP port the next opening binds for interface 0 (interface 1 binds the one after it):
// 7770 when the program starts. An opening that finds it taken sends from any port and moves it on by
// one, so that the openings after it try the next port rather than one known to be held: it is kept
// from one opening to the next for that.
extern std::atomic<int32_t> gIpLocalPortBase;

// IP_Init, IP_SendPacket and IP_Close are declared with the other transports' openers
// (transport_openers.h).
// Opens the socket to one decoder and fills dest; returns the socket, or 0 on failure.
int IP_OpenSocket(IpLink& link, int index, const char* localIp, const char* decoderIp, int port, sockaddr_in* dest);
// The receive thread of one opening; arg is its IpLink.
unsigned IP_BackChannelThread(void* arg);

// Number of the host's IPv4 addresses (up, not loopback).
int GetLocalIPCount();
// The local address of interface n (0 or 1) for display: the one the open transport chose, else the
// one an opening would choose (see GetEncoderIP), "N/A" when the host has none. Any thread.
std::string GetEncoderIP(int n);
