// A transport: what carries the net layer's stream packets to the decoder. Every transport (plain
// UDP/TCP, MPUDP, DVB-ASI, T1/E1, and the empty one that opens nothing) is one Transport, and
// TransportForMode is the one place that picks it. The restart and Net_Layer_Init take the transport
// from there and hand it to Net_Layer_Open, which opens it, lets the sender send through it and closes
// it at Net_Layer_Close.
//
// A new transport: its own files in transport/ with an open that installs its send function as
// gNetSendHook and a close; a class here implementing Transport over them; its kNetMode... and its
// case in TransportForMode (transport/transport.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "transport/net_layer_state.h"

// What a transport reports of itself.
struct TransportStatus {
  const char* name = "";       // "IP", "MPUDP", "T1/E1", "DVB-ASI" or "none"
  int mode = kNetModeNone;     // kNetMode...
  bool open = false;           // between a successful Open and Close
  int32_t packetOverhead = 0;  // wire bytes per packet besides the stream packet (IPv4+UDP: 28)
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Opens the transport for the net layer: reads what it needs of config and the settings, sets
  // gPacketCapacity and gPacketOverhead (wire bytes per packet besides the stream packet) and installs
  // gNetSendHook last. 1 when it opened; 0 when it did not, with what it opened closed again.
  virtual int Open(const NET_LAYER_CONFIG& config) = 0;
  // Sends one whole stream packet (header and payload) through the send function the opening
  // installed; returns the bytes taken (0 while nothing is installed). The sender thread calls the
  // same function through gNetSendHook.
  int Send(const uint8_t* packet, int length);
  // Closes what Open opened; harmless when nothing is open.
  virtual void Close() = 0;
  virtual TransportStatus Status() const = 0;
  // Whether the sender thread runs at the highest priority over this transport.
  virtual bool HighPrioritySender() const { return false; }
};

// The transport of a kNetMode... (kNetModeIP: plain UDP/TCP or MPUDP, as "UseMPUDP" says when it
// opens); any other mode gives the empty transport, which opens nothing (packets wait in the ring for
// whoever drains it). The objects live as long as the program.
Transport& TransportForMode(int mode);

// The kNetMode... of the setting "Network": 0 IP, 1 T1/E1, 2 DVB-ASI (anything else: IP).
int NetModeForNetworkSetting(int network);

// Why the last opening of a transport failed, in words for the operator ("bad decoder address
// 0.0.0.01"); empty after one that opened. A transport names its reason where it gives up;
// Net_Layer_Open clears it as an opening begins. Safe from any thread.
void SetTransportOpenFailure(const std::string& why);
std::string TransportOpenFailure();
