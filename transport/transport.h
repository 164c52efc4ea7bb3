// A transport: what carries the net layer's stream packets to the decoder. Every transport (plain
// UDP/TCP, MPUDP, DVB-ASI, T1/E1, and the empty one that opens nothing) is one Transport, and
// TransportKindFor is the one place that picks its kind from the settings record: "Network" names the
// mode and, in the IP mode, "UseMPUDP" MPUDP or plain UDP/TCP. The restart makes a transport object of
// that kind for each opening (MakeTransport) and hands it to Net_Layer_Open, whose session owns it: the
// session opens it, lets the sender send through it, and closes and destroys it at Net_Layer_Close. An
// object lives for one opening only; a change of either setting takes effect at the next restart.
//
// What sets one transport apart from another besides its opening and its sending (whether the sender
// paces for it, whether it acknowledges, how lost packets are made good) is asked of the open
// transport (Net_Layer_OpenTransport, transport/net_layer_state.h), never of its kind; only the resends
// on request also need the IP monitor switch ("Enable IP Monitor", as the opening copied it).
//
// A new transport: its own files in transport/ with an open, a send function and a close; a class here
// implementing Transport over them, whose Send calls the send function its opening chose and which
// answers the questions below where it differs from their defaults; its kNetMode... and its case in
// MakeTransport (transport/transport.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transport/net_layer_state.h"

struct EncoderConfig;

// A link of fixed rate (T1/E1 lines, a DVB-ASI card) as it opened: what the log calls it and the
// stream bits a second it carries. name null: the transport has no fixed rate (IP, none).
struct FixedRateLink {
  const char* name = nullptr;
  int64_t bitsPerSecond = 0;
};

// What a transport reports of itself.
struct TransportStatus {
  const char* name = "";       // "IP", "MPUDP", "T1/E1", "DVB-ASI" or "none"
  int mode = kNetModeNone;     // kNetMode...
  bool open = false;           // between a successful Open and Close
  int32_t packetOverhead = 0;  // wire bytes per packet besides the stream packet (IPv4+UDP: 28)
  int32_t packetCapacity = 0;  // largest payload per stream packet, as the opening sized it
};

// A setting an opening settled on that the restart writes back to the settings store after the opening
// (a transport writes no setting itself): the key and the whole number it holds.
struct SettledSetting {
  const char* key;
  int32_t value;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Opens the transport for the net layer: reads what it needs of config and the settings, sizes its
  // packets (Status: packetCapacity, and packetOverhead, the wire bytes per packet besides the stream
  // packet), which the net layer's session takes over, and chooses the send function Send calls. 1 when
  // it opened; 0 when it did not, with what it opened closed again and, when the transport can tell,
  // why in *failure, in words for the operator ("bad decoder address 0.0.0.01"); *failure is left as
  // it was when it cannot.
  virtual int Open(const NET_LAYER_CONFIG& config, std::string* failure) = 0;
  // Sends one whole stream packet (header and payload) through the send function the opening chose;
  // returns the bytes taken (0: refused for now, offered again). The only way a packet leaves: the
  // sender thread calls it between the opening and the close.
  virtual int Send(const uint8_t* packet, int length) = 0;
  // Closes what Open opened; harmless when nothing is open.
  virtual void Close() = 0;
  // Closes what Open opened without waiting for what it has on its way to arrive, for an opening of the
  // same transport that replaces this one without a close between (Net_Layer_Open). As Close by
  // default; MPUDP stops its machine at once.
  virtual void CloseAtOnce() { Close(); }
  virtual TransportStatus Status() const = 0;

  // What the transport does besides carrying packets. Each answer is the same for as long as the
  // object lives, so any thread that holds it may ask at any time.
  //
  // Whether the sender thread runs at the highest priority over this transport.
  virtual bool HighPrioritySender() const { return false; }
  // Whether the sender paces the packets at the net layer's pace (Net_Layer_PaceKbps) before it hands
  // them to Send. A transport that takes them at its line's own rate (a T1/E1 line, a DVB-ASI card),
  // or discards them, is handed them as they come.
  virtual bool PacedBySender() const { return false; }
  // Whether the transport learns from the decoder's acknowledgements what arrived and resends what was
  // lost by itself (MPUDP). Then the path's figures come from it (AddPathFigures), the stream
  // description carries its receiver's jitter windows, and stuffing, acknowledged like the stream,
  // keeps measuring the path while the pipeline follows it.
  virtual bool Acknowledges() const { return false; }
  // Whether lost packets are made good by the decoder's resend requests (the IP monitor, while "Enable
  // IP Monitor" is on), which the sender serves through this transport beside the stream with room
  // paced for them; the requests are then what the pipeline hears of the path (plain UDP/TCP).
  virtual bool ResendsOnRequest() const { return false; }
  // Whether packets it sent still wait for the decoder's acknowledgement (MPUDP): smart stuffing sends
  // no stuffing meanwhile.
  virtual bool HasPacketsInFlight() const { return false; }
  // Adds what the transport knows of the path to the net layer's figures: MPUDP its backlog, how long
  // the decoder has been silent and the queue delay. Leaves them as they are by default.
  virtual void AddPathFigures(NET_PATH_COUNTERS* counters) const { (void)counters; }
  // The local address the open transport sends from on interface `which` (0 or 1), "" when it chose
  // none; the status lines and menus show it. Asked of the open transport by any thread.
  virtual std::string LocalAddress(int which) const {
    (void)which;
    return "";
  }
  // The millisecond tick of the open transport's last send attempt, 0 when it keeps none: the
  // pipeline's rate control lets the rate grow when nothing went out for a while.
  virtual uint32_t LastSendMs() const { return 0; }
  // Why none of the packets handed to Send reach a decoder now, in a few words for the status line
  // ("TCP decoder not connected": every decoder of a TCP opening is still awaited or lost), or null
  // while they do or may. Asked of the open transport by any thread; the text is a constant.
  virtual const char* NotSendingReason() const { return nullptr; }
  // Releases a sender thread waiting inside Send for room (MPUDP's window), so that the close can
  // stop it. Called by the closing thread while the transport is open; nothing by default.
  virtual void WakeSender() {}
  // While on (the close lets the sender send what waits), a transport that waits inside Send for room
  // takes the packets at once instead, and a sender waiting there is released to hand them over.
  // Called by the closing thread while the transport is open; nothing by default.
  virtual void SetFlushing(bool on) { (void)on; }

  // How the restart opens the transport it picked (pipeline/restart.cpp), asked of the transport so
  // that the restart never tests its kind.
  //
  // Fills in the fields of the opening this transport reads from the restart's record (the decoder
  // addresses and port, the line's settings, the card's rate), logging what it takes. Nothing by
  // default.
  virtual void ConfigureOpening(const EncoderConfig& config, NET_LAYER_CONFIG* opening) const {
    (void)config;
    (void)opening;
  }
  // How often the restart tries to open it before it gives up (a T1/E1 line gets a second try).
  virtual int OpenAttempts() const { return 1; }
  // The link of fixed rate it carries once open, whose rate the restart fits the target to; none by
  // default. Asked after a successful opening.
  virtual FixedRateLink FixedRate() const { return {}; }
  // What the restart shows as a system error when the transport did not open, and then falls back to
  // IP for the next restart ("002, Cannot initialize T1 socket"); null: it shows the IP status lines
  // and keeps the setting.
  virtual const char* OpenFailureError() const { return nullptr; }
  // The settings this object's opening settled on (MPUDP's window and time-outs), asked by
  // Net_Layer_Open as soon as Open returned, whether it opened or not, and handed to the restart, which
  // stores them; none by default.
  virtual std::vector<SettledSetting> SettledSettings() const { return {}; }
};

// The kind of a transport: its mode (kNetMode...) and, in kNetModeIP, MPUDP rather than plain UDP/TCP.
// Any other mode is the empty transport, which opens nothing (packets wait in the ring for whoever
// drains it; a sender discards them as sent).
struct TransportKind {
  int mode = kNetModeNone;
  bool mpudp = false;
};
// The kind a settings record names: "Network" gives the mode (NetModeForNetworkSetting) and, in the IP
// mode, "UseMPUDP" MPUDP or plain UDP/TCP. The one place that picks a transport from the settings.
TransportKind TransportKindFor(const EncoderConfig& config);
// A new transport object of `kind`, not open: the one for an opening, which Net_Layer_Open's session
// owns from then on.
std::unique_ptr<Transport> MakeTransport(TransportKind kind);

// The decoder's jitter windows an opening of `transport` sizes from `config`: over a transport that
// acknowledges (MPUDP) "JITTER_RTT_X" and "JITTER2_PERCENT", both 0 while bandwidth negotiation runs
// (abnState != 0), and at least 3 round trips and 200 percent unless "ManualTVKR" is on; 0 and 0 over any
// other transport.
ReceiverJitter ReceiverJitterFor(const Transport& transport, const EncoderConfig& config, int abnState);

// The kNetMode... of the setting "Network": 0 IP, 1 T1/E1, 2 DVB-ASI (anything else: IP).
int NetModeForNetworkSetting(int network);

